#pragma once
// Member reads of service answers as Qt texts; none when missing or of another type.

#include "util/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvelin::json {

[[nodiscard]] inline std::optional<QString> qStringMember(const Json &object, const char *key)
{
    auto value = stringMember(object, key);
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

// True only for a member that is JSON true.
[[nodiscard]] inline bool isTrue(const Json &object, const char *key)
{
    return boolMember(object, key).value_or(false);
}

// The text elements of an array member; other elements are skipped, and anything but an array
// gives an empty list.
[[nodiscard]] inline QStringList textListMember(const Json &object, const char *key)
{
    QStringList out;
    if (!object.is_object())
        return out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const auto &element : *it)
        if (element.is_string())
            out.append(QString::fromStdString(element.get<std::string>()));
    return out;
}

[[nodiscard]] inline Json toJsonArray(const QStringList &texts)
{
    Json array = Json::array();
    for (const auto &text : texts)
        array.push_back(text.toStdString());
    return array;
}

} // namespace korvelin::json
