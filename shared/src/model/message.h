#pragma once
// The chat message every package shares: an immutable value, changed only by making copies.
//
// Identity and equality. A Message is a handle to one immutable payload. Copies made by value
// (assignment, containers, signal arguments, captures) share that payload and are the same
// message instance: their identity() is equal. Every derivation (copyWith, addReaction, a
// forDisplay that changes something) builds a new payload with a fresh identity, also when all
// field values come out equal. Identities come from one process-wide counter, so they never
// repeat within a run, not even when a payload's memory is reused; a cache that remembers
// identities notices every replacement. operator== compares the field values and ignores
// identity.
//
// Threads. A Message may be copied and read on any thread; nothing in it ever changes.
//
// Body formats. Besides plain text a body may be a compact JSON object: a reply, a vapor
// (self-destructing) message, a reaction or a media message. The encoders and readers live here
// too (implemented in message_body.cpp). Every reader is pure and total: a body that is not
// well-formed JSON of the kind asked for is simply not of that kind, so a malformed body is shown
// as text and nothing ever throws out of a reader.

#include "util/json.h"
#include "util/timestamp.h"

#include <QDebug>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace korvelin {

// The index of each value is what the JSON form carries.
enum class MessageType : std::uint8_t { text = 0, image = 1, video = 2, audio = 3, file = 4 };
enum class MessageStatus : std::uint8_t { sending = 0, sent = 1, delivered = 2, read = 3 };

// "MessageType.text", "MessageStatus.read". (Not named toString: that name is what Qt Test finds
// by argument lookup, and it expects a C string.)
[[nodiscard]] QString enumName(MessageType type);
[[nodiscard]] QString enumName(MessageStatus status);
// The status's own word: "sending", "sent", "delivered", "read".
[[nodiscard]] QString statusName(MessageStatus status);
[[nodiscard]] constexpr int toIndex(MessageType type)
{
    return static_cast<int>(type);
}
[[nodiscard]] constexpr int toIndex(MessageStatus status)
{
    return static_cast<int>(status);
}
// None for an index outside the enumeration.
[[nodiscard]] std::optional<MessageType> messageTypeFromIndex(std::int64_t index);
[[nodiscard]] std::optional<MessageStatus> messageStatusFromIndex(std::int64_t index);
QDebug operator<<(QDebug debug, MessageType type);
QDebug operator<<(QDebug debug, MessageStatus status);

// The users' reactions to one message: user name -> emoji, at most one per user, in the order in
// which the users first reacted (the reaction row shows the emojis in that order).
class ReactionMap {
public:
    // A reaction is one emoji; a longer text is no reaction (the chat engine drops it when it
    // arrives, and a map read from JSON leaves it out).
    static constexpr std::size_t kMaxEmojiBytes = 64;

    struct Entry {
        QString userName;
        QString emoji;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    [[nodiscard]] bool isEmpty() const { return _entries.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return _entries.size(); }
    [[nodiscard]] std::optional<QString> emojiOf(const QString &userName) const;
    [[nodiscard]] const QList<Entry> &entries() const { return _entries; }
    [[nodiscard]] QList<Entry>::const_iterator begin() const { return _entries.cbegin(); }
    [[nodiscard]] QList<Entry>::const_iterator end() const { return _entries.cend(); }

    // A user who already reacted keeps their place; a new one is appended.
    void set(const QString &userName, const QString &emoji);
    void remove(const QString &userName);

    // The metadata form: a JSON object of texts.
    [[nodiscard]] Json toJson() const;
    // A JSON object's members, each value turned into text (a JSON text as it is, any other value
    // as its compact JSON); an empty map for anything that is not an object. A member whose
    // value is longer than kMaxEmojiBytes is left out: one kept from before reactions had a bound
    // must not hold up the opening of its chat.
    [[nodiscard]] static ReactionMap fromJson(const Json &value);

    friend bool operator==(const ReactionMap &, const ReactionMap &) = default;

private:
    QList<Entry> _entries;
};

// Every field of a message, in the order of its JSON form. Build a message with designated
// initialisers: Message({.id = .., .fromJid = .., .type = MessageType::text, ..}).
struct MessageFields {
    QString id;
    QString fromJid;
    QString toJid;
    // Plain text, or a JSON body (see the encoders below).
    QString body;
    MessageType type = MessageType::text;
    // Local or UTC as the creator gave it; toJson() writes it as held.
    Timestamp timestamp;
    MessageStatus status = MessageStatus::sending;
    // Carried in the JSON form only; nothing sets them.
    std::optional<QString> threadId;
    std::optional<QString> subject;
    std::optional<QString> replyToId;
    // A JSON object when present (display and state details: "reactions", "replyFallbackSender",
    // "fileUrl", "vapor", "system", ...). Member order is kept and is part of equality.
    std::optional<Json> metadata;

    friend bool operator==(const MessageFields &, const MessageFields &) = default;
};

// The fields copyWith() may replace; an absent one is kept (none can be reset to none).
struct MessageChanges {
    std::optional<QString> body;
    std::optional<Json> metadata;
    std::optional<QString> replyToId;
    std::optional<MessageStatus> status;
    std::optional<MessageType> type;
};

class Message {
public:
    // An empty text message (all texts empty, the epoch, status sending), with its own identity.
    Message();
    // Metadata that is not a JSON object is taken as none.
    explicit Message(MessageFields fields);

    [[nodiscard]] const QString &id() const { return _d->fields.id; }
    [[nodiscard]] const QString &fromJid() const { return _d->fields.fromJid; }
    [[nodiscard]] const QString &toJid() const { return _d->fields.toJid; }
    [[nodiscard]] const QString &body() const { return _d->fields.body; }
    [[nodiscard]] MessageType type() const { return _d->fields.type; }
    [[nodiscard]] Timestamp timestamp() const { return _d->fields.timestamp; }
    [[nodiscard]] MessageStatus status() const { return _d->fields.status; }
    [[nodiscard]] const std::optional<QString> &threadId() const { return _d->fields.threadId; }
    [[nodiscard]] const std::optional<QString> &subject() const { return _d->fields.subject; }
    [[nodiscard]] const std::optional<QString> &replyToId() const { return _d->fields.replyToId; }
    [[nodiscard]] const std::optional<Json> &metadata() const { return _d->fields.metadata; }
    [[nodiscard]] const MessageFields &fields() const { return _d->fields; }

    // One metadata member, or null when there is no metadata or no such key. The pointer stays
    // valid while this message or a copy of it lives.
    [[nodiscard]] const Json *metadataValue(const char *key) const;
    // One metadata member when it is a JSON text.
    [[nodiscard]] std::optional<QString> metadataText(const char *key) const;
    // One metadata member when it is exactly true.
    [[nodiscard]] bool metadataFlag(const char *key) const;

    // See the header comment: equal for copies made by value, fresh for every derivation.
    [[nodiscard]] std::uint64_t identity() const { return _d->identity; }
    [[nodiscard]] bool isSameInstance(const Message &other) const { return _d == other._d; }

    [[nodiscard]] Message copyWith(const MessageChanges &changes) const;

    // fromJid equals the own JID exactly (no normalisation, case-sensitive).
    [[nodiscard]] bool isOutgoing(const QString &ownJid) const;

    // The metadata "reactions" when it is an object; an empty map otherwise.
    [[nodiscard]] ReactionMap reactions() const;
    // Toggles one user's reaction: the same emoji again removes it, another replaces it. The copy's
    // metadata keeps every other entry; "reactions" is replaced (also when it became empty).
    [[nodiscard]] Message addReaction(const QString &userName, const QString &emoji) const;

    // {"id","fromJid","toJid","body","type","timestamp","status","threadId","subject",
    // "replyToId","metadata"}: type and status as indexes, the timestamp in ISO-8601 as held
    // ("Z" only for UTC), absent values as null.
    [[nodiscard]] Json toJson() const;
    // Reads the toJson() form back, never throwing. None unless the value is an object with a
    // text "id". Every other member is taken when it has the right kind and otherwise falls back:
    // texts to empty, an unknown type index to text, an unknown status to delivered (what a
    // message read back from the store has), a missing or unreadable time to the epoch (UTC),
    // optional texts and metadata to none.
    [[nodiscard]] static std::optional<Message> fromJson(const Json &value);
    [[nodiscard]] static std::optional<Message> fromJsonText(const QString &text);

    // ---- Body formats ------------------------------------------------------------------------

    // {"text":..,"replyTo":{"id":..,"from":..,"preview":..}}; "from" and "preview" only when not
    // empty. The caller passes previewForReply(quoted.previewText()) and the quoted sender's user
    // name.
    [[nodiscard]] static QString encodeReplyBody(const QString &text, const QString &quotedPreview,
                                                 const QString &quotedId, const QString &quotedSender);
    // {"vapor":true,"text":..,"vaporTimer":seconds or "afterRead" for -1[,"replyTo":{..}]};
    // "replyTo" only with a non-empty reply id, its "from" and "preview" only when not empty.
    [[nodiscard]] static QString encodeVaporBody(const QString &text, int seconds,
                                                 const std::optional<QString> &replyToId = std::nullopt,
                                                 const std::optional<QString> &replySender = std::nullopt,
                                                 const std::optional<QString> &replyPreview = std::nullopt);
    // {"reaction":emoji,"toMessage":id}.
    [[nodiscard]] static QString encodeReactionBody(const QString &emoji, const QString &messageId);

    // A vapor body is a JSON object (the body's first character "{", no blank skipped) with both
    // keys "vapor" and "vaporTimer", whatever their values.
    [[nodiscard]] bool isVapor() const;
    [[nodiscard]] std::optional<Json> vaporPayload() const;
    // -1 for "afterRead"; the integer otherwise (a real with a whole value counts as that
    // integer); none for a body that is no vapor body, for null and for any other value.
    [[nodiscard]] std::optional<int> vaporTimerSeconds() const;
    // The vapor body's "text" ("" when absent, null or not a text); any other body as it is.
    [[nodiscard]] QString vaporDisplayText() const;
    // A JSON object with both keys "reaction" and "toMessage".
    [[nodiscard]] bool isReaction() const;
    [[nodiscard]] std::optional<Json> reactionPayload() const;

    // One line for lists and replies: "💨 Vapor-Nachricht" for a vapor body, else by type
    // ("📷 Foto", "🎥 Video", "🎤 Sprachnachricht", "📎 Datei"), the body itself for text.
    [[nodiscard]] QString previewText() const;
    // At most `max` UTF-16 code units and "…" when the text is longer. A cut that would split a
    // surrogate pair backs off by one unit, so no half character is ever shown.
    [[nodiscard]] static QString previewForReply(const QString &text, qsizetype max = 80);

    // A received or stored body as the screens show it: type text, status delivered, no reply id
    // or metadata, then forDisplay().
    [[nodiscard]] static Message fromBody(const QString &body, const QString &fromJid, const QString &id,
                                          Timestamp timestamp, const QString &toJid);
    // Decodes a vapor reply reference, a reply body or a media body into the fields the screens
    // read (reply id, text, type, metadata; existing metadata keys always win). The message
    // itself (same instance) when nothing applies.
    [[nodiscard]] Message forDisplay() const;

    friend bool operator==(const Message &a, const Message &b);

private:
    struct Payload {
        MessageFields fields;
        std::uint64_t identity;
    };
    std::shared_ptr<const Payload> _d;
};

// Without the body, which is the user's plaintext: id, type and status only.
QDebug operator<<(QDebug debug, const Message &message);

} // namespace korvelin

Q_DECLARE_METATYPE(korvelin::Message)
