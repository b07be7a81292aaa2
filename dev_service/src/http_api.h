#pragma once
// The HTTPS JSON interface of the dev service, on the same TLS port as "/ws".
//
// State lives in memory: invitation codes, one-time recovery codes, mood codes, real contacts
// with pairing codes and shake matching, parental controls guarded by the PIN hash,
// verification requests, support tickets, reports with a rate limit and uploaded files. Every
// route but registration and recovery wants "Authorization: Bearer <token of a signed-in
// WebSocket session>". With --control, "/_control/http/..." forces a status or a delay for a
// path and tells how many requests arrived (dev_service/README.md).

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace korvelin::devservice {

class AccountStore;
class SessionRegistry;

class HttpApi {
public:
    HttpApi(QHttpServer &http, AccountStore &accounts, SessionRegistry &sessions, QStringList inviteCodes,
            bool control);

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
        QByteArray bytes;
        QByteArray contentType;
    };
    // Adds a message {sender, body, created_at} and moves the ticket's "updated_at".
    void addTicketMessage(Ticket &ticket, const QString &sender, const QString &body);

    QHttpServer &_http;
    AccountStore &_accounts;
    SessionRegistry &_sessions;
    QSet<QString> _invites;
    QHash<QString, QByteArray> _recoveryDigests; // user -> SHA-256 of the current code
    QHash<QString, QString> _moodCodes; // user -> code
    QHash<QString, QString> _moodEmojis;
    QHash<QString, QJsonArray> _realContacts;
    QHash<QString, QString> _pairingCodes; // code -> user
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
    QHash<QString, Upload> _uploads;
    QHash<QString, Forced> _forced; // path -> forced answer
    int _requestCount = 0;
    QJsonArray _requestLog;
};

} // namespace korvelin::devservice
