// The real program against the volume a peer can send it: korvelin-shell of a build with its test
// driver, started as its own process against the local service over TLS on loopback and signed in
// through its sign-in page. The peer, anna, is in this process: the chat engine of her account
// makes the envelopes (a real session with the program's account), a bare client of the service
// sends them, and any other frame she likes. The stories, in this order, on one account:
//
//   sign-in                     the first sign-in, with nothing to catch up (the catch-ups' rows
//                               hold a sign-in as well)
//   catch-up, 800 x 100 KiB     800 messages of 100 KiB sent while the program was closed, then it
//                               starts and signs in: until every one is held
//   catch-up, 5 x 14 MB         five messages of 14 MB (as frames; 10 MB of text each), the same
//   history refresh             the chat with anna open, its newest messages the large ones, while
//                               its history is asked for three times (its timer shortened to 2 s)
//   reaction of N               a reaction whose "emoji" is N bytes long (1 KiB to 10 MiB), until
//                               the text anna sends after it is shown (the reaction is dropped)
//   quote / file name / reason  a reply quoting a megabyte from a sender named with a megabyte, a
//                               file named with a megabyte, a call whose reason is a megabyte:
//                               until each shows (cut)
//   text of N, word of 20,000   texts of 100,000 characters and of a megabyte, and a word of
//                               20,000 characters: until the bubble shows all of it, then the
//                               timeline scrolled over it from its end to its start in 40 steps
//
// For each: the longest the window did not answer (a thread of this process sends the driver a
// request in a loop, each 1 ms after the one before was answered: the longest time between two
// answers), with the goal where there is one (a long text's bubble at most 100 ms, a megabyte's
// at most 1 s), and the program's resident memory before and after. "connected" says the program
// kept the connection it signed in on.
//
// Usage: korvelin-volume-bench [--only STORY,...] (many, large, history, reactions, names, texts)
// It runs where a Secret Service is (the program keeps its sealed key there): run it on a session
// bus with an unlocked gnome-keyring, as scripts/test runs the end-to-end tests, with
// KORVELIN_SECRET_SERVICE=1 (scripts/bench runs it so, in its build with the driver).

#include "bench_support.h"
#include "program_run.h"

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "hostile_peer.h"

#include "model/message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace korvelin;
using korvelin::testing::DevService;
using korvelin::testing::HostilePeer;
using korvelin::testing::peerText;
using Program = korvelin::test::DrivenProgram;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

const DevService *gService = nullptr;
const Program *gProgram = nullptr;

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(what));
    if (gProgram)
        std::fprintf(stderr, "---- the program printed:\n%s\n", qPrintable(gProgram->output().right(20000)));
    if (gService)
        std::fprintf(stderr, "---- the service printed:\n%s\n", qPrintable(gService->output().right(8000)));
    std::exit(1);
}

// Waits, running this process's event loop, until `done` holds; fails after `ms`.
void waitFor(const char *what, const std::function<bool()> &done, int ms = 600000)
{
    if (!QTest::qWaitFor(done, ms))
        fail(s("gave up waiting: ") + s(what));
}

// A thread with a driver connection of its own that asks the program for an answer in a loop.
// The longest time between two answers since mark() is the longest the window did not answer.
class Prober final : public QThread {
public:
    explicit Prober(QString socketPath) : _path(std::move(socketPath))
    {
        start();
        waitFor("the prober's connection", [this] { return _connected.load(); }, 30000);
    }
    ~Prober() override
    {
        _stop = true;
        wait();
    }

    void mark()
    {
        const std::lock_guard lock(_mutex);
        _longest = 0;
        _last = now();
    }
    // Counts the time since the last answer too: a window that is still stuck counts.
    [[nodiscard]] double longestMs()
    {
        const std::lock_guard lock(_mutex);
        return double(std::max(_longest, now() - _last)) / 1e6;
    }

private:
    static std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void run() override
    {
        QLocalSocket socket;
        socket.connectToServer(_path);
        if (!socket.waitForConnected(10000))
            return;
        {
            const std::lock_guard lock(_mutex);
            _last = now();
        }
        _connected = true;
        while (!_stop) {
            socket.write("{\"cmd\":\"ping\"}\n");
            socket.flush();
            while (!socket.canReadLine() && !_stop)
                if (!socket.waitForReadyRead(100) && socket.state() != QLocalSocket::ConnectedState)
                    return;
            socket.readLine();
            {
                const std::lock_guard lock(_mutex);
                const std::int64_t t = now();
                _longest = std::max(_longest, t - _last);
                _last = t;
            }
            msleep(1);
        }
        socket.abort();
    }

    QString _path;
    std::mutex _mutex;
    std::int64_t _longest = 0;
    std::int64_t _last = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _connected{false};
};

Json row(const QString &id)
{
    return Json{{"name", "ChatMessage"}, {"where", {{"messageId", id.toStdString()}}}};
}
Json in(const QString &id, const char *name)
{
    return Json{{"name", name}, {"parent", "ChatMessage"}, {"parentWhere", {{"messageId", id.toStdString()}}}};
}

class Bench {
public:
    // `only`: the stories to run ("many", "large", "history", "reactions", "names", "texts"),
    // empty for all.
    explicit Bench(QStringList only)
        : _only(std::move(only)), _service(DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}})
    {
        if (!_dir.isValid())
            fail(s("no temporary folder"));
        if (!_service.start())
            fail(_service.errorText());
        gService = &_service;
    }

    void run()
    {
        std::printf("load average before: %s\n", qPrintable(bench::loadAverage()));
        std::printf("%-36s %13s %9s %10s %10s\n", "story", "longest stall", "goal", "RSS before", "RSS after");
        // demo signs in once, so that its keys are published, and goes: the sign-in's own stall,
        // which the catch-ups' rows hold too.
        startDemo();
        step(
            "sign-in, nothing to catch up", 0, [this] { signIn(); },
            [this] { return !_service.framesOfType(s("keys_upload"), s("demo")).isEmpty(); });
        stopDemo();
        _anna = std::make_unique<HostilePeer>(_service, s("anna"), s("anna1234"));
        if (!_anna->signIn(_service))
            fail(s("anna did not sign in"));

        if (wanted("many")) {
            for (int i = 1; i <= 800; ++i)
                send(QStringLiteral("m-%1").arg(i, 3, 10, QLatin1Char('0')),
                     peerText(QStringLiteral("klein %1").arg(i), 100 * 1024));
            catchUp("catch-up, 800 x 100 KiB");
        }
        if (wanted("large")) {
            stopDemo();
            for (int i = 1; i <= 5; ++i)
                send(QStringLiteral("gross-%1").arg(i), peerText(QStringLiteral("gross %1").arg(i), 10'400'000));
            catchUp("catch-up, 5 x 14 MB");
        }
        if (!_program) {
            startDemo();
            signIn();
        }
        openChat();
        if (wanted("history"))
            historyRefresh();
        if (wanted("reactions"))
            for (const qsizetype length : {1024LL, 64 * 1024LL, 1024 * 1024LL, 10 * 1024 * 1024LL})
                reaction(length);
        if (wanted("names"))
            shortTexts();
        if (wanted("texts")) {
            longText("text of 100,000 characters", s("lang"), 100'000, 7, 100);
            longText("text of 1 MB", s("megabyte"), 1024 * 1024, 9, 1000);
            longText("word of 20,000 characters", s("wort"), 20'000, 0, 100);
        }
        std::printf("load average after: %s\n", qPrintable(bench::loadAverage()));
    }

private:
    bool wanted(const char *story) const { return _only.isEmpty() || _only.contains(s(story)); }
    QString anna() const { return _service.address(s("anna")); }
    QString demo() const { return _service.address(s("demo")); }

    // A driver request; an answer that does not come fails the benchmark (a later one would
    // otherwise be taken for the answer of the next request).
    Json ask(const Json &request)
    {
        const Json answer = _program->call(request);
        if (!answer.value("ok", false) && answer.value("error", std::string()) == "no answer")
            fail(s("the program did not answer within 20 s: ") + QString::fromStdString(json::compact(request)));
        return answer;
    }
    int count(const Json &selector)
    {
        Json request = selector;
        request["cmd"] = "find";
        return ask(request).value("count", -1);
    }
    // A property as text ("" when there is none).
    QString property(const Json &selector, const char *name)
    {
        Json request = selector;
        request["cmd"] = "property";
        request["property"] = name;
        const Json answer = ask(request);
        if (!answer.value("ok", false) || !answer.contains("value"))
            return {};
        const Json &value = answer["value"];
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
    }
    QString text(const Json &selector)
    {
        Json request = selector;
        request["cmd"] = "text";
        return QString::fromStdString(ask(request).value("text", std::string()));
    }
    int geometry(const Json &selector, const char *member)
    {
        Json request = selector;
        request["cmd"] = "geometry";
        return ask(request).value(member, -1);
    }

    void startDemo()
    {
        _program = std::make_unique<Program>(s("demo"), _dir.filePath(s("demo")));
        gProgram = _program.get();
        _program->start(_service, s("bench-volume"));
        if (!_program->waitForDriver(60000))
            fail(s("the program's driver did not answer"));
        waitFor("the sign-in page", [this] { return _program->page() == s("korvelin::LoginScreen"); });
        _prober = std::make_unique<Prober>(_dir.filePath(s("demo/driver.sock")));
        std::fprintf(stderr, "korvelin-volume-bench: the program runs as process %lld\n", _program->processId());
    }
    void signIn()
    {
        if (!_program->signIn("demo", "demo1234"))
            fail(s("the sign-in could not be typed"));
        waitFor("the main screen", [this] { return _program->page() == s("korvelin::MainScreen"); });
        waitFor("one connection", [this] { return _service.sessions(s("demo")).size() == 1; });
        _session = _service.sessions(s("demo")).at(0).toObject().value(s("id")).toInteger();
    }
    void stopDemo()
    {
        _prober.reset();
        gProgram = nullptr;
        _program.reset();
    }

    void send(const QString &id, const QString &body, qsizetype shown = -1)
    {
        if (!_anna->send(demo(), id, body, 120000))
            fail(s("the service did not take anna's message ") + id);
        _ids << id;
        _lengths << (shown < 0 ? body.size() : shown);
    }
    // Every message anna sent, once and in order, as the program holds it.
    bool holdsAll()
    {
        const Json answer = ask(Json{{"cmd", "chat"}, {"peer", anna().toStdString()}});
        const Json messages = answer.value("messages", Json::array());
        if (qsizetype(messages.size()) != _ids.size())
            return false;
        for (qsizetype i = 0; i < _ids.size(); ++i)
            if (QString::fromStdString(messages[std::size_t(i)].value("id", "")) != _ids[i] ||
                messages[std::size_t(i)].value("length", qsizetype(-1)) != _lengths[i])
                return false;
        return true;
    }
    QString connected()
    {
        const QString state = QString::fromStdString(ask(Json{{"cmd", "status"}}).value("connection", std::string()));
        const QJsonArray sessions = _service.sessions(s("demo"));
        if (state != s("authenticated"))
            return s("NO (") + state + QLatin1Char(')');
        if (sessions.size() != 1 || sessions.at(0).toObject().value(s("id")).toInteger() != _session)
            return s("NO (another connection)");
        return s("yes");
    }
    double rss() const { return double(bench::residentKb(_program->processId())) / 1024.0; }

    void print(const char *story, double stallMs, int goalMs, double before, double after, const QString &note)
    {
        const QString goal = goalMs > 0 ? QStringLiteral("%1 ms").arg(goalMs) : s("-");
        std::printf("%-36s %10.0f ms %9s %7.0f MB %7.0f MB  %s%s\n", story, stallMs, qPrintable(goal), before, after,
                    goalMs > 0 && stallMs > goalMs ? "OVER THE GOAL; " : "", qPrintable(note));
    }
    // Half a second more, for what the step leaves for later.
    static void settle() { QTest::qWait(500); }

    // One story: what `act` does, until `done` holds; `note` is printed after it.
    void step(const char *story, int goalMs, const std::function<void()> &act, const std::function<bool()> &done,
              const std::function<QString()> &note = {})
    {
        const double before = rss();
        _prober->mark();
        QElapsedTimer clock;
        clock.start();
        act();
        waitFor(story, done);
        const double ms = double(clock.elapsed());
        settle();
        const double stall = _prober->longestMs();
        print(story, stall, goalMs, before, rss(),
              QStringLiteral("done after %1 s").arg(ms / 1000, 0, 'f', 1) + (note ? s("; ") + note() : QString()));
    }

    void catchUp(const char *story)
    {
        startDemo();
        step(
            story, 0, [this] { signIn(); }, [this] { return holdsAll(); },
            [this]() -> QString { return s("every message held once, in order; connected: ") + connected(); });
    }

    void openChat()
    {
        if (_ids.isEmpty())
            send(s("hallo"), s("hallo"));
        const Json conversation{{"name", "ConversationRow"}, {"where", {{"peerJid", anna().toStdString()}}}};
        waitFor("anna's conversation", [&] { return count(conversation) == 1; });
        const QString newest = _ids.value(_ids.size() - 1);
        step(
            "opening the chat", 0, [&] { ask(Json{{"cmd", "click"}, {"name", "ConversationRow"}, {"where", {{"peerJid", anna().toStdString()}}}}); },
            [&] { return count(row(newest)) == 1; }, [&]() -> QString { return s("newest: ") + newest; });
    }

    void historyRefresh()
    {
        const qsizetype histories = _service.framesOfType(s("history"), s("demo")).size();
        step(
            "history refresh, 3 x", 0, [&] { ask(Json{{"cmd", "chat"}, {"refreshMs", 2000}}); },
            [&] { return _service.framesOfType(s("history"), s("demo")).size() >= histories + 3; },
            [&]() -> QString {
                ask(Json{{"cmd", "chat"}, {"refreshMs", 120000}});
                return s("connected: ") + connected();
            });
    }

    void reaction(qsizetype length)
    {
        const QString target = s("ziel");
        if (!_ids.contains(target)) {
            send(target, target);
            waitFor("the target", [&] { return count(row(target)) == 1; });
        }
        const QString after = QStringLiteral("nach-%1").arg(length);
        const QByteArray story = length >= 1024 * 1024 ? QStringLiteral("reaction of %1 MiB").arg(length >> 20).toUtf8()
                                                       : QStringLiteral("reaction of %1 KiB").arg(length >> 10).toUtf8();
        step(
            story.constData(), 0,
            [&] {
                if (!_anna->send(demo(), QStringLiteral("r-%1").arg(length),
                                 Message::encodeReactionBody(QString(length, u'x'), target), 120000))
                    fail(s("the service did not take the reaction"));
                send(after, after);
            },
            [&] { return count(row(after)) == 1; },
            [&]() -> QString { return QStringLiteral("reactions shown: \"%1\"").arg(property(row(target), "messageReactions")); });
    }

    void shortTexts()
    {
        const QString quote(1024 * 1024, u'q');
        step(
            "quote of 1 MiB", 0,
            [&] {
                send(s("antwort"),
                     QString::fromStdString(json::compact(Json{
                         {"text", "antwort"},
                         {"replyTo",
                          {{"id", "nicht-da"}, {"from", QString(1024 * 1024, u'n').toStdString()}, {"preview", quote.toStdString()}}}})),
                     7);
            },
            [&] { return text(in(s("antwort"), "ReplyPreviewText")).size() == 81; });
        const QString fileName = QString(1024 * 1024, u'f') + s(".txt");
        step(
            "file name of 1 MiB", 0,
            [&] {
                send(s("datei"), QString::fromStdString(json::compact(Json{{"fileUrl", "/media/datei"},
                                                                           {"type", "file"},
                                                                           {"fileName", fileName.toStdString()},
                                                                           {"fileSize", 12},
                                                                           {"fileType", "text/plain"}})));
            },
            [&] { return count(row(s("datei"))) == 1; });
        step(
            "call reason of 1 MiB", 0,
            [&] {
                _anna->raw.send(s("call_invite"), {{s("to"), s("demo")},
                                                   {s("callId"), s("anruf-1")},
                                                   {s("isVideo"), false},
                                                   {s("callType"), s("1to1")},
                                                   {s("reason"), QString(1024 * 1024, u'g')}});
            },
            [&] { return count(Json{{"name", "IncomingCallReason"}}) == 1; });
        ask(Json{{"cmd", "callAction"}, {"action", "decline"}, {"callId", "anruf-1"}});
        waitFor("the invitation gone", [&] { return count(Json{{"name", "IncomingCallReason"}}) == 0; });
    }

    void longText(const char *story, const QString &id, qsizetype length, int word, int goalMs)
    {
        const Json view = in(id, "MessageLongText");
        step(
            story, goalMs, [&] { send(id, peerText(id, length, word)); },
            [&] { return property(view, "shownLength") == QString::number(length); },
            [&]() -> QString {
                return QStringLiteral("all %1 characters shown, %2 lines").arg(length).arg(property(view, "lineCount"));
            });
        // The timeline scrolled over the bubble, from its end to its start.
        const Json bar{{"name", "QScrollBar"}, {"parent", "ChatTimeline"}, {"visible", false}};
        const int maximum = property(bar, "maximum").toInt();
        const int height = geometry(view, "height");
        auto scrollTo = [&](int value) {
            Json request = bar;
            request["cmd"] = "setProperty";
            request["property"] = "value";
            request["value"] = std::max(0, value);
            ask(request);
        };
        const QByteArray scrolled = QByteArray(story) + ", scrolled over";
        step(
            scrolled.constData(), goalMs,
            [&] {
                for (int i = 1; i <= 40; ++i) {
                    scrollTo(maximum - height * i / 40);
                    QTest::qWait(20);
                }
            },
            [] { return true; }, [&]() -> QString { return QStringLiteral("%1 px in 40 steps").arg(height); });
        scrollTo(maximum);
    }

    QStringList _only;
    QTemporaryDir _dir;
    DevService _service;
    std::unique_ptr<Program> _program;
    std::unique_ptr<Prober> _prober;
    std::unique_ptr<HostilePeer> _anna;
    QStringList _ids;
    QList<qsizetype> _lengths;
    qint64 _session = -1;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::useThisBuildsProgram();
    if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE")) {
        std::printf("korvelin-volume-bench: no Secret Service in this run (KORVELIN_SECRET_SERVICE is not set); "
                    "nothing measured\n");
        return 0;
    }
    std::printf("korvelin-volume-bench (%s build): the program against what a peer sends\n", KORVELIN_BENCH_BUILD_TYPE);
    QStringList only;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(s("--only")); at >= 0 && at + 1 < args.size())
        only = args[at + 1].split(QLatin1Char(','));
    Bench bench(only);
    bench.run();
    return 0;
}
