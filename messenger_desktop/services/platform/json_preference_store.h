#pragma once
// The preference store of the desktop: one JSON object in a file of the user's
// application-support folder, readable by the user only.
//
// The file is read at the first access (and again at the next access when that failed) and
// rewritten whole and atomically at every write, so a crash never leaves half a file. JSON keeps
// the four types apart: booleans, integers, strings, arrays of strings. A file that holds no
// JSON object is damaged: it is renamed to "<name>.damaged-<UTC time>" (kept, not deleted), the
// defaults apply, and the next write makes a new file; damagedFileKeptAs() tells where it went.

#include "services/platform/preference_store.h"

#include "util/json.h"

#include <QString>

namespace korvelin {

class JsonPreferenceStore final : public PreferenceStore {
public:
    explicit JsonPreferenceStore(QString filePath);

    // "preferences.json" in the application-support folder of this user.
    [[nodiscard]] static QString defaultFilePath();
    // The one store of the process on defaultFilePath(). Every service shares it: two objects on
    // one file would each rewrite the whole file from their own copy and drop the other's keys.
    [[nodiscard]] static JsonPreferenceStore &desktop();

    [[nodiscard]] std::optional<PreferenceValue> read(const QString &key) override;
    void write(const QString &key, const PreferenceValue &value) override;
    void remove(const QString &key) override;

    [[nodiscard]] const QString &filePath() const { return _filePath; }
    // Reads the file when it was not read yet; where it was moved if it was damaged.
    [[nodiscard]] std::optional<QString> damagedFileKeptAs();

private:
    Json &values();
    void save(const Json &next);

    QString _filePath;
    std::optional<Json> _values;
    std::optional<QString> _damagedFileKeptAs;
};

} // namespace korvelin
