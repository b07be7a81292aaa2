#pragma once
// The application's one route table and its sign-in guard.
//
// Every page has a path and a route name. "/", "/contacts", "/profile" and "/settings" live in
// the main shell; every other page covers the whole window. The guard keeps a signed-out user on
// "/login", "/register" and "/recover" and a signed-in user away from them; it follows
// AppRouter::authState(), which only the application root sets.
//
// A Router holds a stack of pages. "go" replaces the whole stack; "push" lays a page over the
// current one on the whole window ("/call"), "pushInShell" lays it over the current page inside
// the main shell, beside the navigation rail (the sidebar menu's pages); "pop" closes the top one.
// A page below a pushed one stays alive with its state (page_stack.h shows the stack).
//
// Pages leave through two operations and no other:
// - closePage(): a page's back arrow or close. It returns to the page below, or, for a page reached
//   by a replacing go with nothing below, goes to "/settings" (from the settings themselves, to
//   "/"); no close is left doing nothing.
// - openChat(jid): a page's "Chat" action. The conversation is selected on the main screen and
//   the window returns to a main screen kept alive below, or goes to "/" with it selected.
// GUI thread only.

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
        // Laid over the page below inside the main shell (pushInShell), not over the whole window.
        bool inShell = false;
        // Tells two entries of one location apart: a page belongs to its entry, and a new entry
        // gets a new page.
        quint64 id = 0;
    };

    explicit Router(QObject *parent = nullptr);

    // The location shown: the top of the stack.
    [[nodiscard]] QString location() const { return _stack.last().location; }
    [[nodiscard]] QVariant extra() const { return _stack.last().extra; }
    [[nodiscard]] const QList<Entry> &stack() const { return _stack; }

    // A path or a route name; replaces the whole stack, then the guard decides. The page at the
    // bottom stays when it already shows that location (a second go to "/" keeps the main screen).
    void go(const QString &pathOrName, const QVariant &extra = {});
    // Lays a page over the current one, on the whole window.
    void push(const QString &path, const QVariant &extra = {});
    // Lays a page over the current shell page, inside the shell; over a page outside the shell it
    // is the same as push.
    void pushInShell(const QString &path, const QVariant &extra = {});
    // Closes the top page; the last one stays.
    void pop();
    [[nodiscard]] bool canPop() const { return _stack.size() > 1; }
    // A page's back arrow or close: see the top of this file.
    void closePage();
    // A page's "Chat" action: see the top of this file.
    void openChat(const QString &jid);

signals:
    // After every change of the shown location, guard applied.
    void locationChanged(const QString &location);
    // After every change of the stack (also one that keeps the shown location).
    void stackChanged();

private:
    [[nodiscard]] Entry entry(const QString &pathOrName, const QVariant &extra, bool inShell);
    // The stack becomes this entry alone.
    void replaceWith(Entry next);
    void applyGuard();
    void publish(const QString &before, const QList<quint64> &idsBefore);
    [[nodiscard]] QList<quint64> ids() const;

    QList<Entry> _stack;
    quint64 _nextId = 1;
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
