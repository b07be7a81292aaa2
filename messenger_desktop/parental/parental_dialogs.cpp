#include "parental/parental_dialogs.h"

#include "common/glass_dialog.h"
#include "common/icons.h"
#include "parental/parental_widgets.h"
#include "theme/app_theme.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace korvelin::parental {

using namespace ui;

namespace {

// Tells the end of a dialog once: its result code, or -1 when it went without finishing.
class DialogWait : public QObject {
    Q_OBJECT
public:
    explicit DialogWait(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, [this](int code) { settle(code); });
        connect(dialog, &QObject::destroyed, this, [this] { settle(-1); });
    }

signals:
    void settled(int code);

private:
    void settle(int code)
    {
        if (_done)
            return;
        _done = true;
        emit settled(code);
    }
    bool _done = false;
};

GlassDialog *dialogOver(QWidget *page, const QString &title, QWidget *content,
                        const QList<QWidget *> &actions, const QString &objectName)
{
    makeNonDefault(actions);
    auto *dialog = new GlassDialog(title, content, actions, AppColors::accentOrange, std::nullopt, page);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDismissOnOutsideClick(true);
    return dialog;
}

QPushButton *cancelButton(const QString &text, const QString &objectName)
{
    QPushButton *button = GlassDialog::cancelButton(text);
    button->setObjectName(objectName);
    return button;
}

} // namespace

void makeNonDefault(const QList<QWidget *> &buttons)
{
    for (QWidget *w : buttons)
        if (auto *button = qobject_cast<QPushButton *>(w)) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
}

QCoro::Task<std::optional<int>> dialogResult(QDialog *dialog)
{
    const auto wait = std::make_unique<DialogWait>(dialog);
    const int code = co_await qCoro(wait.get(), &DialogWait::settled);
    if (code < 0)
        co_return std::nullopt;
    co_return code;
}

QCoro::Task<std::optional<QStringList>> editList(QWidget *page, ListEditorLook look, QStringList working)
{
    auto *content = new QWidget;
    content->setFixedWidth(400);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *field = new PromptField(look.hint);
    field->lineEdit()->setObjectName(QStringLiteral("ParentalListField"));
    QToolButton *add =
        iconButton(IconKind::add, AppColors::accentOrange, QStringLiteral("ParentalListAdd"), 24);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(field, 1);
    row->addWidget(add);
    column->addLayout(row);
    auto *chips = new ChipList(look.chipColor);
    chips->setEntries(working);
    column->addWidget(chips);

    QPushButton *cancel = cancelButton(QStringLiteral("ABBRECHEN"), QStringLiteral("ParentalListCancel"));
    QPushButton *save = primaryButton(QStringLiteral("SPEICHERN"), QStringLiteral("ParentalListSave"));
    GlassDialog *dialog =
        dialogOver(page, look.title, content, {cancel, save}, QStringLiteral("ParentalListDialog"));

    const EntryCase entryCase = look.entryCase;
    const auto addEntry = [field, chips, entryCase] {
        const auto entry = entryToAdd(field->lineEdit()->text(), chips->entries(), entryCase);
        if (!entry)
            return;
        chips->setEntries(chips->entries() + QStringList{*entry});
        field->lineEdit()->clear();
    };
    QObject::connect(add, &QToolButton::clicked, dialog, addEntry);
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, dialog, addEntry);
    QObject::connect(chips, &ChipList::removeRequested, dialog, [chips](int index) {
        QStringList entries = chips->entries();
        entries.removeAt(index);
        chips->setEntries(entries);
    });
    // The list is read when "SPEICHERN" closes the dialog, before the dialog goes.
    auto result = std::make_shared<QStringList>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, chips, result] {
        *result = chips->entries();
        dialog->accept();
    });
    dialog->show();
    field->lineEdit()->setFocus();
    const std::optional<int> code = co_await dialogResult(dialog);
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

QCoro::Task<std::optional<LimitChange>> editLimit(QWidget *page, std::optional<int> current)
{
    auto *field = new PromptField(QStringLiteral("Limit pro Tag (leer = kein Limit)"));
    field->setMinimumWidth(320);
    field->lineEdit()->setObjectName(QStringLiteral("ParentalLimitField"));
    // A numeric keyboard is only a hint; the text is read when saved.
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    if (current)
        field->lineEdit()->setText(QString::number(*current));
    QPushButton *cancel = cancelButton(QStringLiteral("ABBRECHEN"), QStringLiteral("ParentalLimitCancel"));
    QPushButton *save = primaryButton(QStringLiteral("SPEICHERN"), QStringLiteral("ParentalLimitSave"));
    GlassDialog *dialog = dialogOver(page, QStringLiteral("NACHRICHTENLIMIT"), field, {cancel, save},
                                     QStringLiteral("ParentalLimitDialog"));
    auto text = std::make_shared<QString>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, field, text] {
        *text = field->lineEdit()->text();
        dialog->accept();
    });
    dialog->show();
    field->lineEdit()->setFocus();
    const std::optional<int> code = co_await dialogResult(dialog);
    // A cancel changes nothing, whatever the field holds.
    co_return limitDialogOutcome(code == QDialog::Accepted, *text);
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget *page, QTime initial)
{
    // The toolkit's own picker texts are English (the application's only locale is en-US).
    auto *edit = new QTimeEdit(initial);
    edit->setObjectName(QStringLiteral("ParentalTimeEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setWrapping(true);
    edit->setFont(AppTheme::textStyle(28, QFont::Bold));
    edit->setAlignment(Qt::AlignCenter);
    edit->setStyleSheet(
        QStringLiteral("QTimeEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                       " padding: 8px; selection-background-color: %2; selection-color: #000000; }")
            .arg(AppColors::css(AppColors::deepBlack), AppColors::css(AppColors::accentOrange),
                 AppColors::css(AppColors::lineGrey)));
    QPushButton *cancel = cancelButton(QStringLiteral("CANCEL"), QStringLiteral("ParentalTimeCancel"));
    QPushButton *ok = primaryButton(QStringLiteral("OK"), QStringLiteral("ParentalTimeOk"));
    GlassDialog *dialog = dialogOver(page, QStringLiteral("SELECT TIME"), edit, {cancel, ok},
                                     QStringLiteral("ParentalTimePicker"));
    auto chosen = std::make_shared<QTime>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, edit, chosen] {
        *chosen = edit->time();
        dialog->accept();
    });
    dialog->show();
    edit->setFocus();
    // Typing starts with the hour.
    edit->setSelectedSection(QDateTimeEdit::HourSection);
    const std::optional<int> code = co_await dialogResult(dialog);
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace korvelin::parental

#include "parental_dialogs.moc"
