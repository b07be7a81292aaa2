#include "navigation/app_router.h"

namespace korvelin {

namespace {
bool g_authState = false;

RouteInfo route(const char *path, const char *name, bool shell = false)
{
    return RouteInfo{QString::fromLatin1(path), QString::fromLatin1(name), shell};
}
} // namespace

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
    _stack.append(Entry{QStringLiteral("/"), {}});
    applyGuard();
}

void Router::go(const QString &pathOrName, const QVariant &extra)
{
    const QString before = location();
    const auto known = AppRouter::find(pathOrName);
    _stack = {Entry{known ? known->path : pathOrName, extra}};
    applyGuard();
    publish(before);
}

void Router::push(const QString &path, const QVariant &extra)
{
    const QString before = location();
    const auto known = AppRouter::find(path);
    _stack.append(Entry{known ? known->path : path, extra});
    applyGuard();
    publish(before);
}

void Router::pop()
{
    if (_stack.size() < 2)
        return;
    const QString before = location();
    _stack.removeLast();
    applyGuard();
    publish(before);
}

void Router::closePage()
{
    if (_stack.size() > 1)
        pop();
    else
        go(QStringLiteral("/settings"));
}

void Router::applyGuard()
{
    if (const auto target = AppRouter::redirect(location(), AppRouter::authState()))
        _stack = {Entry{*target, {}}};
}

void Router::publish(const QString &before)
{
    // A second "go" to the shown page (the sign-in page's own move to "/" and the guard's) keeps
    // the page and its state.
    if (location() != before)
        emit locationChanged(location());
}

} // namespace korvelin
