#pragma once
// A password kept in memory for reconnection: one owning buffer, not copyable, wiped when it is
// replaced, cleared or destroyed.

#include <QString>

#include <optional>
#include <string>

namespace korvelin {

// Overwrites the characters in place (a shared QString is detached first, so only this copy is
// touched) and empties the text.
void wipe(QString &text);
void wipe(std::string &text);

class KeptSecret {
public:
    KeptSecret() = default;
    ~KeptSecret() { clear(); }
    KeptSecret(const KeptSecret &) = delete;
    KeptSecret &operator=(const KeptSecret &) = delete;

    // Takes a private copy of the characters (never a shared buffer).
    void assign(const QString &value);
    void clear();
    [[nodiscard]] bool has() const { return _value.has_value(); }
    // A private copy for one use; the caller wipes it.
    [[nodiscard]] QString copy() const;

private:
    std::optional<QString> _value;
};

} // namespace korvelin
