#include "screens/chat_panel.h"

#include "app/app_logging.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "model/jid.h"
#include "services/audio_recording_service.h"
#include "services/conversation_flags_service.h"
#include "services/preferences_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {
const QColor kOrange(0xFF, 0x66, 0x00);
const QColor kGrey(0x88, 0x88, 0x88);

QString hhmm(const Timestamp &t)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(t.micros() / 1000);
    return local.toString(QStringLiteral("HH:mm"));
}
} // namespace

QString messageStatusName(MessageStatus status)
{
    switch (status) {
    case MessageStatus::sending:
        return QStringLiteral("sending");
    case MessageStatus::sent:
        return QStringLiteral("sent");
    case MessageStatus::delivered:
        return QStringLiteral("delivered");
    case MessageStatus::read:
        return QStringLiteral("read");
    }
    return {};
}

void describeTimelineMessage(QWidget *row, const Message &message, const QString &shownText)
{
    row->setProperty("messageId", message.id());
    row->setProperty("messageStatus", messageStatusName(message.status()));
    row->setProperty("messageText", shownText);
}

// ---- MessageRow ---------------------------------------------------------------------------

MessageRow::MessageRow(const Message &message, bool outgoing, QWidget *parent)
    : QWidget(parent), _id(message.id()), _status(message.status())
{
    setObjectName(QStringLiteral("ChatMessage"));
    const Message shown = message.forDisplay();
    const QString text = shown.type() == MessageType::text ? (shown.isVapor() ? shown.vaporDisplayText() : shown.body())
                                                           : shown.previewText();
    describeTimelineMessage(this, message, text);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 2, 12, 2);
    auto *bubble = new QWidget;
    bubble->setObjectName(QStringLiteral("MessageBubbleBox"));
    bubble->setStyleSheet(outgoing ? QStringLiteral("#MessageBubbleBox { background: rgba(255,102,0,0.15); border: 1px solid rgba(255,102,0,0.5); border-radius: 10px; }")
                                   : QStringLiteral("#MessageBubbleBox { background: #1A1A1A; border: 1px solid #3A3A3A; border-radius: 10px; }"));
    auto *column = new QVBoxLayout(bubble);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    _body = new QLabel(text);
    _body->setTextFormat(Qt::PlainText);
    _body->setWordWrap(true);
    _body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _body->setFont(AppTheme::textStyle(14));
    _body->setStyleSheet(QStringLiteral("color: #E0E0E0; background: transparent; border: none;"));
    column->addWidget(_body);
    QString meta = hhmm(message.timestamp());
    if (outgoing)
        meta += QLatin1Char(' ') + statusMark(_status);
    auto *metaLabel = new QLabel(meta);
    metaLabel->setObjectName(QStringLiteral("MessageMeta"));
    metaLabel->setTextFormat(Qt::PlainText);
    metaLabel->setFont(AppTheme::textStyle(10));
    metaLabel->setStyleSheet(_status == MessageStatus::read && outgoing
                                 ? QStringLiteral("color: #00D4FF; background: transparent; border: none;")
                                 : QStringLiteral("color: #888888; background: transparent; border: none;"));
    column->addWidget(metaLabel, 0, Qt::AlignRight);
    bubble->setMaximumWidth(520);
    if (outgoing)
        row->addStretch();
    row->addWidget(bubble);
    if (!outgoing)
        row->addStretch();
}

QString MessageRow::text() const { return _body->text(); }

QString MessageRow::statusMark(MessageStatus status)
{
    switch (status) {
    case MessageStatus::sending:
        return QStringLiteral("…");
    case MessageStatus::sent:
        return QStringLiteral("✓");
    case MessageStatus::delivered:
    case MessageStatus::read:
        return QStringLiteral("✓✓");
    }
    return {};
}

// ---- ChatDetailPanel ------------------------------------------------------------------------

ChatDetailPanel::ChatDetailPanel(const AppServices &services, QString peerJid, std::function<void()> onBack,
                                 QWidget *parent)
    : QWidget(parent), _services(services), _peerJid(std::move(peerJid)), _onBack(std::move(onBack))
{
    setObjectName(QStringLiteral("ChatDetailPanel"));
    _draftTimer.setSingleShot(true);
    _draftTimer.setInterval(std::chrono::milliseconds(2000));
    connect(&_draftTimer, &QTimer::timeout, this, [this] { sichereEntwurf(_peerJid); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("ChatHeader"));
    header->setStyleSheet(QStringLiteral("#ChatHeader { border-bottom: 1px solid #3A3A3A; background: #111111; }"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 8, 8);
    auto *back = new QToolButton;
    back->setIcon(makeIcon(IconKind::arrowBack, kOrange, 20));
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        flushDraft();
        if (_onBack)
            _onBack();
    });
    headerRow->addWidget(back);
    _avatar = new QLabel;
    _avatar->setFixedSize(36, 36);
    _avatar->setAlignment(Qt::AlignCenter);
    _avatar->setTextFormat(Qt::PlainText);
    headerRow->addWidget(_avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    _name = new QLabel;
    _name->setTextFormat(Qt::PlainText);
    _name->setFont(AppTheme::textStyle(15, QFont::DemiBold));
    _name->setStyleSheet(QStringLiteral("color: #FF6600;"));
    _status = new QLabel;
    _status->setTextFormat(Qt::PlainText);
    _status->setFont(AppTheme::textStyle(11));
    names->addWidget(_name);
    names->addWidget(_status);
    headerRow->addLayout(names);
    headerRow->addStretch();
    // Calls join with the call service; until then the buttons are shown disabled.
    const auto callButton = [&](const QString &tip, IconKind icon) {
        auto *b = new QToolButton;
        b->setIcon(makeIcon(icon, kGrey, 20));
        b->setToolTip(tip + QStringLiteral(" (in dieser Version nicht verfügbar)"));
        b->setAutoRaise(true);
        b->setEnabled(false);
        headerRow->addWidget(b);
        return b;
    };
    _videoCall = callButton(QStringLiteral("Video-Anruf"), IconKind::devices);
    _call = callButton(QStringLiteral("Anrufen"), IconKind::raisedHand);
    column->addWidget(header);

    // Timeline.
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("ChatTimeline"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #0D0D0D; }"));
    _timeline = new QWidget;
    _timeline->setStyleSheet(QStringLiteral("background: #0D0D0D;"));
    _timelineLayout = new QVBoxLayout(_timeline);
    _timelineLayout->setContentsMargins(0, 8, 0, 8);
    _timelineLayout->setSpacing(2);
    _timelineLayout->addStretch();
    _scroll->setWidget(_timeline);
    _empty = new QLabel(QStringLiteral("NOCH KEINE NACHRICHTEN\n// Beginne die Unterhaltung"));
    _empty->setObjectName(QStringLiteral("ChatEmpty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(AppTheme::textStyle(13));
    _empty->setStyleSheet(QStringLiteral("color: #888888; background: #0D0D0D;"));
    column->addWidget(_scroll, 1);
    column->addWidget(_empty, 1);

    // Composer.
    _composerSlot = new QVBoxLayout;
    _composerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_composerSlot);
    makeComposer();

    if (_services.chat)
        connect(_services.chat, &ChatEngine::changed, this, &ChatDetailPanel::rebuild);
    rebuild();
    QTimer::singleShot(0, this, [this] { holeEntwurf(); });
}

ChatDetailPanel::~ChatDetailPanel()
{
    // A pending save is dropped with the panel; closing the chat saves first (flushDraft).
    _draftTimer.stop();
    // The composer detaches from _composerController when it goes; as a child widget it would
    // only go in QWidget's destructor, after the controller member is already destroyed.
    delete _composer;
}

ChatComposer::Params ChatDetailPanel::composerParams()
{
    ChatComposer::Params p;
    if (_replyTo) {
        p.replyToId = _replyTo->id();
        p.replyTo = _replyTo;
    }
    p.peerJid = _peerJid;
    p.onSendText = [this](const QString &text) { handleSendText(text); };
    p.onVaporModeChanged = [this](bool on, std::optional<VaporTimer> timer) { handleVaporModeChanged(on, timer); };
    p.onCancelReply = [this] { cancelReply(); };
    p.onPickImage = [this] { zeigeHinweis(QStringLiteral("Anhänge sind in dieser Version noch nicht verfügbar.")); };
    p.onPickVideo = p.onPickImage;
    p.onPickFile = p.onPickImage;
    p.onSendVoice = [this](const QByteArray &, int) {
        zeigeHinweis(QStringLiteral("Sprachnachrichten sind in dieser Version noch nicht verfügbar."));
    };
    p.onChanged = [this] { _draftTimer.start(); };
    p.recordingService = _services.recorder;
    p.enterSends = _services.preferences ? _services.preferences->model().enterSends : true;
    p.controller = &_composerController;
    return p;
}

void ChatDetailPanel::makeComposer()
{
    if (_composer) {
        _composerSlot->removeWidget(_composer);
        delete _composer;
    }
    _composer = new ChatComposer(composerParams());
    _composerSlot->addWidget(_composer);
}

QString ChatDetailPanel::peerName() const { return _peerJid.section(QLatin1Char('@'), 0, 0); }

void ChatDetailPanel::setPeerJid(const QString &peerJid)
{
    if (peerJid == _peerJid)
        return;
    // The old conversation keeps what was typed for it ...
    _draftTimer.stop();
    sichereEntwurf(_peerJid);
    // ... and nothing of it reaches the new one: no reply, no vapor mode, a fresh composer.
    _peerJid = peerJid;
    _replyTo.reset();
    _vaporMode = false;
    _vaporTimer.reset();
    _lastRowCount = 0;
    makeComposer();
    rebuild();
    holeEntwurf();
}

void ChatDetailPanel::focusComposer()
{
    if (_composer)
        _composer->requestInputFocus();
}

void ChatDetailPanel::flushDraft()
{
    if (!_draftTimer.isActive())
        return;
    _draftTimer.stop();
    sichereEntwurf(_peerJid);
}

void ChatDetailPanel::sichereEntwurf(const QString &peer)
{
    if (!_services.chat || peer.isEmpty())
        return;
    startDetached(_services.chat->merkeEntwurf(peer, _composerController.text()));
}

void ChatDetailPanel::holeEntwurf()
{
    if (!_services.chat)
        return;
    if (const auto draft = _services.chat->entwurfFuer(_peerJid))
        _composerController.setTextIfEmpty(draft->text);
}

void ChatDetailPanel::handleSendText(const QString &text)
{
    if (const auto command = parseChatCommand(text)) {
        fuehreBefehlAus(*command);
        return;
    }
    if (_services.chat) {
        if (_vaporMode && _vaporTimer)
            startDetached(_services.chat->sendVaporMessage(_peerJid, text, _vaporTimer->wireSeconds(), _replyTo));
        else if (_replyTo)
            startDetached(_services.chat->sendReply(_peerJid, text, *_replyTo));
        else
            startDetached(_services.chat->sendMessage(_peerJid, text));
    }
    const bool hadReply = _replyTo.has_value();
    _replyTo.reset();
    _vaporMode = false;
    _vaporTimer.reset();
    if (hadReply && _composer)
        _composer->setParams(composerParams());
    _draftTimer.stop();
    if (_services.chat)
        startDetached(_services.chat->merkeEntwurf(_peerJid, QString()));
}

void ChatDetailPanel::handleVaporModeChanged(bool on, std::optional<VaporTimer> timer)
{
    _vaporMode = on;
    _vaporTimer = on ? std::optional<VaporTimer>(timer.value_or(VaporTimer::minute1)) : std::nullopt;
}

void ChatDetailPanel::handleReply(const Message &message)
{
    _replyTo = message;
    if (_composer)
        _composer->setParams(composerParams());
}

void ChatDetailPanel::handleVaporReply(const Message &message)
{
    _replyTo = message;
    _vaporMode = true;
    if (!_vaporTimer)
        _vaporTimer = VaporTimer::minute1;
    if (_composer)
        _composer->setParams(composerParams());
}

void ChatDetailPanel::cancelReply()
{
    // The typed text stays.
    _replyTo.reset();
    if (_composer)
        _composer->setParams(composerParams());
}

QString ChatDetailPanel::helpText()
{
    const QList<std::pair<QString, QString>> lines{
        {QStringLiteral("/anruf [name] [-- betreff]"), QStringLiteral("Sprachanruf, Betreff steht im Klingelbild")},
        {QStringLiteral("/video [name] [-- betreff]"), QStringLiteral("Videoanruf")},
        {QStringLiteral("/still 30m | 2h | 1d | aus"), QStringLiteral("diesen Chat stummschalten")},
        {QStringLiteral("/klopf"), QStringLiteral("einmal am Tag durch \"stumm\" hindurch")},
        {QStringLiteral("/suche <text>"), QStringLiteral("über alle Geräte, nicht nur dieses")},
        {QStringLiteral("/anheften"), QStringLiteral("oben festhalten")},
        {QStringLiteral("/archiv"), QStringLiteral("ins Archiv oder zurück")},
        {QStringLiteral("/hilfe"), QStringLiteral("diese Liste")},
    };
    QStringList out;
    for (const auto &[command, description] : lines)
        out << command.leftJustified(28, QLatin1Char(' ')) + description;
    return out.join(QLatin1Char('\n'));
}

void ChatDetailPanel::fuehreBefehlAus(const ChatCommand &command)
{
    const QString ziel = command.ziel();
    const QString target = ziel.isEmpty() ? _peerJid : normalizeJid(ziel);
    switch (command.kind()) {
    case ChatCommandKind::anruf:
        startCall(false, target, command.betreff());
        return;
    case ChatCommandKind::video:
        startCall(true, target, command.betreff());
        return;
    case ChatCommandKind::still:
        if (_services.flags) {
            if (const auto d = command.duration()) {
                _services.flags->mute(_peerJid, SystemClock::instance().now().toUtc().addMicros(d->count()));
                const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*d).count();
                zeigeHinweis(QStringLiteral("Still für ") + QString::number(minutes) + QStringLiteral(" Minuten."));
            } else {
                _services.flags->mute(_peerJid, std::nullopt);
                zeigeHinweis(QStringLiteral("Wieder laut."));
            }
        }
        return;
    case ChatCommandKind::klopf:
        if (_services.chat)
            _services.chat->klopfe(target);
        return;
    case ChatCommandKind::suche:
        sucheUeberGeraete(command.argument());
        return;
    case ChatCommandKind::anheften:
        if (_services.flags)
            _services.flags->togglePin(target);
        return;
    case ChatCommandKind::archiv:
        if (_services.flags)
            _services.flags->toggleArchive(target);
        return;
    case ChatCommandKind::hilfe:
        zeigeHinweis(helpText());
        return;
    }
}

void ChatDetailPanel::startCall(bool isVideo, std::optional<QString> jid, QString betreff)
{
    const QString callee = jid.value_or(_peerJid);
    // The call service is not part of this build: nothing rings, and the user is told so.
    emit callRequested(callee, isVideo, betreff);
    zeigeHinweis(QStringLiteral("Anrufe sind in dieser Version noch nicht verfügbar."));
}

void ChatDetailPanel::sucheUeberGeraete(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        zeigeHinweis(QStringLiteral("Wonach denn? `/suche wohnung`"));
        return;
    }
    zeigeHinweis(QStringLiteral("Suche über alle Geräte …"));
    startDetached(runSearch(text));
}

QCoro::Task<void> ChatDetailPanel::runSearch(QString text)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const QList<SearchHit> hits = co_await _services.chat->sucheUeberGeraete(text);
    if (!self)
        co_return;
    const QString title = hits.isEmpty() ? QStringLiteral("Nichts gefunden")
                                         : QString::number(hits.size()) + QStringLiteral(" Treffer für „") + text +
                                               QLatin1Char('"');
    auto *content = new QWidget;
    content->setFixedWidth(520);
    auto *column = new QVBoxLayout(content);
    if (hits.isEmpty()) {
        column->addWidget(GlassDialog::textContent(QStringLiteral("Weder hier noch auf einem anderen Gerät."), kGrey, 14));
    } else {
        for (const SearchHit &hit : hits) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(hit.timestamp.micros() / 1000);
            QString head = hit.peerUsername + QStringLiteral(" · ") + QString::number(at.date().day()) +
                           QLatin1Char('.') + QString::number(at.date().month()) + QLatin1Char('.') +
                           QString::number(at.date().year());
            if (hit.onlyOnOtherDevice)
                head += QStringLiteral(" · nur auf einem anderen Gerät");
            column->addWidget(GlassDialog::textContent(head, kGrey, 12));
            column->addWidget(GlassDialog::textContent(hit.text, kOrange, 14));
        }
    }
    auto *close = GlassDialog::cancelButton(QStringLiteral("Schließen"));
    auto *dialog = new GlassDialog(title, content, QList<QWidget *>{close}, kOrange, std::nullopt, this);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ChatDetailPanel::zeigeHinweis(const QString &text)
{
    _lastNotice = text;
    NoticeBar::show(this, text, kOrange);
    emit noticeShown(text);
}

QList<MessageRow *> ChatDetailPanel::rows() const
{
    return _timeline->findChildren<MessageRow *>(QString(), Qt::FindDirectChildrenOnly);
}

void ChatDetailPanel::rebuild()
{
    rebuildHeader();
    rebuildTimeline();
}

void ChatDetailPanel::rebuildHeader()
{
    const QString name = peerName();
    const bool online = _services.chat && _services.chat->isUserOnline(_peerJid);
    bool typing = false;
    if (_services.chat)
        if (const auto c = _services.chat->getConversation(_peerJid))
            typing = c->isTyping();
    _avatar->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    _avatar->setStyleSheet(online ? QStringLiteral("background: rgba(255,102,0,0.2); color: #FF6600; border-radius: 10px; font-weight: bold;")
                                  : QStringLiteral("background: #3A3A3A; color: #888888; border-radius: 10px; font-weight: bold;"));
    _name->setText(name);
    if (typing) {
        _status->setText(QStringLiteral("tippt..."));
        _status->setStyleSheet(QStringLiteral("color: #00D4FF;"));
    } else if (online) {
        _status->setText(QStringLiteral("online"));
        _status->setStyleSheet(QStringLiteral("color: #00FF41;"));
    } else {
        _status->setText(QStringLiteral("offline"));
        _status->setStyleSheet(QStringLiteral("color: #888888;"));
    }
}

void ChatDetailPanel::rebuildTimeline()
{
    QList<Message> messages;
    std::optional<QString> own;
    if (_services.chat) {
        messages = _services.chat->getMessagesForConversation(_peerJid);
        own = _services.chat->currentUserJid();
    }
    QList<Message> shown;
    for (const Message &m : messages)
        if (!m.isReaction())
            shown.append(m);

    const QScrollBar *bar = _scroll->verticalScrollBar();
    const bool nearEnd = bar->maximum() - bar->value() <= 150;
    for (MessageRow *row : rows())
        delete row;
    const QString ownJid = own.value_or(QString());
    for (const Message &m : shown) {
        const bool outgoing = !ownJid.isEmpty() && m.isOutgoing(ownJid);
        _timelineLayout->insertWidget(_timelineLayout->count() - 1, new MessageRow(m, outgoing, _timeline));
    }
    _scroll->setVisible(!shown.isEmpty());
    _empty->setVisible(shown.isEmpty());
    const bool grew = shown.size() > _lastRowCount;
    _lastRowCount = int(shown.size());
    if (grew && nearEnd)
        QTimer::singleShot(0, this, [this] { _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum()); });
}

} // namespace korvelin
