/*
 * Builds and paints the sign-in controls with fixed pixel geometry and the colours of the app
 * theme, in place of the platform style. Texts, flags and callbacks come in through the
 * constructors; Enter in a field or a click on a button or link then runs the stored callback, if
 * there is one. The text field draws the outline, icon and label around a transparent line edit,
 * so it repaints itself whenever the editor's text or focus changes. The error label reads itself
 * out when it is shown, and when its message changes while it is visible.
 */
#include "auth/auth_controls.h"

#include "common/announce.h"
#include "common/glass_panel.h"
#include "common/shape_shadow.h"
#include "theme/app_theme.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin::ui {

namespace {
// A bare declaration without a selector, so it applies to the widget that it is set on.
QString colorCss(const QColor &c)
{
    return QStringLiteral("color: %1;").arg(AppColors::css(c));
}
} // namespace

// ---------------------------------------------------------------------------------------------
AuthCard::AuthCard(const QString &title, const QList<QWidget *> &children, QWidget *parent) : QWidget(parent)
{
    // The panel takes its body while the body is empty; what goes in is then moved only once.
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _panel = new GlassPanel(body,
                            {.borderColor = std::nullopt,
                             .glowColor = AppColors::accentOrange,
                             .padding = QMargins(24, 24, 24, 24),
                             .frosted = true},
                            this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_panel);
    _title = new QLabel(title, body);
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(AppTheme::textStyle(18, QFont::Bold));
    _title->setStyleSheet(colorCss(AppColors::accentOrange));
    _title->setAccessibleName(title);
    _title->setAccessibleDescription(QStringLiteral("heading"));
    _title->setProperty("heading", true);
    col->addWidget(_title);
    col->addSpacing(24);
    for (QWidget *c : children) {
        // The body becomes the owner of each child, and the list order is the order from top to
        // bottom. Entries must not be null, as they are dereferenced here.
        c->setParent(body);
        col->addWidget(c);
    }
    // Maximum keeps the card from being stretched beyond the height its content asks for; spare
    // room stays outside it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// ---------------------------------------------------------------------------------------------
AuthTextField::AuthTextField(Params params, QWidget *parent) : QWidget(parent), _params(std::move(params))
{
    setAttribute(Qt::WA_Hover);
    _edit = new QLineEdit(this);
    _edit->setFrame(false);
    _edit->setFont(AppTheme::textStyle(16));
    _edit->setAccessibleName(_params.semanticLabel);
    _edit->setProperty("autofillHints", _params.autofillHints);
    // The background must be transparent because the resting label is painted by the parent,
    // underneath the editor. One arg() call fills both places of %1.
    QString sheet = QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; color: %1;"
                                   " selection-background-color: %1; selection-color: black; }")
                        .arg(AppColors::css(AppColors::accentOrange));
    if (_params.obscureText) {
        _edit->setEchoMode(QLineEdit::Password);
        // 8226 is U+2022, the bullet. The rule is appended to the same sheet because setStyleSheet
        // replaces whatever was set before.
        sheet += QStringLiteral("QLineEdit { lineedit-password-character: 8226; }");
        // No prediction or replacement on secrets.
        _edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                   | Qt::ImhNoAutoUppercase);
    }
    _edit->setStyleSheet(sheet);
    _edit->setEnabled(_params.enabled);
    _edit->installEventFilter(this);
    _label = new QLabel(this);
    _label->hide(); // the field paints its label itself; kept for the font metrics

    auto *row = new QHBoxLayout(this);
    // The text starts at 48: the icon covers 14 to 36, then 12 px stay free. paintEvent uses the
    // same 48 for the resting label, so the two must change together.
    row->setContentsMargins(48, 18, _params.suffix ? 4 : 14, 10);
    row->setSpacing(4);
    row->addWidget(_edit, 1);
    if (_params.suffix) {
        _params.suffix->setParent(this);
        row->addWidget(_params.suffix, 0, Qt::AlignVCenter);
    }
    // Codes ask an on-screen keyboard for capitals; what is typed stays as typed (a code is
    // compared as it was issued).
    if (_params.textCapitalization == Capitalization::characters)
        _edit->setInputMethodHints(_edit->inputMethodHints() | Qt::ImhPreferUppercase);
    connect(_edit, &QLineEdit::returnPressed, this, [this] {
        // The text is copied before the focus moves, so the callback gets what stood in the field
        // when Enter was pressed, even if a focus handler changes it. The callback comes last, so
        // it may move the focus elsewhere, for example to a field with an error.
        const QString text = _edit->text();
        if (_params.textInputAction == InputAction::next)
            focusNextPrevChild(true);
        else
            _edit->clearFocus();
        if (_params.onSubmitted)
            _params.onSubmitted(text);
    });
    // The first character typed and the last one deleted switch the label between resting and
    // floating. update() is overloaded, so the version without arguments has to be picked
    // explicitly.
    connect(_edit, &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
    // Focus given to the field as a whole lands in the editor.
    setFocusProxy(_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(56);
}

QSize AuthTextField::sizeHint() const
{
    return {280, 56};
}

bool AuthTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Outline width, colours and label position depend on the editor's focus, and those events go
    // to the editor, not to this widget. The filter only watches: the event still reaches the
    // editor.
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void AuthTextField::changeEvent(QEvent *event)
{
    // Disabling the field disables the editor inside it too, and the icon takes its colour from
    // the editor's state.
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

void AuthTextField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = _edit->hasFocus();
    const bool floating = focused || !_edit->text().isEmpty();
    const qreal penWidth = focused ? 2 : 1;
    // Half the pen width is taken off each side so that the stroke stays inside the widget: with
    // focus the 2 px pen insets by 1, otherwise by 0.5. The extra 6 px at the top leave room for
    // the floating label, which straddles the outline.
    const QRectF box = QRectF(rect()).adjusted(penWidth / 2, 6 + penWidth / 2, -penWidth / 2, -penWidth / 2);
    p.setPen(QPen(focused ? AppColors::accentOrange : AppColors::lineGrey, penWidth));
    p.setBrush(AppColors::deepBlack);
    p.drawPath(AppShape::controlBorder(box));

    const QColor iconColor = _edit->isEnabled() ? AppColors::accentOrange : AppColors::textGrey;
    paintIcon(p, QRectF(14, box.center().y() - 11, 22, 22), _params.icon, iconColor);

    if (floating) {
        const QFont small = AppTheme::textStyle(12);
        const QFontMetricsF fm(small);
        const qreal w = fm.horizontalAdvance(_params.label) + 8;
        // Four pixels of padding on each side of the label: the gap starts at 44, so the letters
        // start at 48, in line with the typed text. It has to be filled after the outline is
        // drawn, since it erases a piece of it.
        const QRectF gap(44, 0, w, 13);
        p.fillRect(gap, AppColors::deepBlack);
        p.setFont(small);
        p.setPen(focused ? AppColors::accentOrange : AppColors::textGrey);
        // The label is taller than the gap in the outline it sits in: its descenders ("g" in
        // "bestätigen") reach below it, inside the field, and must not be cut off there.
        p.drawText(gap, Qt::AlignCenter | Qt::TextDontClip, _params.label);
    } else {
        p.setFont(AppTheme::textStyle(16));
        p.setPen(AppColors::textGrey);
        p.drawText(QRectF(48, box.top(), box.width() - 60, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   _params.label);
    }
}

// ---------------------------------------------------------------------------------------------
AuthPrimaryButton::AuthPrimaryButton(const QString &label, const QString &busyLabel, bool busy,
                                     std::function<void()> onPressed, QWidget *parent)
    : QAbstractButton(parent), _label(label), _busyLabel(busyLabel), _busy(busy), _onPressed(std::move(onPressed))
{
    setText(label);
    setAccessibleName(semanticsLabelFor(_label, _busyLabel, _busy));
    // Without a callback the button is disabled, just as it is while busy. The cursor below is
    // chosen from this state, so the order matters.
    setEnabled(!_busy && _onPressed != nullptr);
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(48);
    setFont(AppTheme::textStyle(16, QFont::Bold));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!_busy && _onPressed)
            _onPressed();
    });
    if (hasGlow()) {
        // The shadow uses the corner radius that paintEvent uses for the fill; a different one
        // would show at the corners.
        new ShapeShadowUnderlay(this, {AppColors::withOpacity(AppColors::accentOrange, 0.35), 16, {0, 2}},
                                [] { return CornerRadii::all(AppShape::surfaceRadius); });
    }
    if (_busy) {
        _spin = new QTimer(this);
        // 8 degrees every 16 ms make a full turn in 45 ticks, about 0.72 s. _busy is only set in
        // the constructor, so the timer runs for as long as a busy button exists.
        _spin->setInterval(16);
        connect(_spin, &QTimer::timeout, this, [this] {
            _angle = (_angle + 8) % 360;
            update();
        });
        _spin->start();
    }
}

QString AuthPrimaryButton::semanticsLabelFor(const QString &label, const QString &busyLabel, bool busy)
{
    if (busy)
        return busyLabel;
    QString out = label;
    // Removes the prompt sign that is there for the eye: "> Weiter" is read as "Weiter". A label
    // without it comes back unchanged.
    const qsizetype at = out.indexOf(QLatin1String("> "));
    if (at >= 0)
        out.remove(at, 2);
    return out;
}

bool AuthPrimaryButton::hasGlow() const
{
    return !_busy && _onPressed != nullptr;
}

QSize AuthPrimaryButton::sizeHint() const
{
    // 24 px on each side of the label. The busy label does not count, as it is only read out and
    // not painted.
    return {QFontMetrics(font()).horizontalAdvance(_label) + 48, 48};
}

void AuthPrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = AppColors::accentOrange;
    // A busy button is disabled as well, but keeps the full orange behind its spinner; only one
    // without work in progress fades.
    if (!isEnabled() && !_busy)
        fill = AppColors::withOpacity(AppColors::accentOrange, 0.38);
    else if (isDown())
        fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), AppShape::surfaceRadius, AppShape::surfaceRadius);
    if (_busy) {
        const QRectF ring(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18); // 20 px with the 2 px stroke
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree, counter-clockwise. The minus sign makes the
        // growing angle turn clockwise, and 270 * 16 draws three quarters of the ring.
        p.drawArc(ring, -_angle * 16, 270 * 16);
        return;
    }
    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(rect(), Qt::AlignCenter, _label);
}

// ---------------------------------------------------------------------------------------------
AuthErrorText::AuthErrorText(const QString &message, QWidget *parent) : QLabel(parent)
{
    // Markup in a message is shown as typed instead of being interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setFont(AppTheme::textStyle(14));
    setStyleSheet(colorCss(AppColors::alertRed));
    setMessage(message);
}

void AuthErrorText::setMessage(const QString &message)
{
    // Compared before _message is overwritten. The empty text marks the first call, which counts
    // as a change even for an empty message; afterwards the text holds at least "! ".
    const bool changed = message != _message || text().isEmpty();
    _message = message;
    setText(QStringLiteral("! ") + message);
    setAccessibleName(QStringLiteral("Fehler: ") + message);
    // A hidden label stays silent here, since showEvent announces it when it appears. Setting the
    // same message again on a visible label is not repeated aloud.
    if (changed && isVisible())
        announce();
}

int AuthErrorText::heightForLines(int lines) const
{
    // Measured as the label measures its own text.
    const QStringList rows(std::max(1, lines), QStringLiteral("!"));
    const QMargins m = contentsMargins();
    // The rectangle is far wider than a "!", so nothing wraps and the row count is exact: 3 gives
    // three rows, and 0 or less counts as one. margin() applies at the top and at the bottom,
    // hence twice.
    return fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), int(alignment()) | Qt::TextWordWrap,
                                      rows.join(QLatin1Char('\n'))).height() +
           m.top() + m.bottom() + 2 * margin();
}

void AuthErrorText::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    announce();
}

void AuthErrorText::announce()
{
    // The qualification is needed: the member of the same name hides the free function.
    ui::announce(this);
}

// ---------------------------------------------------------------------------------------------
AuthCheckBox::AuthCheckBox(QWidget *parent) : QCheckBox(parent)
{
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
}

void AuthCheckBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An 18 px box centred in the 24 px square, with 3 px free on each side.
    const QRectF box(3, 3, 18, 18);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::accentOrange);
        p.drawRoundedRect(box, 2, 2);
        paintIcon(p, box.adjusted(2, 2, -2, -2), IconKind::check, Qt::black);
    } else {
        p.setPen(QPen(AppColors::lineGrey, 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen, so the outer edge of the outline matches the filled box
        // and ticking does not change its size.
        p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
    }
}

bool AuthCheckBox::hitButton(const QPoint &pos) const
{
    // QCheckBox would ask the style for the clickable area, which knows nothing of the box painted
    // here.
    return rect().contains(pos);
}

// ---------------------------------------------------------------------------------------------
AuthLink::AuthLink(const QString &label, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _onTap(std::move(onTap))
{
    setText(label);
    setAccessibleName(label);
    setFont(AppTheme::textStyle(13));
    setEnabled(_onTap != nullptr);
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap)
            _onTap();
    });
}

QSize AuthLink::sizeHint() const
{
    const QFontMetrics fm(font());
    // The extra 4 and 8 px are the margins of 2 and 4 per side that paintEvent takes off again.
    return {fm.horizontalAdvance(text()) + 4, fm.height() + 8};
}

QColor AuthLink::textColor() const
{
    // Follows the callback alone, not the enabled state.
    return _onTap ? AppColors::accentOrange : AppColors::textGrey;
}

void AuthLink::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        // Pressed wins over hovered, with the stronger tint.
        p.setBrush(AppColors::withOpacity(AppColors::accentOrange, isDown() ? 0.16 : 0.06));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    const QFontMetrics fm(font());
    const QRect textRect = rect().adjusted(2, 4, -2, -4);
    p.setFont(font());
    p.setPen(textColor());
    p.drawText(textRect, Qt::AlignCenter, text());
    const int w = fm.horizontalAdvance(text());
    // The baseline of a line centred in textRect, matching where drawText puts the label. With a
    // height of 17 and an ascent of 13 in a rectangle from 4 to 21, it lies at 17.
    const int baseline = textRect.top() + (textRect.height() - fm.height()) / 2 + fm.ascent();
    // At least 1 px below the baseline, even if the font reports 0. The line is drawn separately
    // because it has its own, fainter colour.
    const int y = baseline + std::max(1, fm.underlinePos());
    p.setPen(QPen(AppColors::withOpacity(AppColors::accentOrange, 0.5), 1));
    const int x = textRect.left() + (textRect.width() - w) / 2;
    p.drawLine(x, y, x + w, y);
}

} // namespace korvelin::ui
