/*
 * Holds the account's parental settings as last reported and sends the requests that alter them. A
 * rule change runs through change(): an expired PIN is dropped, the request goes out with the PIN
 * hash, and an accepted one is followed by loadStatus(), which fills the fields through
 * applyStatus() and announces the result. The coroutines that call the layer remember the object
 * and _generation before they wait and compare them after, so an answer that comes after
 * destruction or clearAccountState() touches no field. An accepted PIN opens a window judged by
 * the injected clock in isVerified(); the timer only clears the PIN data.
 */
#include "parental/parental_control_service.h"

#include "api/json_read.h"
#include "services/service_bindings.h"

#include <QPointer>

#include <climits>
#include <exception>
#include <stdexcept>

namespace korvelin {

Q_LOGGING_CATEGORY(lcParental, "korvelin.parental")

namespace {

// A status value of another type than the status table names.
class StatusTypeError : public std::runtime_error {
public:
    StatusTypeError(const char *key, const char *expected)
        : std::runtime_error(std::string("\"") + key + "\" is not " + expected)
    {
    }
};

// The member, or null when it is missing or JSON null.
const Json *present(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into `object`, so the result is usable only while that object lives unchanged.
    return &*it;
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw StatusTypeError(key, "a text");
    return QString::fromStdString(value->get<std::string>());
}

// An integer that the int fields cannot hold counts as absent.
std::optional<int> optionalInteger(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    // A fraction such as 3.5 is a type error and throws, unlike an integer that is merely too
    // large.
    if (!value->is_number_integer())
        throw StatusTypeError(key, "an integer");
    // Unsigned values are tested first, in their own type: one above the signed 64-bit range would
    // turn negative if read as int64. So 2147483647 is kept and 2147483648 becomes absent.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                   ? std::optional<int>(int(value->get<std::uint64_t>()))
                   : std::nullopt;
    const std::int64_t n = value->get<std::int64_t>();
    if (n < INT_MIN || n > INT_MAX)
        return std::nullopt;
    return int(n);
}

QStringList textList(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return {};
    if (!value->is_array())
        throw StatusTypeError(key, "a list of texts");
    // The list is built apart and handed back whole, so one element of another type throws before
    // the caller's field is assigned, and the old list stays.
    QStringList out;
    for (const Json &element : *value) {
        if (!element.is_string())
            throw StatusTypeError(key, "a list of texts");
        out.append(QString::fromStdString(element.get<std::string>()));
    }
    return out;
}

void logError(const QString &line, const std::exception &e)
{
    qCWarning(lcParental).noquote() << line + QString::fromUtf8(e.what());
}

} // namespace

ParentalControlService::ParentalControlService(WebSocketBridgeService &bridge, const Clock &clock,
                                               QObject *parent)
    : QObject(parent), _bridge(bridge), _clock(clock)
{
    _layer.apiClient().setTokenProvider(bridgeTokenProvider(_bridge));
    _pinExpiry.setSingleShot(true);
    // A coarse timer may be off by 5 percent, which is 15 s for a window of five minutes.
    _pinExpiry.setTimerType(Qt::PreciseTimer);
    connect(&_pinExpiry, &QTimer::timeout, this, &ParentalControlService::forgetExpiredPin);
}

void ParentalControlService::setServerInfo()
{
    bindApiClient(_layer.apiClient(), _bridge);
}

// The end is exclusive: with a window of 5 min, a PIN accepted 299.9 s ago still counts and one
// accepted 300 s ago does not.
bool ParentalControlService::isVerified() const
{
    if (!_pinVerified || !_pinVerifiedAt)
        return false;
    // A monotonic clock never runs back; if it did, the time would still count as inside.
    return _clock.elapsed() - *_pinVerifiedAt < _pinWindow;
}

void ParentalControlService::notify()
{
    if (!_disposed)
        emit changed();
}

// Called once the service has accepted the PIN; the caller announces the change. Starting the
// timer while it runs restarts it, so a second accepted PIN begins a full window. The cast cuts
// off the microseconds and the added millisecond makes up for them: a window of 1500 µs gives 1 +
// 1 = 2 ms, which ends after the window and not inside it.
void ParentalControlService::openPinWindow(const QString &pin)
{
    _pinHash = ParentalControlServiceBase::hashPin(pin);
    _pinVerified = true;
    _pinVerifiedAt = _clock.elapsed();
    _pinExpiry.start(std::chrono::duration_cast<std::chrono::milliseconds>(_pinWindow) +
                     std::chrono::milliseconds(1));
}

// Runs from the timer and also at the start of change(), so a late timer cannot let an old hash go
// out. It emits nothing: a page keeps the form it shows until the next changed().
void ParentalControlService::forgetExpiredPin()
{
    if (!_pinVerified && !_pinHash)
        return;
    if (isVerified()) {
        // The timer ran ahead of the clock: wait for the rest.
        const auto left = _pinWindow - (_clock.elapsed() - *_pinVerifiedAt);
        _pinExpiry.start(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                         std::chrono::milliseconds(1));
        return;
    }
    _pinVerified = false;
    _pinVerifiedAt.reset();
    _pinHash.reset();
    _pinExpiry.stop();
}

// Leaves the loading flag, the generation and the window length alone and emits nothing; both
// callers notify afterwards. The values must match the initial ones in the class, the contact mode
// "whitelist" included.
void ParentalControlService::resetAllState()
{
    _isEnabled = false;
    _pinVerified = false;
    _pinVerifiedAt.reset();
    _pinHash.reset();
    _pinExpiry.stop();
    _timeWindowStart.reset();
    _timeWindowEnd.reset();
    _dailyMessageLimit.reset();
    _dailyMessageCount = 0;
    _blockedWords.clear();
    _contactApprovalMode = QStringLiteral("whitelist");
    _blockMedia = false;
    _emergencyContacts.clear();
    _isPaused = false;
    _ageProfile.reset();
}

// The order of the keys matters when one is malformed: a number in timeWindowEnd throws after the
// enabled flag and the start were replaced, while the limit, the lists and the later fields stay
// as they were. allowedContacts and dailyMessageDate are read only to check their type. Nothing is
// announced here; loadStatus() does that.
void ParentalControlService::applyStatus(const Json &status)
{
    _isEnabled = json::isTrue(status, "enabled");
    (void)textList(status, "allowedContacts");
    _timeWindowStart = optionalText(status, "timeWindowStart");
    _timeWindowEnd = optionalText(status, "timeWindowEnd");
    _dailyMessageLimit = optionalInteger(status, "dailyMessageLimit");
    _dailyMessageCount = optionalInteger(status, "dailyMessageCount").value_or(0);
    (void)optionalText(status, "dailyMessageDate");
    _blockedWords = textList(status, "blockedWords");
    _contactApprovalMode = optionalText(status, "contactApprovalMode").value_or(QStringLiteral("whitelist"));
    _blockMedia = json::isTrue(status, "blockMedia");
    _emergencyContacts = textList(status, "emergencyContacts");
    _isPaused = json::isTrue(status, "paused");
    _ageProfile = optionalText(status, "ageProfile");
}

QCoro::Task<void> ParentalControlService::loadStatus()
{
    QPointer<ParentalControlService> self(this);
    const quint64 generation = _generation;
    _isLoading = true;
    notify();
    std::optional<Json> status;
    try {
        status = co_await _layer.loadStatus();
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error loading parental control status: "), e);
    }
    // The loading flag is left alone here: clearAccountState() has lowered it already, and a load
    // for the next account may have raised it again. Say the load began at generation 3 and a
    // sign-out made it 4: the two differ, so the answer is dropped.
    if (!self || generation != _generation)
        co_return;
    if (status) {
        try {
            applyStatus(*status);
        } catch (const std::exception &e) {
            logError(QStringLiteral("Error loading parental control status: "), e);
        }
    }
    // Reached after a failed load too, so the flag cannot stay up.
    _isLoading = false;
    notify();
}

QCoro::Task<bool> ParentalControlService::verifyPin(QString pin)
{
    const PinCheck check = co_await checkPin(std::move(pin));
    co_return check == PinCheck::valid;
}

QCoro::Task<PinCheck> ParentalControlService::checkPin(QString pin)
{
    QPointer<ParentalControlService> self(this);
    const quint64 generation = _generation;
    PinCheck check = PinCheck::invalid;
    try {
        check = co_await _layer.checkPin(pin);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error verifying PIN: "), e);
    }
    // Even an accepted PIN answers invalid once the account has gone, so it cannot unlock the next
    // one.
    if (!self || generation != _generation)
        co_return PinCheck::invalid;
    if (check == PinCheck::valid) {
        openPinWindow(pin);
        notify();
    }
    co_return check;
}

QCoro::Task<bool> ParentalControlService::setupParentalControls(QString pin, QStringList allowedContacts)
{
    QPointer<ParentalControlService> self(this);
    const quint64 generation = _generation;
    bool ok = false;
    try {
        ok = co_await _layer.setupParentalControls(pin, std::move(allowedContacts));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error setting up parental controls: "), e);
    }
    if (!self || generation != _generation)
        co_return false;
    if (ok) {
        _isEnabled = true;
        openPinWindow(pin);
        notify();
    }
    co_return ok;
}

QCoro::Task<bool> ParentalControlService::disableParentalControls(QString pin)
{
    QPointer<ParentalControlService> self(this);
    const quint64 generation = _generation;
    bool ok = false;
    try {
        // The PIN travels in the body; no hash goes with it.
        ok = co_await _layer.disableParentalControls(std::move(pin), std::nullopt);
    } catch (const std::exception &e) {
        logError(QStringLiteral("Error disabling parental controls: "), e);
    }
    if (!self || generation != _generation)
        co_return false;
    if (ok) {
        resetAllState();
        notify();
    }
    co_return ok;
}

// Common path of the rule changes. Both parameters are taken by value and live in the coroutine's
// frame, so the values captured in `request` last until the service has answered.
QCoro::Task<bool> ParentalControlService::change(QString logLine, Change request)
{
    QPointer<ParentalControlService> self(this);
    const quint64 generation = _generation;
    forgetExpiredPin();
    bool ok = false;
    try {
        ok = co_await request(_layer, _pinHash);
    } catch (const std::exception &e) {
        logError(logLine, e);
        co_return false;
    }
    // An accepted change still answers true when the account has gone; only the reload is left
    // out.
    if (!self || generation != _generation || !ok)
        co_return ok;
    co_await loadStatus();
    // True tells that the change was accepted; a failed reload is logged by loadStatus() and does
    // not alter the answer.
    co_return true;
}

// This and the other rule changes are no coroutines themselves: they wrap the call and its values
// in a function and return the task of change(), which supplies the layer and the hash.
QCoro::Task<bool> ParentalControlService::applyAgeProfile(QString profile)
{
    return change(QStringLiteral("Error applying age profile: "),
                  [profile](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.applyAgeProfile(profile, std::move(hash));
                  });
}

QCoro::Task<bool> ParentalControlService::updateEmergencyContacts(QStringList contacts)
{
    return change(QStringLiteral("Error updating emergency contacts: "),
                  [contacts](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updateEmergencyContacts(contacts, std::move(hash));
                  });
}

QCoro::Task<bool> ParentalControlService::updateBlockMedia(bool block)
{
    return change(QStringLiteral("Error updating block media: "),
                  [block](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updateBlockMedia(block, std::move(hash));
                  });
}

QCoro::Task<bool> ParentalControlService::updateContactMode(QString mode)
{
    return change(QStringLiteral("Error updating contact mode: "),
                  [mode](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updateContactMode(mode, std::move(hash));
                  });
}

QCoro::Task<bool> ParentalControlService::updateBlockedWords(QStringList words)
{
    return change(QStringLiteral("Error updating blocked words: "),
                  [words](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updateBlockedWords(words, std::move(hash));
                  });
}

QCoro::Task<bool> ParentalControlService::updateMessageLimit(std::optional<int> limit)
{
    return change(QStringLiteral("Error updating message limit: "),
                  [limit](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updateMessageLimit(limit, std::move(hash));
                  });
}

// Both bounds go out together, so a caller that alters one must pass the other along; passing both
// empty is how the page removes the window.
QCoro::Task<bool> ParentalControlService::updateTimeWindow(std::optional<QString> start,
                                                           std::optional<QString> end)
{
    return change(QStringLiteral("Error updating time window: "),
                  [start, end](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updateTimeWindow(start, end, std::move(hash));
                  });
}

QCoro::Task<bool> ParentalControlService::updatePaused(bool paused)
{
    return change(QStringLiteral("Error updating pause: "),
                  [paused](ParentalControlServiceBase &layer, std::optional<QString> hash) {
                      return layer.updatePaused(paused, std::move(hash));
                  });
}

void ParentalControlService::clearAccountState()
{
    ++_generation;
    resetAllState();
    _isLoading = false;
    notify();
}

void ParentalControlService::dispose()
{
    _disposed = true;
    _pinExpiry.stop();
}

} // namespace korvelin
