#pragma once
// The key-value preference store: texts, integers, booleans and text lists, each kept with its
// type, so that a reader can tell a boolean from the text "true".
//
// Used on the GUI thread only. Reads answer none for a missing key and throw
// PreferenceTypeError for a key that holds another type; any operation throws PlatformError when
// the store cannot be obtained (its file cannot be read) or a write cannot be made durable. A
// write that failed leaves the store as it was.

#include "services/platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace korvelin {

using PreferenceValue = std::variant<QString, qint64, bool, QStringList>;

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    [[nodiscard]] virtual std::optional<PreferenceValue> read(const QString &key) = 0;
    virtual void write(const QString &key, const PreferenceValue &value) = 0;
    virtual void remove(const QString &key) = 0;

    [[nodiscard]] std::optional<QString> readText(const QString &key) { return readAs<QString>(key, "text"); }
    [[nodiscard]] std::optional<qint64> readInteger(const QString &key) { return readAs<qint64>(key, "integer"); }
    [[nodiscard]] std::optional<bool> readBoolean(const QString &key) { return readAs<bool>(key, "boolean"); }
    [[nodiscard]] std::optional<QStringList> readTextList(const QString &key)
    {
        return readAs<QStringList>(key, "text list");
    }

private:
    template <typename T>
    std::optional<T> readAs(const QString &key, const char *typeName)
    {
        auto value = read(key);
        if (!value)
            return std::nullopt;
        if (auto *typed = std::get_if<T>(&*value))
            return std::move(*typed);
        throw PreferenceTypeError(QStringLiteral("preference %1 is not a %2").arg(key, QLatin1String(typeName)));
    }
};

} // namespace korvelin
