#pragma once
// A preference store in memory, for tests and for a run without a writable home.
//
// Tests can make it fail like a real store: obtaining it, or every write after a number of
// successful ones.

#include "services/platform/preference_store.h"

#include <QHash>

namespace korvelin {

class MemoryPreferenceStore final : public PreferenceStore {
public:
    [[nodiscard]] std::optional<PreferenceValue> read(const QString &key) override;
    void write(const QString &key, const PreferenceValue &value) override;
    void remove(const QString &key) override;

    // Every operation throws as if the store could not be obtained.
    void setUnavailable(bool unavailable) { _unavailable = unavailable; }
    // After this many further successful writes every write throws; negative for never.
    void failWritesAfter(int writes) { _writesLeft = writes; }

    [[nodiscard]] int writeCount() const { return _writeCount; }
    [[nodiscard]] bool contains(const QString &key) const { return _values.contains(key); }
    [[nodiscard]] const QHash<QString, PreferenceValue> &values() const { return _values; }

private:
    void checkAvailable() const;

    QHash<QString, PreferenceValue> _values;
    bool _unavailable = false;
    int _writesLeft = -1;
    int _writeCount = 0;
};

} // namespace korvelin
