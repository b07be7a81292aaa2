#pragma once
// The real-time side of the dev service: frames in, frames out.
//
// Every text frame of a session is handled: the bare heartbeat texts here, JSON frames by the
// handler registered for their "type". Later features add their frame types with setHandler().
// The frames that clients send each other have handlers of their own that check them and
// relay() them; a frame of an authenticated user that has no handler and names a recipient
// ("to") reaches nobody and gets "error", so nobody can hand another user a frame that only the
// service may send ("auth_ok", "session_terminated", ...).
//
// Bounds: a client frame larger than the frame limit (16 MiB) ends its connection, and a
// connection that has not signed in within the authentication time-out (15 s) is closed. What
// one connection relays to others (messages, typing, receipts, call signals) draws on a budget
// that refills at a steady rate; a frame beyond it is answered "error" and goes nowhere. While
// recording is on (the control interface), received frames are kept for it, the newest up to a
// bound. Everything runs on the one event loop.

#include "accounts.h"
#include "sessions.h"
#include "state_file.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <chrono>
#include <deque>

#include <functional>
#include <optional>
#include <utility>

namespace korvelin::devservice {

// A budget of frames: `burst` at once, refilled at `perSecond` (0: never).
class RateBudget {
public:
    RateBudget(int burst, int perSecond) : _burst(burst), _perSecond(perSecond), _left(burst) {}
    // Takes one frame at `nowMs` (monotonic); false when nothing is left.
    [[nodiscard]] bool take(qint64 nowMs);
    // True the first time only: a refusal is logged once per connection.
    [[nodiscard]] bool firstRefusal() { return !std::exchange(_refused, true); }

private:
    int _burst;
    int _perSecond;
    double _left;
    qint64 _lastMs = -1;
    bool _refused = false;
};

struct ReceivedFrame {
    quint64 seq = 0;
    quint64 session = 0;
    QString user; // empty when the session was not authenticated yet
    QString deviceId;
    QString text;
};

class WebSocketHub : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(Session &session, const QJsonObject &frame)>;

    WebSocketHub(AccountStore &accounts, SessionRegistry &sessions, QObject *parent = nullptr);

    // Registers the handler of a frame type, replacing any earlier one.
    void setHandler(const QString &type, Handler handler);
    // When set, the handler runs only for authenticated sessions; others get "error".
    void setAuthenticatedHandler(const QString &type, Handler handler);

    // Sends a frame in the envelope {"type", "payload", "id", "timestamp"}.
    static void sendFrame(Session &session, const QString &type, const QJsonObject &payload,
                          const QString &id = {});
    // The same with a payload that is already compact JSON text (an answer built in pieces).
    static void sendFrameText(Session &session, const QString &type, QByteArrayView payloadJson,
                              const QString &id = {});
    // How many bytes the envelope adds to a payload's text, at most.
    static constexpr qsizetype envelopeBytes = 256;
    static void sendError(Session &session, const QString &message);
    // A malformed frame: "error" {"message": "Invalid <type>: <reason>"}; the connection stays.
    static void sendInvalid(Session &session, const QJsonObject &frame, const QString &reason);
    // The frame's "payload" when it is an object; otherwise answers sendInvalid and gives none.
    [[nodiscard]] static std::optional<QJsonObject> payloadOrInvalid(Session &session, const QJsonObject &frame);

    // Relays a frame to every session of the recipient with the sender taken from the session
    // and "token" stripped. Answers "error" when the recipient is unknown or the connection's
    // relay budget is spent.
    void relay(Session &from, const QJsonObject &frame);
    // Draws one frame from the connection's relay budget; when it is spent, answers "error"
    // and gives false.
    [[nodiscard]] bool admitRelay(Session &from, const QJsonObject &frame);
    void setRelayBudget(int burst, int perSecond)
    {
        _relayBurst = burst;
        _relayPerSecond = perSecond;
    }

    // Client frames (and messages) larger than this end the connection.
    void setMaxFrameSize(quint64 bytes) { _maxFrameSize = bytes; }
    [[nodiscard]] quint64 maxFrameSize() const { return _maxFrameSize; }
    // A connection not signed in this long after it opened is closed.
    void setAuthTimeout(std::chrono::milliseconds d) { _authTimeout = d; }
    // Keeps received frames for the control interface (off unless it is enabled): at most
    // `frames` of them and `chars` characters of text, the oldest going first.
    void setRecording(bool on, qsizetype frames = 20000, qsizetype chars = 32 * 1024 * 1024)
    {
        _recording = on;
        _recordFrames = frames;
        _recordChars = chars;
    }

    // Control knobs used by tests.
    void setAnswerPings(bool on) { _answerPings = on; }
    [[nodiscard]] bool answersPings() const { return _answerPings; }
    void setAnswerAuth(bool on) { _answerAuth = on; }
    [[nodiscard]] bool answersAuth() const { return _answerAuth; }
    void setRefuseConnections(bool on) { _refuse = on; }
    [[nodiscard]] bool refusesConnections() const { return _refuse; }

    [[nodiscard]] const std::deque<ReceivedFrame> &received() const { return _received; }
    void clearReceived()
    {
        _received.clear();
        _recordedChars = 0;
    }

    // Where the stores keep what they hold: each frame's changes are written in one transaction.
    void setStateFile(StateFile &state) { _state = &state; }

    [[nodiscard]] AccountStore &accounts() { return _accounts; }
    [[nodiscard]] SessionRegistry &sessions() { return _sessions; }

    // Takes a WebSocket handed over by the HTTP server.
    void accept(std::unique_ptr<QWebSocket> socket);

signals:
    // After "auth_ok" went out to the session.
    void sessionAuthenticated(korvelin::devservice::Session *session);

private:
    void onText(Session *session, const QString &text);
    void record(const Session &session, const QString &text);
    void handleAuth(Session &session, const QJsonObject &frame);

    AccountStore &_accounts;
    SessionRegistry &_sessions;
    StateFile *_state = &StateFile::none();
    QHash<QString, Handler> _handlers;
    std::deque<ReceivedFrame> _received;
    qsizetype _recordedChars = 0;
    bool _recording = false;
    qsizetype _recordFrames = 0;
    qsizetype _recordChars = 0;
    quint64 _seq = 0;
    quint64 _maxFrameSize = 16 * 1024 * 1024;
    std::chrono::milliseconds _authTimeout{std::chrono::seconds(15)};
    int _relayBurst = 1000;
    int _relayPerSecond = 200;
    QHash<quint64, RateBudget> _relayBudgets; // by session id
    QElapsedTimer _clock;
    bool _answerPings = true;
    bool _answerAuth = true;
    bool _refuse = false;
};

// The envelope's "timestamp": now in UTC, ISO-8601 with milliseconds and "Z".
[[nodiscard]] QString nowIso();

} // namespace korvelin::devservice
