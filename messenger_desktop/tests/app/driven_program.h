#pragma once
// A real korvelin-shell process driven through the test driver built into it (app/test_driver.h),
// for end-to-end tests against the local service: start it on a folder of its own, connect, send
// requests, read widgets, type and click like a person, and wait for what the program shows.
// The destructor kills the process.

#include "dev_service_fixture.h"

#include "util/json.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace korvelin::test {

inline constexpr int kDriveWait = 60000; // the programs run under sanitizers on a shared machine
inline QString driveText(const char *text)
{
    return QString::fromUtf8(text);
}

// The selector of a shown message by its text.
inline Json shownMessage(const char *text)
{
    return Json{{"name", "ChatMessage"}, {"where", {{"messageText", text}}}};
}

// A plaintext "message" from `from` to `to`, as the service relays one (a sender without keys).
inline QJsonObject plainMessage(const korvelin::testing::DevService &service, const char *from, const char *to,
                                const char *body, const char *id)
{
    return QJsonObject{{driveText("type"), driveText("message")},
                       {driveText("payload"), QJsonObject{{driveText("from"), service.address(driveText(from))},
                                                          {driveText("to"), service.address(driveText(to))},
                                                          {driveText("body"), driveText(body)},
                                                          {driveText("clientId"), driveText(id)},
                                                          {driveText("timestamp"), driveText("2026-03-01T09:30:00.000Z")}}}};
}

// One program process and the driver connection to it. The destructor kills the process.
class DrivenProgram {
public:
    DrivenProgram(QString name, const QString &folder)
        : _name(std::move(name)), _socketPath(folder + driveText("/driver.sock"))
    {
        QDir().mkpath(folder + driveText("/data"));
        QDir().mkpath(folder + driveText("/config"));
        QDir().mkpath(folder + driveText("/cache"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Its own data, settings and cache: no run or case sees another one's messages or keys.
        env.insert(driveText("XDG_DATA_HOME"), folder + driveText("/data"));
        env.insert(driveText("XDG_CONFIG_HOME"), folder + driveText("/config"));
        env.insert(driveText("XDG_CACHE_HOME"), folder + driveText("/cache"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, &_process,
                         [this] { _output += QString::fromUtf8(_process.readAll()); });
    }

    ~DrivenProgram()
    {
        _socket.abort();
        _process.disconnect();
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10000);
        }
    }

    DrivenProgram(const DrivenProgram &) = delete;
    DrivenProgram &operator=(const DrivenProgram &) = delete;

    // Another value of one environment variable for the process (before start()).
    void setEnv(const QString &name, const QString &value)
    {
        QProcessEnvironment env = _process.processEnvironment();
        env.insert(name, value);
        _process.setProcessEnvironment(env);
    }

    // `extra`: further options of the program (the call settings, a camera source).
    void start(const korvelin::testing::DevService &service, const QString &profile, const QStringList &extra = {})
    {
        _process.start(qEnvironmentVariable("KORVELIN_SHELL"),
                       QStringList{driveText("--service-host"), service.host(), driveText("--ca-file"),
                                   korvelin::testing::DevService::caFile(), driveText("--jid-domain"),
                                   service.domain(), driveText("--profile"), profile, driveText("--test-driver"),
                                   _socketPath} +
                           extra);
    }

    // Waits for the process to end by itself; false when it still runs after the time.
    bool waitForExit(int timeoutMs)
    {
        if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(timeoutMs))
            return false;
        _output += QString::fromUtf8(_process.readAll());
        return true;
    }
    [[nodiscard]] int exitCode() const { return _process.exitCode(); }

    // Connects to the driver once the program listens; false when it died or the time ran out.
    bool waitForDriver(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (_process.state() == QProcess::NotRunning)
                return false;
            _socket.connectToServer(_socketPath);
            if (_socket.waitForConnected(1000))
                return true;
            _socket.abort();
            QTest::qWait(100);
        }
        return false;
    }

    // One request, its answer; an answer with "ok": false when the program does not answer.
    Json call(const Json &request)
    {
        if (_socket.state() != QLocalSocket::ConnectedState)
            return Json{{"ok", false}, {"error", "not connected"}};
        _socket.write(QByteArray::fromStdString(json::compact(request)) + '\n');
        _socket.flush();
        const QDeadlineTimer deadline(20000);
        while (!_socket.canReadLine()) {
            if (deadline.hasExpired() || !_socket.waitForReadyRead(int(deadline.remainingTime())))
                return Json{{"ok", false}, {"error", "no answer"}};
        }
        return json::parseObject(_socket.readLine().toStdString())
            .value_or(Json{{"ok", false}, {"error", "bad answer"}});
    }

    bool ok(const Json &request) { return call(request).value("ok", false); }

    // A member of the answer as text, or "<error>" with the driver's error, for the waits below.
    QString read(const Json &request, const char *key)
    {
        const Json answer = call(request);
        if (!answer.value("ok", false))
            return driveText("<error> ") + QString::fromStdString(answer.value("error", std::string()));
        const Json &value = answer.contains(key) ? answer[key] : Json();
        return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                 : QString::fromStdString(value.dump());
    }

    QString location() { return read(Json{{"cmd", "route"}}, "location"); }
    QString page() { return read(Json{{"cmd", "route"}}, "page"); }
    int count(Json selector)
    {
        selector["cmd"] = "find";
        return call(selector).value("count", -1);
    }
    QString property(Json selector, const char *name)
    {
        selector["cmd"] = "property";
        selector["property"] = name;
        return read(selector, "value");
    }
    // What a label, line edit, text edit or button shows.
    QString text(Json selector)
    {
        selector["cmd"] = "text";
        return read(selector, "text");
    }
    bool act(const char *cmd, Json selector)
    {
        selector["cmd"] = cmd;
        return ok(selector);
    }
    bool type(const QString &text) { return ok(Json{{"cmd", "type"}, {"text", text.toStdString()}}); }

    // The sign-in page as a user fills it: each field, then the button.
    bool signIn(const char *user, const char *password)
    {
        return act("focus", Json{{"name", "LoginUsername"}}) && type(driveText(user)) &&
               act("focus", Json{{"name", "LoginPassword"}}) && type(driveText(password)) &&
               act("click", Json{{"name", "LoginButton"}});
    }

    // The conversation with `user` opened as a user does: the sidebar's new-chat dialog, the name,
    // "start"; true once the conversation's composer has the focus.
    bool startChat(const char *user);

    [[nodiscard]] const QString &name() const { return _name; }
    [[nodiscard]] QString output() const { return _output; }
    [[nodiscard]] bool running() const { return _process.state() == QProcess::Running; }
    [[nodiscard]] qint64 processId() const { return _process.processId(); }

private:
    QString _name;
    QString _socketPath;
    QProcess _process;
    QLocalSocket _socket;
    QString _output;
};

// After a failed test: what the programs (and the service) printed, the last part of each.
inline void printOutputsAfterFailure(std::initializer_list<const DrivenProgram *> programs,
                                     const korvelin::testing::DevService *service)
{
    if (!QTest::currentTestFailed())
        return;
    for (const DrivenProgram *p : programs)
        if (p)
            qWarning().noquote() << "---- program" << p->name() << "printed:\n" << p->output().right(20000);
    if (service)
        qWarning().noquote() << "---- the service printed:\n" << service->output().right(20000);
}

// Polls a read of a program until it gives the expected text. The read runs once per round: a
// live widget tree may answer differently to two reads in a row (QTRY_ reads twice). `waitMs`
// is longer only where the program has far more to do than a step usually asks.
inline bool eventually(const std::function<QString()> &read, const QString &expected, QString &last,
                       int waitMs = kDriveWait)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        last = read();
        if (last == expected)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
}

inline bool DrivenProgram::startChat(const char *user)
{
    const Json field{{"name", "NewChatField"}, {"parent", "NewChatDialog"}};
    QString last;
    return act("click", Json{{"name", "NewChatButton"}}) &&
           eventually([&] { return QString::number(count(field)); }, driveText("1"), last) &&
           act("focus", field) && type(driveText(user)) && act("click", Json{{"name", "NewChatStart"}}) &&
           eventually([this] { return read(Json{{"cmd", "focused"}}, "class"); }, driveText("QPlainTextEdit"), last);
}

// An attachment sent as a person does: the open chat's attachment choice, its entry ("Bild",
// "Datei", ...), then the file chooser (object name `chooser`) filled with the path and Enter;
// true once the chooser has closed.
inline bool attach(DrivenProgram &p, const char *entry, const char *chooser, const QString &path)
{
    if (!p.act("click", Json{{"name", "ChatAttachButton"}}))
        return false;
    QString last;
    const auto count = [&](const Json &selector) { return QString::number(p.count(selector)); };
    const Json button{{"name", "AttachmentEntry"}, {"where", {{"text", entry}}}};
    if (!eventually([&] { return count(button); }, driveText("1"), last) || !p.act("click", button))
        return false;
    const Json dialog{{"name", chooser}};
    if (!eventually([&] { return count(dialog); }, driveText("1"), last))
        return false;
    return p.act("focus", Json{{"name", "fileNameEdit"}, {"parent", chooser}}) && p.type(path) &&
           p.ok(Json{{"cmd", "key"}, {"key", "Return"}}) &&
           eventually([&] { return count(dialog); }, driveText("0"), last);
}

// Pictures for looking at by eye, not part of any result, when KORVELIN_DRIVER_SHOTS names a
// folder: where one named `file` goes, or empty.
inline QString shotPath(const char *file)
{
    const QString shots = qEnvironmentVariable("KORVELIN_DRIVER_SHOTS");
    if (shots.isEmpty())
        return {};
    QDir().mkpath(shots);
    return shots + QLatin1Char('/') + driveText(file);
}

// The program's window; with a selector, the window of that widget (a dialog).
inline void shoot(DrivenProgram &program, const char *file, const Json &selector = Json::object())
{
    const QString path = shotPath(file);
    if (path.isEmpty())
        return;
    Json request = selector;
    request["cmd"] = "grab";
    request["path"] = path.toStdString();
    program.call(request);
}

// The last remote picture of the program's call.
inline void shootCallFrame(DrivenProgram &program, const char *file)
{
    if (const QString path = shotPath(file); !path.isEmpty())
        program.call(Json{{"cmd", "callFrame"}, {"path", path.toStdString()}});
}

// After a failed case: what the programs and the service printed, to find out why.
inline void printWhenFailed(std::initializer_list<const DrivenProgram *> programs,
                            const korvelin::testing::DevService *service)
{
    if (!QTest::currentTestFailed())
        return;
    for (const DrivenProgram *p : programs)
        if (p)
            qWarning().noquote() << "---- program" << p->name() << "printed:\n" << p->output();
    if (service)
        qWarning().noquote() << "---- the service printed:\n" << service->output().right(20000);
}

} // namespace korvelin::test

// Waits until a read of a program gives the expected text (each read runs once per round).
#define WAIT_FOR(read, expected)                                                                             \
    do {                                                                                                     \
        QString last_;                                                                                       \
        QVERIFY2(::korvelin::test::eventually([&] { return QString(read); }, expected, last_),               \
                 qPrintable(QString::fromUtf8(#read) + QStringLiteral(" is still ") + last_));               \
    } while (false)

// A step of a story in a helper of its own: a failed one ends the story there.
#define STEP(call)                                                                                           \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

namespace korvelin::test {

// A program on its folder and profile, started against the service and signed in as a person
// does it; done once the main screen shows.
inline void startSignedIn(std::unique_ptr<DrivenProgram> &program, const korvelin::testing::DevService &service,
                          const QString &folder, const QString &profile, const char *user, const char *password)
{
    program = std::make_unique<DrivenProgram>(driveText(user), folder);
    program->start(service, profile);
    QVERIFY2(program->waitForDriver(kDriveWait), "a program's driver did not answer");
    WAIT_FOR(program->page(), driveText("korvelin::LoginScreen"));
    QVERIFY(program->signIn(user, password));
    WAIT_FOR(program->page(), driveText("korvelin::MainScreen"));
}

} // namespace korvelin::test
