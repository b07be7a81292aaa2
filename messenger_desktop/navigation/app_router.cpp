/*
 * Keeps the route table, the process-wide signed-in flag and the page stack that navigation
 * changes. A navigation call such as go or push takes a snapshot of the location and entry ids,
 * edits the stack, lets the guard correct the result, and then publish compares it with the
 * snapshot to decide which signals to emit. Listeners therefore see the corrected stack, not the
 * step before the redirect. A change of the flag reaches a router made by createRouter through the
 * shared notifier and sends its current location through go again.
 */
#include "navigation/app_router.h"

#include "screens/main_screen_controller.h"

namespace korvelin {

namespace {
bool g_authState = false;

RouteInfo route(const char *path, const char *name, bool shell = false)
{
    return RouteInfo{QString::fromLatin1(path), QString::fromLatin1(name), shell};
}
} // namespace

// Types are matched strictly, without conversion: an isVideo holding the string "true" reads as
// false, and a peerJid that is not a QString becomes empty. Only callId keeps the difference
// between absent and empty.
CallRouteArgs CallRouteArgs::fromExtra(const QVariant &extra)
{
    CallRouteArgs out;
    if (extra.typeId() != QMetaType::QVariantMap)
        return out;
    const QVariantMap map = extra.toMap();
    const auto text = [&](const QString &key) -> std::optional<QString> {
        const QVariant v = map.value(key);
        if (v.typeId() == QMetaType::QString)
            return v.toString();
        return std::nullopt;
    };
    const auto flag = [&](const QString &key) {
        const QVariant v = map.value(key);
        return v.typeId() == QMetaType::Bool && v.toBool();
    };
    out.peerJid = text(QStringLiteral("peerJid")).value_or(QString());
    out.isIncoming = flag(QStringLiteral("isIncoming"));
    out.isVideo = flag(QStringLiteral("isVideo"));
    out.callId = text(QStringLiteral("callId"));
    return out;
}

QVariantMap CallRouteArgs::toExtra() const
{
    QVariantMap map{{QStringLiteral("peerJid"), peerJid},
                    {QStringLiteral("isIncoming"), isIncoming},
                    {QStringLiteral("isVideo"), isVideo}};
    // An unset callId leaves its key out, so fromExtra reads it back as nullopt rather than as an
    // empty string.
    if (callId)
        map.insert(QStringLiteral("callId"), *callId);
    return map;
}

bool AppRouter::authState() { return g_authState; }

AuthStateNotifier &AppRouter::authStateNotifier()
{
    static AuthStateNotifier notifier;
    return notifier;
}

void AppRouter::setAuthenticated(bool signedIn)
{
    if (g_authState == signedIn)
        return;
    // The flag must change before the signal: the connected router runs its guard inside the emit
    // and reads authState() there.
    g_authState = signedIn;
    emit authStateNotifier().authStateChanged(signedIn);
}

const QList<RouteInfo> &AppRouter::routes()
{
    static const QList<RouteInfo> table{
        route("/login", "login"),
        route("/register", "register"),
        route("/recover", "recover"),
        route("/", "home", true),
        route("/contacts", "contacts", true),
        route("/profile", "profile", true),
        route("/settings", "settings", true),
        route("/new-chat", "newChat"),
        route("/qr-share", "qrShare"),
        route("/parental-controls", "parentalControls"),
        route("/ghost-mode", "ghostMode"),
        route("/undo-send-settings", "undoSendSettings"),
        route("/create-persona", "createPersona"),
        route("/manage-personas", "managePersonas"),
        route("/calendar", "calendar"),
        route("/add-event", "addEvent"),
        route("/mood-code", "moodCode"),
        route("/real-contact", "realContact"),
        route("/call", "call"),
    };
    return table;
}

std::optional<RouteInfo> AppRouter::find(const QString &pathOrName)
{
    for (const RouteInfo &r : routes())
        if (r.path == pathOrName || r.name == pathOrName)
            return r;
    return std::nullopt;
}

bool AppRouter::isSignInPage(const QString &location)
{
    return location == QLatin1String("/login") || location == QLatin1String("/register") ||
           location == QLatin1String("/recover");
}

// Compares paths, not route names, so a name has to be resolved first, as Router::entry does.
// Signed out, "/call" gives "/login"; signed in, "/login" gives "/". Both targets pass the guard
// themselves, so one redirect is enough.
std::optional<QString> AppRouter::redirect(const QString &location, bool signedIn)
{
    const bool signInPage = isSignInPage(location);
    if (signedIn && signInPage)
        return QStringLiteral("/");
    if (!signedIn && !signInPage)
        return QStringLiteral("/login");
    return std::nullopt;
}

std::unique_ptr<Router> AppRouter::createRouter(QObject *parent)
{
    auto router = std::make_unique<Router>(parent);
    QObject::connect(&authStateNotifier(), &AuthStateNotifier::authStateChanged, router.get(), [r = router.get()] {
        const QString before = r->location();
        // A guard change replaces the location: nothing pushed survives a sign-out.
        r->go(before, r->extra());
    });
    return router;
}

Router::Router(QObject *parent) : QObject(parent)
{
    // The stack is never empty from here on, which location(), extra() and replaceWith rely on.
    // While signed out, the guard turns this entry into "/login" at once, and no signal is
    // emitted.
    _stack.append(entry(QStringLiteral("/"), {}, false));
    applyGuard();
}

Router::Entry Router::entry(const QString &pathOrName, const QVariant &extra, bool inShell)
{
    const auto known = AppRouter::find(pathOrName);
    // A known name is stored as its path, so "home" and "/" compare equal later; an unknown string
    // is kept as it is. The id is used up even if the guard then drops the entry.
    return Entry{known ? known->path : pathOrName, extra, inShell, _nextId++};
}

QList<quint64> Router::ids() const
{
    QList<quint64> out;
    out.reserve(_stack.size());
    for (const Entry &e : _stack)
        out << e.id;
    return out;
}

void Router::go(const QString &pathOrName, const QVariant &extra)
{
    const QString before = location();
    const QList<quint64> idsBefore = ids();
    replaceWith(entry(pathOrName, extra, false));
    applyGuard();
    publish(before, idsBefore);
}

void Router::push(const QString &path, const QVariant &extra)
{
    const QString before = location();
    const QList<quint64> idsBefore = ids();
    _stack.append(entry(path, extra, false));
    applyGuard();
    publish(before, idsBefore);
}

void Router::pushInShell(const QString &path, const QVariant &extra)
{
    const Entry &top = _stack.last();
    const auto shown = AppRouter::find(top.location);
    // Worked out before the append, which may move the entries and leave top dangling. The flag is
    // inherited: "/calendar" over "/" is in the shell, and so is "/add-event" over that, though
    // neither route is a shell route.
    const bool inShell = top.inShell || (shown && shown->inShell);
    const QString before = location();
    const QList<quint64> idsBefore = ids();
    _stack.append(entry(path, extra, inShell));
    applyGuard();
    publish(before, idsBefore);
}

void Router::pop()
{
    if (!canPop())
        return;
    const QString before = location();
    const QList<quint64> idsBefore = ids();
    _stack.removeLast();
    applyGuard();
    publish(before, idsBefore);
}

void Router::closePage()
{
    if (canPop())
        pop();
    else if (location() != QLatin1String("/settings"))
        go(QStringLiteral("/settings"));
    else
        go(QStringLiteral("/"));
}

void Router::openChat(const QString &jid)
{
    MainScreenController::selectConversation(jid);
    // A main screen kept alive below takes the selection at once; what lies above it closes.
    for (qsizetype i = _stack.size() - 1; i >= 0; --i) {
        // The search runs from the top down, so the nearest "/" is kept. With "/", "/profile",
        // "/call" the stack shrinks to its first entry; with "/" already on top the ids stay equal
        // and publish emits nothing.
        if (_stack[i].location != QLatin1String("/"))
            continue;
        const QString before = location();
        const QList<quint64> idsBefore = ids();
        _stack.resize(i + 1);
        publish(before, idsBefore);
        return;
    }
    go(QStringLiteral("/"));
}

void Router::applyGuard()
{
    if (const auto target = AppRouter::redirect(location(), AppRouter::authState()))
        replaceWith(entry(*target, {}, false));
}

void Router::replaceWith(Entry next)
{
    // The page already at the bottom for this location stays, with its state.
    if (_stack.first().location == next.location) {
        // Taking over the old id makes the new entry count as the same page. From "/" (id 1) under
        // "/call" (id 2), go("/") leaves id 1 alone, so the page below survives. A valid new extra
        // replaces the old one; an invalid one keeps it.
        next.id = _stack.first().id;
        if (!next.extra.isValid())
            next.extra = _stack.first().extra;
    }
    _stack = {std::move(next)};
}

void Router::publish(const QString &before, const QList<quint64> &idsBefore)
{
    // Ids are compared rather than locations, so pushing a second page of the same location still
    // counts as a stack change. A go that only brings a new extra to a lone page emits neither
    // signal.
    if (ids() != idsBefore)
        emit stackChanged();
    // A second "go" to the shown page (the sign-in page's own move to "/" and the guard's) keeps
    // the page and its state.
    if (location() != before)
        emit locationChanged(location());
}

} // namespace korvelin
