/*
 * Keeps preferences as one JSON object in a file, with a copy in memory. The first access loads
 * the file, and reads are answered from the copy afterwards. A write or removal builds a changed
 * copy, saves the whole object and only then replaces the one in memory, so a failed save leaves
 * the earlier values in force.
 */
#include "services/platform/json_preference_store.h"

#include "services/platform/damaged_file.h"
#include "services/platform/desktop_logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace korvelin {

namespace {

constexpr auto kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

Json toJson(const PreferenceValue &value)
{
    return std::visit(
        [](const auto &v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return toUtf8(v);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json list = Json::array();
                for (const auto &item : v)
                    list.push_back(toUtf8(item));
                return list;
            } else {
                // The remaining alternatives convert to JSON directly.
                return v;
            }
        },
        value);
}

// A stored member of a type no reader knows (a real number, an object, a list holding a
// non-text) answers none; the caller reports it as a type error.
std::optional<PreferenceValue> fromJson(const Json &value)
{
    if (value.is_boolean())
        return PreferenceValue{value.get<bool>()};
    if (value.is_number_integer()) {
        // Values above 9223372036854775807 do not fit the signed 64-bit type and would change
        // their value in the conversion, so they count as unknown.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return PreferenceValue{value.get<qint64>()};
    }
    if (value.is_string())
        return PreferenceValue{fromUtf8(value.get<std::string>())};
    if (value.is_array()) {
        QStringList list;
        // One item that is no text rejects the whole list; an empty array gives an empty list.
        for (const auto &item : value) {
            if (!item.is_string())
                return std::nullopt;
            list.append(fromUtf8(item.get<std::string>()));
        }
        return PreferenceValue{list};
    }
    return std::nullopt;
}

} // namespace

JsonPreferenceStore::JsonPreferenceStore(QString filePath) : _filePath(std::move(filePath)) {}

JsonPreferenceStore &JsonPreferenceStore::desktop()
{
    // One shared instance means one copy in memory. A second store on the same file would save its
    // own copy and drop what this one had written.
    static JsonPreferenceStore store(defaultFilePath());
    return store;
}

QString JsonPreferenceStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
}

Json &JsonPreferenceStore::values()
{
    // Once loaded, the file is not read again, so changes made to it from outside go unnoticed and
    // the next save overwrites them.
    if (_values)
        return *_values;
    QFile file(_filePath);
    if (!file.exists()) {
        // A missing file is the normal first start: nothing is created on disk until the first
        // save.
        _values = Json::object();
        return *_values;
    }
    // Throwing leaves _values unset, so the next access tries the file again.
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("cannot read %1: %2").arg(_filePath, file.errorString()));
    const QByteArray bytes = file.readAll();
    auto parsed =
        json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())), "preferences file");
    if (!parsed) {
        // Kept for whoever wants to look at it; the defaults apply and the next write makes a
        // new file, instead of every read and write failing on it from now on.
        file.close();
        // The file is closed before this, since Windows does not generally rename a file that is
        // open.
        const std::optional<QString> keptAs = keepDamagedFileAside(_filePath);
        if (!keptAs)
            throw PlatformError(
                QStringLiteral("%1 holds no JSON object and cannot be moved aside").arg(_filePath));
        qCWarning(lcDesktopServices).noquote()
            << QStringLiteral("JsonPreferenceStore: %1 holds no JSON object; kept as %2, defaults apply")
                   .arg(_filePath, *keptAs);
        _damagedFileKeptAs = keptAs;
        parsed = Json::object();
    }
    _values = std::move(*parsed);
    return *_values;
}

// Loads the values first, because damage is discovered only by parsing; without that, asking
// before the first read would answer none for a damaged file.
std::optional<QString> JsonPreferenceStore::damagedFileKeptAs()
{
    try {
        (void)values();
    } catch (const PlatformError &) {
        // An unreadable file is no damaged one: it stays where it is, and the next access tries again.
    }
    return _damagedFileKeptAs;
}

std::optional<PreferenceValue> JsonPreferenceStore::read(const QString &key)
{
    // An absent key answers none, while a present value of an unsupported type throws, so callers
    // can tell the two apart.
    const Json &all = values();
    const auto it = all.find(toUtf8(key));
    if (it == all.end())
        return std::nullopt;
    auto value = fromJson(*it);
    if (!value)
        throw PreferenceTypeError(QStringLiteral("preference %1 has a type no reader knows").arg(key));
    return value;
}

void JsonPreferenceStore::write(const QString &key, const PreferenceValue &value)
{
    // Works on a copy: save() may throw, and the values in memory must then still match the file.
    Json next = values();
    next[toUtf8(key)] = toJson(value);
    save(next);
}

void JsonPreferenceStore::remove(const QString &key)
{
    Json next = values();
    // Removing an absent key leaves the file untouched.
    if (next.erase(toUtf8(key)) == 0)
        return;
    save(next);
}

void JsonPreferenceStore::save(const Json &next)
{
    const QFileInfo info(_filePath);
    QDir dir = info.absoluteDir();
    if (!dir.exists()) {
        if (!QDir().mkpath(dir.absolutePath()))
            throw PlatformError(QStringLiteral("cannot create folder %1").arg(dir.absolutePath()));
        // A folder needs the execute right to be entered, hence the extra flag. A folder that
        // already existed keeps its permissions.
        QFile::setPermissions(dir.absolutePath(), kUserOnly | QFileDevice::ExeOwner);
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so an interrupted or
    // failed write leaves the previous preferences intact.
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(QStringLiteral("cannot write %1: %2").arg(_filePath, file.errorString()));
    // Set before the text is written, so the contents go into a file already restricted to its
    // owner.
    file.setPermissions(kUserOnly);
    const std::string text = json::compact(next);
    // A short write skips commit(), and the unfinished file is discarded when the object goes.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw PlatformError(QStringLiteral("cannot write %1: %2").arg(_filePath, file.errorString()));
    // Reached only after a successful commit, which keeps memory and disk in step.
    _values = next;
}

} // namespace korvelin
