/*
 * Runs the verification requests over one ApiClient member: JSON reads through getJson and a
 * multipart form that is put together by hand and passed to send. The reads turn a missing base
 * URL or a status other than 200 into nullopt and let exceptions of the exchange travel on to the
 * awaiting caller. The submission folds the same cases into a result value instead. Server
 * information has to be set on the client first, since each operation checks it before anything is
 * sent.
 */
#include "services/verification_service_base.h"

#include "api/json_read.h"

#include <QUrl>

#include <exception>

namespace korvelin {

VerificationServiceBase::VerificationServiceBase() { _api.setTimeout(defaultTimeout); }

QCoro::Task<std::optional<Json>> VerificationServiceBase::loadStatus()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/verification/status"));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    co_return response.data();
}

QCoro::Task<std::optional<QList<Json>>> VerificationServiceBase::loadInquiries()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/verification/inquiries"));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    QList<Json> inquiries;
    // A missing key or a value that is no array leaves the list empty, which stays distinct from
    // nullopt. Elements that are no objects are skipped: [{"id":1},2,{"id":3}] gives two entries.
    if (auto it = response.data().find("inquiries"); it != response.data().end() && it->is_array())
        for (const auto &element : *it)
            if (element.is_object())
                inquiries.append(element);
    co_return inquiries;
}

QCoro::Task<VerificationSubmitResult> VerificationServiceBase::submitRequest(
    QString reason, std::optional<QList<VerificationAttachment>> attachments)
{
    const auto base = _api.baseUrl();
    if (!base)
        co_return VerificationSubmitResult{QStringLiteral("NO_SERVER"), false};

    http::Request request;
    request.verb = "POST";
    request.url = QUrl(*base + QStringLiteral("/api/verification/request"));
    // The form goes through send and not through getJson, so the token is attached here by hand.
    if (const auto token = _api.authToken())
        request.headers.append({"Authorization", "Bearer " + token->toUtf8()});
    request.formFields.push_back({"reason", reason.toUtf8()});
    if (attachments)
        for (const auto &a : *attachments)
            request.formFiles.push_back({.name = "attachments",
                                         .fileName = a.name,
                                         .contentType = a.mimeType.isEmpty() ? QByteArray("application/octet-stream")
                                                                             : a.mimeType.toUtf8(),
                                         .bytes = a.bytes});

    http::Answer answer;
    try {
        answer = co_await _api.send(std::move(request));
    } catch (const std::exception &) {
        co_return VerificationSubmitResult{QStringLiteral("NETWORK_ERROR"), false};
    }
    if (answer.status == 200 || answer.status == 201)
        co_return VerificationSubmitResult{std::nullopt, true};
    const auto object = json::parseObject(
        std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())),
        "HTTPS answer");
    // A body that does not parse, such as an HTML page on a 500, and an "error" that is no text
    // both end in the fixed text below.
    const auto error = object ? json::qStringMember(*object, "error") : std::nullopt;
    co_return VerificationSubmitResult{error.value_or(QStringLiteral("Fehler beim Einreichen")), false};
}

} // namespace korvelin
