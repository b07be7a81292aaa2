/*
 * Turns typing, button presses and reports from the recorder into calls of the callbacks in
 * Params, and draws the composer from a few state members. Handlers change the vapor or recording
 * state, after which rebuildTop() replaces the bars above the field where they are affected and
 * refresh() derives the look of the rest. Voice messages run as coroutines that wait for the
 * recorder, with _starting, _busy and _recording deciding which of them may proceed. Because the
 * composer can be destroyed during such a wait, they hold guarded pointers and check them before
 * touching it again. Controller and composer point at each other, and the one that dies first
 * clears the other's pointer.
 */
#include "chat/chat_composer.h"

#include "chat/chat_glyphs.h"
#include "chat/reply_preview.h"
#include "common/notice_bar.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace korvelin::ui {

Q_LOGGING_CATEGORY(lcComposer, "korvelin.ui.composer")

// ---- Controller -------------------------------------------------------------------------------

ChatComposerController::~ChatComposerController()
{
    // The guarded pointer is null if the composer died first. Otherwise the composer must drop
    // this address, because setParams() and its destructor would still follow it.
    if (_composer && _composer->_params.controller == this)
        _composer->_params.controller = nullptr;
}

QString ChatComposerController::text() const
{
    return _composer ? _composer->field()->toPlainText() : QString();
}

void ChatComposerController::setTextIfEmpty(const QString &text)
{
    // A field that holds only spaces or line breaks counts as blank and is overwritten, while the
    // draft itself goes in untrimmed.
    if (!_composer || text.isEmpty() || !_composer->field()->toPlainText().trimmed().isEmpty())
        return;
    _composer->setFieldText(text);
    _composer->field()->moveCursor(QTextCursor::End);
    _composer->refresh();
}

// ---- Vapor bar ----------------------------------------------------------------------------------

VaporBar::VaporBar(std::optional<VaporTimer> selected, std::function<void(VaporTimer)> onSelected,
                   std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _close(new QToolButton(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    auto *bolt = new QLabel(QStringLiteral("⚡"), this);
    bolt->setFont(AppTheme::emojiStyle(14));
    auto *title = new QLabel(QStringLiteral("Vapor-Nachricht"), this);
    title->setFont(AppTheme::textStyle(12, QFont::Bold));
    for (QLabel *l : {bolt, title})
        l->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::infoCyan)));
    _close->setAutoRaise(true);
    _close->setIcon(chatGlyphIcon(ChatGlyph::close, AppColors::textGrey, 16));
    _close->setToolTip(QStringLiteral("Vapor-Modus beenden"));
    _close->setAccessibleName(_close->toolTip());
    connect(_close, &QToolButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    header->addWidget(bolt);
    header->addWidget(title, 1);
    header->addWidget(_close);
    column->addLayout(header);

    // Created without a parent because the scroll area takes ownership in setWidget() below.
    auto *chipsHost = new QWidget;
    auto *chipsRow = new QHBoxLayout(chipsHost);
    chipsRow->setContentsMargins(0, 0, 0, 0);
    chipsRow->setSpacing(6);
    for (VaporTimer timer : VaporTimer::values()) {
        auto *chip = new QPushButton(timer.label(), chipsHost);
        chip->setObjectName(QStringLiteral("VaporTimerChip"));
        // Without a selected timer no chip is on, _selected stays null and resizeEvent() has
        // nothing to scroll to.
        const bool on = selected && *selected == timer;
        chip->setCheckable(true);
        chip->setChecked(on);
        chip->setFont(AppTheme::textStyle(11));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(
            on ? QStringLiteral("QPushButton { background: %1; color: black; border: 1px solid %1; border-radius: 6px; "
                                "padding: 4px 10px; }")
                     .arg(AppColors::css(AppColors::infoCyan))
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                "border-radius: 6px; padding: 4px 10px; }")
                     .arg(AppColors::css(AppColors::infoCyan), AppColors::css(AppColors::lineGrey)));
        // Stays drawn as it was until the caller rebuilds with the new choice.
        connect(chip, &QPushButton::clicked, this, [chip, on, onSelected, timer] {
            // Qt has already flipped a checkable button by the time clicked arrives, so this puts
            // the old state back. A press on the chip that is already on is reported like the
            // others.
            chip->setChecked(on);
            if (onSelected)
                onSelected(timer);
        });
        chipsRow->addWidget(chip);
        _chips.append(chip);
        if (on)
            _selected = chip;
    }
    auto *scroll = new QScrollArea(this);
    _scroll = scroll;
    scroll->setWidget(chipsHost);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Taken after the chips are in the row, since the size hint comes from them. With the height
    // fixed and the vertical bar off, the row can only scroll sideways.
    scroll->setFixedHeight(chipsHost->sizeHint().height() + 14);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    column->addWidget(scroll);
}

void VaporBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Once the row has taken its new width and its scroll range.
    QTimer::singleShot(0, this, [this] {
        // The timer has the bar as its context, so a bar deleted before the event loop comes round
        // gets no call.
        if (_selected)
            _scroll->ensureWidgetVisible(_selected, 0, 0);
    });
}

// ---- Attachment sheet ---------------------------------------------------------------------------

AttachmentSheet::AttachmentSheet(QList<Entry> entries, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AttachmentSheet"));
    setModal(true);
    setWindowFlag(Qt::FramelessWindowHint);
    // The sheet deletes itself once closed, which also clears the composer's guarded _sheet
    // pointer and lets the button open a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("AttachmentSheet { background: %1; border-top: 1px solid %2; }")
                      .arg(AppColors::css(AppColors::surface), AppColors::css(AppColors::lineGrey)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 12, 8, 12);
    // Matched to the entries by position, so the caller's order matters: index 3 is the voice
    // entry and gets the red icon. Further entries reuse the last glyph in orange; index 4, for
    // example, reads glyphs[min(4, 3)], the microphone, but is not treated as voice.
    static const ChatGlyph glyphs[] = {ChatGlyph::image, ChatGlyph::film, ChatGlyph::document, ChatGlyph::mic};
    int i = 0;
    for (const Entry &entry : entries) {
        const bool voice = i == 3;
        auto *button = new QPushButton(entry.text, this);
        button->setObjectName(QStringLiteral("AttachmentEntry"));
        button->setIcon(chatGlyphIcon(glyphs[std::min(i, 3)], voice ? AppColors::alertRed : AppColors::accentOrange, 22));
        button->setIconSize(QSize(22, 22));
        button->setFlat(true);
        button->setFont(AppTheme::textStyle(14));
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; padding: 10px 12px; border: none; }")
                                  .arg(AppColors::css(AppColors::accentOrange)));
        // Copied because the entry belongs to the constructor's own list, which is gone long
        // before a click.
        auto action = entry.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            // Closed first: the action may open a picker or start a recording.
            close();
            // Deletion on close is deferred to the event loop, so this lambda and its copy of the
            // action are still alive here.
            if (action)
                action();
        });
        column->addWidget(button);
        _buttons.append(button);
        ++i;
    }
}

void AttachmentSheet::showEvent(QShowEvent *event)
{
    // QDialog's own handler centres the dialog over its parent, so it has to run before the
    // placement below, which would otherwise be overwritten.
    QDialog::showEvent(event);
    // Rises from the bottom edge of the window it belongs to.
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr) {
        // The sheet is a window of its own, so it is placed in screen coordinates: the full width
        // of the owner's client area and only as high as its entries ask for.
        const QRect frame = owner->geometry();
        const int h = sizeHint().height();
        setGeometry(frame.left(), frame.bottom() - h, frame.width(), h);
    }
}

// ---- Composer -----------------------------------------------------------------------------------

namespace {

QToolButton *squareButton(QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFixedSize(44, 44);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// _inputRow and _recordingBar must therefore stay declared before the buttons, field and label
// that take them as parents.
ChatComposer::ChatComposer(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _top(new QVBoxLayout), _inputRow(new QWidget(this)),
      _vaporToggle(squareButton(_inputRow)), _attach(squareButton(_inputRow)), _field(new QPlainTextEdit(_inputRow)),
      _send(squareButton(_inputRow)), _recordingBar(new QWidget(this)), _recordingText(new QLabel(_recordingBar)),
      _recCancel(squareButton(_recordingBar)), _recStop(squareButton(_recordingBar)), _ticker(new QTimer(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0);
    column->setSpacing(0);
    _top->setContentsMargins(0, 0, 0, 0);
    _top->setSpacing(0);
    column->addLayout(_top);

    _field->setObjectName(QStringLiteral("ChatComposerField"));
    auto *row = new QHBoxLayout(_inputRow);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    _vaporToggle->setObjectName(QStringLiteral("ChatComposerVapor"));
    _vaporToggle->setText(QStringLiteral("⚡"));
    _vaporToggle->setToolTip(QStringLiteral("Vapor"));
    _vaporToggle->setAccessibleName(QStringLiteral("Vapor"));
    _attach->setIcon(chatGlyphIcon(ChatGlyph::attach, AppColors::accentOrange, 22));
    _attach->setObjectName(QStringLiteral("ChatAttachButton"));
    _attach->setToolTip(QStringLiteral("Anhang hinzufügen"));
    _attach->setAccessibleName(_attach->toolTip());
    _field->setFont(AppTheme::textStyle(14));
    _field->setTabChangesFocus(true);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter sees key presses before the field does, which is how eventFilter() can turn Enter
    // into a send instead of a line break.
    _field->installEventFilter(this);
    row->addWidget(_vaporToggle);
    row->addWidget(_attach);
    row->addWidget(_field, 1);
    row->addWidget(_send);
    column->addWidget(_inputRow);

    auto *rec = new QHBoxLayout(_recordingBar);
    rec->setContentsMargins(12, 6, 8, 6);
    auto *mic = new QLabel(_recordingBar);
    mic->setPixmap(chatGlyphPixmap(ChatGlyph::mic, AppColors::alertRed, 20, devicePixelRatioF()));
    _recordingText->setObjectName(QStringLiteral("ChatRecordingText"));
    _recordingText->setTextFormat(Qt::PlainText);
    _recordingText->setFont(AppTheme::textStyle(13));
    _recordingText->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::alertRed)));
    // The bar speaks for itself as one live region; its visible parts stay out of the tree.
    _recordingText->setAccessibleName(QString());
    mic->setAccessibleName(QString());
    _recCancel->setIcon(chatGlyphIcon(ChatGlyph::trash, AppColors::textGrey, 22));
    _recCancel->setObjectName(QStringLiteral("ChatRecordCancel"));
    _recCancel->setToolTip(QStringLiteral("Aufnahme abbrechen"));
    _recCancel->setAccessibleName(_recCancel->toolTip());
    _recStop->setIcon(chatGlyphIcon(ChatGlyph::stopCircle, AppColors::alertRed, 22));
    _recStop->setObjectName(QStringLiteral("ChatRecordStop"));
    _recStop->setToolTip(QStringLiteral("Aufnahme stoppen und senden"));
    _recStop->setAccessibleName(_recStop->toolTip());
    rec->addWidget(mic);
    rec->addWidget(_recordingText, 1);
    rec->addWidget(_recCancel);
    rec->addWidget(_recStop);
    column->addWidget(_recordingBar);
    _recordingBar->hide();

    connect(_vaporToggle, &QToolButton::clicked, this, [this] { _vaporMode ? leaveVapor() : enterVapor(); });
    connect(_attach, &QToolButton::clicked, this, &ChatComposer::openAttachmentSheet);
    // One button has two roles, chosen at the moment of the click by the same test refresh() uses
    // for its icon. In vapor mode canSend() is true even for a blank field, so there it never
    // records.
    connect(_send, &QToolButton::clicked, this, [this] { canSend() ? send() : startRecording(); });
    connect(_recCancel, &QToolButton::clicked, this, &ChatComposer::cancelRecording);
    connect(_recStop, &QToolButton::clicked, this, &ChatComposer::stopRecording);
    // Changes made by the program also arrive here and need the new height and icon, but
    // _settingText keeps them from being reported as edits.
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        refresh();
        if (!_settingText && _params.onChanged)
            _params.onChanged();
    });
    // The time is read from the recorder rather than counted per tick, so late or shortened ticks
    // do not falsify it. If the recorder is gone, the last value stays.
    connect(_ticker, &QTimer::timeout, this, [this] {
        if (_recorder)
            _elapsed = _recorder->elapsed();
        refreshRecordingBar();
    });

    attachTo(_params.controller);
    connectRecorder();
    rebuildTop();
    refresh();
}

ChatComposer::~ChatComposer()
{
    detachFrom(_params.controller);
    disconnect(_recorderConnection);
    _ticker->stop();
    // A recording with no bar left to stop it would keep the microphone open: discard it.
    if (_recording && !_busy && _recorder)
        startDetached(_recorder->cancelRecording());
}

void ChatComposer::attachTo(ChatComposerController *controller)
{
    // The newest composer takes the controller over even if another one is still attached.
    if (controller)
        controller->_composer = this;
}

void ChatComposer::detachFrom(ChatComposerController *controller)
{
    // When a new composer is built before the old one is destroyed, the controller already points
    // at the new one. The comparison keeps the old composer's destructor from detaching it.
    if (controller && controller->_composer == this)
        controller->_composer = nullptr;
}

void ChatComposer::connectRecorder()
{
    // An unchanged recorder keeps its subscription, so repeated setParams() calls do not connect
    // the signal twice. A different one, or null, first drops the old connection so that its
    // reports no longer arrive here.
    if (_recorder == _params.recordingService)
        return;
    disconnect(_recorderConnection);
    _recorder = _params.recordingService;
    if (_recorder)
        _recorderConnection = connect(_recorder, &ChatRecorder::stateStream, this, &ChatComposer::onRecorderState);
}

void ChatComposer::setParams(Params params)
{
    // Read before the move replaces it, since detachFrom() needs the old pointer. If the
    // controller is unchanged nothing is attached again, so a newer composer that has taken it
    // over keeps it.
    ChatComposerController *old = _params.controller;
    _params = std::move(params);
    if (old != _params.controller) {
        detachFrom(old);
        attachTo(_params.controller);
    }
    connectRecorder();
    // A reply that ends (sent or cancelled) leaves the field alone: the send has cleared it
    // already, and a cancelled reply must not take the typed text with it.
    rebuildTop();
    refresh();
}

void ChatComposer::requestInputFocus()
{
    _field->setFocus(Qt::OtherFocusReason);
}

void ChatComposer::rebuildTop()
{
    // This often runs inside a click signal of one of these very widgets, for example chip to
    // selectVapor() to here, so deleting them at once would destroy the sender mid-signal. Hiding
    // them keeps old and new bars from showing together until the deletion happens.
    for (QWidget *w : {static_cast<QWidget *>(_replyPreview), _plainReply, static_cast<QWidget *>(_vaporBar)}) {
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    // The new bars are created only under conditions, so without this reset the accessors and the
    // next rebuild could follow pointers to deleted widgets.
    _replyPreview = nullptr;
    _plainReply = nullptr;
    _plainReplyCancel = nullptr;
    _vaporBar = nullptr;
    auto cancelReply = [this] {
        if (_params.onCancelReply)
            _params.onCancelReply();
    };
    // The id alone decides whether a reply bar appears. If the message itself is not available, a
    // plain bar with just a caption and a cancel button stands in for the preview.
    if (_params.replyToId) {
        if (_params.replyTo) {
            _replyPreview = new ReplyPreview({.message = *_params.replyTo, .onCancel = cancelReply, .compact = false}, this);
            _top->addWidget(_replyPreview);
        } else {
            _plainReply = new QWidget(this);
            auto *row = new QHBoxLayout(_plainReply);
            row->setContentsMargins(12, 8, 12, 8);
            auto *stripe = new QWidget(_plainReply);
            stripe->setFixedSize(3, 24);
            stripe->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(AppColors::css(AppColors::accentOrange)));
            auto *label = new QLabel(QStringLiteral("Antwort"), _plainReply);
            label->setFont(AppTheme::textStyle(12, QFont::Bold));
            label->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::accentOrange)));
            _plainReplyCancel = new QToolButton(_plainReply);
            _plainReplyCancel->setAutoRaise(true);
            _plainReplyCancel->setIcon(chatGlyphIcon(ChatGlyph::close, AppColors::textGrey, 16));
            _plainReplyCancel->setToolTip(QStringLiteral("Antwort abbrechen"));
            connect(_plainReplyCancel, &QToolButton::clicked, this, cancelReply);
            row->addWidget(stripe);
            row->addSpacing(8);
            row->addWidget(label, 1);
            row->addWidget(_plainReplyCancel);
            _top->addWidget(_plainReply);
        }
    }
    if (_vaporMode) {
        _vaporBar = new VaporBar(
            _vaporTimer, [this](VaporTimer t) { selectVapor(t); }, [this] { leaveVapor(); }, this);
        _top->addWidget(_vaporBar);
    }
}

bool ChatComposer::canSend() const
{
    // Vapor mode may send a blank field, in which case send() passes an empty string to
    // onSendText.
    return _vaporMode || !_field->toPlainText().trimmed().isEmpty();
}

// Derives the whole look from the mode, the text, the params and _recording, and changes none of
// them. It can be called at any time and has to be called after each change to one of them.
void ChatComposer::refresh()
{
    const QColor accent = _vaporMode ? AppColors::infoCyan : AppColors::accentOrange;
    _vaporToggle->setIcon(chatGlyphIcon(ChatGlyph::bolt, accent, 22));
    _field->setPlaceholderText(_vaporMode ? QStringLiteral("💨 Vapor-Nachricht...") : QStringLiteral("Nachricht..."));
    // The vertical padding of 4 px and the border of 1 px are counted again in `frame` below;
    // change them together or the field's height no longer fits its lines.
    _field->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; "
                                         "border-radius: 10px; padding: 4px 8px; }")
                              .arg(AppColors::css(accent), AppColors::css(AppColors::deepBlack),
                                   AppColors::css(_vaporMode ? AppColors::infoCyan : AppColors::lineGrey)));
    QString label = QStringLiteral("Nachricht an ") + _params.peerJid;
    if (_vaporMode)
        label += QStringLiteral(", Vapor-Modus aktiv");
    _field->setAccessibleName(label);
    _field->setLineWrapMode(_params.enterSends ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    // One line, or up to four when Enter makes a line break.
    const int maxLines = _params.enterSends ? 1 : 4;
    // For a QPlainTextEdit the document's height is a number of laid-out lines, not pixels, and
    // wrapped lines count too. With a limit of 4, an empty field gives 1, three lines give 3 and
    // seven give 4, after which the field scrolls.
    const int lines = std::clamp(int(_field->document()->size().height()), 1, maxLines);
    // The plain-text layout gives every line the font's line spacing rounded up, and keeps the
    // document's margin above and below plus 2 px; around that lie the 4 px padding and the 1 px
    // border on each side. Any less and the field shows a scroll bar for its own lines.
    const int lineHeight = int(std::ceil(QFontMetricsF(_field->font()).lineSpacing()));
    // With a document margin of 4 px this is 8 + 2 + 8 + 2 = 20 px; three lines of 17 px then make
    // a field 3 * 17 + 20 = 71 px high.
    const int frame = int(2 * _field->document()->documentMargin()) + 2 + 2 * 4 + 2 * 1;
    _field->setFixedHeight(lines * lineHeight + frame);

    if (_vaporMode) {
        _send->setText(QStringLiteral("⚡"));
        _send->setIcon(chatGlyphIcon(ChatGlyph::bolt, AppColors::infoCyan, 22));
        _send->setAccessibleName(QStringLiteral("Vapor-Nachricht senden"));
    } else {
        _send->setText(QString());
        const bool sendable = canSend();
        _send->setIcon(chatGlyphIcon(sendable ? ChatGlyph::send : ChatGlyph::mic, AppColors::accentOrange, 22));
        _send->setAccessibleName(sendable ? QStringLiteral("Nachricht senden") : QStringLiteral("Sprachnachricht aufnehmen"));
    }
    _send->setToolTip(_send->accessibleName());
    // The input row is only hidden during a recording, so typed text is still there when the row
    // returns.
    _inputRow->setVisible(!_recording);
    _recordingBar->setVisible(_recording);
    refreshRecordingBar();
}

QString ChatComposer::formatElapsed(std::chrono::milliseconds elapsed)
{
    // Part seconds are cut off and negative times count as zero. 61,900 ms gives 61 s and "01:01";
    // 6,000,000 ms gives "100:00", as minutes do not roll over into hours.
    const auto total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

void ChatComposer::refreshRecordingBar()
{
    const QString time = formatElapsed(_elapsed);
    _recordingText->setText(QStringLiteral("Aufnahme läuft... ") + time);
    const QString label = QStringLiteral("Sprachaufnahme läuft, ") + time;
    // refresh() also comes through here on every keystroke, so the name is compared first and
    // assistive tools hear only of a changed time, and only while the bar is visible.
    if (_recordingBar->accessibleName() != label) {
        _recordingBar->setAccessibleName(label);
        if (_recordingBar->isVisible()) {
            QAccessibleEvent event(_recordingBar, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void ChatComposer::setFieldText(const QString &text)
{
    // setPlainText() emits textChanged before it returns, so the flag covers exactly this change.
    _settingText = true;
    _field->setPlainText(text);
    _settingText = false;
}

bool ChatComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool isReturn = key->key() == Qt::Key_Return;
        const bool isEnter = isReturn || key->key() == Qt::Key_Enter;
        // Key_Return is the main key and Key_Enter the one on the keypad. With enterSends both
        // submit, whatever the modifiers, and the press is swallowed even if the field is blank.
        // Otherwise only Shift with the main key sends, and the rest reaches the field as usual.
        if (_params.enterSends) {
            // Single line: Enter submits, and no line break ever gets in.
            if (isEnter) {
                send();
                return true;
            }
        } else if (isReturn && (key->modifiers() & Qt::ShiftModifier)) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatComposer::send()
{
    const QString text = _field->toPlainText().trimmed();
    if (text.isEmpty() && !_vaporMode)
        return;
    // Called before the field is cleared and vapor mode ends, so a handler that asks the composer
    // still sees vaporMode() and vaporTimer() as they applied to this message. The report that the
    // mode is off follows afterwards.
    if (_params.onSendText)
        _params.onSendText(text);
    setFieldText(QString());
    refresh();
    if (_vaporMode)
        leaveVapor();
}

void ChatComposer::enterVapor()
{
    _vaporMode = true;
    // leaveVapor() clears the timer, so each new entry into the mode starts from minute1 and not
    // from the last choice.
    if (!_vaporTimer)
        _vaporTimer = VaporTimer::minute1;
    rebuildTop();
    refresh();
    if (_params.onVaporModeChanged)
        _params.onVaporModeChanged(true, _vaporTimer);
}

void ChatComposer::selectVapor(VaporTimer timer)
{
    _vaporTimer = timer;
    rebuildTop();
    refresh();
    // Reports `true` although the mode was already on: a listener has to read this as a possible
    // change of timer, not only as a switch.
    if (_params.onVaporModeChanged)
        _params.onVaporModeChanged(true, timer);
}

void ChatComposer::leaveVapor()
{
    _vaporMode = false;
    _vaporTimer.reset();
    rebuildTop();
    refresh();
    // Comes last, so a listener that calls back into the composer finds state and widgets already
    // in agreement.
    if (_params.onVaporModeChanged)
        _params.onVaporModeChanged(false, std::nullopt);
}

void ChatComposer::openAttachmentSheet()
{
    if (_sheet)
        return;
    QPointer<ChatComposer> self(this);
    auto guarded = [self](void (ChatComposer::*member)()) {
        return [self, member] {
            if (self)
                (self->*member)();
        };
    };
    // The callback is looked up in _params when the entry is clicked, not when the sheet opens, so
    // a setParams() in between takes effect. An unset callback makes the entry merely close the
    // sheet.
    auto callback = [self](std::function<void()> Params::*which) {
        return [self, which] {
            if (self && self->_params.*which)
                (self->_params.*which)();
        };
    };
    // The order must match the glyph table in AttachmentSheet, which treats the fourth entry as
    // the voice message.
    _sheet = new AttachmentSheet({{QStringLiteral("Bild"), callback(&Params::onPickImage)},
                                  {QStringLiteral("Video"), callback(&Params::onPickVideo)},
                                  {QStringLiteral("Datei"), callback(&Params::onPickFile)},
                                  {QStringLiteral("Sprachnachricht"), guarded(&ChatComposer::startRecording)}},
                                 this);
    // open() returns at once instead of running a nested event loop; the outcome arrives through
    // the entries' actions.
    _sheet->open();
}

// ---- Recording ----------------------------------------------------------------------------------

void ChatComposer::startRecording()
{
    startDetached(runStart());
}

void ChatComposer::stopRecording()
{
    startDetached(runStop());
}

void ChatComposer::cancelRecording()
{
    startDetached(runCancel());
}

// Reports of a running recording are ignored, because runStart() opens the bar itself once its
// wait is over. Until then _recording is false, so an end reported during a pending start has no
// effect either.
void ChatComposer::onRecorderState(bool recording)
{
    // A recording ended elsewhere closes the bar and sends what was recorded; the composer's own
    // stop and cancel are marked busy, so their report changes nothing.
    if (!recording && _recording && !_busy)
        stopRecording();
}

QCoro::Task<> ChatComposer::runStart()
{
    // The recorder takes one start at a time; a press while one is pending is refused.
    if (_busy || _starting || _recording || !_recorder)
        co_return;
    // These locals live in the coroutine's frame and survive the composer. After the wait
    // _recorder may no longer be read until `self` has been checked.
    QPointer<ChatComposer> self(this);
    QPointer<ChatRecorder> recorder(_recorder);
    _starting = true;
    // Stays false both when the recorder declines and when it throws, so the two cases share the
    // path below that clears _starting and shows no bar.
    bool started = false;
    try {
        started = co_await recorder->startRecording();
    } catch (const std::exception &e) {
        qCWarning(lcComposer) << "ChatComposer: start recording failed:" << e.what();
    }
    if (!self) {
        // Nobody is left to stop this recording.
        if (started && recorder)
            startDetached(recorder->cancelRecording());
        co_return;
    }
    _starting = false;
    if (!started)
        co_return;
    // Set only once the recorder has confirmed, so the input row stays visible during the wait.
    // refresh() shows 00:00 at once, as the first tick comes only after a full interval;
    // tickInterval is read here and applies from this recording on.
    _recording = true;
    _elapsed = std::chrono::milliseconds(0);
    _ticker->stop();
    _ticker->start(tickInterval);
    refresh();
}

QCoro::Task<> ChatComposer::runStop()
{
    // runCancel() uses the same flag, so whichever comes first wins: a cancel pressed while a stop
    // is under way is ignored and the voice message still goes out.
    if (_busy || !_recorder)
        co_return;
    QPointer<ChatComposer> self(this);
    QPointer<ChatRecorder> recorder(_recorder);
    _busy = true;
    _ticker->stop();
    // Kept because finishRecording() resets _elapsed to zero before the duration is needed. It is
    // the value of the last tick, with part seconds dropped, so 7,900 ms is sent as 7.
    const auto shown = _elapsed;
    std::optional<QByteArray> bytes;
    bool failed = false;
    try {
        bytes = co_await recorder->stopRecording();
    } catch (const std::exception &e) {
        failed = true;
        qCWarning(lcComposer) << "ChatComposer: stop recording failed:" << e.what();
    } catch (...) {
        failed = true;
        qCWarning(lcComposer) << "ChatComposer: stop recording failed";
    }
    if (!self)
        co_return;
    // Runs before onSendVoice, so the bar is closed and isRecording() is false when the callback
    // takes over.
    finishRecording(failed, QStringLiteral("Aufnahme konnte nicht beendet werden"));
    if (failed)
        co_return;
    // No bytes, or an empty array, means there is nothing to send; the bar then closes without a
    // notice.
    if (bytes && !bytes->isEmpty() && _params.onSendVoice)
        _params.onSendVoice(*bytes, int(std::chrono::duration_cast<std::chrono::seconds>(shown).count()));
}

QCoro::Task<> ChatComposer::runCancel()
{
    if (_busy || !_recorder)
        co_return;
    QPointer<ChatComposer> self(this);
    QPointer<ChatRecorder> recorder(_recorder);
    _ticker->stop();
    // Set before the wait so that the recorder's own report of the end is not taken by
    // onRecorderState() for a recording to be sent.
    _busy = true;
    bool failed = false;
    try {
        co_await recorder->cancelRecording();
    } catch (const std::exception &e) {
        failed = true;
        qCWarning(lcComposer) << "ChatComposer: cancel recording failed:" << e.what();
    } catch (...) {
        failed = true;
        qCWarning(lcComposer) << "ChatComposer: cancel recording failed";
    }
    if (!self)
        co_return;
    finishRecording(failed, QStringLiteral("Aufnahme konnte nicht abgebrochen werden"));
}

void ChatComposer::finishRecording(bool failed, const QString &failureNotice)
{
    // The flags are reset after a failure too; otherwise the input row would stay hidden and no
    // new recording could start. They have to change before refresh(), which picks the visible row
    // from _recording.
    _busy = false;
    _recording = false;
    _elapsed = std::chrono::milliseconds(0);
    refresh();
    if (failed)
        NoticeBar::show(this, failureNotice, AppColors::alertRed);
}

} // namespace korvelin::ui
