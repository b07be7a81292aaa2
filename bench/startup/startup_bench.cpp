// Starts the program and the baseline window several times each, in turns, and measures for every
// start the time from process start to the "shown" line (printed once the sign-in page, or the
// empty window, has been painted for the first time), the processor time the process has used
// until then on all its threads (which the line carries), and the resident memory at that moment.
// It prints the medians and the ratios. Goal: at most 2x the time, 2x the processor time and 1.5x
// the memory.
//
// Both programs pay for the window system they run on, so the ratios differ between a display and
// none: it measures offscreen, and on the display as well where one is set (DISPLAY or
// WAYLAND_DISPLAY), the starts of both window systems taking turns. QT_QPA_PLATFORM set in the
// environment chooses the one window system measured.
//
//   korvelin-startup-bench [runs | --quick]   (default 11, --quick 3)
#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace bench = korvelin::bench;

namespace {

struct Sample {
    double ms = 0;
    double cpuMs = 0;
    double rssKb = 0;
};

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
    static const QRegularExpression shown(QStringLiteral("korvelin-startup: shown cpu-ms=([0-9.]+)\n"));
    QByteArray seen;
    QRegularExpressionMatch match;
    while (!(match = shown.match(QString::fromLatin1(seen))).hasMatch()) {
        if (!process.waitForReadyRead(30000))
            return false;
        seen += process.readAllStandardOutput();
    }
    out.ms = double(clock.nsecsElapsed()) / 1e6;
    out.cpuMs = match.captured(1).toDouble();
    out.rssKb = double(bench::residentKb(process.processId()));
    process.kill();
    process.waitForFinished(5000);
    return true;
}

double medianOf(const std::vector<Sample> &samples, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &s : samples)
        values.push_back(s.*field);
    return bench::median(values);
}

struct Platform {
    QString name; // as printed
    QProcessEnvironment env;
    std::vector<Sample> shell, baseline;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 11;
    if (argc > 1)
        runs = std::strcmp(argv[1], "--quick") == 0 ? 3 : std::max(1, std::atoi(argv[1]));
    QTemporaryDir home;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    // A fresh installation each time: its own data and configuration folders.
    base.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    base.insert(QStringLiteral("KORVELIN_STARTUP_PROBE"), QStringLiteral("1"));

    std::vector<Platform> platforms;
    if (base.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        platforms.push_back({base.value(QStringLiteral("QT_QPA_PLATFORM")), base, {}, {}});
    } else {
        QProcessEnvironment offscreen = base;
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        platforms.push_back({QStringLiteral("offscreen"), offscreen, {}, {}});
        if (base.contains(QStringLiteral("WAYLAND_DISPLAY")))
            platforms.push_back(
                {QStringLiteral("the display ") + base.value(QStringLiteral("WAYLAND_DISPLAY")),
                 base,
                 {},
                 {}});
        else if (base.contains(QStringLiteral("DISPLAY")))
            platforms.push_back(
                {QStringLiteral("the display ") + base.value(QStringLiteral("DISPLAY")), base, {}, {}});
    }

    const QString loadBefore = bench::loadAverage();
    for (int i = 0; i < runs; ++i) {
        for (Platform &platform : platforms) {
            Sample a, b;
            // Which of the two starts first alternates, so that neither always meets the other's
            // leftovers in the caches.
            const std::function<bool()> baseline = [&] {
                return runOnce(QStringLiteral(KORVELIN_BASELINE_PATH), {}, platform.env, b);
            };
            const std::function<bool()> shell = [&] {
                return runOnce(QStringLiteral(KORVELIN_SHELL_PATH),
                               {QStringLiteral("--profile"), QStringLiteral("bench")}, platform.env, a);
            };
            const bool ok = i % 2 == 0 ? baseline() && shell() : shell() && baseline();
            if (!ok) {
                std::fprintf(stderr, "startup bench: a run on %s did not report its first page\n",
                             qPrintable(platform.name));
                return 1;
            }
            platform.baseline.push_back(b);
            platform.shell.push_back(a);
        }
    }
    const auto verdict = [](double ratio, double goal) { return ratio <= goal ? "met" : "MISSED"; };
    for (const Platform &platform : platforms) {
        const double bMs = medianOf(platform.baseline, &Sample::ms),
                     sMs = medianOf(platform.shell, &Sample::ms);
        const double bCpu = medianOf(platform.baseline, &Sample::cpuMs),
                     sCpu = medianOf(platform.shell, &Sample::cpuMs);
        const double bKb = medianOf(platform.baseline, &Sample::rssKb),
                     sKb = medianOf(platform.shell, &Sample::rssKb);
        std::printf("window system: %s (medians of %d starts each)\n", qPrintable(platform.name), runs);
        std::printf("  %-26s %8s %12s %14s\n", "", "time", "processor", "resident");
        std::printf("  %-26s %5.1f ms %9.1f ms %11.0f kB\n", "baseline (empty window)", bMs, bCpu, bKb);
        std::printf("  %-26s %5.1f ms %9.1f ms %11.0f kB\n", "korvelin-shell (sign-in)", sMs, sCpu, sKb);
        const double time = sMs / bMs, cpu = sCpu / bCpu, memory = sKb / bKb;
        std::printf(
            "  ratio: time %.2fx (goal at most 2x: %s), processor %.2fx (goal at most 2x: %s), memory "
            "%.2fx (goal at most 1.5x: %s)\n",
            time, verdict(time, 2.0), cpu, verdict(cpu, 2.0), memory, verdict(memory, 1.5));
    }
    std::printf("load average: %s before, %s after\n", qPrintable(loadBefore),
                qPrintable(bench::loadAverage()));
    return 0;
}
