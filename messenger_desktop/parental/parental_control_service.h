#pragma once
// The parental-control settings of the signed-in account as the service last reported them,
// the local proof that the parent entered the PIN a short while ago, and the only way the client
// changes those settings.
//
// Owned by the application root for the whole run; GUI thread; observable (changed()). Every
// request goes through its own ParentalControlServiceBase, whose HTTPS client takes the session
// token of the bridge's current client at each request and gives up after 15 s; the bridge is
// not owned. No operation throws: failures are logged and answer false.
//
// The PIN window is measured on the clock's monotonic time, so a changed wall clock neither
// lengthens nor shortens it, and when it ends the PIN hash is forgotten. A sign-out empties
// the whole state (clearAccountState), and answers to requests made before it are dropped, so
// nothing of one account shows under the next.

#include "services/parental_control_service_base.h"
#include "util/timestamp.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcParental)

class WebSocketBridgeService;

class ParentalControlService : public QObject {
    Q_OBJECT
public:
    // How long a verified or newly set PIN unlocks the settings.
    static constexpr std::chrono::minutes defaultPinWindow{5};

    explicit ParentalControlService(WebSocketBridgeService &bridge,
                                    const Clock &clock = SystemClock::instance(), QObject *parent = nullptr);

    // Points the layer at the service host, port 443, with the bridge's TLS trust.
    void setServerInfo();
    [[nodiscard]] ParentalControlServiceBase &layer() { return _layer; }

    void setPinWindow(std::chrono::microseconds window) { _pinWindow = window; }
    [[nodiscard]] std::chrono::microseconds pinWindow() const { return _pinWindow; }

    [[nodiscard]] bool isEnabled() const { return _isEnabled; }
    // A PIN was verified or set up less than the PIN window ago.
    [[nodiscard]] bool isVerified() const;
    [[nodiscard]] const std::optional<QString> &timeWindowStart() const { return _timeWindowStart; }
    [[nodiscard]] const std::optional<QString> &timeWindowEnd() const { return _timeWindowEnd; }
    [[nodiscard]] std::optional<int> dailyMessageLimit() const { return _dailyMessageLimit; }
    [[nodiscard]] int dailyMessageCount() const { return _dailyMessageCount; }
    // Copies: a caller's changes never reach the service's lists.
    [[nodiscard]] QStringList blockedWords() const { return _blockedWords; }
    [[nodiscard]] QStringList emergencyContacts() const { return _emergencyContacts; }
    [[nodiscard]] const QString &contactApprovalMode() const { return _contactApprovalMode; }
    [[nodiscard]] bool blockMedia() const { return _blockMedia; }
    [[nodiscard]] bool isPaused() const { return _isPaused; }
    [[nodiscard]] const std::optional<QString> &ageProfile() const { return _ageProfile; }
    [[nodiscard]] bool isLoading() const { return _isLoading; }
    // Whether a PIN hash is held (for the tests of its forgetting; never the hash itself).
    [[nodiscard]] bool holdsPinHash() const { return _pinHash.has_value(); }

    // GET status: replaces the settings with the answer; a failed load leaves them.
    QCoro::Task<void> loadStatus();
    // True when the service accepts the PIN; opens the PIN window. False changes nothing.
    QCoro::Task<bool> verifyPin(QString pin);
    // The same check, telling the service's refusal (too many wrong PINs) apart from a wrong PIN
    // or a failed request (both invalid).
    QCoro::Task<PinCheck> checkPin(QString pin);
    // Switches parental controls on with a new PIN, which opens the PIN window.
    QCoro::Task<bool> setupParentalControls(QString pin, QStringList allowedContacts);
    // Switches parental controls off with the PIN in the body (no PIN header); on success every
    // field returns to its initial value.
    QCoro::Task<bool> disableParentalControls(QString pin);

    // The rule changes: sent with the PIN hash of an open PIN window (nothing is sent without
    // one), and followed by a status load when the service accepted them. The fields change only
    // through that load.
    QCoro::Task<bool> applyAgeProfile(QString profile);
    QCoro::Task<bool> updateEmergencyContacts(QStringList contacts);
    QCoro::Task<bool> updateBlockMedia(bool block);
    QCoro::Task<bool> updateContactMode(QString mode);
    QCoro::Task<bool> updateBlockedWords(QStringList words);
    QCoro::Task<bool> updateMessageLimit(std::optional<int> limit);
    QCoro::Task<bool> updateTimeWindow(std::optional<QString> start, std::optional<QString> end);
    QCoro::Task<bool> updatePaused(bool paused);

    // At sign-out: every field back to its initial value, the loading flag cleared; what is still
    // under way for the account that left is dropped when it answers.
    void clearAccountState();
    // At the end of the application: no further notification.
    void dispose();

    // Takes a status answer key by key; a value of the wrong type throws there, so the keys
    // before it keep their new values and the keys after it their old ones.
    void applyStatus(const Json &status);

signals:
    void changed();

private:
    using Change =
        std::function<QCoro::Task<bool>(ParentalControlServiceBase &, std::optional<QString> pinHash)>;
    QCoro::Task<bool> change(QString logLine, Change request);
    void notify();
    void openPinWindow(const QString &pin);
    // Forgets the PIN and its hash once the window has ended.
    void forgetExpiredPin();
    void resetAllState();

    WebSocketBridgeService &_bridge;
    const Clock &_clock;
    ParentalControlServiceBase _layer;
    std::chrono::microseconds _pinWindow{defaultPinWindow};
    QTimer _pinExpiry;
    // Raised at every sign-out: answers that carry an older value belong to the account that left.
    quint64 _generation = 0;
    bool _disposed = false;

    bool _isEnabled = false;
    bool _pinVerified = false;
    std::optional<std::chrono::microseconds> _pinVerifiedAt; // the clock's monotonic time
    std::optional<QString> _pinHash;
    std::optional<QString> _timeWindowStart;
    std::optional<QString> _timeWindowEnd;
    std::optional<int> _dailyMessageLimit;
    int _dailyMessageCount = 0;
    QStringList _blockedWords;
    QString _contactApprovalMode = QStringLiteral("whitelist");
    bool _blockMedia = false;
    QStringList _emergencyContacts;
    bool _isPaused = false;
    std::optional<QString> _ageProfile;
    bool _isLoading = false;
};

} // namespace korvelin
