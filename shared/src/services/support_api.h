#pragma once
// Support tickets and abuse reports: stateless requests that the dialogs call directly and
// whose results they show as they are (German texts). Each call takes the base address
// ("https://" + service host) and the session token, waits at most `timeout()` (15 s) and
// never throws. A late answer after the time-out is ignored.

#include "util/json.h"

#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

struct SupportResult {
    std::optional<QString> errorMessage;
    bool ok = false;
    friend bool operator==(const SupportResult &, const SupportResult &) = default;
};

struct SupportTicketsResult {
    std::optional<QString> errorMessage;
    bool ok = false;
    QList<Json> tickets;
};

class SupportApi {
public:
    SupportApi() = delete;

    [[nodiscard]] static QCoro::Task<SupportTicketsResult>
    fetchTickets(QString baseUrl, QString token, QSslConfiguration ssl = QSslConfiguration::defaultConfiguration());
    [[nodiscard]] static QCoro::Task<SupportResult>
    createTicket(QString baseUrl, QString category, QString message, QString subject, QString token,
                 QSslConfiguration ssl = QSslConfiguration::defaultConfiguration());
    // The ticket id goes into the path as one percent-encoded segment; an id that could not be
    // one ("", ".", "..") is refused without a request.
    [[nodiscard]] static QCoro::Task<SupportResult>
    reply(QString baseUrl, QString message, QString ticketId, QString token,
          QSslConfiguration ssl = QSslConfiguration::defaultConfiguration());

    // "-" for null; an ISO-8601 time as local "DD.MM. HH:MM"; any other value's text unchanged.
    [[nodiscard]] static QString formatSupportTimestamp(const Json &value);

    // "Content-Type": "application/json" and "Authorization": "Bearer " + token.
    [[nodiscard]] static QList<QPair<QByteArray, QByteArray>> _headers(const QString &token);

    // The path for a reply to a ticket; none for an id that cannot be one path segment.
    [[nodiscard]] static std::optional<QString> replyPath(const QString &ticketId);

    [[nodiscard]] static std::chrono::milliseconds timeout() { return _timeout; }
    static void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

private:
    static inline std::chrono::milliseconds _timeout{15000};
};

class ReportApi {
public:
    ReportApi() = delete;

    [[nodiscard]] static QCoro::Task<SupportResult>
    reportUser(QString baseUrl, QString reason, QString token, QString username,
               QSslConfiguration ssl = QSslConfiguration::defaultConfiguration());

    [[nodiscard]] static std::chrono::milliseconds timeout() { return _timeout; }
    static void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

private:
    static inline std::chrono::milliseconds _timeout{15000};
};

} // namespace korvelin
