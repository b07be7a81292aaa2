/*
 * Runs the contact requests against _layer and keeps their outcome as the contact list, a busy
 * flag and an error text. Each request calls begin(), awaits the answer, checks that the service
 * still exists and the generation still holds, and only then stores the result and calls finish().
 * clearAccountState() raises the generation, so answers asked for earlier are dropped. A
 * successful pairing or a matched shake also reloads the list before it returns.
 */
#include "real_contact/real_contact_service.h"

#include "services/service_bindings.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace korvelin {

Q_LOGGING_CATEGORY(lcRealContact, "korvelin.real_contact")

namespace {
const QString kConnectionError = QStringLiteral("Verbindungsfehler");

// Touches no member, so the catch blocks may call it before it is known whether the service still
// exists.
void logFailure(const char *prefix, const std::exception &e)
{
    qCWarning(lcRealContact).noquote() << QString::fromUtf8(prefix) + QString::fromUtf8(e.what());
}
} // namespace

RealContactService::RealContactService(WebSocketBridgeService &bridge, QObject *parent)
    : QObject(parent), _bridge(bridge)
{
    _layer.apiClient().setTokenProvider(bridgeTokenProvider(_bridge));
}

void RealContactService::setServerInfo()
{
    bindApiClient(_layer.apiClient(), _bridge);
}

void RealContactService::notify()
{
    if (!_disposed)
        emit changed();
}

// The old error goes before the notification, so listeners see the busy state without it. The
// caller keeps the returned generation across its await.
quint64 RealContactService::begin()
{
    _isLoading = true;
    _error.reset();
    notify();
    return _generation;
}

void RealContactService::finish()
{
    _isLoading = false;
    notify();
}

QCoro::Task<bool> RealContactService::loadContacts()
{
    QPointer<RealContactService> self(this);
    const quint64 generation = begin();
    // Numbers the loads. If load 1 is answered while load 2 is pending, 1 differs from 2 and it
    // returns without finish(), leaving the busy flag to load 2.
    const quint64 load = ++_loadSequence;
    std::optional<QList<RealContact>> list;
    bool threw = false;
    try {
        list = co_await _layer.loadContacts();
    } catch (const std::exception &e) {
        logFailure("Error loading contacts: ", e);
        threw = true;
    }
    // self is tested first, since the coroutine can outlive the service and current() needs a
    // living object. No member may be used between the await and this test.
    if (!self || !current(generation))
        co_return false;
    // A later load is under way or done: its answer stands, this older one is neither taken nor
    // shown as the list's failure.
    if (load != _loadSequence)
        co_return list.has_value();
    if (list)
        _contacts = std::move(*list);
    else
        _error = threw ? kConnectionError : QStringLiteral("Fehler beim Laden");
    finish();
    co_return list.has_value();
}

QCoro::Task<std::optional<QString>> RealContactService::generatePairingCode()
{
    QPointer<RealContactService> self(this);
    const quint64 generation = begin();
    std::optional<QString> code;
    bool threw = false;
    try {
        code = co_await _layer.generatePairingCode();
    } catch (const std::exception &e) {
        logFailure("Error generating pairing code: ", e);
        threw = true;
    }
    if (!self || !current(generation))
        co_return std::nullopt;
    // No code without an exception gets its own text; an exception counts as a connection error.
    if (!code)
        _error = threw ? kConnectionError : QStringLiteral("Fehler beim Erstellen des Codes");
    finish();
    co_return code;
}

// No value means failure, with the reason in the error text. A value, even an empty one, means the
// pairing succeeded, so callers must test for presence and not for an empty name.
QCoro::Task<std::optional<QString>> RealContactService::pairWithCode(QString code)
{
    QPointer<RealContactService> self(this);
    const quint64 generation = begin();
    std::optional<PairingResult> answer;
    try {
        answer = co_await _layer.pairWithCode(std::move(code));
    } catch (const std::exception &e) {
        logFailure("Error pairing with code: ", e);
    }
    if (!self || !current(generation))
        co_return std::nullopt;
    std::optional<QString> partner;
    if (!answer) {
        _error = kConnectionError;
    } else if (answer->success) {
        // The reload runs its own frame (busy, notified, perhaps its own error text) inside this one.
        co_await loadContacts();
        // The reload was another await, so the service may have gone or the account state been
        // cleared meanwhile.
        if (!self || !current(generation))
            co_return std::nullopt;
        // An answer without the partner's name is a pairing all the same.
        partner = answer->username.value_or(QString());
    } else {
        _error = answer->error.value_or(QStringLiteral("Ungültiger Code"));
    }
    // A failed reload leaves its error text in place although the partner is returned: success and
    // an error can stand together.
    finish();
    co_return partner;
}

// An answer that did not match is returned as it is, with no error text and no reload; no value
// means that the request failed or was overtaken by a cleared state.
QCoro::Task<std::optional<ShakeResult>> RealContactService::shakeConnect(QString gestureHash)
{
    QPointer<RealContactService> self(this);
    const quint64 generation = begin();
    std::optional<ShakeResult> result;
    bool threw = false;
    try {
        result = co_await _layer.shakeConnect(std::move(gestureHash));
    } catch (const std::exception &e) {
        logFailure("Error shake connect: ", e);
        threw = true;
    }
    if (!self || !current(generation))
        co_return std::nullopt;
    if (!result) {
        _error = threw ? kConnectionError : QStringLiteral("Fehler bei der Verbindung");
    } else if (result->matched) {
        co_await loadContacts();
        if (!self || !current(generation))
            co_return std::nullopt;
    }
    finish();
    co_return result;
}

QString RealContactService::generateGestureHash()
{
    return RealContactServiceBase::generateGestureHash();
}

// The empty list must be caught first, as there would be no element to dereference. Of several
// contacts with the same latest time, the first in the list is taken.
std::optional<RealContact> RealContactService::lastContact() const
{
    if (_contacts.isEmpty())
        return std::nullopt;
    return *std::max_element(
        _contacts.begin(), _contacts.end(),
        [](const RealContact &a, const RealContact &b) { return a.verifiedAt < b.verifiedAt; });
}

// The limits belong to the higher step: 4 still gives the first badge, 5 to 19 the second, 20 the
// third; zero and negative counts give an empty text.
QString RealContactService::badgeFor(int count)
{
    if (count <= 0)
        return {};
    if (count < 5)
        return QStringLiteral("🤝");
    if (count < 20)
        return QStringLiteral("🤝⭐");
    return QStringLiteral("🤝💎");
}

// Requests under way will return without finish(), so the busy flag has to be cleared here.
void RealContactService::clearAccountState()
{
    ++_generation;
    _contacts.clear();
    _isLoading = false;
    _error.reset();
    notify();
}

// Silences notify() for good; clearing the account state does not undo it.
void RealContactService::dispose()
{
    _disposed = true;
}

} // namespace korvelin
