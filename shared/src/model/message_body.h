#pragma once
// The building blocks of the message body readers, for code that reads bodies without a Message
// at hand (the chat engine's incoming handlers, the file and voice senders' tests).

#include "util/json.h"

#include <QString>

#include <optional>

namespace korvelin::body {

// The JSON test every body reader shares: the first character is "{" (no blank is skipped) and
// the text decodes to a JSON object. None for anything else; never throws.
[[nodiscard]] std::optional<Json> parseObject(const QString &body);

// A quoted message as a "replyTo" value names it.
struct ReplyReference {
    QString id;
    std::optional<QString> from;
    std::optional<QString> preview;
};

// A non-empty JSON text is a reference by id alone; an object is one when its "id" is a non-empty
// text, taking "from" and "preview" only when they are non-empty texts. Anything else (null
// included) is none.
[[nodiscard]] std::optional<ReplyReference> replyReference(const Json *value);

// The "replyTo" object the encoders write: "id", then "from" and "preview" when not empty.
[[nodiscard]] Json replyToObject(const QString &id, const std::optional<QString> &from,
                                 const std::optional<QString> &preview);

// Merges entries into metadata: the entries to add first, then every existing entry over them,
// so an existing key always wins. With nothing to add the metadata stays as it was (none too).
[[nodiscard]] std::optional<Json> mergeMetadata(const std::optional<Json> &existing, const Json &toAdd);

} // namespace korvelin::body
