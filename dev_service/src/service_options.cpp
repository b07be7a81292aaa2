/*
 * Turns the command line into a ServiceOptions value or stops at the first problem with one
 * message. The options are declared with their defaults, the arguments are parsed, a request for
 * help is answered, and then the values are checked and copied one after another. Defaults are
 * texts and pass through the same checks as given values. Files, folders and the address are taken
 * as names only; nothing is opened here.
 */
#include "service_options.h"

#include <QCommandLineParser>

namespace korvelin::devservice {

// An empty result means either a failure, with the reason in *error, or a request for help, with
// the text in *helpText and *error cleared; the caller tells them apart by *error. Both pointers
// are written without a null check, so both must be valid. The first argument is taken as the
// program's name, as QCommandLineParser expects.
std::optional<ServiceOptions> parseOptions(const QStringList &arguments, QString *error, QString *helpText)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local Korvelin service: WebSocket \"/ws\" and HTTPS on one TLS port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0 picks a free one)."),
                                  QStringLiteral("N"), QStringLiteral("8443"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("Server certificate (PEM)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Server private key (PEM)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Account NAME:PASSWORD (repeatable; names are lower-cased)."),
                                  QStringLiteral("NAME:PASSWORD"));
    const QCommandLineOption domain(QStringLiteral("domain"),
                                    QStringLiteral("Domain of user addresses (default korvelin.local)."),
                                    QStringLiteral("D"), QStringLiteral("korvelin.local"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Enable the loopback-only control interface under /_control/."));
    const QCommandLineOption invite(QStringLiteral("invite"),
                                    QStringLiteral("Invitation code for registration (repeatable, each usable once)."),
                                    QStringLiteral("CODE"));
    const QCommandLineOption authTimeout(
        QStringLiteral("auth-timeout-ms"),
        QStringLiteral("Close a connection that has not signed in after N ms (default 15000)."),
        QStringLiteral("N"), QStringLiteral("15000"));
    // The default is 16 MiB: 16 * 1024 * 1024 = 16777216.
    const QCommandLineOption maxFrame(QStringLiteral("max-frame-size"),
                                      QStringLiteral("Largest client frame in bytes; a larger one ends the "
                                                     "connection (default 16777216)."),
                                      QStringLiteral("BYTES"), QStringLiteral("16777216"));
    const QCommandLineOption relayBurst(
        QStringLiteral("relay-burst"),
        QStringLiteral("Frames one connection may relay to others at once (default 1000)."), QStringLiteral("N"),
        QStringLiteral("1000"));
    // With both defaults a used-up allowance is full again after 1000 / 200 = 5 seconds; with a
    // rate of 0 the burst is all that a connection gets.
    const QCommandLineOption relayRate(
        QStringLiteral("relay-rate"),
        QStringLiteral("Frames per second by which that allowance refills; 0: never (default 200)."),
        QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption state(
        QStringLiteral("state"),
        QStringLiteral("Keep what the service holds in this folder, across restarts (default: memory only)."),
        QStringLiteral("DIR"));
    parser.addOptions({help, port, address, cert, key, user, domain, control, invite, authTimeout, maxFrame,
                       relayBurst, relayRate, state});

    // parse() reports an unknown option or a missing value by returning false, where process()
    // would end the program itself.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // Comes before the checks, so that help works without --cert and --key. A command line that
    // does not parse still fails above, even with --help in it.
    if (parser.isSet(help)) {
        *helpText = parser.helpText();
        error->clear();
        return std::nullopt;
    }
    ServiceOptions o;
    bool ok = false;
    const uint p = parser.value(port).toUInt(&ok);
    // toUInt() refuses "-1" and "abc" but accepts 65536, which the range check catches; the cast
    // to 16 bits below therefore loses nothing.
    if (!ok || p > 65535) {
        *error = QStringLiteral("bad --port: ") + parser.value(port);
        return std::nullopt;
    }
    o.port = static_cast<quint16>(p);
    o.address = parser.value(address);
    o.certFile = parser.value(cert);
    o.keyFile = parser.value(key);
    // Neither option has a default, so one left out reads as empty, just like one given an empty
    // name.
    if (o.certFile.isEmpty() || o.keyFile.isEmpty()) {
        *error = QStringLiteral("--cert and --key are required (TLS only)");
        return std::nullopt;
    }
    o.domain = parser.value(domain).toLower();
    if (o.domain.isEmpty()) {
        *error = QStringLiteral("bad --domain");
        return std::nullopt;
    }
    // Repeated options are kept in the order given. Without --user the list stays empty, which is
    // no error here.
    for (const QString &u : parser.values(user)) {
        const int colon = u.indexOf(QLatin1Char(':'));
        // Catches both a missing colon (-1) and an empty name (0). The message quotes only what
        // stands before the colon, so ":pw" does not put the password into the error text.
        if (colon <= 0) {
            *error = QStringLiteral("bad --user (want NAME:PASSWORD): ") + u.left(colon < 0 ? u.size() : colon);
            return std::nullopt;
        }
        // Split at the first colon, so a password may contain more of them: "Bob:a:b" gives the
        // name "bob" and the password "a:b". Only the name is lower-cased.
        o.users.append({u.left(colon).toLower(), u.mid(colon + 1)});
    }
    const int timeout = parser.value(authTimeout).toInt(&ok);
    if (!ok || timeout <= 0) {
        *error = QStringLiteral("bad --auth-timeout-ms: ") + parser.value(authTimeout);
        return std::nullopt;
    }
    o.authTimeoutMs = timeout;
    const quint64 frameLimit = parser.value(maxFrame).toULongLong(&ok);
    if (!ok || frameLimit == 0) {
        *error = QStringLiteral("bad --max-frame-size: ") + parser.value(maxFrame);
        return std::nullopt;
    }
    o.maxFrameSize = frameLimit;
    // Written into o before the check, which does no harm: on a failure o is dropped and the
    // caller gets no options.
    o.relayBurst = parser.value(relayBurst).toInt(&ok);
    if (!ok || o.relayBurst <= 0) {
        *error = QStringLiteral("bad --relay-burst: ") + parser.value(relayBurst);
        return std::nullopt;
    }
    o.relayPerSecond = parser.value(relayRate).toInt(&ok);
    // Zero is allowed here, unlike for the burst, since it stands for an allowance that does not
    // refill.
    if (!ok || o.relayPerSecond < 0) {
        *error = QStringLiteral("bad --relay-rate: ") + parser.value(relayRate);
        return std::nullopt;
    }
    // isSet() tells an option left out, which leaves stateDir untouched, from one given as an
    // empty text, which is refused.
    if (parser.isSet(state)) {
        o.stateDir = parser.value(state);
        if (o.stateDir.isEmpty()) {
            *error = QStringLiteral("bad --state: an empty folder name");
            return std::nullopt;
        }
    }
    o.control = parser.isSet(control);
    // Taken exactly as typed: unlike user names and the domain, the codes are not lower-cased.
    o.inviteCodes = parser.values(invite);
    return o;
}

} // namespace korvelin::devservice
