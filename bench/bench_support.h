#pragma once
// What the benchmarks share: the median of a series, waiting on the event loop, and the
// machine's load, which every benchmark prints beside its figures.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QThread>

#include <algorithm>
#include <functional>
#include <vector>

namespace korvelin::bench {

// The middle value (the upper one of an even count); 0 for an empty series.
[[nodiscard]] inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until `done` holds, checked after every batch of events; false once
// `timeoutMs` have passed first (a benchmark that hangs then says so instead of waiting on).
inline bool runUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The load averages over 1, 5 and 15 minutes, "?" where unknown: on a shared machine the times
// mean little without them. Where the last minute's load reaches half the cores, it says so: other
// work then took turns with the benchmark, and its figures are noisy.
[[nodiscard]] inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QString loads = QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
    const int cores = std::max(1, QThread::idealThreadCount());
    if (loads.section(QLatin1Char(' '), 0, 0).toDouble() < cores / 2.0)
        return loads;
    return QStringLiteral("%1 (on %2 cores: a busy machine, the figures are noisy)").arg(loads).arg(cores);
}

// The resident memory of a process in KiB, from /proc; -1 where it cannot be read.
[[nodiscard]] inline long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace korvelin::bench
