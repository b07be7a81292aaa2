// The route table, the sign-in guard and the call route's extra value.

#include "korvelin_test.h"

#include "app/page_table.h"
#include "navigation/app_router.h"
#include "screens/main_screen_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace korvelin;

namespace {
QString s(const char *text) { return QString::fromUtf8(text); }
QStringList list(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out << s(t);
    return out;
}

// Restores the process-wide flag, so test order never matters.
struct AuthStateScope {
    explicit AuthStateScope(bool signedIn) { AppRouter::setAuthenticated(signedIn); }
    ~AuthStateScope() { AppRouter::setAuthenticated(false); }
};
} // namespace

class AppRouterTest : public QObject {
    Q_OBJECT
private slots:
    void tableHoldsEveryRouteInOrder()
    {
        QStringList paths, names, shell;
        for (const RouteInfo &r : AppRouter::routes()) {
            paths << r.path;
            names << r.name;
            if (r.inShell)
                shell << r.path;
        }
        QCOMPARE(paths, list({"/login", "/register", "/recover", "/", "/contacts", "/profile", "/settings",
                                     "/new-chat", "/qr-share", "/parental-controls", "/ghost-mode",
                                     "/undo-send-settings", "/create-persona", "/manage-personas", "/calendar",
                                     "/add-event", "/mood-code", "/real-contact", "/call"}));
        QCOMPARE(names, list({"login", "register", "recover", "home", "contacts", "profile", "settings",
                                     "newChat", "qrShare", "parentalControls", "ghostMode", "undoSendSettings",
                                     "createPersona", "managePersonas", "calendar", "addEvent", "moodCode",
                                     "realContact", "call"}));
        QCOMPARE(shell, list({"/", "/contacts", "/profile", "/settings"}));
        QCOMPARE(AppRouter::find(QStringLiteral("newChat"))->path, QStringLiteral("/new-chat"));
        QVERIFY(!AppRouter::find(QStringLiteral("/nirgends")));
    }

    // Signed out, every path leads to "/login"; signed in, the sign-in pages lead to "/".
    // Every route has its page in the page table, and the table has no page of no route: a
    // route added without a page would only ever show the placeholder.
    void pageTableMatchesTheRoutes()
    {
        QStringList routes, pages;
        for (const RouteInfo &r : AppRouter::routes())
            routes << r.path;
        for (const PageRoute &page : pageTable()) {
            pages << QString(page.location);
            QVERIFY2(page.make, qPrintable(pages.last()));
        }
        QCOMPARE(pages, routes);
    }

    void guard_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expected");
        for (const RouteInfo &r : AppRouter::routes()) {
            const bool signInPage = AppRouter::isSignInPage(r.path);
            QTest::addRow("out %s", qPrintable(r.path)) << r.path << false << (signInPage ? r.path : QStringLiteral("/login"));
            QTest::addRow("in %s", qPrintable(r.path)) << r.path << true << (signInPage ? QStringLiteral("/") : r.path);
        }
        QTest::addRow("out unknown") << QStringLiteral("/nirgends") << false << QStringLiteral("/login");
        QTest::addRow("in unknown stays for the error page") << QStringLiteral("/nirgends") << true << QStringLiteral("/nirgends");
    }
    void guard()
    {
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(QString, expected);
        AuthStateScope scope(signedIn);
        auto router = AppRouter::createRouter();
        router->go(path);
        QCOMPARE(router->location(), expected);
        // A name leads where its path does.
        if (const auto r = AppRouter::find(path)) {
            router->go(r->name);
            QCOMPARE(router->location(), expected);
        }
    }

    void startsOnLoginAndFollowsTheFlag()
    {
        AuthStateScope scope(false);
        auto router = AppRouter::createRouter();
        QCOMPARE(router->location(), QStringLiteral("/login"));
        QSignalSpy moves(router.get(), &Router::locationChanged);
        AppRouter::setAuthenticated(true);
        QCOMPARE(router->location(), QStringLiteral("/"));
        // The sign-in page's own move to "/" after the flag's keeps the page: no second change.
        router->go(QStringLiteral("/"));
        QCOMPARE(moves.count(), 1);

        router->push(QStringLiteral("/call"), CallRouteArgs{QStringLiteral("ben@korvelin.local"), false, true, {}}.toExtra());
        QCOMPARE(router->location(), QStringLiteral("/call"));
        QCOMPARE(router->stack().size(), 2);
        router->pop();
        QCOMPARE(router->location(), QStringLiteral("/"));

        // A sign-out moves any page, a pushed call page included, to "/login".
        router->push(QStringLiteral("/call"));
        AppRouter::setAuthenticated(false);
        QCOMPARE(router->location(), QStringLiteral("/login"));
        QCOMPARE(router->stack().size(), 1);
    }

    void closeReturnsBelowOrToTheSettings()
    {
        AuthStateScope scope(true);
        auto router = AppRouter::createRouter();
        // Pushed over the main screen: the close returns there.
        router->push(QStringLiteral("/mood-code"));
        router->closePage();
        QCOMPARE(router->location(), QStringLiteral("/"));
        QCOMPARE(router->stack().size(), 1);
        // Reached by a replacing go, with nothing below: the close goes to the settings, and from
        // there to the main screen.
        router->go(QStringLiteral("/parental-controls"));
        router->closePage();
        QCOMPARE(router->location(), QStringLiteral("/settings"));
        QCOMPARE(router->stack().size(), 1);
        router->closePage();
        QCOMPARE(router->location(), QStringLiteral("/"));
    }

    // Each entry has its page's identity: a go to the page shown keeps it, a push inside the shell
    // is marked so, and "Chat" returns to the main screen kept below.
    void stackEntries()
    {
        AuthStateScope scope(true);
        auto router = AppRouter::createRouter();
        QSignalSpy stacks(router.get(), &Router::stackChanged);
        const quint64 home = router->stack().first().id;
        router->go(QStringLiteral("home"));
        QCOMPARE(router->stack().first().id, home);
        QCOMPARE(stacks.count(), 0);
        router->pushInShell(QStringLiteral("/mood-code"));
        QVERIFY(router->stack().last().inShell);
        router->push(QStringLiteral("/call"));
        QVERIFY(!router->stack().last().inShell);
        // Over a whole-window page, a push inside the shell is an ordinary push.
        router->pushInShell(QStringLiteral("/real-contact"));
        QVERIFY(!router->stack().last().inShell);
        QCOMPARE(stacks.count(), 3);
        router->openChat(QStringLiteral("ben"));
        QCOMPARE(router->location(), QStringLiteral("/"));
        QCOMPARE(router->stack().size(), 1);
        QCOMPARE(router->stack().first().id, home);
        QCOMPARE(MainScreenController::lastSelectedJid(),
                 std::optional<QString>(QStringLiteral("ben@korvelin.local")));
        // A go elsewhere makes a new page; coming back makes another one.
        router->go(QStringLiteral("/contacts"));
        router->go(QStringLiteral("/"));
        QVERIFY(router->stack().first().id != home);
        MainScreenController::clearLastSelection();
    }

    void setAuthenticatedNotifiesOnlyOnChange()
    {
        AuthStateScope scope(false);
        QSignalSpy spy(&AppRouter::authStateNotifier(), &AuthStateNotifier::authStateChanged);
        AppRouter::setAuthenticated(false);
        AppRouter::setAuthenticated(true);
        AppRouter::setAuthenticated(true);
        QCOMPARE(spy.count(), 1);
    }

    void callExtra_data()
    {
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("callId"); // "-" for none
        QTest::addRow("not a map") << QVariant(s("x")) << QString() << false << false << s("-");
        QTest::addRow("none") << QVariant() << QString() << false << false << s("-");
        QTest::addRow("all four") << QVariant(QVariantMap{{s("peerJid"), s("ben@korvelin.local")}, {s("isIncoming"), true},
                                                          {s("isVideo"), true}, {s("callId"), s("c1")}})
                                  << s("ben@korvelin.local") << true << true << s("c1");
        QTest::addRow("wrong member types count as missing")
            << QVariant(QVariantMap{{s("peerJid"), 5}, {s("isIncoming"), s("true")}, {s("callId"), 7}})
            << QString() << false << false << s("-");
    }
    void callExtra()
    {
        QFETCH(QVariant, extra);
        QFETCH(QString, peer);
        QFETCH(bool, incoming);
        QFETCH(bool, video);
        QFETCH(QString, callId);
        const CallRouteArgs args = CallRouteArgs::fromExtra(extra);
        QCOMPARE(args.peerJid, peer);
        QCOMPARE(args.isIncoming, incoming);
        QCOMPARE(args.isVideo, video);
        QCOMPARE(args.callId.value_or(QStringLiteral("-")), callId);
    }
};

KORVELIN_TEST(AppRouterTest)
#include "app_router_test.moc"
