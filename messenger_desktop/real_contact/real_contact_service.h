#pragma once
// The signed-in user's confirmed real-life contacts (people met in person) as the service last
// listed them, and the requests that confirm new ones: a pairing code to show, pairing with a
// partner's code, and a shake attempt. Derives the count, the latest contact and the badge that
// the settings page and the real-contact page show.
//
// Owned by the application root for the whole run; GUI thread; observable (changed()). Every
// request goes through its own RealContactServiceBase, whose HTTPS client takes the session
// token of the bridge's current client at each request and gives up after 15 s; the bridge is
// not owned. No operation throws: failures are logged, leave a German text in error() and
// answer false or none. Requests share one busy flag and one error text, as the pages show them.
//
// Nothing is kept on disk. A sign-out empties the list (clearAccountState), and answers to
// requests made before it are dropped, so nothing of one account shows under the next.

#include "services/real_contact_service_base.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <optional>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcRealContact)

class WebSocketBridgeService;

class RealContactService : public QObject {
    Q_OBJECT
public:
    explicit RealContactService(WebSocketBridgeService &bridge, QObject *parent = nullptr);

    // Points the layer at the service host, port 443, with the bridge's TLS trust.
    void setServerInfo();
    [[nodiscard]] RealContactServiceBase &layer() { return _layer; }

    // Replaces the list with the service's on success; a failure leaves the list.
    QCoro::Task<bool> loadContacts();
    // A fresh code as the service sent it.
    QCoro::Task<std::optional<QString>> generatePairingCode();
    // Pairs with the partner's code as given; on success the list is reloaded and the partner's
    // user name comes back, the empty text when the answer named none (the pairing stands all
    // the same). None when the pairing failed.
    QCoro::Task<std::optional<QString>> pairWithCode(QString code);
    // One shake attempt; a match reloads the list. None when no answer could be had.
    QCoro::Task<std::optional<ShakeResult>> shakeConnect(QString gestureHash);
    // A fresh gesture token: 32 lower-case hex digits from the time and secure random numbers.
    [[nodiscard]] static QString generateGestureHash();

    // A copy: a caller's changes never reach the service's list. Newest first.
    [[nodiscard]] QList<RealContact> contacts() const { return _contacts; }
    [[nodiscard]] std::optional<RealContact> lastContact() const;
    [[nodiscard]] int contactCount() const { return int(_contacts.size()); }
    [[nodiscard]] QString contactBadge() const { return badgeFor(contactCount()); }
    [[nodiscard]] bool isLoading() const { return _isLoading; }
    [[nodiscard]] const std::optional<QString> &error() const { return _error; }

    // The badge by the number of contacts: none, "🤝" up to 4, "🤝⭐" up to 19, "🤝💎" beyond.
    [[nodiscard]] static QString badgeFor(int count);

    // At sign-out: the list, the busy flag and the error text back to their start; what is still
    // under way for the account that left is dropped when it answers.
    void clearAccountState();
    // At the end of the application: no further notification.
    void dispose();

signals:
    void changed();

private:
    // The start of every request: busy, no error, notified. Gives the account generation the
    // answer must still belong to.
    quint64 begin();
    // The end of every request that still belongs to its account: not busy, notified.
    void finish();
    [[nodiscard]] bool current(quint64 generation) const { return generation == _generation; }
    void notify();

    WebSocketBridgeService &_bridge;
    RealContactServiceBase _layer;
    QList<RealContact> _contacts;
    bool _isLoading = false;
    std::optional<QString> _error;
    // Raised at every sign-out: answers that carry an older value belong to the account that left.
    quint64 _generation = 0;
    // Raised at every list load: answers over separate connections may come back in any order,
    // and only the latest load's answer describes the list as it stands (after a pairing, say).
    quint64 _loadSequence = 0;
    bool _disposed = false;
};

} // namespace korvelin
