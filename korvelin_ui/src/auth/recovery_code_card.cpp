/*
 * Builds a card that shows one recovery code, offers to copy it, and hands its continue button an
 * action only once the confirmation box is ticked. The constructor lays out the lasting parts; the
 * tail below them, an optional error line and the button, is thrown away and built anew by
 * rebuildTail() whenever busy, error or confirmation changes. A click on the box, on its row or on
 * the text beside it ends in the box's toggled signal and so in setConfirmed(). The busy flag in
 * the parameters blocks each of these ways and the button's action.
 */
#include "auth/recovery_code_card.h"

#include "auth/auth_controls.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "theme/app_theme.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin::ui {

namespace {

// The text is shown literally, so a code with markup characters in it is not read as HTML. The
// colour goes into the style sheet; a caller that needs more rules must append to it, as the code
// label does.
QLabel *plain(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(color)));
    return l;
}

// Made without a parent: in rebuildTail() the tail's layout gives it one as it is added, and it is
// thrown away with the tail's other widgets.
QWidget *spacer(int height)
{
    auto *w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

} // namespace

// "AB1" becomes "Dein Wiederherstellungs-Code: A B 1", so that a screen reader spells the code
// instead of reading it as a word.
QString RecoveryCodeCard::codeSemanticsLabel(const QString &code)
{
    QStringList chars;
    for (QChar c : code)
        chars << QString(c);
    return QStringLiteral("Dein Wiederherstellungs-Code: ") + chars.join(QLatin1Char(' '));
}

// `params` is moved into _params before the body runs, so the body reads the member only. The
// order of `children` is the order handed to the card.
RecoveryCodeCard::RecoveryCodeCard(Params params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    setObjectName(QStringLiteral("RecoveryCodeCard"));
    QList<QWidget *> children;

    // 1. The code.
    _codeBox = new QWidget;
    _codeBox->setObjectName(QStringLiteral("codeBox"));
    // The rule names the box by its object name, so the border and background do not spread to the
    // label inside.
    _codeBox->setStyleSheet(QStringLiteral("QWidget#codeBox { background: %1; border: 1px solid %2;"
                                           " border-radius: 10px; }")
                                .arg(AppColors::css(AppColors::pageBlack),
                                     AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.5))));
    // A bare QWidget needs this to draw the background and border of its style sheet.
    _codeBox->setAttribute(Qt::WA_StyledBackground);
    auto *codeLayout = new QVBoxLayout(_codeBox);
    codeLayout->setContentsMargins(16, 16, 16, 16);
    auto *code = plain(_params.code, AppTheme::textStyle(22, QFont::Bold, 2), AppColors::accentOrange, _codeBox);
    code->setObjectName(QStringLiteral("code"));
    code->setAlignment(Qt::AlignCenter);
    code->setWordWrap(true);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    code->setAccessibleName(codeSemanticsLabel(_params.code));
    // Appended, not set, to keep the colour that plain() has put there.
    code->setStyleSheet(code->styleSheet() + QStringLiteral(" border: none; background: transparent;"));
    codeLayout->addWidget(code);
    children << _codeBox << spacer(12);

    // 2. The copy button, at the right.
    auto *copyRow = new QWidget;
    auto *copyLayout = new QHBoxLayout(copyRow);
    copyLayout->setContentsMargins(0, 0, 0, 0);
    copyLayout->addStretch(1);
    _copy = new QPushButton(makeIcon(IconKind::copy, AppColors::accentOrange, 18), QStringLiteral("Kopieren"), copyRow);
    _copy->setObjectName(QStringLiteral("RecoveryCodeCopy"));
    _copy->setIconSize(QSize(18, 18));
    _copy->setFont(AppTheme::textStyle(14, QFont::Bold));
    _copy->setCursor(Qt::PointingHandCursor);
    _copy->setAccessibleName(QStringLiteral("Code kopieren"));
    _copy->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                        " padding: 6px 8px; font-weight: bold; }"
                                        "QPushButton:hover { background: %2; border-radius: 10px; }")
                             .arg(AppColors::css(AppColors::accentOrange),
                                  AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.08))));
    connect(_copy, &QPushButton::clicked, this, &RecoveryCodeCard::copy);
    copyLayout->addWidget(_copy);
    children << copyRow << spacer(8);

    // 3. The warning.
    auto *warning = new QLabel;
    warning->setTextFormat(Qt::RichText);
    warning->setWordWrap(true);
    warning->setFont(AppTheme::textStyle(13));
    warning->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::textGrey)));
    // Kept apart from the markup because the accessible name below needs the sentence without
    // tags.
    const QString warningText = QStringLiteral(
        "Dieser Code wird nur EINMAL angezeigt. Bewahre ihn sicher auf \u2014 er ist deine einzige "
        "Möglichkeit, dein Konto ohne Passwort wiederherzustellen.");
    // Rich text only to set the line height of our own fixed sentence.
    warning->setText(QStringLiteral("<div style=\"line-height:140%\">") + warningText.toHtmlEscaped()
                     + QStringLiteral("</div>"));
    warning->setAccessibleName(warningText);
    children << warning << spacer(16);

    // 4. The confirmation.
    _row = new QWidget;
    _row->setCursor(Qt::PointingHandCursor);
    const QString confirmText = QStringLiteral("Ich habe den Code sicher gespeichert");
    _row->setAccessibleName(confirmText);
    auto *rowLayout = new QHBoxLayout(_row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    _box = new AuthCheckBox(_row);
    _box->setObjectName(QStringLiteral("RecoveryCodeConfirm"));
    _box->setAccessibleName(confirmText);
    // Fires for a click on the box and for setChecked() from the event filter alike, so both ways
    // share one set of checks.
    connect(_box, &QCheckBox::toggled, this, [this](bool on) { setConfirmed(on); });
    rowLayout->addWidget(_box, 0, Qt::AlignTop);
    auto *confirmLabel = plain(confirmText, AppTheme::textStyle(13), AppColors::accentOrange, _row);
    confirmLabel->setWordWrap(true);
    confirmLabel->setObjectName(QStringLiteral("confirmText"));
    rowLayout->addWidget(confirmLabel, 1);
    // The row and its label are both watched: a click on the text reaches the label first, one
    // beside it goes to the row.
    _row->installEventFilter(this);
    confirmLabel->installEventFilter(this);
    children << _row;

    // 5 and 6. Error and continue button; rebuilt when busy, error or confirmation change.
    _tail = new QWidget;
    auto *tailLayout = new QVBoxLayout(_tail);
    tailLayout->setContentsMargins(0, 0, 0, 0);
    tailLayout->setSpacing(0);
    children << _tail;

    auto *card = new AuthCard(QStringLiteral("// Wiederherstellungs-Code"), children, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    // setBusy() acts only on a change, so a card that starts out busy has to disable its box here.
    _box->setEnabled(!_params.busy);
    rebuildTail();
}

// A callback in the parameters takes the place of the system clipboard; the two are not both
// served.
void RecoveryCodeCard::copy()
{
    const QString code = _params.code;
    if (_params.copyToClipboard)
        _params.copyToClipboard(code);
    else if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(code);
    // A hidden card still passes the code on, but keeps its mark, its button and the notice as
    // they were.
    if (!isVisible())
        return;
    _copied = true;
    _copy->setText(QStringLiteral("Kopiert"));
    _copy->setIcon(makeIcon(IconKind::check, AppColors::accentOrange, 18));
    NoticeBar::show(this, QStringLiteral("Wiederherstellungs-Code kopiert"), AppColors::accentOrange);
}

// Turns a left click on the confirmation row or its text into a change of the box, which then
// reports it through toggled.
bool RecoveryCodeCard::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == _row || watched->objectName() == QLatin1String("confirmText"))
        && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        auto *w = static_cast<QWidget *>(watched);
        // The position is relative to the watched widget, so it is tested against that widget's
        // own rectangle. A press that is dragged off and released outside changes nothing.
        if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint()) && !_params.busy)
            _box->setChecked(!_confirmed);
        // Swallowed even when nothing was toggled: a release on the label would otherwise travel
        // on to the row, whose filter would toggle the box back.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Reached through the box's toggled signal; keeps _confirmed and the box in step and gives the
// button its new state.
void RecoveryCodeCard::setConfirmed(bool confirmed)
{
    if (_params.busy) {
        // The box does not react while busy; undo a change that slipped through.
        const QSignalBlocker block(_box);
        _box->setChecked(_confirmed);
        return;
    }
    if (confirmed == _confirmed)
        return;
    _confirmed = confirmed;
    rebuildTail();
}

// The confirmation survives a busy phase: a ticked card that goes busy and comes back gets its
// working button again without a new tick.
void RecoveryCodeCard::setBusy(bool busy)
{
    if (busy == _params.busy)
        return;
    _params.busy = busy;
    _box->setEnabled(!busy);
    rebuildTail();
}

// No error and an empty error text are different values here: the first drops the error line, the
// second still builds one.
void RecoveryCodeCard::setErrorText(std::optional<QString> errorText)
{
    if (errorText == _params.errorText)
        return;
    _params.errorText = std::move(errorText);
    rebuildTail();
}

// Needs _tail and its layout, so the constructor calls it last. Pointers taken earlier from
// continueButton() are stale after each call.
void RecoveryCodeCard::rebuildTail()
{
    auto *layout = static_cast<QVBoxLayout *>(_tail->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once, deleted only when control is back in the event loop: the call may
            // come from a handler of the very button that is being replaced, which must outlive
            // it.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it leaves its widget alone; hence the
        // separate deleteLater().
        delete item;
    }
    _error = nullptr;
    if (_params.errorText) {
        layout->addWidget(spacer(16));
        _error = new AuthErrorText(*_params.errorText, _tail);
        _error->setObjectName(QStringLiteral("RecoveryCodeError"));
        layout->addWidget(_error);
    }
    layout->addWidget(spacer(24));
    // Stays empty unless the box is ticked, the card is idle and a callback was given; the button
    // is built with whatever results.
    std::function<void()> onPressed;
    if (_confirmed && !_params.busy && _params.onContinue)
        onPressed = _params.onContinue;
    _continue = new AuthPrimaryButton(_params.buttonLabel, _params.busyLabel, _params.busy, onPressed, _tail);
    _continue->setObjectName(QStringLiteral("RecoveryCodeContinue"));
    layout->addWidget(_continue);
}

} // namespace korvelin::ui
