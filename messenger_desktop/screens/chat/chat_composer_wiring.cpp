/*
 * Connects the composer widget to the panel: callbacks in a Params value carry the user's input to
 * the panel's handlers, and the panel answers a changed reply with a new Params. A sent text is
 * tried as a chat command first; otherwise it goes out through one of three chat service calls,
 * and then reply, vapor mode and stored draft are cleared. The text sits in _composerController,
 * which belongs to the panel and not to the widget, so it can be read and saved without a
 * composer. A running _draftTimer marks a change that is not saved yet.
 */
#include "screens/chat/chat_panel.h"

#include "model/jid.h"
#include "screens/chat/audio_recording_service.h"
#include "services/preferences_service.h"
#include "shell/conversation_flags_service.h"
#include "util/async.h"

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// The panel's composer: its parameters, the draft of each conversation, sending, replies and
// vapor mode, and the chat commands typed into it.

namespace korvelin {

using namespace ui;

// Builds a complete set each time, so an update through setParams() passes every callback again.
// The callbacks capture the panel and read its members when they run, while peerJid, the reply and
// enterSends are fixed at the time of this call.
ChatComposer::Params ChatDetailPanel::composerParams()
{
    ChatComposer::Params p;
    if (_replyTo) {
        p.replyToId = _replyTo->id();
        p.replyTo = _replyTo;
    }
    p.peerJid = _peerJid;
    p.onSendText = [this](const QString &text) { handleSendText(text); };
    p.onVaporModeChanged = [this](bool on, std::optional<VaporTimer> timer) {
        handleVaporModeChanged(on, timer);
    };
    p.onCancelReply = [this] { cancelReply(); };
    p.onPickImage = [this] { pickAttachment(AttachmentKind::image); };
    p.onPickVideo = [this] { pickAttachment(AttachmentKind::video); };
    p.onPickFile = [this] { pickAttachment(AttachmentKind::file); };
    p.onSendVoice = [this](const QByteArray &wav, int seconds) { handleSendVoice(wav, seconds); };
    // Every change the user makes tells the peer (the engine sends nothing while the typing
    // indicator is off; no frame ever says that typing ended) and restarts the delayed draft save.
    p.onChanged = [this] {
        if (_services.chat)
            _services.chat->sendTypingIndicator(_peerJid);
        _draftTimer.start();
    };
    p.recordingService = _services.recorder;
    p.enterSends = _services.preferences ? _services.preferences->model().enterSends : true;
    p.controller = &_composerController;
    return p;
}

void ChatDetailPanel::makeComposer()
{
    // The keyboard focus stays where the user had it: in the message field, when the old
    // composer's field had it. Gone with its widget, it would leave the window without a focus,
    // and the shell's keys (the next Ctrl+Down) would reach nobody.
    bool hadFocus = false;
    if (_composer) {
        // The focus has to be looked up before the old composer is deleted. isAncestorOf() is
        // false for the widget itself, hence the separate comparison.
        const QWidget *focus = QApplication::focusWidget();
        hadFocus = focus && (focus == _composer || _composer->isAncestorOf(focus));
        _composerSlot->removeWidget(_composer);
        // Deleted at once and not through the event loop, so makeComposer() must not be called
        // from one of the composer's own callbacks. The reply handlers use setParams() instead.
        delete _composer;
    }
    _composer = new ChatComposer(composerParams());
    _composerSlot->addWidget(_composer);
    if (hadFocus) {
        // A widget added to the layout of a visible parent is shown only later, by the event loop;
        // it is shown here so that it can take the focus now.
        _composer->show();
        _composer->requestInputFocus();
    }
}

void ChatDetailPanel::focusComposer()
{
    if (_composer)
        _composer->requestInputFocus();
}

// Answers whether the request reached a visible composer, not whether a recording really started
// or stopped.
bool ChatDetailPanel::toggleVoiceRecording()
{
    if (!_composer || !_composer->isVisible())
        return false;
    if (_composer->isRecording())
        _composer->stopRecording();
    else
        _composer->startRecording();
    return true;
}

bool ChatDetailPanel::openAttachments()
{
    // A running recording also refuses the attachment sheet.
    if (!_composer || !_composer->isVisible() || _composer->isRecording())
        return false;
    _composer->openAttachmentSheet();
    return true;
}

// Saves a pending change now instead of when the timer ends, and does nothing when no change is
// pending. It files the text under _peerJid, so it has to run before another conversation is
// opened.
void ChatDetailPanel::flushDraft()
{
    if (!_draftTimer.isActive())
        return;
    _draftTimer.stop();
    sichereEntwurf(_peerJid);
}

// Takes the text from the controller at the time of the call; the caller must pass the peer that
// text was typed for.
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
    // The draft is only offered to an empty field, so text that is already there wins.
    if (const auto draft = _services.chat->entwurfFuer(_peerJid))
        _composerController.setTextIfEmpty(draft->text);
}

// ---- Sending and commands ------------------------------------------------------------------

void ChatDetailPanel::handleSendText(const QString &text)
{
    // A command is no message: it returns before the resets below, so a pending reply and the
    // vapor mode survive it.
    if (const auto command = parseChatCommand(text)) {
        fuehreBefehlAus(*command);
        return;
    }
    if (_services.chat) {
        // Vapor comes first because it takes the optional reply along; tested after the reply, a
        // vapor reply would go out as an ordinary one.
        if (_vaporMode && _vaporTimer)
            // What did not go out stays visibly unsent, and the user is told.
            startDetached(reportUnsent(
                _services.chat->sendVaporMessage(_peerJid, text, _vaporTimer->wireSeconds(), _replyTo),
                QStringLiteral("Vapor-Nachricht konnte nicht gesendet werden.")));
        else if (_replyTo)
            startDetached(_services.chat->sendReply(_peerJid, text, *_replyTo));
        else
            startDetached(_services.chat->sendMessage(_peerJid, text));
    }
    // Remembered before the reset: the composer needs new params only if they held a reply.
    const bool hadReply = _replyTo.has_value();
    _replyTo.reset();
    _vaporMode = false;
    _vaporTimer.reset();
    if (hadReply && _composer)
        _composer->setParams(composerParams());
    // Stopped before the empty draft is stored, so that no delayed save follows it.
    _draftTimer.stop();
    if (_services.chat)
        startDetached(_services.chat->merkeEntwurf(_peerJid, QString()));
}

void ChatDetailPanel::handleVaporModeChanged(bool on, std::optional<VaporTimer> timer)
{
    _vaporMode = on;
    // Mode and timer are kept in step, since handleSendText() sends vapor only when both are set:
    // on without a timer stores one minute, off stores none whatever timer was passed.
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
    // A timer chosen earlier is kept. Without any, the message would go out as a plain reply
    // despite the mode.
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
        {QStringLiteral("/anruf [name] [-- betreff]"),
         QStringLiteral("Sprachanruf, Betreff steht im Klingelbild")},
        {QStringLiteral("/video [name] [-- betreff]"), QStringLiteral("Videoanruf")},
        {QStringLiteral("/still 30m | 2h | 1d | aus"), QStringLiteral("diesen Chat stummschalten")},
        {QStringLiteral("/klopf"), QStringLiteral("einmal am Tag durch \"stumm\" hindurch")},
        {QStringLiteral("/suche <text>"), QStringLiteral("über alle Geräte, nicht nur dieses")},
        {QStringLiteral("/anheften"), QStringLiteral("oben festhalten")},
        {QStringLiteral("/archiv"), QStringLiteral("ins Archiv oder zurück")},
        {QStringLiteral("/hilfe"), QStringLiteral("diese Liste")},
    };
    QStringList out;
    // Pads the command to 28 characters: "/klopf" has 6 and gets 22 spaces, the longest entries
    // have 26 and get 2. A longer command would not be cut but would run into its description.
    for (const auto &[command, description] : lines)
        out << command.leftJustified(28, QLatin1Char(' ')) + description;
    return out.join(QLatin1Char('\n'));
}

void ChatDetailPanel::fuehreBefehlAus(const ChatCommand &command)
{
    const QString ziel = command.ziel();
    // A command without a name acts on the open conversation. Muting and searching do not use this
    // target: "/still" always applies to the open conversation.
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
                // The service's clock, which its mutes are measured on (the actions sheet's too).
                // Nothing is muted past the end of "for ever": the notice says how long it is.
                const Timestamp now = _services.flags->clock().now().toUtc();
                const Timestamp until = std::min(now.addMicros(d->count()), ui::ConversationFlags::foreverEnd());
                _services.flags->mute(_peerJid, until);
                // Both ends come from the same reading of the clock, so 30 minutes are 1800000000
                // microseconds and give exactly 30. The division drops a started minute.
                const auto minutes = (until.micros() - now.micros()) / 60'000'000;
                zeigeHinweis(QStringLiteral("Still für ") + QString::number(minutes) +
                             QStringLiteral(" Minuten."));
            } else {
                // "/still" without a duration lifts the mute.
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

} // namespace korvelin
