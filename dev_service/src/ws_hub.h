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
// one user relays to others (messages, typing, receipts, call signals), over all of the user's
// connections, draws on a budget of frames and one of bytes, each refilling at a steady rate: a
// frame beyond the frames is answered "error" and goes nowhere; past the bytes, the user's
// connections are held (not read, the client's writes wait in the network) until the bytes are
// back, so a user's flood of large frames runs at the byte rate and the others' frames, handed
// on one per turn with them (Session), go through between. A connection whose pending output
// (what waits to be written to a recipient that does not read) is over its bound when another
// frame is due is closed (Session). After 5 wrong passwords for an account within a minute its
// sign-ins are refused for a while (SignInGuard). A device id longer than `maxDeviceIdChars`
// is refused; an error or a log line quotes at most `maxQuotedChars` of a client's text. While
// recording is on (the control interface), received frames are kept for it, the newest up to a
// bound. Everything runs on the one event loop.

#include "accounts.h"
#include "sessions.h"
#include "sign_in_guard.h"
#include "state_file.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>

#include <chrono>
#include <deque>

#include <functional>
#include <optional>
#include <utility>

namespace korvelin::devservice {

// A budget (of frames, or of bytes): `burst` at once, refilled at `perSecond` (0: never).
class RateBudget {
public:
    RateBudget(double burst, double perSecond) : _burst(burst), _perSecond(perSecond), _left(burst) {}
    // Takes `amount` at `nowMs` (monotonic); false, taking nothing, when less is left.
    [[nodiscard]] bool take(qint64 nowMs, double amount = 1);
    // Takes `amount` whatever is left (what is left may go below 0); gives what is left then.
    double spend(qint64 nowMs, double amount);
    // Milliseconds until what is left is back at 0 (0 when it is not below; -1: never).
    [[nodiscard]] qint64 msUntilNotBelowZero() const;
    // Whether `amount` is left at `nowMs`, taking nothing.
    [[nodiscard]] bool has(qint64 nowMs, double amount);
    // True the first time only: a refusal is logged once per run of refusals.
    [[nodiscard]] bool firstRefusal() { return !std::exchange(_refused, true); }
    void admitted() { _refused = false; }

private:
    void refill(qint64 nowMs);

    double _burst;
    double _perSecond;
    double _left;
    qint64 _lastMs = -1;
    bool _refused = false;
};

// At most `max` characters of a client's text, for an error or a log line ("…" when cut).
[[nodiscard]] QString clipped(const QString &text, qsizetype max);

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
    // and "token" stripped. Answers "error" when the recipient is unknown or the user's relay
    // budget is spent.
    void relay(Session &from, const QJsonObject &frame);
    // Draws the frame being handled (one frame, and its bytes) from its user's relay budget;
    // when the frames are spent, answers "error" and gives false; when this frame spends the
    // bytes, it goes, and the user's connections are held until they are back.
    [[nodiscard]] bool admitRelay(Session &from, const QJsonObject &frame);
    // Frames and bytes one user may relay at once, and the rates at which they return.
    void setRelayBudget(int burst, int perSecond, qint64 burstBytes = defaultRelayBurstBytes,
                        qint64 bytesPerSecond = defaultRelayBytesPerSecond)
    {
        _relayBurst = burst;
        _relayPerSecond = perSecond;
        _relayBurstBytes = burstBytes;
        _relayBytesPerSecond = bytesPerSecond;
        _relayBudgets.clear();
    }
    static constexpr qint64 defaultRelayBurstBytes = 64 * 1024 * 1024;
    static constexpr qint64 defaultRelayBytesPerSecond = 8 * 1024 * 1024;
    // A connection with more than this waiting to be written when another frame is due is closed.
    void setMaxPendingOutput(qint64 bytes) { _maxPendingOutput = bytes; }
    static constexpr qint64 defaultMaxPendingOutput = 128 * 1024 * 1024;
    // Password guessing (the timing of SignInGuard).
    void setSignInTiming(SignInGuard::Timing timing) { _signIns.setTiming(timing); }

    static constexpr qsizetype maxDeviceIdChars = 128;
    static constexpr qsizetype maxDeviceNameChars = 256; // a longer name or platform is cut
    static constexpr qsizetype maxQuotedChars = 200;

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

    // Takes a WebSocket handed over by the HTTP server, with the TLS connection under it.
    void accept(std::unique_ptr<QWebSocket> socket, QSslSocket *transport = nullptr);

signals:
    // After "auth_ok" went out to the session.
    void sessionAuthenticated(korvelin::devservice::Session *session);

private:
    void onText(Session *session, const QString &text);
    void record(const Session &session, const QString &text);
    void handleAuth(Session &session, const QJsonObject &frame);
    void refuseAuth(Session &session, const QString &message, qint64 retryAfterMs = 0);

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
    qint64 _relayBurstBytes = defaultRelayBurstBytes;
    qint64 _relayBytesPerSecond = defaultRelayBytesPerSecond;
    struct RelayBudget {
        RateBudget frames;
        RateBudget bytes;
    };
    QHash<QString, RelayBudget> _relayBudgets; // by user
    QSet<QString> _heldUsers;                  // held until their bytes are back
    QHash<QString, qint64> _lastHoldLogged;    // by user: when a hold was last logged
    void holdUser(const QString &user, qint64 ms);
    qsizetype _frameBytes = 0; // of the frame being handled
    qint64 _maxPendingOutput = defaultMaxPendingOutput;
    SignInGuard _signIns;
    QElapsedTimer _clock;
    bool _answerPings = true;
    bool _answerAuth = true;
    bool _refuse = false;
};

// The envelope's "timestamp": now in UTC, ISO-8601 with milliseconds and "Z".
[[nodiscard]] QString nowIso();

} // namespace korvelin::devservice
