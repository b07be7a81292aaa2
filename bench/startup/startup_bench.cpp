// Starts the program and the baseline window several times each, measures the time from process
// start to the "shown" line (printed once the sign-in page, or the empty window, has been painted
// for the first time) and the resident memory at that moment, and prints the medians and the
// ratios. Goal: at most 2x the time and 1.5x the memory.
//
//   korvelin-startup-bench [runs | --quick]   (default 5, --quick 3; QT_QPA_PLATFORM as in the
//                                             environment, offscreen without a display)
#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench = korvelin::bench;

namespace {

struct Sample {
    double ms = 0;
    long rssKb = 0;
};

long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool runOnce(const QString &program, const QStringList &args, const QProcessEnvironment &env, Sample &out)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    QByteArray seen;
    while (!seen.contains("korvelin-startup: shown")) {
        if (!process.waitForReadyRead(30000))
            return false;
        seen += process.readAllStandardOutput();
    }
    out.ms = double(clock.nsecsElapsed()) / 1e6;
    out.rssKb = residentKb(process.processId());
    process.kill();
    process.waitForFinished(5000);
    return true;
}

Sample median(std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) { return a.ms < b.ms; });
    Sample m = samples[samples.size() / 2];
    std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) { return a.rssKb < b.rssKb; });
    m.rssKb = samples[samples.size() / 2].rssKb;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    if (argc > 1)
        runs = std::strcmp(argv[1], "--quick") == 0 ? 3 : std::max(1, std::atoi(argv[1]));
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh installation each time: its own data and configuration folders.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("KORVELIN_STARTUP_PROBE"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const QString loadBefore = bench::loadAverage();
    std::vector<Sample> shell, baseline;
    for (int i = 0; i < runs; ++i) {
        Sample a, b;
        if (!runOnce(QStringLiteral(KORVELIN_BASELINE_PATH), {}, env, b) ||
            !runOnce(QStringLiteral(KORVELIN_SHELL_PATH), {QStringLiteral("--profile"), QStringLiteral("bench")}, env, a)) {
            std::fprintf(stderr, "startup bench: a run did not report its first page\n");
            return 1;
        }
        baseline.push_back(b);
        shell.push_back(a);
    }
    const Sample s = median(shell), b = median(baseline);
    // Both pay for the window system they run on: the ratios differ between a display and none.
    const QString platform = env.contains(QStringLiteral("QT_QPA_PLATFORM"))
                                 ? env.value(QStringLiteral("QT_QPA_PLATFORM"))
                                 : QStringLiteral("the display ") + env.value(QStringLiteral("DISPLAY"));
    std::printf("window system: %s\n", qPrintable(platform));
    std::printf("baseline (empty window): %8.1f ms  %7ld kB resident\n", b.ms, b.rssKb);
    std::printf("korvelin-shell (sign-in): %8.1f ms  %7ld kB resident\n", s.ms, s.rssKb);
    const double timeRatio = s.ms / b.ms;
    const double memoryRatio = double(s.rssKb) / double(b.rssKb);
    const auto verdict = [](double ratio, double goal) { return ratio <= goal ? "met" : "missed"; };
    std::printf("ratio: time %.2fx (goal <= 2x: %s), memory %.2fx (goal <= 1.5x: %s), median of %d runs\n",
                timeRatio, verdict(timeRatio, 2.0), memoryRatio, verdict(memoryRatio, 1.5), runs);
    std::printf("load average: %s before, %s after\n", qPrintable(loadBefore),
                qPrintable(bench::loadAverage()));
    return 0;
}
