#pragma once
// Qt texts in and out of ordered JSON. JSON strings hold UTF-8; QString holds UTF-16.

#include "util/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvelin::json {

[[nodiscard]] inline Json fromQString(const QString &text)
{
    return Json(text.toStdString());
}

[[nodiscard]] inline QString toQString(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

// The member as a QString when it is a JSON string; none when missing or of another type.
[[nodiscard]] inline std::optional<QString> qstringMember(const Json &object, const char *key)
{
    auto value = stringMember(object, key);
    if (!value)
        return std::nullopt;
    return toQString(*value);
}

// A QString or none, as JSON text or null.
[[nodiscard]] inline Json fromOptional(const std::optional<QString> &text)
{
    return text ? fromQString(*text) : Json(nullptr);
}

[[nodiscard]] inline Json fromQStringList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &item : list)
        out.push_back(fromQString(item));
    return out;
}

// Compact JSON text as a QString.
[[nodiscard]] inline QString compactQString(const Json &value)
{
    return toQString(compact(value));
}

} // namespace korvelin::json
