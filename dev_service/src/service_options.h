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
    int relayBurst = 1000;                   // frames one user may relay at once
    int relayPerSecond = 200;                // and the rate at which that allowance returns
    qint64 relayBurstBytes = 64LL * 1024 * 1024;    // bytes one user may relay at once
    qint64 relayBytesPerSecond = 8LL * 1024 * 1024; // and the rate at which they return
    qint64 maxPendingOutput = 128LL * 1024 * 1024;  // a connection with more waiting is closed
    qint64 authLockMs = 1000;                       // the first lock after 5 wrong passwords, doubling
    qint64 authLockMaxMs = 5 * 60 * 1000;           // up to this
    qint64 preKeyIntervalMs = 60 * 60 * 1000;       // one one-time key per requester and target per interval
    QString stateDir;                        // --state: where what the service holds is kept; empty: memory only
};

// Parses the arguments (argv[0] included). On --help prints the usage and gives none with an
// empty error; on a bad argument gives none and the reason in *error.
[[nodiscard]] std::optional<ServiceOptions> parseOptions(const QStringList &arguments, QString *error,
                                                         QString *helpText);

} // namespace korvelin::devservice
