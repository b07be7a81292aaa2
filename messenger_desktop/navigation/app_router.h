#pragma once
// The application's one route table and its sign-in guard.
//
// Every page has a path and a route name. "/", "/contacts", "/profile" and "/settings" live in
// the main shell; every other page covers the whole window. The guard keeps a signed-out user on
// "/login", "/register" and "/recover" and a signed-in user away from them; it follows
// AppRouter::authState(), which only the application root sets.
//
// A Router holds the current location: "go" replaces it (and everything pushed above it), "push"
// lays a page over it ("/call"), "pop" closes the top one. Which widget shows a location is the
// root's business (routed_view.h). GUI thread only.

#include <QObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace korvelin {

class WindowManagerService;

struct RouteInfo {
    QString path;
    QString name;
    bool inShell = false;
    friend bool operator==(const RouteInfo &, const RouteInfo &) = default;
};

// The extra value of "/call". A value that is not a map counts as an empty map.
struct CallRouteArgs {
    QString peerJid;
    bool isIncoming = false;
    bool isVideo = false;
    std::optional<QString> callId;

    [[nodiscard]] static CallRouteArgs fromExtra(const QVariant &extra);
    [[nodiscard]] QVariantMap toExtra() const;
};

class Router : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString location;
        QVariant extra;
    };

    explicit Router(QObject *parent = nullptr);

    // The location shown: the top of the stack.
    [[nodiscard]] QString location() const { return _stack.last().location; }
    [[nodiscard]] QVariant extra() const { return _stack.last().extra; }
    [[nodiscard]] const QList<Entry> &stack() const { return _stack; }

    // A path or a route name; replaces the whole stack, then the guard decides.
    void go(const QString &pathOrName, const QVariant &extra = {});
    // Lays a page over the current one.
    void push(const QString &path, const QVariant &extra = {});
    // Closes the top page; the last one stays.
    void pop();
    // What a page's back arrow or close does: returns to the page below it, or, for a page reached
    // by a replacing go with nothing below, goes to "/settings", so that no close is left doing
    // nothing.
    void closePage();

signals:
    // After every change of the shown location, guard applied.
    void locationChanged(const QString &location);

private:
    void applyGuard();
    void publish(const QString &before);

    QList<Entry> _stack;
};

// Emits authStateChanged when AppRouter::setAuthenticated changes the flag.
class AuthStateNotifier : public QObject {
    Q_OBJECT
signals:
    void authStateChanged(bool signedIn);
};

class AppRouter {
public:
    // The guard's signed-in flag; false at start.
    [[nodiscard]] static bool authState();
    // Changes the flag only when the value differs, so listeners run only on a real change.
    static void setAuthenticated(bool signedIn);
    [[nodiscard]] static AuthStateNotifier &authStateNotifier();

    // Filled by the root once its services exist; handed to the main shell. Not owned.
    static inline WindowManagerService *windowService = nullptr;

    // The top-level routes in table order with the shell's four routes in place of the shell.
    [[nodiscard]] static const QList<RouteInfo> &routes();
    // By path or by route name.
    [[nodiscard]] static std::optional<RouteInfo> find(const QString &pathOrName);
    [[nodiscard]] static bool isSignInPage(const QString &location);
    // Where the guard sends a location, or none when it stays.
    [[nodiscard]] static std::optional<QString> redirect(const QString &location, bool signedIn);

    // The one router of the run: starts at "/" (the guard then decides) and re-evaluates the
    // guard whenever authState() changes.
    [[nodiscard]] static std::unique_ptr<Router> createRouter(QObject *parent = nullptr);
};

} // namespace korvelin
