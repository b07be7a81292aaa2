#pragma once

// The start-up benchmark's probe: prints "korvelin-startup: shown" on standard output one turn of
// the event loop after a widget was painted for the first time, that is once its first frame has
// gone to the screen, followed by the CPU time the process has used until then on all its
// threads, those already ended included ("cpu-ms=12.345"). The program reports its sign-in page
// this way and the benchmark's baseline its empty window, so both are measured to the same
// moment. Only Qt, no library of ours: the baseline includes it as well.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace korvelin {

class FirstPaintProbe : public QObject {
public:
    explicit FirstPaintProbe(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, QCoreApplication::instance(), [] {
                // The processor time of the whole process (glibc reads it to the microsecond).
                const double cpuMs = double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
                std::printf("korvelin-startup: shown cpu-ms=%.3f\n", cpuMs);
                std::fflush(stdout);
            });
            deleteLater();
        }
        return false;
    }

private:
    bool _seen = false;
};

} // namespace korvelin
