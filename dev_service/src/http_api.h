#pragma once
// The HTTPS JSON interface of the dev service, on the same TLS port as "/ws".
//
// State: invitation codes, one-time recovery codes, mood codes, real contacts with pairing
// codes and shake matching, parental controls guarded by the PIN hash, verification requests,
// support tickets, reports with a rate limit and uploaded files. With a state folder what lasts
// is kept there (pairing codes, waiting shakes and PIN locks do not), the uploaded files in its
// upload folder, each request's changes written in one transaction. Every
// route but registration and recovery wants "Authorization: Bearer <token of a signed-in
// WebSocket session>". With --control, "/_control/http/..." forces a status or a delay for a
// path and tells how many requests arrived (dev_service/README.md); "/_control/http/pin-lock"
// {"ms"} sets how long PIN checks stay refused (0: 15 min again) and ends every running lock,
// "/_control/http/pairing-lifetime" {"ms"} how long a new pairing code lives (0: 5 min again),
// and GET "/_control/http/uploads" lists the stored files {"files": [{"url", "path", "size"}]}.
//
// Bounds against a hostile client of the same account: after `pinAttempts` wrong parental PINs
// in a row (in the body or as the header's hash) every PIN check of that account is answered
// 429 {"error": "TOO_MANY_ATTEMPTS", "retryAfter": seconds} until the lock ends, the right PIN
// included. Uploads of more than `maxUploadBytes` are refused, and stored files live on disk,
// not in memory; text fields and lists have bounds and an integer out of range is refused with
// 400, before anything is stored; pairing codes expire and a user holds a few at most.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace korvelin::devservice {

class AccountStore;
class SessionRegistry;
class StateFile;

class HttpApi {
public:
    HttpApi(QHttpServer &http, AccountStore &accounts, SessionRegistry &sessions, StateFile &state,
            QStringList inviteCodes, bool control);

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    // A message that `user` sent was kept: it counts towards the parental "dailyMessageCount"
    // of the current UTC day.
    void countSentMessage(const QString &user);

    // How long a shake waits for a partner's; the control interface shortens it for tests.
    static constexpr int defaultShakeWindowMs = 5000;
    // Reports per reporter before 429.
    static constexpr int reportLimit = 3;
    // Wrong PINs in a row before the account's PIN checks are refused, and for how long.
    static constexpr int pinAttempts = 5;
    static constexpr qint64 defaultPinLockMs = 15 * 60 * 1000;
    // The largest stored file; a request body may carry this much plus the form around it.
    static constexpr qint64 maxUploadBytes = 100 * 1024 * 1024;
    static constexpr qint64 maxUploadRequestBytes = maxUploadBytes + 1024 * 1024;
    // Any other request body.
    static constexpr qint64 maxRequestBytes = 1024 * 1024;
    // Texts: a ticket's message or a verification reason, a ticket's subject or category, a
    // mood emoji (a few code points joined), a PIN, a profile or mode name, one list entry.
    static constexpr int maxMessageChars = 10000;
    static constexpr int maxSubjectChars = 200;
    static constexpr int maxEmojiChars = 32;
    static constexpr int maxPinChars = 64;
    static constexpr int maxNameChars = 64;
    static constexpr int maxEntryChars = 100;
    static constexpr int maxListEntries = 500;
    static constexpr int maxTicketsPerUser = 100;
    static constexpr int maxMessagesPerTicket = 1000;
    // A daily message limit beyond this is no limit a parent means.
    static constexpr int maxDailyMessageLimit = 1000000;
    static constexpr qint64 defaultPairingLifetimeMs = 5 * 60 * 1000;
    static constexpr int maxPairingCodesPerUser = 3;

    // The largest body a request for `path` may carry; the server refuses a larger one by its
    // announced length, before reading it.
    [[nodiscard]] static qint64 maxBodyFor(const QString &path);

private:
    using Handler = std::function<Reply(const QHttpServerRequest &, const QString &user)>;
    // Sends the reply to a client still waiting for it; the first call counts, later ones do nothing.
    using Answer = std::function<void(const Reply &)>;
    // A route that may answer later (a shake waits for its partner).
    using LateHandler = std::function<void(const QHttpServerRequest &, const QString &user, Answer answer)>;
    void add(const char *path, int method, bool needsToken, Handler handler);
    void addLate(const char *path, int method, bool needsToken, LateHandler handler);
    void serve(const QHttpServerRequest &request, QHttpServerResponder &responder, bool needsToken,
               const LateHandler &handler);
    void serve(const QHttpServerRequest &request, QHttpServerResponder &responder, bool needsToken,
               const Handler &handler);
    [[nodiscard]] static LateHandler answeringAtOnce(Handler handler);
    [[nodiscard]] std::optional<QString> userOfToken(const QHttpServerRequest &request) const;
    void registerRoutes();
    void registerControl();
    QString issueRecoveryCode(const QString &user);
    QString moodCodeOf(const QString &user);
    struct Trust {
        int level = 0;
        QString emoji;
        QString label;
        int contacts = 0;
    };
    [[nodiscard]] Trust trustOf(const QString &user) const;

    struct Forced {
        int status = 0;
        int delayMs = 0;
        QByteArray body;
    };
    struct Parental {
        bool enabled = false;
        QString pinHash;
        QJsonObject settings;
    };
    struct SentToday {
        QString date; // yyyy-MM-dd, UTC
        int count = 0;
    };
    struct Ticket {
        QString id;
        QString owner;
        QJsonObject data;
        QJsonArray messages;
    };
    struct Verification {
        QString role = QStringLiteral("user");
        QJsonObject request;  // empty: none
        QJsonArray inquiries; // the administrator's questions
    };
    struct Upload {
        QString path; // the file in the upload folder
        QByteArray contentType;
    };
    struct PinGuard {
        int wrong = 0;          // wrong PINs in a row
        qint64 lockedUntil = 0; // on _clock; 0: not locked
    };
    struct PairingCode {
        QString user;
        qint64 expires = 0; // on _clock
    };
    // The refusal while the account's PIN checks are locked; none otherwise.
    [[nodiscard]] std::optional<Reply> pinRefusal(const QString &user);
    // Counts one PIN check of the account: a right one ends the row of wrong ones.
    void countPin(const QString &user, bool right);
    // Drops pairing codes whose time is over.
    void expirePairingCodes();
    [[nodiscard]] qint64 nowMs() const;
    // Adds a message {sender, body, created_at} and moves the ticket's "updated_at".
    void addTicketMessage(Ticket &ticket, const QString &sender, const QString &body);
    // What the state folder keeps, written after each change and read at start.
    void saveTicket(const Ticket &ticket);
    void saveProfile(const QString &user);
    void saveParental(const QString &user);
    void saveVerification(const QString &user);
    void loadState();
    // Where an uploaded file of that name goes; empty when there is nowhere.
    [[nodiscard]] QString uploadPath(const QString &name);

    QHttpServer &_http;
    AccountStore &_accounts;
    SessionRegistry &_sessions;
    StateFile &_state;
    QSet<QString> _invites;
    QHash<QString, QByteArray> _recoveryDigests; // user -> SHA-256 of the current code
    QHash<QString, QString> _moodCodes;       // user -> code
    QHash<QString, QString> _usersByMoodCode; // code -> user
    QHash<QString, QString> _moodEmojis;
    QHash<QString, QJsonArray> _realContacts;
    QHash<QString, PairingCode> _pairingCodes;
    qint64 _pairingLifetimeMs = defaultPairingLifetimeMs;
    // A shake that waits for another user's within the window; answered "matched" false when
    // the window ends first.
    struct PendingShake {
        QString user;
        quint64 id = 0;
        Answer answer;
    };
    QList<PendingShake> _shakes;
    quint64 _shakeCount = 0;
    int _shakeWindowMs = defaultShakeWindowMs;
    QHash<QString, Parental> _parental;
    QHash<QString, SentToday> _sentToday;
    QHash<QString, Verification> _verification;
    QList<Ticket> _tickets;
    QHash<QString, int> _reports;
    QHash<QString, PinGuard> _pinGuards;
    qint64 _pinLockMs = defaultPinLockMs;
    QHash<QString, Upload> _uploads;
    std::unique_ptr<QTemporaryDir> _uploadDir; // without a state folder: made at the first upload
    QHash<QString, Forced> _forced; // path -> forced answer
    int _requestCount = 0;
    QJsonArray _requestLog;
    QElapsedTimer _clock;
};

} // namespace korvelin::devservice
