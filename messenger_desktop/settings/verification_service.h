#pragma once
// The account's verification as the service reports it: the role, the current request and the
// administrator's questions about it, with the derived status that the settings block shows,
// and the submission of a new request.
//
// Owned by the application root for the whole run; GUI thread; observable (changed()). Every
// request goes through its own VerificationServiceBase, whose HTTPS client takes the session
// token of the bridge's current client at each request and gives up after 15 s; the bridge is
// not owned. No operation throws: failures are logged and keep what was taken over before.
//
// Nothing is kept on disk. A sign-out puts everything back to its start (clearAccountState), and
// answers to requests made before it are dropped, so nothing of one account shows under the next.

#include "services/verification_service_base.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <optional>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcVerification)

class WebSocketBridgeService;

class VerificationService : public QObject {
    Q_OBJECT
public:
    explicit VerificationService(WebSocketBridgeService &bridge, QObject *parent = nullptr);

    // Points the layer at the service host, port 443, with the bridge's TLS trust.
    void setServerInfo();
    [[nodiscard]] VerificationServiceBase &layer() { return _layer; }

    [[nodiscard]] const QString &role() const { return _role; }
    [[nodiscard]] const std::optional<Json> &currentRequest() const { return _currentRequest; }
    [[nodiscard]] const QList<Json> &inquiries() const { return _inquiries; }
    // The current request's "status" text; "none" without a request or without a text status.
    [[nodiscard]] QString verificationStatus() const;
    // The role is "premium" or "admin".
    [[nodiscard]] bool isVerified() const;

    // Takes over role and current request from the status answer, and with a current request the
    // inquiries; notifies before and after, also after a failure.
    QCoro::Task<void> loadStatus();
    // Sends the reason (no attachments); on success the status is loaded again. True on success.
    QCoro::Task<bool> submitRequest(QString reason);

    // At sign-out: role "user", no request, no inquiries; what is still under way is dropped.
    void clearAccountState();
    // At the end of the application: no further notification.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> _loadInquiries(quint64 generation);
    [[nodiscard]] bool current(quint64 generation) const { return generation == _generation; }
    void notify();

    WebSocketBridgeService &_bridge;
    VerificationServiceBase _layer;
    QString _role = QStringLiteral("user");
    std::optional<Json> _currentRequest;
    QList<Json> _inquiries;
    // Raised at every sign-out: answers that carry an older value belong to the account that left.
    quint64 _generation = 0;
    bool _disposed = false;
};

} // namespace korvelin
