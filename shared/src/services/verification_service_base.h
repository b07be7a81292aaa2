#pragma once
// The verification request layer: status, earlier inquiries, and a new request sent as a
// multipart form. VerificationService holds it and catches what the reads let through;
// submitRequest never throws.

#include "api/api_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

struct VerificationAttachment {
    QByteArray bytes;
    QString mimeType;
    QString name;
};

struct VerificationSubmitResult {
    std::optional<QString> error;
    bool success = false;
    friend bool operator==(const VerificationSubmitResult &, const VerificationSubmitResult &) = default;
};

class VerificationServiceBase {
public:
    // Requests give up after 15 s and fail like any other failed exchange.
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    VerificationServiceBase();

    void setServerInfo(QString host, int port) { _api.setServerInfo(std::move(host), port); }
    [[nodiscard]] ApiClient &apiClient() { return _api; }
    [[nodiscard]] bool hasServerInfo() const { return _api.baseUrl().has_value(); }

    [[nodiscard]] QCoro::Task<std::optional<Json>> loadStatus();
    // The objects of "inquiries" (empty when missing); none on any status but 200.
    [[nodiscard]] QCoro::Task<std::optional<QList<Json>>> loadInquiries();
    // Form field "reason"; each attachment as a file part "attachments" with its type and name.
    // 200 and 201 succeed; otherwise the answer's "error" text or "Fehler beim Einreichen";
    // ("NO_SERVER", false) without server information, ("NETWORK_ERROR", false) when the
    // exchange fails. A request without a token still goes, without "Authorization".
    [[nodiscard]] QCoro::Task<VerificationSubmitResult>
    submitRequest(QString reason, std::optional<QList<VerificationAttachment>> attachments = {});

private:
    ApiClient _api;
};

} // namespace korvelin
