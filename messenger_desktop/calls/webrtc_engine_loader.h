#pragma once
// Opens the call module at the first call and keeps its WebRTC engine.
//
// The program's loader (program()) opens the module beside the program's executable and nowhere
// else (platform/program_module.h), so start-up never loads the media framework. The module's
// entry sets the framework up, which can take a second on a machine that has not scanned its
// plug-ins yet: it runs on a worker thread while the event loop goes on. Calls that start
// meanwhile wait for the same load.
//
// A module that is missing, does not load, has no entry or cannot start the framework leaves
// calls unavailable: one warning line, and engine() answers none (a call then fails like one
// whose media cannot be captured). The module is never unloaded. A loader can also hand out an
// engine at hand (tests). GUI thread only.

#include <QCoro/QCoroTask>

#include "calls/engine/webrtc_engine.h"

#include <QLoggingCategory>
#include <QString>

#include <memory>
#include <optional>

class QLibrary;
class QProcess;

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcCalls)

class WebRtcEngineLoader {
public:
    enum class State { NotLoaded, Loading, Loaded, Unavailable };

    explicit WebRtcEngineLoader(QString modulePath);
    // Loaded from the start with `engine`, which stays the caller's and outlives this.
    explicit WebRtcEngineLoader(calls::WebRtcEngine &engine);
    ~WebRtcEngineLoader();
    WebRtcEngineLoader(const WebRtcEngineLoader &) = delete;
    WebRtcEngineLoader &operator=(const WebRtcEngineLoader &) = delete;

    // The program's one loader, for the module beside the executable; made at its first use (it
    // needs the application object) and never destroyed.
    [[nodiscard]] static WebRtcEngineLoader &program();
    [[nodiscard]] static QString moduleFileName();

    // The engine, loaded at the first call; none when calls are unavailable.
    QCoro::Task<calls::WebRtcEngine *> engine();

    // Starts the load in the background unless it ran or runs already, so that a call placed or
    // accepted later does not wait for it: the module's entry also loads the plug-ins a call
    // uses and makes the connections' certificate. Answers at once.
    void warmUp();

    // A new user's media framework has not listed its plug-ins yet, and the first call's load
    // would scan them all (a second or two). prepare() has `program` make that list in a process
    // of its own, started with kPrepareArgument, so that nothing of the framework stays in this
    // one; the program's main then answers prepareHere(). Does nothing where the list exists, the
    // engine is at hand or loaded, or this loader prepared already. Answers at once.
    void prepare(const QString &program);
    static constexpr char kPrepareArgument[] = "--prepare-calls";
    [[nodiscard]] int prepareHere() const;
    [[nodiscard]] bool preparing() const;
    // Whether the framework's list of plug-ins for this user exists (where its cache folder says).
    [[nodiscard]] static bool pluginListExists();

    // The engine once loaded, else none; never loads.
    [[nodiscard]] calls::WebRtcEngine *loadedEngine() const
    {
        return _state == State::Loaded ? _engine : nullptr;
    }
    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] const QString &modulePath() const { return _path; }
    // Why calls are unavailable; empty otherwise.
    [[nodiscard]] const QString &error() const { return _error; }

private:
    class Load;

    QString _path;
    State _state = State::NotLoaded;
    QString _error;
    std::unique_ptr<QLibrary> _library;
    calls::WebRtcEngine *_engine = nullptr;
    std::shared_ptr<Load> _load;
    std::unique_ptr<QProcess> _preparation;
};

} // namespace korvelin
