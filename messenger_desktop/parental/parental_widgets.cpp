/*
 * Builds the widgets that the parental controls page is composed of, in code and with inline style
 * sheets. PinInput wraps a PromptField and reaches its line edit through it, so echo mode, length
 * limit and counter act on the same text. ChipList rebuilds its chips on each setEntries call and
 * only reports a pressed delete mark; its owner changes the list and hands it back. sectionPanel
 * stacks finished rows under a heading. Widgets are created without a parent and gain one when a
 * layout takes them.
 */
#include "parental/parental_widgets.h"

#include "common/flow_layout.h"
#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin::parental {

using namespace ui;

namespace {
QString css(const QColor &c)
{
    return AppColors::css(c);
}
} // namespace

// ---- PromptField --------------------------------------------------------------------------------

PromptField::PromptField(const QString &hint, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PromptFrame"));
    // The selector names this frame's object name, so background and border do not spread to the
    // labels, edit and buttons inside it. The name must be set for the rule to match.
    setStyleSheet(
        QStringLiteral("QFrame#PromptFrame { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(css(AppColors::pageBlack), css(AppColors::lineGrey)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 6, 4);
    row->setSpacing(4);
    row->addWidget(
        plainLabel(QStringLiteral("> "), AppTheme::textStyle(14, QFont::Bold), AppColors::onlineGreen));
    _edit = new QLineEdit;
    _edit->setPlaceholderText(hint);
    _edit->setFont(AppTheme::textStyle(14));
    // 8226 is the code point of the bullet that stands for each hidden character; it has an effect
    // only in password echo mode.
    _edit->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; padding: 6px 0;"
                       " lineedit-password-character: 8226; }")
            .arg(css(AppColors::onlineGreen)));
    QPalette palette = _edit->palette();
    palette.setColor(QPalette::PlaceholderText, AppColors::textGrey);
    _edit->setPalette(palette);
    // The stretch of 1 gives the edit all spare width, which keeps added controls at the right
    // end.
    row->addWidget(_edit, 1);
}

void PromptField::addTrailing(QWidget *widget)
{
    layout()->addWidget(widget);
}

// ---- PinInput -----------------------------------------------------------------------------------

PinInput::PinInput(const QString &hint, const QString &objectPrefix, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The field must exist before the first lineEdit() call, which forwards to it.
    _field = new PromptField(hint);
    lineEdit()->setObjectName(objectPrefix + QStringLiteral("Field"));
    lineEdit()->setMaxLength(maxLength);
    // A numeric keyboard is only a hint: any character can be typed.
    lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    _eye = iconButton(IconKind::visibilityOff, AppColors::textGrey, objectPrefix + QStringLiteral("Eye"), 20);
    _field->addTrailing(_eye);
    column->addWidget(_field);
    _counter = plainLabel(QString(), AppTheme::textStyle(11), AppColors::textGrey);
    _counter->setObjectName(objectPrefix + QStringLiteral("Counter"));
    column->addWidget(_counter, 0, Qt::AlignRight);
    connect(_eye, &QToolButton::clicked, this, [this] { setObscured(!_obscured); });
    connect(lineEdit(), &QLineEdit::textChanged, this, &PinInput::updateCounter);
    // _obscured is already true, but echo mode, icon and property are set only inside this call.
    setObscured(true);
    // No text change has happened yet, so the counter would stay blank without this; it now reads
    // "0/6".
    updateCounter();
}

void PinInput::setObscured(bool obscured)
{
    _obscured = obscured;
    lineEdit()->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // The crossed-out eye while the PIN is hidden, the open one while it shows.
    _eye->setIcon(
        makeIcon(obscured ? IconKind::visibilityOff : IconKind::visibility, AppColors::textGrey, 20));
    _eye->setProperty("obscured", obscured);
}

void PinInput::updateCounter()
{
    // size() counts UTF-16 units, as the edit's maximum length does.
    _counter->setText(QString::number(lineEdit()->text().size()) + QLatin1Char('/') +
                      QString::number(maxLength));
}

// ---- ChipList -----------------------------------------------------------------------------------

ChipList::ChipList(QColor textColor, QWidget *parent) : QWidget(parent), _textColor(std::move(textColor))
{
    _flow = new FlowLayout(this, 6, 6);
}

void ChipList::setEntries(const QStringList &entries)
{
    _entries = entries;
    // Deleting a layout item leaves its widget alive. The chip is hidden at once and deleted
    // later, because this may run inside the click of that chip's own delete mark.
    while (QLayoutItem *item = _flow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < entries.size(); ++i) {
        auto *chip = new QFrame;
        chip->setObjectName(QStringLiteral("ParentalChip"));
        chip->setProperty("entry", entries[i]);
        chip->setStyleSheet(
            QStringLiteral(
                "QFrame#ParentalChip { background: %1; border: 1px solid %2; border-radius: 6px; }")
                .arg(css(AppColors::raisedGrey), css(AppColors::lineGrey)));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(2);
        row->addWidget(plainLabel(entries[i], AppTheme::textStyle(12), _textColor));
        auto *remove =
            iconButton(IconKind::close, AppColors::alertRed, QStringLiteral("ParentalChipRemove"), 14);
        remove->setProperty("entry", entries[i]);
        // The index is captured when the chip is built and holds until the next setEntries, which
        // rebuilds all chips. It also tells equal entries apart.
        connect(remove, &QToolButton::clicked, this, [this, i] { emit removeRequested(i); });
        row->addWidget(remove);
        _flow->addWidget(chip);
    }
    // Another number of chips can need another height, so the parent layout has to ask for the
    // size again.
    updateGeometry();
}

// ---- panels -------------------------------------------------------------------------------------

QWidget *sectionPanel(IconKind icon, const QString &title, const QList<QWidget *> &rows)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addLayout(iconHeading(icon, AppColors::accentOrange,
                                  plainLabel(QStringLiteral("// ") + title,
                                             AppTheme::textStyle(14, QFont::Bold), AppColors::onlineGreen)));
    // Dividers go before each row but the first: three rows get two, and an empty list leaves the
    // heading alone.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(AppColors::lineGrey)));
            layout->addWidget(divider);
        }
        layout->addWidget(rows[i]);
    }
    return panelAround(column);
}

} // namespace korvelin::parental
