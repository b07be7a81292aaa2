#pragma once
// The accounts the dev service knows, and how users are addressed.
//
// Passwords are kept only as salted SHA-256 digests, so a dump of the process (or the state
// folder) shows no password given on the command line twice. With a state folder the accounts
// are kept there.

#include "state_file.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace korvelin::devservice {

class AccountStore {
public:
    explicit AccountStore(QString domain, StateFile &state = StateFile::none());

    [[nodiscard]] const QString &domain() const { return _domain; }

    // Adds or replaces an account; the name is lower-cased. False for an empty name.
    bool addAccount(const QString &name, const QString &password);
    [[nodiscard]] bool exists(const QString &name) const;
    [[nodiscard]] bool checkPassword(const QString &name, const QString &password) const;
    [[nodiscard]] QStringList names() const;

    // "user@domain" for a user name.
    [[nodiscard]] QString addressOf(const QString &name) const;

    // The user name behind an address given by a client: a resource after "/" is dropped,
    // the text lower-cased and the service's domain assumed when there is no "@". None when
    // the address names another domain or is empty.
    [[nodiscard]] std::optional<QString> userOfAddress(const QString &address) const;

private:
    struct Account {
        QByteArray salt;
        QByteArray digest;
    };
    [[nodiscard]] static QByteArray digestOf(const QByteArray &salt, const QString &password);

    QString _domain;
    StateFile &_state;
    QHash<QString, Account> _accounts;
};

} // namespace korvelin::devservice
