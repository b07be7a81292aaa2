/*
 * Turns the layer's answers into the role, the current request and the inquiries held in memory,
 * and raises changed() as they move. submitRequest() runs on into loadStatus(), which runs on into
 * _loadInquiries() when there is a request. An account can leave while an answer is still out, so
 * these coroutines hold the generation they started under and a guarded pointer to the service,
 * and check both after a wait before they touch members. clearAccountState() raises the generation
 * and thereby cuts them off.
 */
#include "settings/verification_service.h"

#include "services/service_bindings.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

namespace korvelin {

Q_LOGGING_CATEGORY(lcVerification, "korvelin.verification")

namespace {
void logFailure(const char *prefix, const std::exception &e)
{
    // noquote() is needed because the debug stream would otherwise put the QString in quotes and
    // escape its special characters.
    qCWarning(lcVerification).noquote() << QString::fromUtf8(prefix) + QString::fromUtf8(e.what());
}

// A member that is missing or null counts as absent.
const Json *present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}
} // namespace

VerificationService::VerificationService(WebSocketBridgeService &bridge, QObject *parent)
    : QObject(parent), _bridge(bridge)
{
    _layer.apiClient().setTokenProvider(bridgeTokenProvider(_bridge));
}

void VerificationService::setServerInfo()
{
    bindApiClient(_layer.apiClient(), _bridge);
}

void VerificationService::notify()
{
    if (!_disposed)
        emit changed();
}

QString VerificationService::verificationStatus() const
{
    if (!_currentRequest)
        return QStringLiteral("none");
    const Json *status = present(*_currentRequest, "status");
    return status && status->is_string() ? QString::fromStdString(status->get<std::string>())
                                         : QStringLiteral("none");
}

bool VerificationService::isVerified() const
{
    return _role == QLatin1String("premium") || _role == QLatin1String("admin");
}

QCoro::Task<void> VerificationService::loadStatus()
{
    // The coroutine can resume after the service is deleted; the guarded pointer is then null, and
    // no member may be read.
    QPointer<VerificationService> self(this);
    const quint64 generation = _generation;
    notify();
    try {
        const std::optional<Json> status = co_await _layer.loadStatus();
        if (!self || !current(generation))
            co_return;
        // An empty answer changes nothing: the role, request and inquiries stay as they were.
        if (status) {
            // Taken over member by member: a wrong type stops here, keeping what came before.
            const Json *role = present(*status, "role");
            if (role && !role->is_string())
                throw std::runtime_error("\"role\" is not text");
            _role = role ? QString::fromStdString(role->get<std::string>()) : QStringLiteral("user");
            // The plan is checked but not kept. With {"role": "premium", "plan": 3} the role
            // becomes "premium", then the throw leaves the request as it was.
            const Json *plan = present(*status, "plan");
            if (plan && !plan->is_string())
                throw std::runtime_error("\"plan\" is not text");
            const Json *request = present(*status, "currentRequest");
            if (request && !request->is_object())
                throw std::runtime_error("\"currentRequest\" is not an object");
            _currentRequest = request ? std::optional<Json>(*request) : std::nullopt;
            // The inquiries are measured against this load's generation, so a sign-out between the
            // two answers drops the second as well.
            if (_currentRequest)
                co_await _loadInquiries(generation);
        }
    } catch (const std::exception &e) {
        // A failure that belongs to an account already signed out is not logged.
        if (self && current(generation))
            logFailure("Error loading verification status: ", e);
    }
    if (self && current(generation))
        notify();
}

QCoro::Task<void> VerificationService::_loadInquiries(quint64 generation)
{
    QPointer<VerificationService> self(this);
    // Failures end here, so a failed inquiry load keeps the role and request that loadStatus() has
    // just taken over, as well as the earlier inquiries.
    try {
        auto list = co_await _layer.loadInquiries();
        if (!self || !current(generation))
            co_return;
        if (list) {
            _inquiries = std::move(*list);
            notify();
        }
    } catch (const std::exception &e) {
        if (self && current(generation))
            logFailure("Error loading inquiries: ", e);
    }
}

QCoro::Task<bool> VerificationService::submitRequest(QString reason)
{
    QPointer<VerificationService> self(this);
    const quint64 generation = _generation;
    notify();
    VerificationSubmitResult result;
    try {
        result = co_await _layer.submitRequest(std::move(reason));
    } catch (const std::exception &e) {
        if (self && current(generation)) {
            logFailure("Error submitting verification request: ", e);
            notify();
        }
        co_return false;
    }
    if (!self || !current(generation))
        co_return false;
    if (!result.success) {
        notify();
        co_return false;
    }
    // Waiting here means that a caller who gets true finds the status load finished. That load
    // handles its own failures, so a failed reload does not turn the result into false.
    co_await loadStatus();
    // The request went out whatever happened to the account meanwhile.
    if (self && current(generation))
        notify();
    co_return true;
}

void VerificationService::clearAccountState()
{
    // A load started under generation 0 finds 1 here when its answer arrives, and drops it. The
    // notification comes last so that listeners read the emptied state.
    ++_generation;
    _role = QStringLiteral("user");
    _currentRequest.reset();
    _inquiries.clear();
    notify();
}

void VerificationService::dispose()
{
    // Requests under way still finish and may fill the fields; notify() just stays silent from
    // here on.
    _disposed = true;
}

} // namespace korvelin
