// The kinds of outgoing message: text, reply, vapor, file, voice, forwarded, reaction, typing.

#include "providers/chat_provider.h"

#include "providers/chat/frame_read.h"

#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "services/file_upload_service_base.h"
#include "services/session_service.h"
#include "util/uuid.h"

namespace korvelin {

using namespace chat;

namespace {

QString newUuid()
{
    return QString::fromStdString(uuidV4());
}

MessageType typeForMime(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/")))
        return MessageType::image;
    if (mimeType.startsWith(QLatin1String("video/")))
        return MessageType::video;
    if (mimeType.startsWith(QLatin1String("audio/")))
        return MessageType::audio;
    return MessageType::file;
}

const char *typeName(MessageType type)
{
    switch (type) {
    case MessageType::image:
        return "image";
    case MessageType::video:
        return "video";
    case MessageType::audio:
        return "audio";
    case MessageType::file:
        return "file";
    case MessageType::text:
        break;
    }
    return "text";
}

} // namespace

QCoro::Task<bool> ChatProvider::sendMessage(QString jid, QString text)
{
    Self self(this);
    const std::uint64_t epoch = _stateEpoch;
    const QString peer = normalizeJid(jid);
    const QString id = nextTextMessageId();
    std::optional<Message> copy;
    if (_s.currentUserJid)
        copy = _buildLocalOutgoing(text, id, peer);
    bool ok = true;
    if (_bridge && _bridge->connectionState() == ConnectionState::authenticated) {
        ok = co_await _sendQueued(peer, id, text, copy);
    } else {
        // Offline: straight into the outbox, without waiting for a key bundle.
        if (copy)
            _storeLocalOutgoing(peer, *copy);
        const Timestamp now = _nowLocal();
        co_await _messageStore->enqueueOutbox(id, peer, text, now);
    }
    // After a change of account the copy waits in the store of the account that wrote it.
    if (!self || self->_stateEpoch != epoch)
        co_return ok;
    if (copy) {
        if (canRecall())
            _recall.sendMessage(id);
        _appendLocalOutgoing(peer, *copy, true);
        _notify();
    }
    co_return ok;
}

QCoro::Task<bool> ChatProvider::sendReply(QString jid, QString text, Message quotedMessage)
{
    Self self(this);
    const QString peer = normalizeJid(jid);
    const QString body = Message::encodeReplyBody(text, Message::previewForReply(quotedMessage.previewText()),
                                                  quotedMessage.id(), jidUserName(quotedMessage.fromJid()));
    const QString id = newUuid();
    const std::uint64_t epoch = _stateEpoch;
    std::optional<Message> copy;
    if (_s.currentUserJid)
        copy = _buildLocalOutgoing(body, id, peer).forDisplay();
    const bool ok = co_await _sendQueued(peer, id, body, copy);
    if (!self || self->_stateEpoch != epoch)
        co_return ok;
    if (copy) {
        _appendLocalOutgoing(peer, *copy, true);
        _notify();
    }
    co_return ok;
}

QCoro::Task<bool> ChatProvider::sendVaporMessage(QString jid, QString text, int seconds, std::optional<Message> quotedMessage)
{
    Self self(this);
    const QString peer = normalizeJid(jid);
    std::optional<QString> replyId, replySender, replyPreview;
    if (quotedMessage) {
        replyId = quotedMessage->id();
        replySender = jidUserName(quotedMessage->fromJid());
        replyPreview = Message::previewForReply(quotedMessage->previewText());
    }
    const QString body = Message::encodeVaporBody(text, seconds, replyId, replySender, replyPreview);
    const QString id = newUuid();
    const std::uint64_t epoch = _stateEpoch;
    const bool sent = co_await _encryptAndSendNow(peer, body, id, QStringLiteral("vapor"));
    // A vapor message is never queued: after a change of account nothing of it is left to show.
    if (!self || self->_stateEpoch != epoch)
        co_return false;
    if (_s.currentUserJid) {
        Json meta = Json::object();
        meta["vapor"] = true;
        if (seconds == -1)
            meta["vaporTimer"] = "afterRead";
        else
            meta["vaporTimer"] = seconds;
        Message copy = _buildLocalOutgoing(body, id, peer, MessageType::text, meta).forDisplay();
        // What went out is marked sent at once (no outbox entry will); what did not stays
        // visibly unsent.
        if (sent)
            copy = copy.copyWith({.status = MessageStatus::sent});
        _appendLocalOutgoing(peer, copy);
        if (seconds > 0)
            _startVaporTimer(peer, id, _vaporSecond * seconds);
        _notify();
    }
    if (!sent)
        emit sendFailed(peer, id, QStringLiteral("vapor"));
    co_return sent;
}

QCoro::Task<bool> ChatProvider::sendFileMessage(QString jid, QByteArray bytes, QString fileName, QString mimeType)
{
    const MessageType type = typeForMime(mimeType);
    auto describe = [this, type](const FileUploadResult &upload, Json &body, Json &meta) {
        body["fileUrl"] = ss(_fileUpload.getFileUrl(upload.url));
        body["fileName"] = ss(upload.fileName);
        body["fileSize"] = upload.fileSize;
        body["fileType"] = ss(upload.fileType);
        body["type"] = typeName(type);
        meta["fileUrl"] = body["fileUrl"];
        meta["fileName"] = body["fileName"];
        meta["fileSize"] = body["fileSize"];
        meta["fileType"] = body["fileType"];
    };
    return _uploadAndSend(normalizeJid(jid), std::move(bytes), std::move(fileName), std::move(mimeType), type,
                          std::move(describe));
}

QCoro::Task<bool> ChatProvider::sendVoiceMessage(QString jid, QByteArray wavBytes, int durationSeconds)
{
    const QString fileName = QStringLiteral("voice_") + QString::number(_clock->now().millis()) + QStringLiteral(".wav");
    auto describe = [this, fileName, durationSeconds](const FileUploadResult &upload, Json &body, Json &meta) {
        body["fileUrl"] = ss(_fileUpload.getFileUrl(upload.url));
        body["fileName"] = ss(fileName);
        body["fileSize"] = upload.fileSize;
        body["fileType"] = ss(upload.fileType);
        body["type"] = "audio";
        body["duration"] = durationSeconds;
        meta["fileUrl"] = body["fileUrl"];
        meta["fileName"] = body["fileName"];
        meta["fileSize"] = body["fileSize"];
        meta["fileType"] = "audio/wav";
        meta["duration"] = durationSeconds;
    };
    return _uploadAndSend(normalizeJid(jid), std::move(wavBytes), fileName, QStringLiteral("audio/wav"),
                          MessageType::audio, std::move(describe));
}

QCoro::Task<bool> ChatProvider::_uploadAndSend(QString peer, QByteArray bytes, QString fileName, QString contentType,
                                               MessageType type, UploadDescriber describe)
{
    Self self(this);
    std::optional<QString> token = _bridge ? _bridge->token() : std::nullopt;
    // The account that sends, and its store: an upload may end after a sign-out or another
    // account's sign-in, and the message it brings is still the sender's.
    const std::optional<QString> sender = _s.currentUserJid;
    const std::uint64_t epoch = _stateEpoch;
    auto onSendersAccount = [&] {
        return sender && !sender->isEmpty() && _s.currentUserJid == sender && _storeSwitched && _storeAccount == *sender;
    };
    std::shared_ptr<MessageStore> sendersStore;
    if (onSendersAccount()) {
        try {
            sendersStore = _messageStore->sameFile();
        } catch (const std::exception &e) {
            qCWarning(lcChat) << "Message store not reachable for an upload:" << e.what();
        }
    }
    std::optional<FileUploadResult> upload;
    try {
        upload = co_await _fileUpload.uploadFile(bytes, fileName, contentType, token);
    } catch (const std::exception &e) {
        qCWarning(lcChat) << "Upload failed:" << e.what();
    }
    if (!self)
        co_return false;
    // Unchanged, or signed in again as the sender with its store: the message goes as usual.
    const bool sendersAccount = _stateEpoch == epoch || onSendersAccount();
    if (!upload) {
        if (sendersAccount)
            emit sendFailed(peer, QString(), QStringLiteral("upload"));
        co_return false;
    }
    Json body = Json::object();
    Json meta = Json::object();
    describe(*upload, body, meta);
    if (sendersAccount)
        co_return co_await _sendUploaded(peer, std::move(body), type, std::move(meta));
    // The account changed meanwhile: the message and its local copy wait in the sender's outbox,
    // as any queued message does, and leave at that account's next sign-in.
    if (!sendersStore) {
        qCInfo(lcChat) << "Upload ended after a change of account; its message is not sent";
        co_return false;
    }
    const QString bodyText = qs(json::compact(body));
    const QString id = newUuid();
    const Timestamp now = _nowLocal();
    const Message copy = _buildLocalOutgoing(bodyText, id, peer, type, std::move(meta), *sender);
    try {
        co_await sendersStore->save(peer, copy, QStringLiteral("sent"));
        co_await sendersStore->enqueueOutbox(id, peer, bodyText, now);
    } catch (const std::exception &e) {
        qCWarning(lcChat) << "Upload ended after a change of account; its message could not be queued:" << e.what();
        co_return false;
    }
    qCInfo(lcChat) << "Upload ended after a change of account; its message waits in the sender's outbox";
    co_return true;
}

QCoro::Task<bool> ChatProvider::_sendUploaded(QString peer, Json body, MessageType type, Json meta)
{
    Self self(this);
    const QString bodyText = qs(json::compact(body));
    const QString id = newUuid();
    const std::uint64_t epoch = _stateEpoch;
    std::optional<Message> copy;
    if (_s.currentUserJid)
        copy = _buildLocalOutgoing(bodyText, id, peer, type, meta);
    const bool ok = co_await _sendQueued(peer, id, bodyText, copy);
    if (!self || self->_stateEpoch != epoch)
        co_return ok;
    if (copy) {
        _appendLocalOutgoing(peer, *copy, true);
        _notify();
    }
    co_return ok;
}

QCoro::Task<bool> ChatProvider::forwardMessage(QString jid, Message message)
{
    Self self(this);
    const QString peer = normalizeJid(jid);
    const QString id = newUuid();
    const QString body = message.body();
    const std::uint64_t epoch = _stateEpoch;
    std::optional<Message> copy;
    if (_s.currentUserJid) {
        Json meta = Json::object();
        meta["forwarded"] = true;
        meta["originalFrom"] = ss(message.fromJid());
        meta["originalTimestamp"] = message.timestamp().toIso8601();
        copy = _buildLocalOutgoing(body, id, peer, message.type(), meta);
    }
    const bool ok = co_await _sendQueued(peer, id, body, copy);
    if (!self || self->_stateEpoch != epoch)
        co_return ok;
    if (copy) {
        _appendLocalOutgoing(peer, *copy, true);
        _notify();
    }
    co_return ok;
}

QCoro::Task<bool> ChatProvider::sendReaction(QString jid, QString messageId, SignalReaction reaction)
{
    Self self(this);
    const QString peer = normalizeJid(jid);
    const QString own = _s.currentUserJid ? jidUserName(*_s.currentUserJid) : QString();
    const QString emoji = reaction.emoji();
    auto ownReaction = [&]() -> std::optional<std::optional<QString>> {
        const qsizetype pos = own.isEmpty() ? -1 : _s.positionOf(peer, messageId);
        if (pos < 0)
            return std::nullopt;
        return _s.messageAt(peer, pos).reactions().emojiOf(own);
    };
    const auto before = ownReaction();
    // Shown at once, and stored as being sent beside what the peer has until it went out: after
    // a change of account or the end of the program in the wait, it never reads back as sent.
    const QString unsentKey = _unsentReactionKey(peer, messageId);
    if (before) {
        UnsentReaction &unsent = _unsentReactions[unsentKey];
        if (unsent.inFlight++ == 0)
            unsent.sent = *before;
        addOrUpdateReactionToLocalMessage(peer, messageId, own, emoji);
    }
    const QString body = Message::encodeReactionBody(emoji, messageId);
    const QString id = newUuid();
    const std::uint64_t epoch = _stateEpoch;
    const bool sent = co_await _encryptAndSendNow(peer, body, id, QStringLiteral("reaction"));
    // The message it was given on belongs to the account before a change of account; its store
    // keeps the reaction as unsent, and the account's next sign-in drops it.
    if (!self || self->_stateEpoch != epoch)
        co_return false;
    if (!sent) {
        // A reaction the peer never got is not shown as given: the toggle is undone.
        const auto now = ownReaction();
        if (before && now && *now != *before) {
            if (*before)
                addOrUpdateReactionToLocalMessage(peer, messageId, own, **before);
            else
                addOrUpdateReactionToLocalMessage(peer, messageId, own, **now);
        }
    }
    if (auto unsent = _unsentReactions.find(unsentKey); before && unsent != _unsentReactions.end()) {
        // The peer toggles what it has by the emoji that went out.
        if (sent)
            unsent->sent = unsent->sent == emoji ? std::nullopt : std::optional<QString>(emoji);
        if (--unsent->inFlight == 0)
            _unsentReactions.erase(unsent);
        // The store takes what went out.
        if (const qsizetype at = _s.positionOf(peer, messageId); at >= 0)
            _keepExtras(peer, _s.messageAt(peer, at));
    }
    if (!sent)
        emit sendFailed(peer, messageId, QStringLiteral("reaction"));
    co_return sent;
}

void ChatProvider::sendTypingIndicator(const QString &jid)
{
    if (!_typingOn() || !_bridge)
        return;
    _bridge->sendTyping(normalizeJid(jid));
}

} // namespace korvelin
