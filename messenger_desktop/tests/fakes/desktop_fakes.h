/*
 * Stands in for the microphone, its permission, the window, the tray and the desktop
 * notifications, so that services run without any of them. A test sets the public switches, lets
 * the service call the fake, then reads the counters and lists it left behind. Plain methods throw
 * PlatformError straight at the caller, while the coroutine ones keep it in their task until
 * somebody awaits it. runToEnd drives such a task from a plain test function and turns both
 * endings into an Outcome.
 */
#pragma once
// Test doubles of the desktop platform layers: they record what the services ask of them and
// fail on request.

#include "services/platform/audio_source.h"
#include "services/platform/notification_backend.h"
#include "services/platform/tray_backend.h"
#include "services/platform/window_backend.h"

#include <QCoro/QCoroSignal>
#include <QIODevice>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <exception>
#include <optional>

namespace korvelin::testing {

// Runs a task to its end on the event loop (at most five seconds) and keeps its value or its
// exception. QCoro::waitFor never returns from a task that throws.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    // False also for a task that ran out of time: then `done` is false and neither `value` nor
    // `error` is set, so success needs a look at `done` or `value`.
    [[nodiscard]] bool failed() const { return error != nullptr; }
};
struct Nothing {};

namespace detail {
// The task is taken by value so that it lives in this coroutine's frame for as long as the wait
// lasts.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
// Awaiting a Task<> yields void, which no optional can hold, so a Nothing stands for a normal end.
inline QCoro::Task<> capture(QCoro::Task<> task, Outcome<Nothing> *out)
{
    try {
        co_await std::move(task);
        out->value = Nothing{};
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
} // namespace detail

template <typename T>
Outcome<T> runToEnd(QCoro::Task<T> task)
{
    Outcome<T> out;
    // A QCoro task starts running when it is called, so one that never suspends is already done
    // before the wait below begins.
    [[maybe_unused]] auto runner = detail::capture(std::move(task), &out);
    (void)QTest::qWaitFor([&] { return out.done; }, 5000);
    return out;
}
inline Outcome<Nothing> runToEnd(QCoro::Task<> task)
{
    Outcome<Nothing> out;
    [[maybe_unused]] auto runner = detail::capture(std::move(task), &out);
    (void)QTest::qWaitFor([&] { return out.done; }, 5000);
    return out;
}

class FakeAudioSource final : public AudioSource {
public:
    void start(const PcmFormat &format, QIODevice *sink) override
    {
        // Counted before the failure check: a refused start counts too, but leaves format and sink
        // as they were.
        ++startCount;
        if (failStart)
            throw PlatformError(QStringLiteral("microphone busy"));
        startedFormat = format;
        _sink = sink;
    }
    QCoro::Task<> stop() override
    {
        ++stopCount;
        // Dropped before the possible throw, so capturing() is false after a failed stop as well.
        _sink = nullptr;
        if (failStop)
            throw PlatformError(QStringLiteral("stop failed"));
        // Makes this a coroutine although it awaits nothing; without it the error above would
        // leave the call itself and not the awaited task.
        co_return;
    }
    QCoro::Task<> cancel() override
    {
        ++cancelCount;
        _sink = nullptr;
        // The one switch `failStop` makes both stop and cancel fail.
        if (failStop)
            throw PlatformError(QStringLiteral("cancel failed"));
        co_return;
    }
    // Delivers captured samples, as the microphone would between start and stop.
    void feed(const QByteArray &pcm)
    {
        if (_sink)
            _sink->write(pcm);
    }
    [[nodiscard]] bool capturing() const { return _sink != nullptr; }

    int startCount = 0;
    int stopCount = 0;
    int cancelCount = 0;
    bool failStart = false;
    bool failStop = false;
    PcmFormat startedFormat;

private:
    // Becomes null by itself when the service deletes its device, so a late feed() is dropped and
    // does not write to a dead object.
    QPointer<QIODevice> _sink;
};

class FakeMicrophonePermission final : public MicrophonePermission {
public:
    QCoro::Task<PermissionStatus> request() override
    {
        ++requestCount;
        co_return answer;
    }
    PermissionStatus answer = PermissionStatus::Granted;
    int requestCount = 0;
};

class FakeWindowBackend final : public WindowBackend {
public:
    void show() override
    {
        calls << QStringLiteral("show");
        visible = true;
    }
    void focus() override
    {
        calls << QStringLiteral("focus");
        // Focus is taken only by a visible window: focus() before show() is logged but leaves
        // `focused` false.
        focused = visible;
    }
    void hide() override
    {
        calls << QStringLiteral("hide");
        visible = false;
        focused = false;
    }
    void setAlwaysOnTop(bool on) override
    {
        calls << (on ? QStringLiteral("onTop:true") : QStringLiteral("onTop:false"));
        onTop = on;
    }
    [[nodiscard]] bool isAlwaysOnTop() const override { return onTop; }
    [[nodiscard]] QSize size() const override { return {1200, 800}; }
    [[nodiscard]] QPoint position() const override { return {40, 30}; }

    QStringList calls;
    bool visible = true;
    bool focused = false;
    bool onTop = false;
};

class FakeTrayBackend final : public TrayBackend {
    Q_OBJECT
public:
    [[nodiscard]] bool isAvailable() const override { return available; }
    void setIcon(const QString &path) override
    {
        // Only the file name is logged, so "icons/dark/tray.png" gives "icon:tray.png" and tests
        // need not know the folder.
        calls << QStringLiteral("icon:") + path.section(u'/', -1);
        // Every call moves the counter, the failing one too: with failIconCall = 2 the first and
        // third calls succeed, and `icon` keeps the first path in between.
        if (failIconCall == ++_iconCalls)
            throw PlatformError(QStringLiteral("no system tray available"));
        icon = path;
    }
    void setToolTip(const QString &text) override
    {
        calls << QStringLiteral("tooltip");
        toolTip = text;
    }
    void setContextMenu(const QList<MenuItem> &items) override
    {
        calls << QStringLiteral("menu");
        menu = items;
    }
    void popUpContextMenu() override { ++popUps; }
    [[nodiscard]] bool supportsMessages() const override { return messages; }
    void showMessage(const QString &title, const QString &body) override
    {
        if (!messages)
            throw PlatformError(QStringLiteral("the system tray shows no messages"));
        shown << title + u'|' + body;
    }

    // The n-th setIcon call (1-based) throws; 0 for none.
    int failIconCall = 0;
    // Whether the desktop has a tray.
    bool available = true;
    bool messages = true;
    QStringList calls;
    QString icon;
    QString toolTip;
    QList<MenuItem> menu;
    QStringList shown;
    int popUps = 0;

private:
    int _iconCalls = 0;
};

class FakeNotificationBackend final : public NotificationBackend {
    Q_OBJECT
public:
    // The strings come by value because a held set-up outlives the call, and references to the
    // caller's strings could be dead by then.
    QCoro::Task<> initialize(QString appName, QString shortcutPolicy) override
    {
        ++initializeCount;
        // Held, the set-up waits for the desktop's answer until answer() gives it.
        if (holdInitialize)
            co_await qCoro(this, &FakeNotificationBackend::answered);
        // Read after the wait, so a test can still choose success or failure while the set-up is
        // held.
        if (failInitialize)
            throw PlatformError(QStringLiteral("no notification server"));
        this->appName = appName;
        this->shortcutPolicy = shortcutPolicy;
    }
    // Wakes only a set-up that is already waiting; a signal sent earlier is not remembered.
    void answer() { emit answered(); }
    QCoro::Task<> show(const QString &title, const QString &body, std::function<void()> onClick) override
    {
        if (failShow)
            throw PlatformError(QStringLiteral("notification not shown"));
        shown << title + u'|' + body;
        // The newest notification replaces the handler of the one before; click() leaves it in
        // place, so it can be clicked again.
        lastClick = std::move(onClick);
        co_return;
    }
    void click()
    {
        if (lastClick)
            lastClick();
    }

    int initializeCount = 0;
    bool holdInitialize = false;
    bool failInitialize = false;
    bool failShow = false;
    QString appName;
    QString shortcutPolicy;
    QStringList shown;
    std::function<void()> lastClick;

signals:
    void answered();
};

} // namespace korvelin::testing
