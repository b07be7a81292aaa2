// The real-contact service against a recording HTTPS responder: how each answer becomes a result
// and an error text, the reloads after a pairing or a matched shake, the busy flag, the badge,
// the 15 s limit, a request without a token, and sign-out.

#include "korvelin_test.h"
#include "responder_test_case.h"
#include "test_await.h"

#include "real_contact/real_contact_service.h"
#include "services/websocket_bridge_service.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

namespace {

const QByteArray kList = "/api/real-contact/list";
const QByteArray kCode = "/api/real-contact/pairing-code";
const QByteArray kPair = "/api/real-contact/pair";
const QByteArray kShake = "/api/real-contact/shake";
// The newer contact stands second, so a test that expects "neu" before "alt" shows that the
// service sorts by verified_at and does not keep the answer's order. "neu" also has no
// verification_method, which must not make the list unreadable.
const QByteArray kTwo = R"({"contacts":[
    {"contact_username":"alt","verified_at":"2024-03-05T10:00:00Z","verification_method":"shake"},
    {"contact_username":"neu","verified_at":"2025-01-02T08:00:00Z"}]})";

// Decodes as UTF-8, because the expected texts hold umlauts and emoji that a Latin-1 conversion
// would garble.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A service on the responder; the bridge only has to exist.
struct Fixture {
    // Passing std::nullopt gives a client without a token; the default leaves the other tests
    // signed in.
    explicit Fixture(HttpsResponder &responder, std::optional<QString> token = s("tok"))
    {
        // The bridge is declared before the service, so it already exists here and is destroyed
        // after the service that was built on it. Swapping the two members would break both.
        service = std::make_unique<RealContactService>(bridge);
        pointAt(service->layer().apiClient(), responder, token);
    }
    WebSocketBridgeService bridge{ServiceEndpoint(s("localhost:1"))};
    std::unique_ptr<RealContactService> service;
};

QStringList paths(const HttpsResponder &responder)
{
    // Keeps the order in which the responder recorded the requests, so a comparison also proves
    // that a reload came after the pairing or shake and not before it.
    QStringList out;
    for (const auto &r : responder.requests())
        out << QString::fromUtf8(r.path);
    return out;
}

QStringList names(const QList<RealContact> &contacts)
{
    QStringList out;
    for (const RealContact &c : contacts)
        out << c.contactUsername;
    return out;
}

// What one operation gave, as text: "<none>", a code or partner, "true"/"false", or for a shake
// "matched NAME" / "no match".
QString run(RealContactService &service, const QString &op)
{
    // Waits for the whole operation, including a reload inside it, so callers can check requests,
    // signals and contacts as soon as this returns.
    if (op == QLatin1String("load"))
        return test::await(service.loadContacts()) ? s("true") : s("false");
    if (op == QLatin1String("code"))
        return test::await(service.generatePairingCode()).value_or(s("<none>"));
    if (op == QLatin1String("pair"))
        return test::await(service.pairWithCode(s("ABC123"))).value_or(s("<none>"));
    // Any other op ends up here, so a misspelt op in a data row would run a shake.
    const auto shake = test::await(service.shakeConnect(RealContactService::generateGestureHash()));
    // No value means the request failed; a value with matched false is a proper answer that found
    // nobody.
    if (!shake)
        return s("<none>");
    return shake->matched ? s("matched ") + shake->contactUsername.value_or(s("?")) : s("no match");
}

} // namespace

class RealContactServiceTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // QtTest calls init before each test function and each data row. The responder is shared
        // by them all, so without the reset the request lists and counts would include those of
        // earlier rows.
        resetResponder();
        for (const QByteArray &path : {kList, kCode, kPair, kShake})
            _responder.setAnswer(path, {});
    }

    void badgeByCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("badge");
        // The rows sit on both sides of each step: 0 and 1, 4 and 5, 19 and 20. A comparison that
        // is off by one in badgeFor fails at least one of them.
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << s("🤝");
        QTest::newRow("four") << 4 << s("🤝");
        QTest::newRow("five") << 5 << s("🤝⭐");
        QTest::newRow("nineteen") << 19 << s("🤝⭐");
        QTest::newRow("twenty") << 20 << s("🤝💎");
        QTest::newRow("many") << 300 << s("🤝💎");
    }
    void badgeByCount()
    {
        QFETCH(int, count);
        QFETCH(QString, badge);
        QCOMPARE(RealContactService::badgeFor(count), badge);
    }

    // Each operation's answers: the result, the error text and the requests it made (a pairing
    // or a matched shake reloads the list).
    void answersBecomeResults_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result");
        // An empty text in this column stands for no error at all.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("requests");
        const QString L = QString::fromLatin1(kList);
        const QString C = QString::fromLatin1(kCode);
        const QString P = QString::fromLatin1(kPair);
        const QString S = QString::fromLatin1(kShake);
        QTest::newRow("list") << s("load") << 200 << kTwo << s("true") << QString() << QStringList{L};
        // A missing contacts array counts as an empty list, so the load succeeds without an error
        // text.
        QTest::newRow("list without contacts")
            << s("load") << 200 << QByteArray("{}") << s("true") << QString() << QStringList{L};
        QTest::newRow("list refused")
            << s("load") << 500 << QByteArray("{}") << s("false") << s("Fehler beim Laden") << QStringList{L};
        QTest::newRow("code") << s("code") << 200 << QByteArray(R"({"code":"K7Q2ZX"})") << s("K7Q2ZX")
                              << QString() << QStringList{C};
        // A 200 without a code fails with the same text as a 503: the status alone does not make a
        // result.
        QTest::newRow("code missing") << s("code") << 200 << QByteArray("{}") << s("<none>")
                                      << s("Fehler beim Erstellen des Codes") << QStringList{C};
        QTest::newRow("code refused") << s("code") << 503 << QByteArray("{}") << s("<none>")
                                      << s("Fehler beim Erstellen des Codes") << QStringList{C};
        QTest::newRow("paired") << s("pair") << 200
                                << QByteArray(R"({"success":true,"contact_username":"anna"})") << s("anna")
                                << QString() << QStringList{P, L};
        // A pairing that stands although the answer names nobody is a pairing all the same.
        QTest::newRow("paired without a name") << s("pair") << 200 << QByteArray(R"({"success":true})")
                                               << QString() << QString() << QStringList{P, L};
        // The exchange worked but the pairing was turned down, so the fallback text differs from
        // the one for a 400 with an empty body, and no reload follows.
        QTest::newRow("not paired, no text") << s("pair") << 200 << QByteArray(R"({"success":false})")
                                             << s("<none>") << s("Ungültiger Code") << QStringList{P};
        QTest::newRow("not paired, the service's text")
            << s("pair") << 200 << QByteArray(R"({"success":false,"error":"Eigener Code"})") << s("<none>")
            << s("Eigener Code") << QStringList{P};
        // The service's own error text is used for a refused status too, not just for a 200 with
        // success false.
        QTest::newRow("pair 404 with text")
            << s("pair") << 404 << QByteArray(R"({"error":"Code abgelaufen"})") << s("<none>")
            << s("Code abgelaufen") << QStringList{P};
        QTest::newRow("pair 400 empty")
            << s("pair") << 400 << QByteArray() << s("<none>") << s("Fehler beim Koppeln") << QStringList{P};
        QTest::newRow("shake matched")
            << s("shake") << 200
            << QByteArray(R"({"matched":true,"contact_username":"ben","session_id":"x"})") << s("matched ben")
            << QString() << QStringList{S, L};
        // Finding nobody is not an error: the text stays empty, and with nothing new to show the
        // list is not fetched again.
        QTest::newRow("shake without match") << s("shake") << 200 << QByteArray(R"({"matched":false})")
                                             << s("no match") << QString() << QStringList{S};
        QTest::newRow("shake refused") << s("shake") << 500 << QByteArray("{}") << s("<none>")
                                       << s("Fehler bei der Verbindung") << QStringList{S};
    }
    void answersBecomeResults()
    {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        QFETCH(QString, error);
        QFETCH(QStringList, requests);
        Fixture f(_responder);
        const QByteArray path = op == QLatin1String("load")   ? kList
                                : op == QLatin1String("code") ? kCode
                                : op == QLatin1String("pair") ? kPair
                                                              : kShake;
        _responder.setAnswer(path, {.status = status, .body = body});
        // Gives a reload two contacts to bring in, so that it shows in the list. For "load" the
        // row's own answer must stay, hence the condition.
        if (path != kList)
            _responder.setAnswer(kList, {.body = kTwo});
        // Set up before the operation starts, since going busy already emits a signal that has to
        // be counted.
        QSignalSpy changed(f.service.get(), &RealContactService::changed);
        QCOMPARE(run(*f.service, op), result);
        QCOMPARE(f.service->error().value_or(QString()), error);
        QCOMPARE(paths(_responder), requests);
        QVERIFY(!f.service->isLoading());
        // Busy and done, twice more for a reload inside.
        QCOMPARE(changed.size(), requests.size() * 2);
        // Contacts are expected only if the list was requested and kTwo was the answer. "paired"
        // requests it after a 200, so two names are due; "list without contacts" requests it too,
        // but its body is "{}", so none are.
        const bool listed = requests.contains(QString::fromLatin1(kList)) && status == 200 &&
                            (path == kList ? body == kTwo : true);
        QCOMPARE(names(f.service->contacts()), (listed ? QStringList{s("neu"), s("alt")} : QStringList{}));
    }

    // Without a token nothing is sent, and each operation fails with its own text.
    void beforeSignInNothingIsSent_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("error");
        QTest::newRow("load") << s("load") << s("Fehler beim Laden");
        QTest::newRow("code") << s("code") << s("Fehler beim Erstellen des Codes");
        QTest::newRow("pair") << s("pair") << s("Fehler beim Koppeln");
        QTest::newRow("shake") << s("shake") << s("Fehler bei der Verbindung");
    }
    void beforeSignInNothingIsSent()
    {
        QFETCH(QString, op);
        QFETCH(QString, error);
        // Here the operation's own text is expected, not "Verbindungsfehler", which is kept for an
        // exchange that was tried and broke down.
        Fixture f(_responder, std::nullopt);
        const QString result = run(*f.service, op);
        QVERIFY(result == s("<none>") || result == s("false"));
        QCOMPARE(f.service->error().value_or(QString()), error);
        QCOMPARE(_responder.count(), 0);
    }

    // A failed load leaves the list of the last good one; the next request clears the text.
    void aFailedLoadKeepsTheList()
    {
        Fixture f(_responder);
        _responder.setAnswer(kList, {.body = kTwo});
        QVERIFY(test::await(f.service->loadContacts()));
        // Replaces the earlier answer for this path, so the second load fails while the two
        // contacts of the first are still held.
        _responder.setAnswer(kList, {.status = 502});
        QVERIFY(!test::await(f.service->loadContacts()));
        QCOMPARE(names(f.service->contacts()), (QStringList{s("neu"), s("alt")}));
        QCOMPARE(f.service->contactCount(), 2);
        QCOMPARE(f.service->error(), std::optional<QString>(s("Fehler beim Laden")));
        // A list the client cannot read is a failure of the exchange.
        _responder.setAnswer(kList,
                             {.body = R"({"contacts":[{"contact_username":"x","verified_at":"gestern"}]})"});
        // Has to be registered before the load that logs the line; QtTest also fails the test if
        // the expected message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Error loading contacts: ")));
        QVERIFY(!test::await(f.service->loadContacts()));
        QCOMPARE(f.service->error(), std::optional<QString>(s("Verbindungsfehler")));
        QCOMPARE(f.service->contactCount(), 2);
        // A request of another kind clears the text as well; it need not be a load that succeeds.
        _responder.setAnswer(kCode, {.body = R"({"code":"A"})"});
        QVERIFY(test::await(f.service->generatePairingCode()));
        QVERIFY(!f.service->error());
    }

    // The page's first load can still be on its way when a pairing reloads the list; the first
    // answer, coming last, must not put back the list from before the pairing.
    void anOlderLoadAnsweringLastChangesNothing()
    {
        Fixture f(_responder);
        _responder.setAnswer(kList, {.hold = true});
        auto first = f.service->loadContacts();
        // Waits until the first load has reached the responder. Otherwise it could arrive after
        // the next line and be answered with kTwo instead of being held.
        QTRY_COMPARE(_responder.count(), 1);
        _responder.setAnswer(kList, {.body = kTwo});
        _responder.setAnswer(kPair, {.body = R"({"success":true,"contact_username":"neu"})"});
        QCOMPARE(run(*f.service, s("pair")), s("neu"));
        QCOMPARE(names(f.service->contacts()), (QStringList{s("neu"), s("alt")}));
        // The held request's connection closes; the client asks again and gets the list as it was
        // when that first load began.
        _responder.setAnswer(kList, {.body = R"({"contacts":[]})"});
        // The empty list is set before the drop, so the repeated request is sure to get it. If the
        // service applied that answer, both contacts would vanish.
        _responder.dropHeld();
        // The overtaken load still reports success, though its list is discarded.
        QVERIFY(test::await(std::move(first)));
        QCOMPARE(names(f.service->contacts()), (QStringList{s("neu"), s("alt")}));
        QVERIFY(!f.service->error());
        QVERIFY(!f.service->isLoading());
    }

    void latestContactAndCopies()
    {
        Fixture f(_responder);
        QVERIFY(!f.service->lastContact());
        _responder.setAnswer(kList, {.body = kTwo});
        QVERIFY(test::await(f.service->loadContacts()));
        // The latest contact is the one verified last, not the last entry of the answer: here that
        // is "neu", from 2025.
        QCOMPARE(f.service->lastContact()->contactUsername, s("neu"));
        QCOMPARE(f.service->contactBadge(), s("🤝"));
        QList<RealContact> copy = f.service->contacts();
        copy.clear();
        QCOMPARE(f.service->contactCount(), 2);
    }

    // Every request gives up after its limit, logs its line and fails with the connection text.
    void requestsGiveUpAndFail_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("line");
        QTest::newRow("load") << s("load") << s("^Error loading contacts: ");
        QTest::newRow("code") << s("code") << s("^Error generating pairing code: ");
        QTest::newRow("pair") << s("pair") << s("^Error pairing with code: ");
        QTest::newRow("shake") << s("shake") << s("^Error shake connect: ");
    }
    void requestsGiveUpAndFail()
    {
        QFETCH(QString, op);
        QFETCH(QString, line);
        Fixture f(_responder);
        // Checks the real limit first, then shortens it so that the rows do not each wait 15
        // seconds.
        QCOMPARE(f.service->layer().apiClient().timeout(), 15000ms);
        f.service->layer().apiClient().setTimeout(60ms);
        for (const QByteArray &path : {kList, kCode, kPair, kShake})
            _responder.setAnswer(path, {.hold = true});
        // Only the fixed start of the line is matched, as the rest carries the error's own
        // wording.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));
        const QString result = run(*f.service, op);
        QVERIFY(result == s("<none>") || result == s("false"));
        QCOMPARE(f.service->error(), std::optional<QString>(s("Verbindungsfehler")));
        QVERIFY(!f.service->isLoading());
    }

    // Sign-out: nothing of the account stays, and an answer meant for it lands nowhere.
    void signOutClearsTheListAndDropsLateAnswers()
    {
        Fixture f(_responder);
        _responder.setAnswer(kList, {.body = kTwo});
        QVERIFY(test::await(f.service->loadContacts()));
        _responder.setAnswer(kPair, {.body = R"({"success":true,"contact_username":"anna"})"});
        _responder.setAnswer(kShake, {.status = 500});
        // All three operations are started without waiting, so they are still open at sign-out.
        // Their answers cover each way back in: a full list, a pairing that would reload, and a
        // 500 that would leave an error text.
        auto load = f.service->loadContacts();
        auto pair = f.service->pairWithCode(s("ABC123"));
        auto shake = f.service->shakeConnect(RealContactService::generateGestureHash());
        QVERIFY(f.service->isLoading());
        // Created after the operations have started, so their busy signals are not counted and the
        // single signal is the one from clearing.
        QSignalSpy changed(f.service.get(), &RealContactService::changed);
        f.service->clearAccountState();
        QCOMPARE(changed.size(), 1);
        QVERIFY(f.service->contacts().isEmpty());
        QVERIFY(!f.service->isLoading());
        // Waiting runs the event loop, which lets the late answers arrive. Each operation must
        // still finish, but with a failed or empty result even where the service answered with
        // success.
        QVERIFY(!test::await(std::move(load)));
        QVERIFY(!test::await(std::move(pair)));
        QVERIFY(!test::await(std::move(shake)));
        // Still one signal: the late answers neither changed the state nor announced anything.
        QCOMPARE(changed.size(), 1);
        QVERIFY(f.service->contacts().isEmpty());
        QVERIFY(!f.service->error());
        QVERIFY(!f.service->isLoading());
    }

    void aServiceRemovedMidRequestIgnoresTheAnswer()
    {
        // Held by pointer so that the service and its bridge can be destroyed while the request is
        // under way.
        auto f = std::make_unique<Fixture>(_responder);
        _responder.setAnswer(kPair, {.body = R"({"success":true,"contact_username":"anna"})"});
        auto pair = f->service->pairWithCode(s("ABC123"));
        f.reset();
        // The caller's wait must end although the service is gone, and it gets no partner name
        // despite the successful answer. The single recorded path shows that no reload was
        // started.
        QVERIFY(!test::await(std::move(pair)));
        QCOMPARE(paths(_responder), QStringList{QString::fromLatin1(kPair)});
    }

    void disposedServiceNotifiesNoMore()
    {
        Fixture f(_responder);
        QSignalSpy changed(f.service.get(), &RealContactService::changed);
        f.service->dispose();
        // Disposing silences the signal but does not stop the work: the load still runs and
        // reports success.
        QVERIFY(test::await(f.service->loadContacts()));
        QCOMPARE(changed.size(), 0);
    }
};

// Q_OBJECT in a source file needs its moc output included after the complete class, hence the
// include at the very end; without it the meta-object code is missing when linking.
KORVELIN_TEST(RealContactServiceTest)
#include "real_contact_service_test.moc"
