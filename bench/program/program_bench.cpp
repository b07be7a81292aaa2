// The real program as a user has it: korvelin-shell of a build with its test driver, started as
// its own process on a profile of its own against the local service over TLS on loopback, signed
// in through its sign-in page, the chat with anna opened through the new-chat page. The other side
// is anna in this process: the chat engine of her account makes the envelopes (a real session
// with the program's account), a bare client of the service sends them. Measured:
//
//   catch-up   the program's connection is closed and refused while anna sends 10,000 messages;
//              then the service takes connections again, the program comes back by itself and
//              catches up into the open chat (the answer from the socket through the parse, the
//              decryption, the store and the timeline) until the newest message's row is shown.
//              Meanwhile a driver request goes to it in a loop, each sent as soon as the one
//              before is answered: the longest gap between two answers is the longest the window
//              did not answer (goal: at most 50 ms), beside the median gap. Each round has a
//              program of its own on an account of its own.
//   incoming   in the last round's program, the chat of 10,000 open at its end: one message of
//              anna's arriving, against one row of the same kind of message made and painted alone
//              in the same program (the driver's "paintRow"), each counted in the processor time
//              of the program's whole process (every thread) over a window of the same length
//              from the moment it is sent, less the median of as many windows in which nothing was
//              sent (the program's own timers, the composer's cursor); goal: at most 2x. The
//              rounds take turns: idle, row alone, message.
//
// The load average is printed beside each figure; on a busy machine repeat the run.
//
// Usage: korvelin-program-bench [--quick] [--messages N (the catch-up's size, 10,000 by default)]
// It runs where a Secret Service is (the program keeps its sealed key there): scripts/bench runs
// it on a session bus of its own with an unlocked gnome-keyring, as scripts/test runs the
// end-to-end tests.

#include "bench_support.h"

#include "chat_device.h"
#include "dev_service_fixture.h"
#include "driven_program.h"
#include "program_run.h"
#include "raw_client.h"

#include "model/jid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace korvelin;
using korvelin::testing::ChatDevice;
using korvelin::testing::DevService;
using Program = korvelin::test::DrivenProgram;
using RawClient = korvelin::devservice::testing::RawClient;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

[[noreturn]] void fail(const QString &what, const Program *program = nullptr, const DevService *service = nullptr)
{
    std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(what));
    // What the processes printed meanwhile is read from the event loop.
    QTest::qWait(500);
    if (program)
        std::fprintf(stderr, "---- the program printed:\n%s\n", qPrintable(program->output().right(20000)));
    if (service)
        std::fprintf(stderr, "---- the service printed:\n%s\n", qPrintable(service->output().right(8000)));
    std::exit(1);
}

// Waits, running this process's event loop, until `done` holds; false after `ms`.
bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    return QTest::qWaitFor(done, ms);
}

// A text of 100 characters, words of varying length, different for every index (as the timeline
// benchmark's).
QString body(std::size_t index)
{
    static const char *words[] = {"wohnung", "morgen", "bahnhof",    "unterlagen", "zeit", "gut",   "abends",
                                  "termin",  "kaffee", "vielleicht", "samstag",    "ja",   "danke", "später"};
    std::string out = std::to_string(index) + ":";
    for (std::size_t i = index; out.size() < 100; i = i * 7 + 3)
        out += std::string(" ") + words[i % (sizeof words / sizeof *words)];
    return QString::fromStdString(out).left(100);
}

// The processor time of another process, all its threads (those that ended included), in ms.
class ProcessCpu {
public:
    explicit ProcessCpu(qint64 pid)
    {
        if (clock_getcpuclockid(pid_t(pid), &_clock) != 0)
            fail(s("the processor time of the program cannot be read"));
    }
    [[nodiscard]] double ms() const
    {
        timespec t{};
        if (clock_gettime(_clock, &t) != 0)
            fail(s("the processor time of the program cannot be read (did it end?)"));
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

private:
    clockid_t _clock{};
};

// Anna: her chat engine for the envelopes, bare clients of the service that send them, one after
// the other, each once the one before it is acknowledged (so the log keeps them in the order of
// their ratchet). The service lets one connection relay only so many frames at once and so many
// a second: the clients take turns, and a message the service turns away for that is sent again
// a moment later.
struct Anna {
    ChatDevice keys;
    std::vector<std::unique_ptr<RawClient>> clients;
    std::size_t next = 0;

    explicit Anna(DevService &service, int connections = 10) : keys(service, s("bench-anna"))
    {
        if (!keys.signIn(service, s("anna"), s("anna1234")))
            fail(s("anna did not sign in"), nullptr, &service);
        for (int i = 0; i < connections; ++i) {
            auto client = std::make_unique<RawClient>();
            if (!client->signIn(service, s("anna"), s("anna1234")))
                fail(s("anna's bare client did not sign in"), nullptr, &service);
            // What arrives is read where it is waited for; the bare client need not keep it.
            QObject::connect(&client->socket, &QWebSocket::textMessageReceived,
                             [raw = client.get()] { raw->texts.clear(); });
            clients.push_back(std::move(client));
        }
    }

    [[nodiscard]] QByteArray envelopeFor(const QString &user, const QString &text)
    {
        const std::optional<QByteArray> envelope =
            test::await(keys.chat.encryptForPeer(user + QLatin1Char('@') + jidDomain(), text));
        if (!envelope)
            fail(s("anna has no session with ") + user);
        return *envelope;
    }

    // Sends the envelope under `id` and returns once the service acknowledged it.
    void transmit(const QString &user, const QString &id, const QByteArray &envelope)
    {
        const QJsonObject payload{{s("destinationUser"), user},
                                  {s("message"), QString::fromLatin1(envelope.toBase64())},
                                  {s("messageType"), s("normal")}};
        for (int attempt = 0; attempt < 1000; ++attempt) {
            RawClient &raw = *clients[next++ % clients.size()];
            QEventLoop loop;
            enum class Outcome { none, acknowledged, turnedAway } outcome = Outcome::none;
            const auto c = QObject::connect(&raw.socket, &QWebSocket::textMessageReceived, &loop,
                                            [&](const QString &text) {
                                                const QJsonObject frame =
                                                    QJsonDocument::fromJson(text.toUtf8()).object();
                                                const QString type = frame.value(s("type")).toString();
                                                const QJsonObject p = frame.value(s("payload")).toObject();
                                                if (type == s("message_ack") && p.value(s("originalId")) == id)
                                                    outcome = Outcome::acknowledged;
                                                else if (type == s("error") &&
                                                         p.value(s("message")).toString().startsWith(
                                                             s("Too many frames")))
                                                    outcome = Outcome::turnedAway;
                                                else
                                                    return;
                                                loop.quit();
                                            });
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            raw.send(s("encrypted_message"), payload, id);
            loop.exec();
            QObject::disconnect(c);
            if (outcome == Outcome::acknowledged)
                return;
            if (outcome == Outcome::none)
                fail(s("the service did not acknowledge the message ") + id);
            QTest::qWait(20);
        }
        fail(s("the service kept turning the message ") + id + s(" away"));
    }

    void send(const QString &user, const QString &id, const QString &text)
    {
        transmit(user, id, envelopeFor(user, text));
    }
};

// A program signed in as `user`, the chat with anna open.
std::unique_ptr<Program> startProgram(DevService &service, const QString &folder, const QString &user)
{
    auto program = std::make_unique<Program>(user, folder);
    program->start(service, s("bench-") + user);
    QString last;
    const auto waitRead = [&](const std::function<QString()> &read, const QString &expected, const char *what) {
        if (!korvelin::test::eventually(read, expected, last))
            fail(s(what) + s(": still ") + last, program.get(), &service);
    };
    if (!program->waitForDriver(korvelin::test::kDriveWait))
        fail(s("the program's driver did not answer"), program.get(), &service);
    waitRead([&] { return program->location(); }, s("/login"), "the sign-in page");
    const QByteArray name = user.toUtf8();
    const QByteArray password = (user + s("1234")).toUtf8();
    if (!program->signIn(name.constData(), password.constData()))
        fail(s("the sign-in page did not take the sign-in"), program.get(), &service);
    waitRead([&] { return program->location(); }, s("/"), "the main screen");
    // Its keys are published and its first catch-up asked for.
    if (!waitFor([&] {
            return !service.framesOfType(s("keys_upload"), user).isEmpty() &&
                   !service.framesOfType(s("messages_since"), user).isEmpty();
        }))
        fail(s("the program did not publish its keys"), program.get(), &service);
    // The chat with anna, as a user opens it: the new-chat page, her name, Enter.
    if (!program->ok(Json{{"cmd", "go"}, {"path", "/new-chat"}}))
        fail(s("no new-chat page"), program.get(), &service);
    waitRead([&] { return program->page(); }, s("korvelin::NewChatScreen"), "the new-chat page");
    if (!program->act("focus", Json{{"name", "NewChatName"}}) || !program->type(s("anna\n")))
        fail(s("the new-chat page did not take the name"), program.get(), &service);
    waitRead([&] { return program->location(); }, s("/"), "the chat");
    waitRead([&] { return QString::number(program->count(Json{{"name", "ChatEmpty"}})); }, s("1"), "the empty chat");
    waitRead([&] { return program->read(Json{{"cmd", "focused"}}, "class"); }, s("QPlainTextEdit"),
             "the composer's focus");
    return program;
}

// Whether the row of the message is shown.
bool rowShown(Program &program, const QString &id)
{
    return program.count(Json{{"name", "ChatMessage"}, {"where", {{"messageId", id.toStdString()}}}}) > 0;
}

// That the row of the message shows `text`, the message decrypted: a benchmark of rows that say
// the message could not be decrypted would measure something easier.
void checkShown(Program &program, const DevService &service, const QString &id, const QString &text)
{
    const QString shown =
        program.property(Json{{"name", "ChatMessage"}, {"where", {{"messageId", id.toStdString()}}}}, "messageText");
    if (shown != text)
        fail(s("the row of ") + id + s(" shows \"") + shown + s("\", not \"") + text + s("\""), &program, &service);
    if (program.output().contains(s("not decrypted")))
        fail(s("the program did not decrypt every message"), &program, &service);
}

struct GapFigures {
    double longestMs = 0;
    double medianMs = 0;
    int answers = 0;
    double catchUpCpuMs = 0;
    QStringList longest; // the longest gaps, where they lie
};

// The catch-up of `count` messages into the program's open chat, with the driver's answers
// timed meanwhile.
GapFigures catchUp(DevService &service, Anna &anna, Program &program, const QString &user, int count,
                   const QString &prefix)
{
    const ProcessCpu cpu(program.processId());
    // Away: the connection closed, every new one refused.
    if (!service.setRefuseConnections(true) || service.closeConnections(user) < 1)
        fail(s("the program's connection could not be closed"), &program, &service);
    QString state;
    if (!korvelin::test::eventually([&] { return program.read(Json{{"cmd", "status"}}, "connection"); },
                                    s("disconnected"), state))
        fail(s("the program did not notice that its connection was gone"), &program, &service);
    for (int i = 0; i < count; ++i)
        anna.send(user, prefix + QString::number(i), body(std::size_t(i)));
    const QString newest = prefix + QString::number(count - 1);

    // Back: the program reconnects by itself after its next delay, and catches up.
    if (!service.setRefuseConnections(false))
        fail(s("the service does not take connections again"), &program, &service);
    std::vector<double> gaps;
    std::vector<qint64> ends;
    QElapsedTimer clock;
    clock.start();
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    qint64 last = 0;
    qint64 shownAt = -1;
    const double cpuStart = cpu.ms();
    double cpuShown = 0;
    for (int n = 0;; ++n) {
        // Every tenth request asks whether the newest row is there; the others only ask for an
        // answer. Both are answered from the window's event loop.
        const bool look = n % 10 == 0;
        const Json answer = look ? program.call(Json{{"cmd", "find"},
                                                     {"name", "ChatMessage"},
                                                     {"where", {{"messageId", newest.toStdString()}}}})
                                 : program.call(Json{{"cmd", "ping"}});
        const qint64 now = clock.nsecsElapsed();
        if (!answer.value("ok", false))
            fail(s("the program did not answer: ") + QString::fromStdString(json::compact(answer)), &program,
                 &service);
        gaps.push_back(double(now - last) / 1e6);
        ends.push_back(now);
        last = now;
        if (look && shownAt < 0 && answer.value("count", 0) > 0) {
            shownAt = now;
            cpuShown = cpu.ms();
        }
        // Half a second after the newest row is shown: what the catch-up leaves for later.
        if (shownAt >= 0 && now - shownAt > 500'000'000)
            break;
        if (now > 180'000'000'000LL)
            fail(s("the catch-up did not end within three minutes"), &program, &service);
    }
    checkShown(program, service, newest, body(std::size_t(count - 1)));
    GapFigures out;
    // Where the longest gaps lie, on the clock that `perf record -k CLOCK_MONOTONIC` stamps
    // its samples with, so that a profile of the program tells what it did meanwhile.
    std::vector<std::size_t> order(gaps.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return gaps[a] > gaps[b]; });
    const double base = double(started.tv_sec) + double(started.tv_nsec) / 1e9;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, order.size()); ++i) {
        const double end = double(ends[order[i]]) / 1e9;
        out.longest.push_back(s("%1 ms ending %2 s after the reconnection (CLOCK_MONOTONIC %3 to %4 s)")
                                  .arg(gaps[order[i]], 0, 'f', 1)
                                  .arg(end, 0, 'f', 3)
                                  .arg(base + end - gaps[order[i]] / 1e3, 0, 'f', 6)
                                  .arg(base + end, 0, 'f', 6));
    }
    out.longestMs = *std::max_element(gaps.begin(), gaps.end());
    out.medianMs = bench::median(gaps);
    out.answers = int(gaps.size());
    out.catchUpCpuMs = cpuShown - cpuStart;
    return out;
}

struct IncomingFigures {
    double idleMs = 0;
    double rowAloneMs = 0;
    double arrivalMs = 0;
    int missing = 0;
};

IncomingFigures incoming(DevService &service, Anna &anna, Program &program, const QString &user, int rounds,
                         int windowMs)
{
    const ProcessCpu cpu(program.processId());
    const auto over = [&](const std::function<void()> &start) {
        const double before = cpu.ms();
        start();
        QTest::qWait(windowMs);
        return cpu.ms() - before;
    };
    // Once, not counted: the reference window is made and shown the first time.
    if (!program.ok(Json{{"cmd", "paintRow"}, {"text", body(799999).toStdString()}}))
        fail(s("the program has no paintRow"), &program, &service);
    QTest::qWait(2 * windowMs);
    IncomingFigures out;
    std::vector<double> idle, alone, arrival;
    for (int i = 0; i < rounds; ++i) {
        idle.push_back(over([] {}));
        alone.push_back(over([&] {
            if (!program.ok(Json{{"cmd", "paintRow"}, {"text", body(800000 + std::size_t(i)).toStdString()}}))
                fail(s("the row alone was not made"), &program, &service);
        }));
        // Encrypted before the window opens: the program's part begins when it is sent.
        const QString id = s("live-") + QString::number(i);
        const QByteArray envelope = anna.envelopeFor(user, body(900000 + std::size_t(i)));
        arrival.push_back(over([&] { anna.transmit(user, id, envelope); }));
        if (!rowShown(program, id))
            ++out.missing;
    }
    if (!rowShown(program, s("live-%1").arg(rounds - 1)))
        fail(s("the last incoming message was not shown"), &program, &service);
    checkShown(program, service, s("live-%1").arg(rounds - 1), body(900000 + std::size_t(rounds - 1)));
    out.idleMs = bench::median(idle);
    out.rowAloneMs = bench::median(alone) - out.idleMs;
    out.arrivalMs = bench::median(arrival) - out.idleMs;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(s("*.debug=false\n*.info=false"));
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool quick = false;
    int count = 10000;
    // The service's pages of the catch-up at most this large (0: its own bound), to tell what a
    // page costs the window from what the whole catch-up does.
    int pageBytes = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--page-bytes") == 0 && i + 1 < argc)
            pageBytes = std::max(0, std::atoi(argv[++i]));
    }
    const int rounds = quick ? 1 : 3;
    const int incomingRounds = quick ? 5 : 15;
    bench::useThisBuildsProgram();
    if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE")) {
        std::fprintf(stderr, "korvelin-program-bench: the program needs a Secret Service; scripts/bench runs this "
                             "benchmark on a session bus with gnome-keyring\n");
        return 2;
    }

    QStringList users{s("anna:anna1234")};
    for (int r = 1; r <= rounds; ++r)
        users << s("ben") + QString::number(r) + s(":ben") + QString::number(r) + s("1234");
    DevService service(DevService::Options{.users = users});
    if (!service.start())
        fail(s("the local service did not start: ") + service.errorText());
    setJidDomain(service.domain());
    if (pageBytes > 0 && !service.controlPost(s("/_control/pages"), {{s("bytes"), pageBytes}}).value(s("ok")).toBool())
        fail(s("the service did not take the page bound"), nullptr, &service);
    Anna anna(service);
    QTemporaryDir dir;

    std::printf("The real program (korvelin-shell with its test driver, a %s build), offscreen, against the local "
                "service on loopback;\na catch-up of %d messages of 100 characters into the open chat, %d "
                "round(s), each a program of its own\n",
                KORVELIN_BENCH_BUILD_TYPE, count, rounds);
    if (pageBytes > 0)
        std::printf("the service's pages at most %d bytes (instead of its own bound)\n", pageBytes);
    std::vector<double> longest;
    std::unique_ptr<Program> program;
    QString user;
    for (int r = 1; r <= rounds; ++r) {
        program.reset();
        user = s("ben%1").arg(r);
        program = startProgram(service, dir.filePath(user), user);
        // The first message sets anna's session up (the program's published keys).
        anna.send(user, s("hello-%1").arg(r), body(0));
        if (!waitFor([&] { return rowShown(*program, s("hello-%1").arg(r)); }))
            fail(s("anna's first message was not shown"), program.get(), &service);
        checkShown(*program, service, s("hello-%1").arg(r), body(0));
        const GapFigures gaps = catchUp(service, anna, *program, user, count, s("r%1-").arg(r));
        longest.push_back(gaps.longestMs);
        std::printf("  round %d: longest gap between two answers %8.2f ms (median %.2f ms, %d answers); the "
                    "program's CPU until the newest row was shown %.0f ms; load average %s\n",
                    r, gaps.longestMs, gaps.medianMs, gaps.answers, gaps.catchUpCpuMs,
                    qPrintable(bench::loadAverage()));
        for (const QString &g : gaps.longest)
            std::printf("    gap of %s\n", qPrintable(g));
    }
    const double gap = bench::median(longest);
    std::printf("  %-52s %8.2f ms   goal: at most 50 ms: %s\n", "longest gap, median of the rounds", gap,
                gap <= 50 ? "met" : "MISSED");

    const int windowMs = 600;
    const IncomingFigures in = incoming(service, anna, *program, user, incomingRounds, windowMs);
    std::printf("\nOne message of anna's arriving in the open chat of %d, followed to its end, in the program's "
                "processor time\n(every thread) over %d ms from the sending, less the same window with nothing "
                "sent (median %.2f ms); %d rounds\n",
                count + 1, windowMs, in.idleMs, incomingRounds);
    const double ratio = in.rowAloneMs > 0 ? in.arrivalMs / in.rowAloneMs : 0;
    std::printf("  %-52s %8.2f ms\n", "one row made and painted alone (paintRow)", in.rowAloneMs);
    std::printf("  %-52s %8.2f ms   ratio %5.2fx  goal: at most 2x: %s\n", "one incoming message", in.arrivalMs,
                ratio, ratio > 0 && ratio <= 2 ? "met" : "MISSED");
    if (in.missing > 0)
        std::printf("  %d of the messages were not shown within the window: the figure is too low\n", in.missing);
    std::printf("  %-52s %s\n", "load average (1, 5, 15 minutes)", qPrintable(bench::loadAverage()));
    if (!program->running())
        fail(s("the program ended during the benchmark"), program.get(), &service);
    return 0;
}
