// The body formats of Message: encoders, readers, previews and the display decoding.

#include "model/message_body.h"

#include "model/json_qt.h"
#include "model/message.h"

#include <cmath>
#include <limits>

namespace korvelin {
namespace body {

// The test of the first character spares ordinary chat text the UTF-8 conversion and the parse.
std::optional<Json> parseObject(const QString &body)
{
    if (!body.startsWith(QLatin1Char('{')))
        return std::nullopt;
    return json::parseObject(body.toStdString(), "message body");
}

namespace {

// Makes a missing text and an empty one look the same, so callers have a single case to test.
std::optional<QString> nonEmptyText(const Json &object, const char *key)
{
    auto text = json::qstringMember(object, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<ReplyReference> replyReference(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_string()) {
        QString id = json::toQString(value->get<std::string>());
        if (id.isEmpty())
            return std::nullopt;
        return ReplyReference{std::move(id), std::nullopt, std::nullopt};
    }
    if (!value->is_object())
        return std::nullopt;
    auto id = nonEmptyText(*value, "id");
    if (!id)
        return std::nullopt;
    // Only the id decides whether there is a reference: {"id":"m1","from":""} still gives m1, with
    // no sender and no preview.
    return ReplyReference{*id, nonEmptyText(*value, "from"), nonEmptyText(*value, "preview")};
}

// Leaves empty fields out, matching what replyReference() would ignore. The id is written even
// when empty, and such an object is then read back as no reference.
Json replyToObject(const QString &id, const std::optional<QString> &from,
                   const std::optional<QString> &preview)
{
    Json out = Json::object();
    out["id"] = json::fromQString(id);
    if (from && !from->isEmpty())
        out["from"] = json::fromQString(*from);
    if (preview && !preview->isEmpty())
        out["preview"] = json::fromQString(*preview);
    return out;
}

std::optional<Json> mergeMetadata(const std::optional<Json> &existing, const Json &toAdd)
{
    if (!toAdd.is_object() || toAdd.empty())
        return existing;
    Json out = toAdd;
    // Existing metadata that is not an object is replaced by the new entries. Otherwise {"a":1}
    // merged with {"a":2,"b":3} gives {"a":1,"b":3}.
    if (existing && existing->is_object()) {
        for (const auto &[key, value] : existing->items())
            out[key] = value;
    }
    return out;
}

} // namespace body

namespace {

// Tests only that both keys are present, not their values, so {"vapor":false,"vaporTimer":null}
// counts too. Callers may rely on "vaporTimer" being there, but not on its type.
bool isVaporObject(const Json &object)
{
    return object.contains("vapor") && object.contains("vaporTimer");
}

bool isReactionObject(const Json &object)
{
    return object.contains("reaction") && object.contains("toMessage");
}

// Carries the quoted sender and preview in metadata form. With neither known the result is an
// empty object, which mergeMetadata() treats as nothing to add.
Json replyFallback(const body::ReplyReference &reference)
{
    Json out = Json::object();
    if (reference.from)
        out["replyFallbackSender"] = json::fromQString(*reference.from);
    if (reference.preview)
        out["replyFallbackText"] = json::fromQString(*reference.preview);
    return out;
}

// The pointer leads into the object and is valid only while that object lives unchanged. Null
// means the key is absent; a JSON null still gives a pointer.
const Json *member(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON number as an int when it denotes a whole number that fits; none otherwise.
std::optional<int> wholeNumber(const Json &value)
{
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    // Unsigned numbers also answer true to is_number_integer(), so they must be taken first. Read
    // as a signed 64-bit value, 18446744073709551615 would turn into -1 and pass the range test.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMax))
            return std::nullopt;
        return static_cast<int>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < kMin || v > kMax)
            return std::nullopt;
        return static_cast<int>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The range is tested before the cast because converting a double that does not fit an int
        // is undefined. 30.0 gives 30; 30.5 gives none.
        if (!std::isfinite(v) || v != std::trunc(v) || v < kMin || v > kMax)
            return std::nullopt;
        return static_cast<int>(v);
    }
    return std::nullopt;
}

MessageType mediaType(const Json *type)
{
    if (type && type->is_string()) {
        const auto &text = type->get_ref<const std::string &>();
        if (text == "image")
            return MessageType::image;
        if (text == "video")
            return MessageType::video;
        if (text == "audio")
            return MessageType::audio;
    }
    // A missing type and an unknown one both end here, so the attachment is still shown as a file.
    return MessageType::file;
}

} // namespace

// forDisplay() takes this body apart again. It needs a non-empty quotedId to recognise the reply.
QString Message::encodeReplyBody(const QString &text, const QString &quotedPreview, const QString &quotedId,
                                 const QString &quotedSender)
{
    Json out = Json::object();
    out["text"] = json::fromQString(text);
    out["replyTo"] = body::replyToObject(quotedId, quotedSender, quotedPreview);
    return json::compactQString(out);
}

QString Message::encodeVaporBody(const QString &text, int seconds, const std::optional<QString> &replyToId,
                                 const std::optional<QString> &replySender,
                                 const std::optional<QString> &replyPreview)
{
    Json out = Json::object();
    out["vapor"] = true;
    out["text"] = json::fromQString(text);
    // The value -1 travels as the text "afterRead", which vaporTimerSeconds() turns back into -1;
    // other values are written as numbers, unchecked.
    if (seconds == -1)
        out["vaporTimer"] = "afterRead";
    else
        out["vaporTimer"] = seconds;
    if (replyToId && !replyToId->isEmpty())
        out["replyTo"] = body::replyToObject(*replyToId, replySender, replyPreview);
    return json::compactQString(out);
}

QString Message::encodeReactionBody(const QString &emoji, const QString &messageId)
{
    Json out = Json::object();
    out["reaction"] = json::fromQString(emoji);
    out["toMessage"] = json::fromQString(messageId);
    return json::compactQString(out);
}

// Parses the body anew on each call, so code that needs several fields should keep the result
// instead of calling the readers one by one.
std::optional<Json> Message::vaporPayload() const
{
    auto object = body::parseObject(body());
    if (!object || !isVaporObject(*object))
        return std::nullopt;
    return object;
}

bool Message::isVapor() const
{
    return vaporPayload().has_value();
}

std::optional<int> Message::vaporTimerSeconds() const
{
    const auto payload = vaporPayload();
    if (!payload)
        return std::nullopt;
    // Not null here, since vaporPayload() gives an object only when the key is present.
    const Json *timer = member(*payload, "vaporTimer");
    // Any other text, "30" included, gives no timer, yet the message still counts as vapor.
    if (timer->is_string())
        return timer->get_ref<const std::string &>() == "afterRead" ? std::optional<int>(-1) : std::nullopt;
    return wholeNumber(*timer);
}

QString Message::vaporDisplayText() const
{
    const auto payload = vaporPayload();
    if (!payload)
        return body();
    // A vapor body without a readable text shows as empty rather than as raw JSON.
    return json::qstringMember(*payload, "text").value_or(QString());
}

std::optional<Json> Message::reactionPayload() const
{
    auto object = body::parseObject(body());
    if (!object || !isReactionObject(*object))
        return std::nullopt;
    return object;
}

bool Message::isReaction() const
{
    return reactionPayload().has_value();
}

QString Message::previewText() const
{
    // Must come before the type: a vapor message made by fromBody() has type text, so its JSON
    // body would otherwise be returned as the preview.
    if (isVapor())
        return QStringLiteral("💨 Vapor-Nachricht");
    switch (type()) {
    case MessageType::image:
        return QStringLiteral("📷 Foto");
    case MessageType::video:
        return QStringLiteral("🎥 Video");
    case MessageType::audio:
        return QStringLiteral("🎤 Sprachnachricht");
    case MessageType::file:
        return QStringLiteral("📎 Datei");
    case MessageType::text:
        break;
    }
    return body();
}

// Counts UTF-16 units, and the ellipsis comes on top, so a shortened preview can be max + 1 units
// long. A negative max counts as 0.
QString Message::previewForReply(const QString &text, qsizetype max)
{
    if (max < 0)
        max = 0;
    if (text.size() <= max)
        return text;
    qsizetype cut = max;
    // Steps back rather than splitting a surrogate pair. For "ab😀c" (5 units) and max 3 the cut
    // falls inside the emoji, moves to 2 and gives "ab…". Reading at(cut) is in range because the
    // text is longer than max.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

// Starts every message as delivered text; forDisplay() then replaces the type, body, metadata or
// reply id when the body is a JSON object it knows.
Message Message::fromBody(const QString &body, const QString &fromJid, const QString &id, Timestamp timestamp,
                          const QString &toJid)
{
    return Message({.id = id,
                    .fromJid = fromJid,
                    .toJid = toJid,
                    .body = body,
                    .type = MessageType::text,
                    .timestamp = timestamp,
                    .status = MessageStatus::delivered})
        .forDisplay();
}

// Tries vapor, then reply, then media, and the first match wins. Plain text, and an object that
// fits none of them, come back unchanged.
Message Message::forDisplay() const
{
    const auto object = body::parseObject(body());
    if (!object)
        return *this;

    // A vapor body stays whole (the bubble reads it); only its reply reference is lifted out.
    if (isVaporObject(*object)) {
        const auto reference = body::replyReference(member(*object, "replyTo"));
        if (!reference)
            return *this;
        return copyWith({.metadata = body::mergeMetadata(metadata(), replyFallback(*reference)),
                         .replyToId = reference->id});
    }

    // Reply before media: a reply that also carries "fileUrl" is shown as a reply.
    const Json *text = member(*object, "text");
    if (text && text->is_string()) {
        // A "replyTo" without a usable id does not end the search; the object may still be media.
        // On a match {"text":"Hi","replyTo":{"id":"m1","from":"x"}} becomes the body "Hi" with
        // reply id m1, and x survives only as replyFallbackSender.
        if (const auto reference = body::replyReference(member(*object, "replyTo"))) {
            return copyWith({.body = json::toQString(text->get<std::string>()),
                             .metadata = body::mergeMetadata(metadata(), replyFallback(*reference)),
                             .replyToId = reference->id});
        }
    }

    const Json *fileUrl = member(*object, "fileUrl");
    const Json *type = member(*object, "type");
    // The body keeps its JSON, and the whole object is also merged into the metadata, where
    // existing keys win. A "type" that is present but not a text rules media out; an absent one
    // means file.
    if (fileUrl && !fileUrl->is_null() && (!type || type->is_string()))
        return copyWith({.metadata = body::mergeMetadata(metadata(), *object), .type = mediaType(type)});

    return *this;
}

} // namespace korvelin
