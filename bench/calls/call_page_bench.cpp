// Calls through the call page, each figure beside its reference measured in the same run, in
// interleaved rounds, with the load average printed beside them.
//
// The subject is a stand-in for the program, not the program: korvelin-call-page-peer runs the
// program's call service on the call module and its call page in a window of the program's size,
// with no sign-in, chat engine or main screen around them, and its call frames go through this
// process instead of the local service. What the program adds around a call (the service's
// connection, the chat engine, the main screen beneath the page) is not in these figures; the
// output says so.
//
// The first call. Two fresh processes (korvelin-call-page-peer), each with its own empty home and
// cache folders as a new user has them, so the media framework scans its plug-ins anew; each
// shows the call page in a window of the program's size. Both windows are painted and idle, the
// caller rings 2 s later, and the callee presses accept 1 s after its page shows the invitation
// (a quick user). Figure: from the press until the caller's call is connected. Reference:
// korvelin-call-bench's median (two call services in one process, module loaded beforehand).
// Goal: at most 2x.
//
// A connected video call's CPU. The same two page processes, connected and painting the remote
// picture, against two bare webrtcbin processes (korvelin-bare-webrtc-peer) with the same
// sources, encoders, caps and picture size; the CPU time of each side over a stretch of the
// connected call, as a share of one core. Goal: at most 1.5x.
//
// All signalling goes through this process over pipes; ICE gathers on 127.0.0.1 alone.
//
//   korvelin-call-page-bench [rounds | --quick]   (default 5 rounds, --quick 2)

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace bench = korvelin::bench;

namespace {

constexpr int kCpuSeconds = 6;

// User and system time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// One side of a call: a child whose "sig" lines go to the other side and whose "ev" lines are
// kept with their time.
class Side {
public:
    Side(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        QObject::connect(&_process, &QProcess::readyReadStandardError, [this] {
            const QByteArray err = _process.readAllStandardError();
            if (qEnvironmentVariableIsSet("KORVELIN_BENCH_VERBOSE"))
                std::fputs(err.constData(), stderr);
        });
        _process.start(program, args);
    }
    ~Side()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
    Side *peer = nullptr;

    void send(const QByteArray &line) { _process.write(line + '\n'); }
    [[nodiscard]] std::optional<long long> at(const char *event) const
    {
        const auto it = _events.find(event);
        return it == _events.end() ? std::nullopt : std::optional<long long>(it->second);
    }
    [[nodiscard]] qint64 pid() const { return _process.processId(); }
    [[nodiscard]] bool running() const { return _process.state() == QProcess::Running; }

private:
    void read()
    {
        _buffer += _process.readAllStandardOutput();
        for (qsizetype end; (end = _buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = _buffer.left(end);
            _buffer.remove(0, end + 1);
            if (line.startsWith("sig ")) {
                if (peer)
                    peer->send(line);
            } else if (line.startsWith("ev ")) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() >= 3)
                    _events.emplace(words[1].toStdString(), words[2].toLongLong());
            }
        }
    }

    QProcess _process;
    QByteArray _buffer;
    std::map<std::string, long long> _events;
};

void pause(int ms)
{
    bench::runUntil([] { return false; }, ms);
}

// A fresh user: its own home and XDG folders, mode 700.
QProcessEnvironment freshUser(const QProcessEnvironment &base, const QString &root)
{
    QProcessEnvironment env = base;
    for (const char *name : {"home", "config", "data", "cache", "runtime"}) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    return env;
}

struct FirstCall {
    double acceptToConnected = 0; // the caller's connection
    double acceptToPicture = 0; // the first remote picture painted at the callee
    double engineBeforeAccept = 0; // how long before the press the callee's engine was ready
};

std::optional<FirstCall> firstCall(const QProcessEnvironment &base, bool warmUp)
{
    QTemporaryDir a, b;
    QStringList extra;
    if (!warmUp)
        extra << QStringLiteral("--no-warm-up");
    Side caller(QStringLiteral(KORVELIN_PAGE_PEER), QStringList{QStringLiteral("caller")} + extra,
                freshUser(base, a.path()));
    Side callee(QStringLiteral(KORVELIN_PAGE_PEER), QStringList{QStringLiteral("callee")} + extra,
                freshUser(base, b.path()));
    caller.peer = &callee;
    callee.peer = &caller;
    if (!bench::runUntil([&] { return caller.at("ready") && callee.at("ready"); }))
        return std::nullopt;
    pause(2000);
    caller.send("cmd call");
    if (!bench::runUntil([&] { return callee.at("ringing").has_value(); }))
        return std::nullopt;
    pause(1000);
    callee.send("cmd accept");
    if (!bench::runUntil(
            [&] { return caller.at("connected") && callee.at("connected") && callee.at("picture"); }))
        return std::nullopt;
    const long long accepted = *callee.at("accepted");
    return FirstCall{double(*caller.at("connected") - accepted) / 1e6,
                     double(*callee.at("picture") - accepted) / 1e6,
                     double(accepted - callee.at("engine").value_or(accepted)) / 1e6};
}

// korvelin-call-bench's median from acceptance to connected.
std::optional<double> callBenchFigure(const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KORVELIN_CALL_BENCH), {QStringLiteral("5")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return std::nullopt;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("connected ([0-9.]+) ms, first picture")).match(out);
    return m.hasMatch() ? std::optional<double>(m.captured(1).toDouble()) : std::nullopt;
}

struct Cpu {
    double first = 0, second = 0; // share of a core, per cent
};

// Both sides connected and showing pictures, then their CPU over kCpuSeconds.
std::optional<Cpu> connectedCpu(const QString &program, const QStringList &first, const QStringList &second,
                                const QProcessEnvironment &env, bool page)
{
    Side a(program, first, env), b(program, second, env);
    a.peer = &b;
    b.peer = &a;
    if (page) {
        if (!bench::runUntil([&] { return a.at("ready") && b.at("ready"); }))
            return std::nullopt;
        a.send("cmd call");
        if (!bench::runUntil([&] { return b.at("ringing").has_value(); }))
            return std::nullopt;
        b.send("cmd accept");
    }
    if (!bench::runUntil(
            [&] { return a.at("connected") && b.at("connected") && a.at("picture") && b.at("picture"); }))
        return std::nullopt;
    // Past the first key frames and the encoders' start.
    pause(1500);
    const double a0 = cpuSeconds(a.pid()), b0 = cpuSeconds(b.pid());
    QElapsedTimer t;
    t.start();
    pause(kCpuSeconds * 1000);
    const double a1 = cpuSeconds(a.pid()), b1 = cpuSeconds(b.pid());
    const double wall = double(t.nsecsElapsed()) / 1e9;
    if (!a.running() || !b.running())
        return std::nullopt;
    return Cpu{(a1 - a0) / wall * 100, (b1 - b0) / wall * 100};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    if (argc > 1)
        rounds = std::strcmp(argv[1], "--quick") == 0 ? 2 : std::max(1, std::atoi(argv[1]));
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    base.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    // One user for the CPU rounds and the reference call bench: the plug-in scan is not measured.
    QTemporaryDir shared;
    const QProcessEnvironment settled = freshUser(base, shared.path());

    std::printf(
        "subject: korvelin-call-page-peer, a stand-in for the program: its call service and call page "
        "alone,\nwithout sign-in, chat engine or main screen, the call frames relayed by this benchmark\n");
    std::printf("load average at the start: %s\n", qPrintable(bench::loadAverage()));
    std::vector<double> firstCalls, firstPicture, reference;
    std::vector<double> bareA, bareB, pageA, pageB;
    for (int i = 0; i < rounds; ++i) {
        const auto subject = firstCall(base, true);
        const auto ref = callBenchFigure(settled);
        if (!subject || !ref) {
            std::fprintf(stderr, "call page bench: round %d of the first call failed\n", i + 1);
            return 1;
        }
        firstCalls.push_back(subject->acceptToConnected);
        firstPicture.push_back(subject->acceptToPicture);
        reference.push_back(*ref);
        std::printf(
            "round %d, first call of two stand-ins: accept to connected %7.1f ms (first picture at the callee "
            "%7.1f ms, its engine ready %6.1f ms before the press); korvelin-call-bench %6.1f ms; load %s\n",
            i + 1, subject->acceptToConnected, subject->acceptToPicture, subject->engineBeforeAccept, *ref,
            qPrintable(bench::loadAverage()));
        std::fflush(stdout);

        const auto bare = connectedCpu(QStringLiteral(KORVELIN_BARE_PEER), {QStringLiteral("offer")},
                                       {QStringLiteral("answer")}, settled, false);
        const auto pages = connectedCpu(QStringLiteral(KORVELIN_PAGE_PEER), {QStringLiteral("caller")},
                                        {QStringLiteral("callee")}, settled, true);
        if (!bare || !pages) {
            std::fprintf(stderr, "call page bench: round %d of the connected call failed\n", i + 1);
            return 1;
        }
        bareA.push_back(bare->first);
        bareB.push_back(bare->second);
        pageA.push_back(pages->first);
        pageB.push_back(pages->second);
        std::printf(
            "round %d, connected video call, CPU per side over %d s: stand-ins %5.1f%% / %5.1f%%, bare "
            "webrtcbin %5.1f%% / %5.1f%%; load %s\n",
            i + 1, kCpuSeconds, pages->first, pages->second, bare->first, bare->second,
            qPrintable(bench::loadAverage()));
        std::fflush(stdout);
    }
    const double first = bench::median(firstCalls), ref = bench::median(reference);
    const double pageCpu = (bench::median(pageA) + bench::median(pageB)) / 2,
                 bareCpu = (bench::median(bareA) + bench::median(bareB)) / 2;
    std::printf("\nmedians of %d rounds (load average now %s)\n", rounds, qPrintable(bench::loadAverage()));
    std::printf("  first call of two stand-ins, accept to connected  %7.1f ms   korvelin-call-bench %6.1f ms"
                "   %5.2fx (goal: at most 2x)\n",
                first, ref, first / ref);
    std::printf("    (the first remote picture painted at the callee after %.1f ms)\n",
                bench::median(firstPicture));
    std::printf("  connected video call of two stand-ins, CPU per side %6.1f %%    bare webrtcbin %6.1f %%"
                "    %5.2fx (goal: at most 1.5x)\n",
                pageCpu, bareCpu, pageCpu / bareCpu);
    return first / ref <= 2.0 && pageCpu / bareCpu <= 1.5 ? 0 : 1;
}
