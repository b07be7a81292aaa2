#pragma once
// A remote control for the real program, so end-to-end tests can drive two real korvelin-shell
// processes through their own widgets (one process cannot host two program roots). It exists
// only in builds configured with KORVELIN_TEST_DRIVER, which no release build is.
//
// The driver listens on a local socket reachable only by the same user and answers one JSON
// object per line, each request with one answer line {"ok":true,...} or {"ok":false,"error":..}.
// Commands (every widget command takes a selector: "name" = objectName, optional "parent" =
// objectName of an ancestor, "parentWhere" = {property: value} that such an ancestor must
// match, "index" = the n-th match in widget-tree order (default 0), "where" = {property: value}
// that must all match, "visible" = only visible widgets (default true)):
//   {"cmd":"ping"}
//   {"cmd":"find", selector}                 -> "count", "widgets": [{"class","objectName"}]
//   {"cmd":"property", selector, "property"} -> "value" (text, number, bool or null)
//   {"cmd":"setProperty", selector, "property", "value"} -> writes a declared, writable property
//                                               (a timer's duration in a driven run); "value" after
//   {"cmd":"text", selector}                 -> "text" of a label, line edit, text edit or button
//   {"cmd":"clipboard"}                      -> "text" on the clipboard
//   {"cmd":"focus", selector}
//   {"cmd":"focused"}                        -> "class", "objectName" of the focus widget
//   {"cmd":"type", "text"}                   -> key press+release per character to the focus widget
//   {"cmd":"key", "key":"Return"}            -> one key (QKeySequence text, e.g. "Ctrl+Return")
//   {"cmd":"click", selector [, "button":"right"]} -> mouse press+release at the widget's centre
//                                            (the left button unless "right" is named)
//   {"cmd":"longPress", selector, "ms":700}  -> the same as "click" with the button held down
//                                            that long
//   {"cmd":"media", selector [, "tap":T]}    -> the message body of a row: "kind" ("image",
//                                            "video", "file", "voice" or "none"); an image's
//                                            "state" (placeholder, loading, picture, broken, link)
//                                            and "url"; a file's or video's "fileName", "fileSize",
//                                            "fileType", "url"; a voice message's "playing",
//                                            "duration", "url". First a tap, T = "picture",
//                                            "file" or "play" (the voice message's button)
//   {"cmd":"grab", "path":"x.png" [, selector]} -> the widget's window (default: the main window)
//   {"cmd":"geometry", selector}             -> "x", "y", "width", "height" in the window's
//                                            coordinates, "shown": some part of it is on screen
//                                            (not scrolled away or covered by its parents' edges)
//   {"cmd":"route"}                          -> "location", "page"
//   {"cmd":"go", "path":"/parental-controls"} -> the router goes there (a page no control opens
//                                               yet); "location" after the guard
//   {"cmd":"advanceClock", "ms":300000}      -> moves the program's clock forward (time windows
//                                               run out without waiting for them)
//   {"cmd":"holdClock", "hold":true}         -> the program's clock stands still (false: runs on)
//   {"cmd":"call"}                           -> the call service as the call page would see it:
//       "state", "callId", "peer", "video", "onHold", "muted", "incoming" ({callId, from,
//       isVideo, reason} or null), "safetyWords", "remoteFrames", "remoteFrameSize" ([w, h]),
//       "remoteAudioLevel" (dB or null), "localAudio"/"localVideo" (each track's enabled flag),
//       "livePipelines" (null before the call module is loaded), "parkedItems" and "parkedBytes"
//       (the offers and candidates that wait for their call or invitation)
//   {"cmd":"callAction", "action":A, ...}    -> the call page's and the overlay's operations, for
//       A = "place" ("peer", "video"), "accept"/"decline" ("callId"), "end",
//       "mute"/"hold"/"video" ("on"), "switchCamera", and "ringTimeout" ("ms": how long an
//       invitation rings unanswered, for the calls after it)
//   {"cmd":"callFrame", "path":"x.png"}      -> the last remote picture of the call, saved
//   {"cmd":"window" [, "action":"hide"|"show"|"close"|"resize"]} -> "visible", "active", "state"
//                                               of the main window and the application ("active",
//                                               "inactive", ...) and its "width" and "height",
//                                               after hiding or showing it as the window service
//                                               does, closing it as its title bar does, or
//                                               resizing it ("width", "height"; never below its
//                                               minimum size) as a person drags its edge
//   {"cmd":"status"}                         -> what the program's status provider tells
//   {"cmd":"paintRow", "text":T [, "from":JID]} -> the reference of the benchmarks: one message row
//                                            of an incoming text message (T from JID, default
//                                            "peer@" the program's domain) made alone in a window
//                                            of its own, as wide as the open chat's timeline
//                                            (760 px tall, kept for these requests), the row
//                                            before it gone; it paints from the event loop
//   {"cmd":"openedUrls" [, "catch":true]}    -> "urls": the http and https addresses the program
//                                               asked the system to open since "catch" (with it,
//                                               the driver stands in for the system's handler of
//                                               both from then on, and they go nowhere else)
//   {"cmd":"hold", "wait":W [, "hold":b]}     -> one of the program's waits (app/driver_doubles.h):
//                                               W = "keyStore" (the load of an account's keys),
//                                               "storeSwitch" (the message store's switch to the
//                                               account), "credentials" (the saved credentials'
//                                               read) or "upload" (a media upload's answer); held
//                                               (true) or let go (false: every waiting caller goes
//                                               on); "held" and "waiting" (the callers held now)
//   {"cmd":"keyStore", "reachable":b}        -> while false, every key-store operation fails as
//                                               one whose keyring cannot be reached
//   {"cmd":"keyBundleWait", "ms":N}          -> how long a key-bundle request lasts, for the
//                                               requests after it
//   {"cmd":"chat" [, "peer":JID] [, "refreshMs":N]} -> the chat engine as the program holds it:
//                                               "lastSync", and for a peer "messages" ([{"id",
//                                               "length"}] in the conversation's order) and
//                                               "unread"; first the refresh of the conversation
//                                               list and the open chat's history set to every N
//                                               ms (a driven run's timer)
//
// Input events are sent as real events to the widgets, so their own handlers run (the
// composer's Enter, a row's mouse press, a button's click). Everything runs on the GUI thread;
// a malformed or failing request answers an error and changes nothing else.

#include "util/json.h"
#include "util/timestamp.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace korvelin {

// The program's clock in a driven run: the system's, plus what the driver moved it forward. While
// held it stands still at the moment it was held, and only advance() moves it, so a case can put
// a rule's time at an exact distance (a recall 12 s after the sending).
class DriverClock final : public Clock {
public:
    [[nodiscard]] Timestamp now() const override
    {
        return (_held ? _held->now : SystemClock::instance().now()).addMicros(_offset.count());
    }
    [[nodiscard]] std::chrono::microseconds elapsed() const override
    {
        return (_held ? _held->elapsed : SystemClock::instance().elapsed()) + _offset;
    }
    void advance(std::chrono::microseconds by) { _offset += by; }
    // Held, the clock stands still; let go, it runs on from there at the system's pace.
    void hold(bool held)
    {
        if (held == _held.has_value())
            return;
        if (held) {
            _held = Moment{SystemClock::instance().now(), SystemClock::instance().elapsed()};
            return;
        }
        // It goes on from where it stood.
        _offset -= SystemClock::instance().elapsed() - _held->elapsed;
        _held.reset();
    }

private:
    struct Moment {
        Timestamp now;
        std::chrono::microseconds elapsed;
    };
    std::optional<Moment> _held;
    std::chrono::microseconds _offset{0};
};

class WebRtcEngineLoader;
class WebRtcService;
struct DriverDoubles;

class TestDriver : public QObject {
    Q_OBJECT
public:
    struct Route {
        QString location;
        QString page; // class name of the page shown
    };

    // mainWindow: the window that "grab" takes by default; not owned.
    explicit TestDriver(QWidget *mainWindow, QObject *parent = nullptr);
    ~TestDriver() override;

    // The current route for "route"; without it the command answers an error.
    void setRouteProvider(std::function<Route()> provider) { _route = std::move(provider); }
    // What "go" does; without it the command answers an error.
    void setNavigator(std::function<void(const QString &path)> navigator) { _navigate = std::move(navigator); }
    // The clock "advanceClock" moves; not owned; without it the command answers an error.
    void setClock(DriverClock *clock) { _clock = clock; }
    // The call service and the loader of its engine for "call" and "callAction" (the service
    // exists once the root built its services); without it both answer an error.
    struct Calls {
        WebRtcService *service = nullptr;
        WebRtcEngineLoader *engines = nullptr;
    };
    void setCallProvider(std::function<Calls()> provider) { _calls = std::move(provider); }
    // The members of the "status" answer (the program's connection and sign-in); without it the
    // command answers an error.
    void setStatusProvider(std::function<Json()> provider) { _status = std::move(provider); }
    // The doubles "hold", "keyStore" and "keyBundleWait" reach; not owned; without them the
    // commands answer an error.
    void setDoubles(DriverDoubles *doubles) { _doubles = doubles; }
    // The "chat" command's answer to its request; without it the command answers an error.
    void setChatProvider(std::function<Json(const Json &request)> provider) { _chat = std::move(provider); }

    // Listens on the local socket NAME (a path when it holds a "/"), for this user only.
    [[nodiscard]] bool listen(const QString &name);
    [[nodiscard]] QString errorString() const { return _error; }

    // One request line to its answer; what the socket runs, public for the tests.
    [[nodiscard]] Json handle(const QByteArray &line);

    // Longest accepted request line; a longer one closes the connection.
    static constexpr qsizetype kMaxLine = 1 << 20;

private slots:
    // The stand-in for the system's handler of http and https addresses.
    void noteOpenedUrl(const QUrl &url);

private:
    [[nodiscard]] Json callState() const;
    void paintRowAlone(const Json &request);
    void callAction(const Json &request);
    void onConnection();
    void onReadable(QLocalSocket *socket);

    QPointer<QWidget> _mainWindow;
    QLocalServer *_server = nullptr;
    std::function<Route()> _route;
    std::function<void(const QString &)> _navigate;
    DriverClock *_clock = nullptr;
    std::function<Calls()> _calls;
    std::function<Json()> _status;
    DriverDoubles *_doubles = nullptr;
    std::function<Json(const Json &)> _chat;
    QString _error;
    bool _busy = false;
    // paintRow's window and its row.
    std::unique_ptr<QWidget> _rowHost;
    QPointer<QWidget> _row;
    bool _catchingUrls = false;
    QStringList _openedUrls;
};

} // namespace korvelin
