#pragma once
// The dev service's command line.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvelin::devservice {

struct ServiceOptions {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 8443;
    QString certFile;
    QString keyFile;
    QString domain = QStringLiteral("korvelin.local");
    QList<QPair<QString, QString>> users; // name (lower-cased), password
    bool control = false;
    QStringList inviteCodes; // --invite, each usable once
    int authTimeoutMs = 15000;               // a connection not signed in by then is closed
    quint64 maxFrameSize = 16 * 1024 * 1024; // larger client frames end the connection
    int relayBurst = 1000;                   // frames one connection may relay at once
    int relayPerSecond = 200;                // and the rate at which that allowance returns
    QString stateDir;                        // --state: where what the service holds is kept; empty: memory only
};

// Parses the arguments (argv[0] included). On --help prints the usage and gives none with an
// empty error; on a bad argument gives none and the reason in *error.
[[nodiscard]] std::optional<ServiceOptions> parseOptions(const QStringList &arguments, QString *error,
                                                         QString *helpText);

} // namespace korvelin::devservice
