/*
 * Turns messages and reactions into JSON and back, and derives changed messages without touching
 * the old ones. The default constructor, copyWith() and fromJson() all end in
 * Message(MessageFields), which cleans the metadata and draws a new identity, so none of them can
 * skip either step. Reactions are held as JSON inside the metadata: reactions() parses them into a
 * ReactionMap, and addReaction() edits that map and writes it back through copyWith(). Reading is
 * lenient, with a fallback for every member but the id.
 */
#include "model/message.h"

#include "model/json_qt.h"

#include <array>
#include <atomic>

namespace korvelin {
namespace {

// Indexed by the enum's value, so the order must follow the enumerators. The array sizes are also
// the upper bounds for the indexes read from JSON.
constexpr std::array<const char16_t *, 5> kTypeNames{u"text", u"image", u"video", u"audio", u"file"};
constexpr std::array<const char16_t *, 4> kStatusNames{u"sending", u"sent", u"delivered", u"read"};

std::uint64_t nextIdentity()
{
    // Relaxed order is enough: the increment itself is atomic, so two threads never get the same
    // number, and no other data is published through the counter. Adding 1 makes the first
    // identity 1.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void dropNonObjectMetadata(MessageFields &fields)
{
    if (fields.metadata && !fields.metadata->is_object())
        fields.metadata.reset();
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    return json::qstringMember(object, key);
}

} // namespace

QString enumName(MessageType type)
{
    return QStringLiteral("MessageType.") + QString::fromUtf16(kTypeNames[static_cast<std::size_t>(type)]);
}

QString statusName(MessageStatus status)
{
    return QString::fromUtf16(kStatusNames[static_cast<std::size_t>(status)]);
}

QString enumName(MessageStatus status)
{
    return QStringLiteral("MessageStatus.") + statusName(status);
}

std::optional<MessageType> messageTypeFromIndex(std::int64_t index)
{
    // Checked while the index is still 64 bits wide: the enum holds one byte, so a bare cast would
    // turn 256 into 0, which is text.
    if (index < 0 || index >= static_cast<std::int64_t>(kTypeNames.size()))
        return std::nullopt;
    return static_cast<MessageType>(index);
}

std::optional<MessageStatus> messageStatusFromIndex(std::int64_t index)
{
    if (index < 0 || index >= static_cast<std::int64_t>(kStatusNames.size()))
        return std::nullopt;
    return static_cast<MessageStatus>(index);
}

QDebug operator<<(QDebug debug, MessageType type)
{
    // Restores the caller's stream settings on return, so noquote() does not carry over to what is
    // logged next.
    QDebugStateSaver saver(debug);
    debug.noquote() << enumName(type);
    return debug;
}

QDebug operator<<(QDebug debug, MessageStatus status)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << enumName(status);
    return debug;
}

// ---- ReactionMap ---------------------------------------------------------------------------

std::optional<QString> ReactionMap::emojiOf(const QString &userName) const
{
    // The first hit is the only one, because set() keeps user names unique. Names must match
    // exactly, case included.
    for (const Entry &entry : _entries) {
        if (entry.userName == userName)
            return entry.emoji;
    }
    return std::nullopt;
}

void ReactionMap::set(const QString &userName, const QString &emoji)
{
    for (Entry &entry : _entries) {
        if (entry.userName == userName) {
            entry.emoji = emoji;
            return;
        }
    }
    _entries.append({userName, emoji});
}

void ReactionMap::remove(const QString &userName)
{
    _entries.removeIf([&](const Entry &entry) { return entry.userName == userName; });
}

Json ReactionMap::toJson() const
{
    Json out = Json::object();
    for (const Entry &entry : _entries)
        out[entry.userName.toStdString()] = json::fromQString(entry.emoji);
    return out;
}

ReactionMap ReactionMap::fromJson(const Json &value)
{
    ReactionMap out;
    if (!value.is_object())
        return out;
    for (const auto &[key, emoji] : value.items()) {
        // Filled only for a value that is not a text, such as 5, which becomes "5". It is a named
        // local so that the reference below can bind to it or directly to the JSON's own string.
        const std::string other = emoji.is_string() ? std::string() : json::compact(emoji);
        const std::string &text = emoji.is_string() ? emoji.get_ref<const std::string &>() : other;
        // The bound counts UTF-8 bytes, not characters: 64 bytes are kept and 65 are dropped, and
        // one emoji often takes four or more.
        if (text.size() > kMaxEmojiBytes)
            continue;
        out.set(json::toQString(key), json::toQString(text));
    }
    return out;
}

// ---- Message -------------------------------------------------------------------------------

Message::Message() : Message(MessageFields{}) {}

Message::Message(MessageFields fields)
{
    // Must come before the payload is made, which is const from then on. Later code relies on
    // metadata being an object whenever it is present.
    dropNonObjectMetadata(fields);
    _d = std::make_shared<const Payload>(Payload{std::move(fields), nextIdentity()});
}

const Json *Message::metadataValue(const char *key) const
{
    const auto &meta = metadata();
    if (!meta)
        return nullptr;
    auto it = meta->find(key);
    return it == meta->end() ? nullptr : &*it;
}

std::optional<QString> Message::metadataText(const char *key) const
{
    const Json *value = metadataValue(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get<std::string>());
}

bool Message::metadataFlag(const char *key) const
{
    const Json *value = metadataValue(key);
    return value && value->is_boolean() && value->get<bool>();
}

Message Message::copyWith(const MessageChanges &changes) const
{
    MessageFields f = fields();
    if (changes.body)
        f.body = *changes.body;
    // Replaces the whole object and merges nothing, so a caller changing one key passes a full
    // copy with that key changed, as addReaction() does.
    if (changes.metadata)
        f.metadata = *changes.metadata;
    if (changes.replyToId)
        f.replyToId = *changes.replyToId;
    if (changes.status)
        f.status = *changes.status;
    if (changes.type)
        f.type = *changes.type;
    return Message(std::move(f));
}

bool Message::isOutgoing(const QString &ownJid) const
{
    return fromJid() == ownJid;
}

ReactionMap Message::reactions() const
{
    const Json *value = metadataValue("reactions");
    return value ? ReactionMap::fromJson(*value) : ReactionMap{};
}

Message Message::addReaction(const QString &userName, const QString &emoji) const
{
    ReactionMap map = reactions();
    // A user without a reaction gives none, which equals no text, so a first reaction goes to
    // set(). Someone who removes a reaction and reacts again moves to the end, since remove()
    // drops the entry and its place.
    if (map.emojiOf(userName) == emoji)
        map.remove(userName);
    else
        map.set(userName, emoji);
    Json meta = metadata() ? *metadata() : Json::object();
    // The map came through fromJson(), so entries over the size bound vanish from the copy here,
    // and values that were not texts are stored as texts.
    meta["reactions"] = map.toJson();
    return copyWith({.metadata = std::move(meta)});
}

Json Message::toJson() const
{
    const MessageFields &f = fields();
    Json out = Json::object();
    out["id"] = json::fromQString(f.id);
    out["fromJid"] = json::fromQString(f.fromJid);
    out["toJid"] = json::fromQString(f.toJid);
    out["body"] = json::fromQString(f.body);
    out["type"] = toIndex(f.type);
    out["timestamp"] = f.timestamp.toIso8601();
    out["status"] = toIndex(f.status);
    // A null is not a JSON text, so fromJson() reads it back as none and not as an empty text.
    out["threadId"] = json::fromOptional(f.threadId);
    out["subject"] = json::fromOptional(f.subject);
    out["replyToId"] = json::fromOptional(f.replyToId);
    out["metadata"] = f.metadata ? *f.metadata : Json(nullptr);
    return out;
}

std::optional<Message> Message::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    // An empty id is accepted; only a missing one or one of another type rejects the message.
    auto id = json::qstringMember(value, "id");
    if (!id)
        return std::nullopt;
    MessageFields f;
    f.id = *id;
    f.fromJid = json::qstringMember(value, "fromJid").value_or(QString());
    f.toJid = json::qstringMember(value, "toJid").value_or(QString());
    f.body = json::qstringMember(value, "body").value_or(QString());
    const auto typeIndex = json::intMember(value, "type");
    // Two failures share the fallback: no integer member, and an integer outside the enumeration,
    // such as 7.
    f.type = (typeIndex ? messageTypeFromIndex(*typeIndex) : std::nullopt).value_or(MessageType::text);
    const auto time = json::stringMember(value, "timestamp");
    f.timestamp = (time ? Timestamp::parse(*time) : std::nullopt).value_or(Timestamp::fromMicros(0, true));
    const auto statusIndex = json::intMember(value, "status");
    f.status = (statusIndex ? messageStatusFromIndex(*statusIndex) : std::nullopt)
                   .value_or(MessageStatus::delivered);
    f.threadId = optionalText(value, "threadId");
    f.subject = optionalText(value, "subject");
    f.replyToId = optionalText(value, "replyToId");
    if (const Json *meta = json::objectMember(value, "metadata"))
        f.metadata = *meta;
    return Message(std::move(f));
}

std::optional<Message> Message::fromJsonText(const QString &text)
{
    auto parsed = json::parse(text.toStdString(), "stored message");
    if (!parsed)
        return std::nullopt;
    return fromJson(*parsed);
}

bool operator==(const Message &a, const Message &b)
{
    // Copies share a payload, so the pointer test settles them without comparing fields.
    return a._d == b._d || a._d->fields == b._d->fields;
}

QDebug operator<<(QDebug debug, const Message &message)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "Message(" << message.id() << ", " << enumName(message.type()) << ", "
                              << enumName(message.status()) << ')';
    return debug;
}

} // namespace korvelin
