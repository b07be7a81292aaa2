/*
 * Sends ticket and report requests and turns every outcome into a result: ok without an error
 * text, or not ok with one. The requests all go through exchange, which reports a failed transfer
 * as none; the callers then choose the text by HTTP status. The two classes share no state, and
 * each has its own static time-out, so changing one leaves the other as it was.
 */
#include "services/support_api.h"

#include "api/http_request.h"
#include "util/timestamp.h"

#include <QUrl>

#include <exception>

namespace korvelin {

namespace {
const QString connectionFailed = QStringLiteral("Verbindung zum Server fehlgeschlagen");

// One exchange; none when it failed or ran out of time.
QCoro::Task<std::optional<http::Answer>> exchange(QByteArray verb, QString url, QString token, std::optional<Json> body,
                                                  QSslConfiguration ssl, std::chrono::milliseconds timeout)
{
    http::Request request;
    request.verb = std::move(verb);
    request.url = QUrl(url);
    request.headers = SupportApi::_headers(token);
    // fetchTickets passes no body, so its GET goes out without one.
    if (body)
        request.body = QByteArray::fromStdString(json::compact(*body));
    request.ssl = std::move(ssl);
    request.timeout = timeout;
    try {
        // An HTTP error status is not a failure at this level: it comes back as an answer, which
        // lets the callers tell 401 or 429 apart. What is thrown loses its cause here and ends as
        // the one connection text.
        co_return co_await http::send(http::makeNetworkManager(), std::move(request));
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}
} // namespace

QList<QPair<QByteArray, QByteArray>> SupportApi::_headers(const QString &token)
{
    return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}};
}

std::optional<QString> SupportApi::replyPath(const QString &ticketId)
{
    // The id comes from the service; encoded as one segment it can neither reach another
    // path ("/") nor climb out of this one ("." and ".." cannot be encoded past URL
    // normalisation, so they are no ticket id).
    if (ticketId.isEmpty() || ticketId == QLatin1String(".") || ticketId == QLatin1String(".."))
        return std::nullopt;
    // The id "a/b" gives "/api/support/tickets/a%2Fb/messages", still a single segment.
    return QStringLiteral("/api/support/tickets/") + QString::fromLatin1(QUrl::toPercentEncoding(ticketId))
           + QStringLiteral("/messages");
}

QCoro::Task<SupportTicketsResult> SupportApi::fetchTickets(QString baseUrl, QString token, QSslConfiguration ssl)
{
    const auto answer = co_await exchange("GET", baseUrl + QStringLiteral("/api/support/tickets"), token,
                                          std::nullopt, std::move(ssl), _timeout);
    // Used for no answer, for a body that is no JSON object and for "tickets" that is no array;
    // another status gets its own text.
    const SupportTicketsResult failed{connectionFailed, false, {}};
    if (!answer)
        co_return failed;
    if (answer->status != 200)
        co_return SupportTicketsResult{QStringLiteral("Anfragen konnten nicht geladen werden"), false, {}};
    const auto object = json::parseObject(
        std::string_view(answer->body.constData(), static_cast<std::size_t>(answer->body.size())),
        "HTTPS answer");
    if (!object)
        co_return failed;
    SupportTicketsResult result{std::nullopt, true, {}};
    // A missing "tickets" counts as success with an empty list. Entries that are no objects are
    // skipped, so one bad entry does not hide the others.
    if (auto it = object->find("tickets"); it != object->end()) {
        if (!it->is_array())
            co_return failed;
        for (const auto &ticket : *it)
            if (ticket.is_object())
                result.tickets.append(ticket);
    }
    co_return result;
}

// The texts are all QString and stand in the order category, message, subject, token; arguments in
// the wrong order would compile and send the wrong fields.
QCoro::Task<SupportResult> SupportApi::createTicket(QString baseUrl, QString category, QString message,
                                                    QString subject, QString token, QSslConfiguration ssl)
{
    Json body = {{"category", category.toStdString()},
                 {"subject", subject.toStdString()},
                 {"message", message.toStdString()}};
    const auto answer = co_await exchange("POST", baseUrl + QStringLiteral("/api/support/tickets"), token,
                                          std::move(body), std::move(ssl), _timeout);
    if (!answer)
        co_return SupportResult{connectionFailed, false};
    if (answer->status == 200)
        co_return SupportResult{std::nullopt, true};
    // A 401 has its own text because sending again does not help until the user has logged in.
    if (answer->status == 401)
        co_return SupportResult{QStringLiteral("Nicht angemeldet, bitte erneut anmelden"), false};
    co_return SupportResult{QStringLiteral("Anfrage konnte nicht gesendet werden"), false};
}

// Here a 401 is not told apart; it gets the same text as any other refused reply.
QCoro::Task<SupportResult> SupportApi::reply(QString baseUrl, QString message, QString ticketId, QString token,
                                             QSslConfiguration ssl)
{
    const SupportResult failed{QStringLiteral("Antwort konnte nicht gesendet werden"), false};
    const auto path = replyPath(ticketId);
    // An id refused by replyPath ends with the same text as a rejected reply, so the user cannot
    // tell the two apart.
    if (!path)
        co_return failed;
    Json body = {{"message", message.toStdString()}};
    const auto answer = co_await exchange("POST", baseUrl + *path, token, std::move(body), std::move(ssl), _timeout);
    if (!answer)
        co_return SupportResult{connectionFailed, false};
    if (answer->status == 200)
        co_return SupportResult{std::nullopt, true};
    co_return failed;
}

QString SupportApi::formatSupportTimestamp(const Json &value)
{
    if (value.is_null())
        return QStringLiteral("-");
    // A string is taken by its value because dump() would put quotes around it, which would then
    // be parsed and shown. Other kinds have no plain text of their own, so their JSON form is
    // used, such as "true".
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const auto parsed = Timestamp::parse(text);
    if (!parsed)
        return QString::fromStdString(text);
    // The conversion to local time must come before the split into fields, since it can change the
    // day and month as well as the hour. Local 5 March, 9:07 becomes "05.03. 09:07"; the year is
    // left out.
    const auto f = parsed->toLocal().fields();
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return two(f.day) + QLatin1Char('.') + two(f.month) + QStringLiteral(". ") + two(f.hour) + QLatin1Char(':')
           + two(f.minute);
}

QCoro::Task<SupportResult> ReportApi::reportUser(QString baseUrl, QString reason, QString token, QString username,
                                                 QSslConfiguration ssl)
{
    Json body = {{"username", username.toStdString()}, {"reason", reason.toStdString()}};
    // _timeout is ReportApi's own value here; SupportApi::setTimeout does not change it.
    const auto answer = co_await exchange("POST", baseUrl + QStringLiteral("/api/users/report"), token,
                                          std::move(body), std::move(ssl), _timeout);
    if (!answer)
        co_return SupportResult{QStringLiteral("Verbindung zum Server fehlgeschlagen"), false};
    if (answer->status == 200)
        co_return SupportResult{std::nullopt, true};
    // A 429 means too many requests, so its text asks the user to wait, while other refusals get
    // the general text.
    if (answer->status == 429)
        co_return SupportResult{QStringLiteral("Zu viele Meldungen. Bitte später erneut."), false};
    co_return SupportResult{QStringLiteral("Meldung konnte nicht gesendet werden"), false};
}

} // namespace korvelin
