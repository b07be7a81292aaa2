/*
 * Lets the user confirm people met in person, by pairing code or by a shared shake, and lists
 * those already confirmed. The pairing and shake tabs run coroutines that set their flags, call
 * showState(), await RealContactService, check through a QPointer that the tab still lives, then
 * store the outcome and call showState() again. The list tab makes no request: it follows the
 * service's changed() signal, so a contact confirmed in another tab appears once the service has
 * reloaded its list. The small functions at the top build the texts shown, and none of them
 * touches the service.
 */
#include "real_contact/real_contact_tabs.h"

#include "chat/bubble_bodies.h"
#include "common/avatar_tile.h"
#include "common/glass_panel.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "real_contact/qr_code_view.h"
#include "real_contact/real_contact_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// The label is made without a parent, and the layout it is added to hands it to that layout's
// widget. An empty objectName leaves it unnamed.
QLabel *line(const QString &text, qreal size, const QColor &color, QFont::Weight weight = QFont::Normal,
             const QString &objectName = {})
{
    QLabel *label = plainLabel(text, AppTheme::textStyle(size, weight), color);
    label->setObjectName(objectName);
    return label;
}

QLabel *wrappedLine(const QString &text, qreal size, const QColor &color,
                    Qt::Alignment alignment = Qt::AlignLeft)
{
    QLabel *label = line(text, size, color);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

// The button is returned without a parent or a connection, so the caller adds both. The icon is
// drawn once in the ink colour, while the disabled look comes from the style sheet.
QPushButton *iconTextButton(const QString &text, std::optional<IconKind> icon, const QString &objectName,
                            const QColor &ground, const QColor &ink)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppTheme::textStyle(14, QFont::Bold));
    if (icon) {
        button->setIcon(makeIcon(*icon, ink, 18));
        button->setIconSize(QSize(18, 18));
    }
    // One arg() call fills all four places in a single pass, so a percent sign inside a colour
    // text could not be taken for a later place.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 10px 18px; }"
            " QPushButton:disabled { background: %3; color: %4; }")
            .arg(AppColors::css(ground), AppColors::css(ink), AppColors::css(AppColors::raisedGrey),
                 AppColors::css(AppColors::textGrey)));
    return button;
}

// The red box of a failure: an error icon and the text in red on a faint red ground.
QWidget *errorBox(QLabel *&text, const QString &objectName)
{
    // The caller gets the box back and the inner label through the reference, because the text is
    // filled in later, each time an error is shown.
    auto *box = new QFrame;
    box->setObjectName(objectName);
    // The selector names the box by its object name. QLabel derives from QFrame, so a plain QFrame
    // rule would draw the border and ground around the inner text as well.
    box->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
            .arg(objectName, AppColors::css(AppColors::withOpacity(AppColors::alertRed, 0.1)),
                 AppColors::css(AppColors::alertRed)));
    text = wrappedLine(QString(), 14, AppColors::alertRed);
    text->setObjectName(objectName + QStringLiteral("Text"));
    auto *row = iconHeading(IconKind::errorOutline, AppColors::alertRed, text, 10, Qt::AlignTop);
    box->setLayout(row);
    row->setContentsMargins(12, 10, 12, 10);
    return box;
}

// A spinner beside a text, centred.
QWidget *waitingRow(const QString &text, const QString &objectName)
{
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(new LoadingSpinner(24));
    layout->addWidget(line(text, 14, AppColors::textGrey));
    layout->addStretch(1);
    return row;
}

// A text that is cut with an ellipsis when its line is too short for it.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // With a minimum width of 0 the layout may squeeze the label below its text. QLabel's own hint
    // would hold the row at full text width and the ellipsis would not appear.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // The text is cut afresh at each painting for the width of that moment, and text() keeps the
    // full wording. Widening the window therefore brings the hidden part back.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(contentsRect(), int(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

const QString kNoMatch = QStringLiteral("Kein Match gefunden. Bitte versucht es gleichzeitig.");

} // namespace

// ---- rules --------------------------------------------------------------------------------------

QString methodSign(const QString &verificationMethod)
{
    // Any method other than these two exact, lower-case words gets the check mark, so a new or
    // empty method from the service still shows a sign.
    if (verificationMethod == QLatin1String("qr"))
        return QStringLiteral("📷");
    if (verificationMethod == QLatin1String("shake"))
        return QStringLiteral("🤝");
    return QStringLiteral("✓");
}

QString contactCountLine(int count)
{
    return QString::number(count) + QStringLiteral(" reale Kontakte");
}

// Both ways of confirming use this text. An empty partner stands for a confirmation whose answer
// named nobody: "anna" gives "Kontakt mit anna bestätigt!", the empty text gives "Kontakt mit
// unbekannt bestätigt!".
QString confirmedMessage(const QString &partner)
{
    return QStringLiteral("Kontakt mit ") + (partner.isEmpty() ? QStringLiteral("unbekannt") : partner) +
           QStringLiteral(" bestätigt!");
}

// Location and duration stay optional here, and the tile leaves out their parts when they are
// none. A duration of 45 becomes "45 Min."; one of 0 is still a value and becomes "0 Min.".
ContactTileLines tileLinesFor(const RealContact &contact)
{
    ContactTileLines lines{contact.contactUsername, methodSign(contact.verificationMethod),
                           contact.formattedDate(), contact.approximateLocation, std::nullopt};
    if (contact.durationMinutes)
        lines.duration = QString::number(*contact.durationMinutes) + QStringLiteral(" Min.");
    return lines;
}

// ---- PairingCodeTab -----------------------------------------------------------------------------

PairingCodeTab::PairingCodeTab(RealContactService &service, const RealContactTimings &timings,
                               QWidget *parent)
    : QWidget(parent), _service(service)
{
    setObjectName(QStringLiteral("PairingCodeTab"));
    // The timer fires once and is armed again only by a successful generateCode(), so codes are
    // renewed in a chain of successes and not at a fixed beat.
    _refreshTimer.setSingleShot(true);
    _refreshTimer.setInterval(timings.codeRefresh);
    connect(&_refreshTimer, &QTimer::timeout, this, [this] { startDetached(generateCode()); });

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(line(QStringLiteral("QR-Code Pairing"), 18, AppColors::accentOrange, QFont::Bold));
    column->addWidget(
        wrappedLine(QStringLiteral("Zeige deinen QR-Code oder gib einen Code manuell ein, um einen "
                                   "realen Kontakt zu bestätigen."),
                    13, AppColors::textGrey));
    // This call also sets _errorText, which showState() writes to, so it has to run before the
    // first showState() below.
    _errorBox = errorBox(_errorText, QStringLiteral("PairingError"));
    column->addWidget(_errorBox);
    _loadingRow = waitingRow(QStringLiteral("Code wird generiert..."), QStringLiteral("PairingLoading"));
    column->addWidget(_loadingRow);
    _codeArea = new QVBoxLayout;
    _codeArea->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_codeArea);

    _refreshButton =
        iconTextButton(QStringLiteral("Neuen Code"), IconKind::refresh, QStringLiteral("PairingRefresh"),
                       AppColors::raisedGrey, AppColors::accentOrange);
    connect(_refreshButton, &QPushButton::clicked, this, [this] { startDetached(generateCode()); });
    column->addWidget(_refreshButton, 0, Qt::AlignHCenter);

    // The partner's code, typed in.
    auto *manual = new QWidget;
    auto *manualColumn = new QVBoxLayout(manual);
    manualColumn->setContentsMargins(0, 0, 0, 0);
    manualColumn->setSpacing(12);
    manualColumn->addLayout(
        iconHeading(IconKind::keyboard, AppColors::infoCyan,
                    line(QStringLiteral("Code manuell eingeben"), 14, AppColors::infoCyan, QFont::Bold)));
    auto *entry = new QHBoxLayout;
    entry->setSpacing(12);
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("PairingCodeField"));
    _field->setPlaceholderText(QStringLiteral("z.B. ABC123"));
    _field->setMaxLength(6);
    _field->setFont(AppTheme::textStyle(18, QFont::Bold, 4));
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 10px; padding: 8px 12px; }")
                              .arg(AppColors::css(AppColors::pageBlack),
                                   AppColors::css(AppColors::accentOrange),
                                   AppColors::css(AppColors::lineGrey)));
    // Letters become capitals as they are typed.
    connect(_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited is emitted for the user's edits only, not for setText(), so writing the
        // capitals back does not call this handler again.
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText() moves the cursor to the end. Putting it back lets the user go on typing in
            // the middle: with "AC" and a "b" typed between, the cursor stays after the B of
            // "ABC".
            const int cursor = _field->cursorPosition();
            _field->setText(upper);
            _field->setCursorPosition(cursor);
        }
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] { startDetached(pairWithCode(_field->text())); });
    entry->addWidget(_field, 1);
    QPushButton *pair =
        iconTextButton(QStringLiteral("Koppeln"), std::nullopt, QStringLiteral("PairingSubmit"),
                       AppColors::infoCyan, QColor(Qt::black));
    connect(pair, &QPushButton::clicked, this, [this] { startDetached(pairWithCode(_field->text())); });
    entry->addWidget(pair);
    manualColumn->addLayout(entry);
    column->addWidget(new GlassPanel(manual, {.padding = QMargins(16, 16, 16, 16)}));
    column->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollingColumn(content));

    showState();
    // The coroutine runs up to its first wait right here, so the tab already stands in its loading
    // state when the constructor returns.
    startDetached(generateCode());
}

// Brings the widgets in line with _error, _isLoading and _pairingCode, and may be called after any
// change to them. Everything but the code box is simply set again; that box is built and removed
// as needed.
void PairingCodeTab::showState()
{
    _errorBox->setVisible(_error.has_value());
    _errorText->setText(_error.value_or(QString()));
    _loadingRow->setVisible(_isLoading);
    _refreshButton->setEnabled(!_isLoading);
    // While a request runs the code is hidden but _pairingCode is kept, so a code such as ABC123
    // disappears during a pairing and comes back in a new box afterwards.
    const bool showCode = !_isLoading && _pairingCode;
    // The box carries the code it was built for as a property. It goes when no code may be shown
    // or when that code differs from the present one; otherwise it stays untouched and the QR
    // image is not built again.
    if (_codeShown && (!showCode || _codeShown->property("code").toString() != *_pairingCode)) {
        // deleteLater() only acts once control is back in the event loop, so the box is hidden
        // first and does not stand beside its successor until then.
        _codeShown->hide();
        _codeShown->deleteLater();
        // Gone for this state already: the same code shown again needs a box of its own.
        _codeShown = nullptr;
    }
    if (showCode && !_codeShown) {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("PairingCodeShown"));
        box->setProperty("code", *_pairingCode);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *qr = new QrCodeView(*_pairingCode, 200);
        qr->setObjectName(QStringLiteral("PairingQr"));
        column->addWidget(qr, 0, Qt::AlignHCenter);
        column->addSpacing(8);
        QLabel *code =
            line(*_pairingCode, 28, AppColors::infoCyan, QFont::Bold, QStringLiteral("PairingCodeText"));
        // line() passes on only size and weight, so the font is set a second time to give
        // textStyle() its third value as well.
        code->setFont(AppTheme::textStyle(28, QFont::Bold, 8));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setAlignment(Qt::AlignCenter);
        column->addWidget(code);
        column->addWidget(wrappedLine(QStringLiteral("Teile diesen Code mit deinem Kontakt"), 12,
                                      AppColors::textGrey, Qt::AlignCenter));
        // The five minutes are fixed wording. They do not follow timings.codeRefresh, which sets
        // when this tab asks for the next code.
        column->addWidget(
            wrappedLine(QStringLiteral("Gültig für 5 Minuten"), 12, AppColors::textGrey, Qt::AlignCenter));
        _codeArea->addWidget(box);
        _codeShown = box;
    }
}

// Runs at construction, on the button and when the timer fires. It shows the spinner, awaits a
// code and then shows either that code or the service's error text.
QCoro::Task<void> PairingCodeTab::generateCode()
{
    // The tab can be destroyed while the request is under way. The QPointer lives in the
    // coroutine's own frame and turns null then, so it must be tested after the wait and before
    // any member is used.
    QPointer<PairingCodeTab> self(this);
    _isLoading = true;
    _error.reset();
    showState();
    const std::optional<QString> code = co_await _service.generatePairingCode();
    if (!self)
        co_return;
    // A failure takes away the code shown before.
    _pairingCode = code;
    _isLoading = false;
    // Read straight after the wait, because the service has one error text for all requests and
    // the next one clears it. The text may be none, and then the error box stays hidden.
    if (!code)
        _error = _service.error();
    showState();
    // A failure leaves a pending renewal as it is.
    if (code)
        _refreshTimer.start();
}

// The text is taken by value because the coroutine outlives the call that started it; a reference
// to the caller's temporary would dangle after the first wait.
QCoro::Task<void> PairingCodeTab::pairWithCode(QString text)
{
    // Spaces around the code are dropped and capitals ensured, so " abc123" is sent as "ABC123". A
    // text of nothing but spaces ends here without a request or a change on the page.
    const QString code = text.trimmed().toUpper();
    if (code.isEmpty())
        co_return;
    QPointer<PairingCodeTab> self(this);
    // One busy flag for codes and pairing: the code area shows the spinner meanwhile.
    _isLoading = true;
    _error.reset();
    showState();
    const std::optional<QString> partner = co_await _service.pairWithCode(code);
    if (!self)
        co_return;
    _isLoading = false;
    if (!partner) {
        // The service may answer none without leaving an error text, and the fallback makes sure
        // that a failed pairing still shows a message.
        _error = _service.error().value_or(QStringLiteral("Fehler beim Koppeln"));
    } else {
        NoticeBar::show(this, confirmedMessage(*partner), AppColors::onlineGreen);
        // The field is emptied on success only, so after a failure the user can correct the code
        // instead of typing it again.
        _field->clear();
    }
    showState();
}

// ---- PulseBox -----------------------------------------------------------------------------------

PulseBox::PulseBox(Look look, QWidget *parent) : QWidget(parent), _look(std::move(look))
{
    // Room for the largest scale, so the pulse never moves what stands around the box.
    setFixedSize((QSizeF(_look.size) * 1.25).toSize());
    // The text is painted and not held by a child label, so screen readers get it from the
    // accessible name.
    setAccessibleName(_look.text);
}

// Only the painting changes. The widget's size is fixed in the constructor, so an animation step
// causes no new layout.
void PulseBox::setScale(qreal scale)
{
    _scale = scale;
    update();
}

void PulseBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle before the scaling, so the box grows evenly on all sides. All
    // coordinates below are relative to that middle.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(_scale, _scale);
    const QRectF box(-_look.size.width() / 2.0, -_look.size.height() / 2.0, _look.size.width(),
                     _look.size.height());
    // A pen draws half its width on each side of the path. Pulling a frame 3 wide in by 1.5 keeps
    // the whole stroke inside the box.
    const qreal inset = _look.frameWidth / 2.0;
    painter.setPen(QPen(_look.color, _look.frameWidth));
    painter.setBrush(_look.ground);
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), AppShape::tileRadius,
                            AppShape::tileRadius);
    const qreal iconSize = 48;
    // Leaves 16 at the edges and room for the icon with a gap of 8 above the text. For a box of
    // 160 by 160 the text gets a width of 128, at which it is wrapped and measured.
    const QRectF text = box.adjusted(16, 16 + iconSize + 8, -16, -16);
    const QFont font = AppTheme::textStyle(15, QFont::Bold);
    const QRectF needed =
        QFontMetricsF(font).boundingRect(text, Qt::AlignHCenter | Qt::TextWordWrap, _look.text);
    // Icon and text together, centred in the box.
    const qreal top = -(iconSize + 8 + needed.height()) / 2;
    paintIcon(painter, QRectF(-iconSize / 2, top, iconSize, iconSize), _look.icon, _look.color);
    painter.setFont(font);
    painter.setPen(_look.color);
    painter.drawText(QRectF(text.left(), top + iconSize + 8, text.width(), needed.height() + 2),
                     Qt::AlignHCenter | Qt::TextWordWrap, _look.text);
}

void PulseBox::mouseReleaseEvent(QMouseEvent *event)
{
    // The click counts on release, so dragging off the widget before letting go cancels it. The
    // whole widget counts, including the spare room around the drawn box.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// ---- ShakeTab -----------------------------------------------------------------------------------

ShakeTab::ShakeTab(RealContactService &service, const RealContactTimings &timings, QWidget *parent)
    : QWidget(parent), _service(service), _timings(timings)
{
    setObjectName(QStringLiteral("ShakeTab"));
    _shakeController.setDuration(300);
    _shakeController.setStartValue(0.0);
    _shakeController.setEndValue(1.0);
    _shakeController.setEasingCurve(QEasingCurve::InOutElastic);
    // Each animation step is remembered in _progress, even when no box is there to scale. A box
    // built later can thus start at the scale the animation has reached.
    connect(&_shakeController, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _progress = value.toReal();
        if (_scaled)
            _scaled->setScale(shakeScale());
    });
    // Forward and back again, for as long as the pulse lasts.
    connect(&_shakeController, &QVariantAnimation::finished, this, [this] {
        // A finished run is followed by one in the other direction only while _pulsing is set;
        // without this test the animation would never come to rest.
        if (!_pulsing)
            return;
        _shakeController.setDirection(_shakeController.direction() == QAbstractAnimation::Forward
                                          ? QAbstractAnimation::Backward
                                          : QAbstractAnimation::Forward);
        _shakeController.start();
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(line(QStringLiteral("Shake-to-Connect"), 18, AppColors::accentOrange, QFont::Bold), 0,
                      Qt::AlignHCenter);
    column->addWidget(
        wrappedLine(QStringLiteral("Beide Nutzer tippen gleichzeitig auf den Button. Ein zufälliger "
                                   "Code wird erzeugt und abgeglichen."),
                    13, AppColors::textGrey, Qt::AlignCenter));
    column->addStretch(1);
    _blockHost = new QVBoxLayout;
    _blockHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_blockHost);
    column->addSpacing(8);
    _again = iconTextButton(QStringLiteral("Gemeinsam schütteln"), IconKind::handshake,
                            QStringLiteral("ShakeAgain"), AppColors::accentOrange, QColor(Qt::black));
    connect(_again, &QPushButton::clicked, this, [this] { startDetached(startShakeConnect()); });
    // Its place stays while it is hidden, so the block above does not move during the countdown.
    QSizePolicy keep = _again->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _again->setSizePolicy(keep);
    column->addWidget(_again, 0, Qt::AlignHCenter);
    column->addStretch(1);
    showState();
}

// The phase is derived from the flags and not stored, and the order of the tests matters: a
// running countdown or request wins over a result text. Idle is what remains when there is no
// result either.
ShakeTab::Phase ShakeTab::phase() const
{
    if (_isCountingDown)
        return Phase::countingDown;
    if (_isConnecting)
        return Phase::connecting;
    return _resultMessage ? Phase::result : Phase::idle;
}

qreal ShakeTab::shakeScale() const
{
    // Progress 0 gives 0.8, 0.5 gives 1.0 and 1 gives 1.2.
    return 0.8 + 0.4 * _progress;
}

// Builds a new block for the present phase and swaps it for the old one. It runs at each countdown
// number as well, so nothing may keep a pointer to a block across calls except through _block and
// _scaled.
void ShakeTab::showState()
{
    QWidget *block = nullptr;
    // Cleared before the old block goes, so that an animation step can't reach a box on its way
    // out. Only the idle tile and the box of a match are entered again below.
    _scaled = nullptr;
    switch (phase()) {
    case Phase::countingDown: {
        block = new QWidget;
        auto *column = new QVBoxLayout(block);
        column->setSpacing(8);
        column->addWidget(line(QString::number(_countdown), 72, AppColors::infoCyan, QFont::Bold,
                               QStringLiteral("ShakeCountdown")),
                          0, Qt::AlignHCenter);
        column->addWidget(line(QStringLiteral("Schüttle jetzt!"), 16, AppColors::infoCyan), 0,
                          Qt::AlignHCenter);
        break;
    }
    case Phase::connecting:
        block = waitingRow(QStringLiteral("Verbinde..."), QStringLiteral("ShakeConnecting"));
        break;
    case Phase::idle: {
        auto *tile =
            new PulseBox({IconKind::handshake, QStringLiteral("Hier tippen!"), AppColors::accentOrange,
                          AppColors::withOpacity(AppColors::accentOrange, 0.12), 3, QSize(160, 160)});
        tile->setObjectName(QStringLiteral("ShakeTile"));
        tile->setCursor(Qt::PointingHandCursor);
        tile->setScale(shakeScale());
        connect(tile, &PulseBox::clicked, this, [this] { startDetached(startShakeConnect()); });
        _scaled = tile;
        block = tile;
        break;
    }
    case Phase::result: {
        const QColor color = _matched ? AppColors::onlineGreen : AppColors::alertRed;
        auto *box = new PulseBox({_matched ? IconKind::handshake : IconKind::errorOutline, *_resultMessage,
                                  color, AppColors::withOpacity(color, 0.1), 1, QSize(300, 150)});
        box->setObjectName(QStringLiteral("ShakeResult"));
        box->setProperty("matched", _matched);
        // Only a match pulses. The red box is not entered in _scaled, so the animation leaves it
        // alone.
        if (_matched) {
            box->setScale(shakeScale());
            _scaled = box;
        }
        block = box;
        break;
    }
    }
    // The tile may be running the click that led here.
    swapShown(_blockHost, _block, block);
    // A layout can align only a widget it already holds, so this has to follow the swap.
    _blockHost->setAlignment(block, Qt::AlignHCenter);
    // The button is hidden during countdown and request, and the tile is built only when idle, so
    // neither offers a second attempt while one is running.
    _again->setVisible(!_isCountingDown && !_isConnecting);
}

// One whole attempt: countdown, request, result. Exactly one phase holds at each wait, and
// showState() is called after each change of phase, since nothing else redraws the block.
QCoro::Task<void> ShakeTab::startShakeConnect()
{
    QPointer<ShakeTab> self(this);
    _isCountingDown = true;
    _countdown = 3;
    _resultMessage.reset();
    _matched = false;
    // Shows 3, 2 and 1 for one countdownStep each, so the request goes out after three steps. The
    // tab may vanish during any of the waits: the test at the loop's head covers the first two,
    // the one after the loop the last.
    for (int n = 3; n >= 1; --n) {
        if (!self)
            co_return;
        _countdown = n;
        showState();
        co_await QCoro::sleepFor(_timings.countdownStep);
    }
    if (!self)
        co_return;
    _isCountingDown = false;
    _isConnecting = true;
    showState();
    // Made now, after the countdown: the token holds the time of the shake.
    const std::optional<ShakeResult> result =
        co_await _service.shakeConnect(RealContactService::generateGestureHash());
    if (!self)
        co_return;
    _isConnecting = false;
    // None means that no answer was had, which shows the service's error text or a general one. An
    // answer without a match is no error and gets the hint to try at the same time.
    if (!result) {
        _matched = false;
        _resultMessage = _service.error().value_or(QStringLiteral("Verbindungsfehler"));
    } else if (result->matched) {
        _matched = true;
        _resultMessage = confirmedMessage(result->contactUsername.value_or(QString()));
    } else {
        _matched = false;
        _resultMessage = kNoMatch;
    }
    showState();
    // The pulse comes after showState(), which has just made the green box the one that the
    // animation scales.
    if (_matched)
        startPulse();
}

// Swings the box between its smallest and largest scale in runs of 300 ms. With a pulse of 1200
// ms, for example, that makes about four runs, forward and back in turn.
void ShakeTab::startPulse()
{
    _pulsing = true;
    // The animation is stopped and turned forward first, so that start() begins at 0 even if an
    // earlier pulse left it at its end or running backward.
    _shakeController.stop();
    _shakeController.setDirection(QAbstractAnimation::Forward);
    _shakeController.start();
    // When the pulse is over the box stays at its largest.
    QTimer::singleShot(_timings.pulse, this, [this] {
        // Must come before stop(): an animation stopped right at its end can still emit
        // finished(), and the handler would set it going again.
        _pulsing = false;
        _shakeController.stop();
        _shakeController.setDirection(QAbstractAnimation::Forward);
        _shakeController.setCurrentTime(_shakeController.duration());
    });
}

// ---- ContactsListTab ----------------------------------------------------------------------------

ContactsListTab::ContactsListTab(RealContactService &service, QWidget *parent)
    : QWidget(parent), _service(service)
{
    setObjectName(QStringLiteral("ContactsListTab"));
    _host = new QVBoxLayout(this);
    _host->setContentsMargins(0, 0, 0, 0);
    // The service also emits changed() when a request of another tab begins or ends, so rebuild()
    // runs far more often than the list changes.
    connect(&_service, &RealContactService::changed, this, &ContactsListTab::rebuild);
    rebuild();
}

void ContactsListTab::rebuild()
{
    const QList<RealContact> contacts = _service.contacts();
    // Contacts at hand win over the busy flag, so a reload keeps the list on screen. The spinner
    // shows only while the list is empty, and an empty list after a failed load looks like having
    // no contacts.
    const Look look = !contacts.isEmpty() ? Look::list : _service.isLoading() ? Look::loading : Look::empty;
    // With the same look and equal contacts the body is left alone, which keeps the scroll
    // position when a reload brings nothing new. A missing _body forces the first build from the
    // constructor.
    if (_body && look == _look && _shown == contacts)
        return;
    _look = look;
    _shown = contacts;
    QWidget *body = nullptr;
    switch (look) {
    case Look::loading: {
        body = new QWidget;
        auto *centre = new QVBoxLayout(body);
        auto *spinner = new LoadingSpinner(40);
        spinner->setObjectName(QStringLiteral("ContactsLoading"));
        centre->addWidget(spinner, 0, Qt::AlignCenter);
        break;
    }
    case Look::empty: {
        body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setSpacing(12);
        column->addStretch(1);
        column->addWidget(
            iconLabel(IconKind::handshake, AppColors::withOpacity(AppColors::textGrey, 0.4), 64), 0,
            Qt::AlignHCenter);
        column->addWidget(line(QStringLiteral("Noch keine realen Kontakte"), 16, AppColors::textGrey,
                               QFont::Bold, QStringLiteral("ContactsEmpty")),
                          0, Qt::AlignHCenter);
        column->addWidget(line(QStringLiteral("Bestätige Kontakte per QR-Code oder Schütteln"), 12,
                               AppColors::withOpacity(AppColors::textGrey, 0.7)),
                          0, Qt::AlignHCenter);
        column->addStretch(1);
        break;
    }
    case Look::list: {
        body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *header = new QFrame;
        header->setObjectName(QStringLiteral("ContactsHeader"));
        header->setStyleSheet(
            QStringLiteral("QFrame#ContactsHeader { background: %1; border-bottom: 1px solid %2; }")
                .arg(AppColors::css(AppColors::withOpacity(AppColors::onlineGreen, 0.08)),
                     AppColors::css(AppColors::lineGrey)));
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(16, 12, 16, 12);
        headerRow->setSpacing(10);
        // The badge is worked out from the service's list and the count from the copy above. Both
        // agree because nothing changes the list during this call; with 5 contacts they read "🤝⭐"
        // and "5 reale Kontakte".
        QLabel *badge = plainLabel(_service.contactBadge(), AppTheme::emojiStyle(20), AppColors::onlineGreen);
        badge->setObjectName(QStringLiteral("ContactsBadge"));
        headerRow->addWidget(badge);
        headerRow->addWidget(line(contactCountLine(int(contacts.size())), 15, AppColors::onlineGreen,
                                  QFont::Bold, QStringLiteral("ContactsCount")),
                             1);
        column->addWidget(header);
        auto *rows = new QWidget;
        auto *rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(0);
        for (qsizetype i = 0; i < contacts.size(); ++i) {
            // Dividers stand only between tiles, so three contacts get two and a single one gets
            // none.
            if (i > 0) {
                auto *divider = new QFrame;
                divider->setFixedHeight(1);
                divider->setStyleSheet(
                    QStringLiteral("background: %1;").arg(AppColors::css(AppColors::lineGrey)));
                rowsColumn->addWidget(divider);
            }
            rowsColumn->addWidget(new ContactTile(contacts[i]));
        }
        // The stretch takes up the spare height, so a short list stays at the top with its tiles
        // at their natural height.
        rowsColumn->addStretch(1);
        // Only the rows scroll; the header lies outside the scrolling part and stays in view.
        column->addWidget(scrollingColumn(rows), 1);
        break;
    }
    }
    swapShown(_host, _body, body);
}

// ---- ContactTile --------------------------------------------------------------------------------

ContactTile::ContactTile(const RealContact &contact, QWidget *parent)
    : QWidget(parent), _lines(tileLinesFor(contact))
{
    setObjectName(QStringLiteral("RealContactTile"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    row->addWidget(new AvatarTile({.size = 44,
                                   .name = _lines.name,
                                   .backgroundColor = AppColors::withOpacity(AppColors::accentOrange, 0.15),
                                   .foregroundColor = AppColors::accentOrange}),
                   0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *top = new QHBoxLayout;
    top->addWidget(
        line(_lines.name, 15, AppColors::accentOrange, QFont::DemiBold, QStringLiteral("RealContactName")),
        1);
    QLabel *sign = plainLabel(_lines.sign, AppTheme::emojiStyle(18), AppColors::onlineGreen);
    sign->setObjectName(QStringLiteral("RealContactSign"));
    top->addWidget(sign);
    column->addLayout(top);
    auto *when = new QHBoxLayout;
    when->setSpacing(6);
    when->addWidget(iconLabel(IconKind::calendar, AppColors::textGrey, 14));
    when->addWidget(
        line(_lines.date, 12, AppColors::textGrey, QFont::Normal, QStringLiteral("RealContactDate")));
    // The place gets all the width left in the row and is cut when that is too little. Without a
    // place a stretch fills the gap, so icon and date stay together at the left.
    if (_lines.location) {
        when->addSpacing(8);
        when->addWidget(iconLabel(IconKind::place, AppColors::textGrey, 14));
        auto *place = new ElidedLabel;
        place->setObjectName(QStringLiteral("RealContactPlace"));
        showPlain(place, *_lines.location, AppTheme::textStyle(12), AppColors::textGrey);
        when->addWidget(place, 1);
    } else {
        when->addStretch(1);
    }
    column->addLayout(when);
    // The row is added only when there is a duration, so a tile without one is a line shorter.
    if (_lines.duration) {
        auto *length = new QHBoxLayout;
        length->setSpacing(6);
        length->addWidget(iconLabel(IconKind::clock, AppColors::textGrey, 14));
        length->addWidget(line(*_lines.duration, 12, AppColors::textGrey, QFont::Normal,
                               QStringLiteral("RealContactDuration")),
                          1);
        column->addLayout(length);
    }
    row->addLayout(column, 1);
}

} // namespace korvelin
