#pragma once
// Typed reads of frame members: absent or null gives none, a value of another type fails the
// frame (FrameError), so one malformed frame never changes what the next one does.

#include "providers/chat/chat_state.h"

#include "util/json.h"

#include <QString>

#include <optional>
#include <string>

namespace korvelin::chat {

[[nodiscard]] inline const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[nodiscard]] inline std::optional<QString> optText(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw FrameError(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(v->get<std::string>());
}

[[nodiscard]] inline QString text(const Json &object, const char *key)
{
    return optText(object, key).value_or(QString());
}

[[nodiscard]] inline std::optional<bool> optBool(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        throw FrameError(std::string("\"") + key + "\" is not a bool");
    return v->get<bool>();
}

// A value read through its text form (a number 42 counts as "42"); none when absent or null.
[[nodiscard]] inline std::optional<QString> textForm(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    return QString::fromStdString(json::compact(*v));
}

[[nodiscard]] inline QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

[[nodiscard]] inline std::string ss(const QString &s)
{
    return s.toStdString();
}

} // namespace korvelin::chat
