// Two devices of one account through the real dev service: history backup, drafts and search.

#include "client_bridge.h"

#include "dev_service_fixture.h"
#include "korvelin_test.h"
#include "model/json_qt.h"
#include "services/cross_device_search.h"
#include "services/draft_sync_service.h"
#include "services/history_backup_service.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace korvelin;
using korvelin::testing::ClientBridge;
using korvelin::testing::DevService;

namespace {

// One device: a client signed in to the service and the services over the test bridge.
struct Device {
    // Declared in order of dependence: the bridge keeps a reference to the client, and the
    // services are built on the bridge. Members are destroyed in reverse, so search goes first and
    // the client last.
    std::unique_ptr<WebSocketClient> client;
    std::unique_ptr<ClientBridge> bridge;
    std::unique_ptr<HistoryBackupService> backup;
    std::unique_ptr<DraftSyncService> drafts;
    std::unique_ptr<CrossDeviceSearch> search;
    // Each frame the client emits, in order of arrival. It is not cleared between steps, so the
    // counts taken from it are running totals for the device's whole life.
    QList<Json> frames;

    // Builds the whole chain and then connects. The frame handler captures this, so a Device must
    // stay where it is once signed in.
    bool signIn(DevService &service, const QString &user, const QString &password, const QString &deviceId)
    {
        ServiceEndpoint endpoint(service.host());
        endpoint.addCaFile(DevService::caFile());
        client = std::make_unique<WebSocketClient>(endpoint);
        client->setDeviceId(deviceId);
        // Connected before the sign-in, so that frames pushed while it runs are recorded too.
        QObject::connect(client.get(), &WebSocketClient::messageStream, [this](const Json &f) { frames.append(f); });
        bridge = std::make_unique<ClientBridge>(*client);
        // A fetch with no answer in this time yields an empty list rather than an error.
        bridge->setFetchWait(std::chrono::milliseconds(5000));
        backup = std::make_unique<HistoryBackupService>(*bridge);
        drafts = std::make_unique<DraftSyncService>(*bridge);
        search = std::make_unique<CrossDeviceSearch>(*backup);
        // Devices of one account are given the same password and user name here, and can then read
        // each other's entries and drafts.
        backup->init(password, user);
        drafts->init(password, user);
        // Runs the event loop until the sign-in task ends, so the tests can be written as straight
        // sequences.
        return QCoro::waitFor(client->connect(user, password));
    }
    int countOf(const char *type) const
    {
        int n = 0;
        // A frame without a type compares as null, which equals no name. The match is exact:
        // "drafts" does not count a "draft_put".
        for (const Json &f : frames)
            n += f.value("type", Json()) == type ? 1 : 0;
        return n;
    }
    Json lastOf(const char *type) const
    {
        // Searched from the back, so the newest frame of the type wins.
        for (auto it = frames.crbegin(); it != frames.crend(); ++it)
            if (it->value("type", Json()) == type)
                return *it;
        // Null when nothing matched. Reading a payload's fields from that would throw, so callers
        // first wait until countOf reports the frame.
        return {};
    }
};

// For literals known to parse: the result is dereferenced unchecked.
Timestamp utc(const char *iso) { return *Timestamp::parse(iso); }

} // namespace

class HistoryBackupEndToEndTest : public QObject {
    Q_OBJECT
private:
    // One service for all the test slots, so what one stores is still there in the next. The
    // backup test stores under anna and the draft test under ben.
    std::unique_ptr<DevService> _service;

    // A reply without "entries" gives an empty array, which waitForStored takes as nothing stored
    // yet.
    QJsonArray storedEntries(const QString &user)
    {
        return _service->controlGet(QStringLiteral("/_control/backup?user=") + user)
            .value(QStringLiteral("entries"))
            .toArray();
    }
    // Waits until the service holds n entries of the user (uploads are not acknowledged).
    bool waitForStored(const QString &user, int n)
    {
        // Bounded by the number of control calls, not by time. More than n entries also pass, so a
        // caller that needs an exact count checks it afterwards.
        for (int i = 0; i < 200; ++i) {
            if (storedEntries(user).size() >= n)
                return true;
            QTest::qWait(0); // let the event loop run between control calls
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {QStringLiteral("anna:anna1234"), QStringLiteral("ben:ben1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }

    void backupOnOneDeviceRestoresOnTheOther()
    {
        Device a;
        Device b;
        Device ben;
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234"), QStringLiteral("dev-a")));
        QVERIFY(b.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234"), QStringLiteral("dev-b")));
        QVERIFY(ben.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234"), QStringLiteral("dev-c")));

        const QStringList bodies{QStringLiteral("Geheimnis eins"), QStringLiteral("Geheimnis zwei"),
                                 QStringLiteral("Geheimnis drei")};
        // Gives m0, m1 and m2 at 08:00:00, 08:00:01 and 08:00:02. The "since" check below relies
        // on this spacing.
        for (int i = 0; i < 3; ++i)
            a.backup->backup(QStringLiteral("sent"), QStringLiteral("m%1").arg(i), QStringLiteral("ben"), bodies[i],
                             utc("2026-12-15T08:00:00.000Z").addSeconds(i));
        QVERIFY(waitForStored(QStringLiteral("anna"), 3));

        // The service never holds a body in the clear.
        const QJsonArray stored = storedEntries(QStringLiteral("anna"));
        // Checked first, since an empty list would pass the searches for clear text below.
        QCOMPARE(stored.size(), 3);
        const QString storedText = QString::fromUtf8(QJsonDocument(stored).toJson());
        QVERIFY(!storedText.contains(QStringLiteral("Geheimnis")));
        QVERIFY(!storedText.contains(QStringLiteral("eins")));

        const auto restored = QCoro::waitFor(b.backup->restore());
        QCOMPARE(restored.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(restored[i].msgId, QStringLiteral("m%1").arg(i));
            QCOMPARE(restored[i].text, bodies[i]);
            QCOMPARE(restored[i].direction, QStringLiteral("sent"));
        }

        // Another user name restores nothing of anna's.
        QVERIFY(QCoro::waitFor(ben.backup->restore()).isEmpty());

        // One entry damaged on the service is dropped; the other two restore.
        QJsonArray damaged = stored;
        // toObject returns a copy, so the changed entry has to be written back into the array. The
        // list in stored stays intact.
        QJsonObject second = damaged[1].toObject();
        QByteArray ct = QByteArray::fromBase64(second.value(QStringLiteral("ciphertext")).toString().toLatin1());
        // Flips one bit, so 0x41 would become 0x61. Length and base64 stay valid and only the
        // content is wrong.
        ct[0] = char(ct[0] ^ 0x20);
        second.insert(QStringLiteral("ciphertext"), QString::fromLatin1(ct.toBase64()));
        damaged[1] = second;
        QCOMPARE(_service->controlPost(QStringLiteral("/_control/backup"),
                                       {{QStringLiteral("user"), QStringLiteral("anna")},
                                        {QStringLiteral("entries"), damaged}})
                     .value(QStringLiteral("stored"))
                     .toInt(),
                 3);
        // m1 is missing here, which also shows that the posted list replaced the intact one.
        const auto afterDamage = QCoro::waitFor(b.backup->restore());
        QCOMPARE(afterDamage.size(), 2);
        QCOMPARE(afterDamage[0].msgId, QStringLiteral("m0"));
        QCOMPARE(afterDamage[1].msgId, QStringLiteral("m2"));

        // "since" is honoured: only the entries at or after it come back.
        const auto recent = QCoro::waitFor(b.backup->restore(QStringLiteral("2026-12-15T08:00:01.500Z")));
        // The bound lies between m1 at 08:00:01 and m2 at 08:00:02, so the damaged m1 has no part
        // in this result.
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent[0].msgId, QStringLiteral("m2"));

        // Search on device B over what device A backed up; B holds only m0 itself.
        QVERIFY(QCoro::waitFor(b.search->aktualisiere()) >= 2);
        // The second argument names the messages this device holds. Case is ignored, and only m2
        // has both words; it is not in that list, hence the flag checked below.
        const auto hits = b.search->suche(QStringLiteral("GEHEIMNIS drei"), {QStringLiteral("m0")});
        QCOMPARE(hits.size(), 1);
        QVERIFY(hits[0].onlyOnOtherDevice);
        // m0 and m2 both match: a message held locally is still a hit.
        QCOMPARE(b.search->suche(QStringLiteral("geheimnis"), {QStringLiteral("m0")}).size(), 2);
    }

    void draftsBetweenTwoDevices()
    {
        Device a;
        Device b;
        QVERIFY(a.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234"), QStringLiteral("ben-a")));
        QVERIFY(b.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234"), QStringLiteral("ben-b")));

        // A writes; B receives the push and applies it, A does not hear its own draft back.
        a.drafts->speichere(QStringLiteral("anna"), QStringLiteral("Entwurf für Anna"));
        QTRY_COMPARE_WITH_TIMEOUT(b.countOf("draft_put"), 1, 30000);
        // Device only records frames, so the test takes the payload apart and hands it to the
        // draft service itself.
        const Json put = b.lastOf("draft_put")["payload"];
        const QString blob = json::toQString(put.value("blob", ""));
        const auto at = Timestamp::parse(put.value("updatedAt", ""));
        // Guards the dereferences of the time below.
        QVERIFY(at);
        QVERIFY(!blob.contains(QStringLiteral("Entwurf")));
        QVERIFY(b.drafts->uebernehme(QStringLiteral("anna"), blob, *at));
        QCOMPARE(b.drafts->fuer(QStringLiteral("anna"))->text, QStringLiteral("Entwurf für Anna"));
        // The same time again loses.
        QVERIFY(!b.drafts->uebernehme(QStringLiteral("anna"), blob, *at));

        // The service holds the blob only.
        const QJsonArray held =
            _service->controlGet(QStringLiteral("/_control/drafts?user=ben")).value(QStringLiteral("drafts")).toArray();
        QCOMPARE(held.size(), 1);
        QVERIFY(!QString::fromUtf8(QJsonDocument(held).toJson()).contains(QStringLiteral("Entwurf")));

        // The list on request: a fresh device applies it.
        Device c;
        // C signs in after the draft was sent, so it has seen no "draft_put" yet and the deletion
        // below is its first.
        QVERIFY(c.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234"), QStringLiteral("ben-c")));
        c.drafts->anfordern();
        QTRY_COMPARE_WITH_TIMEOUT(c.countOf("drafts"), 1, 30000);
        const auto result = c.drafts->uebernehmeListe(c.lastOf("drafts")["payload"]["drafts"]);
        QVERIFY(result.changed);
        QVERIFY(!result.failed());
        QCOMPARE(c.drafts->fuer(QStringLiteral("anna"))->text, QStringLiteral("Entwurf für Anna"));

        // Clearing on B sends the empty blob, which deletes on A and C.
        b.drafts->speichere(QStringLiteral("anna"), QStringLiteral("   "));
        QTRY_COMPARE_WITH_TIMEOUT(c.countOf("draft_put"), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(a.countOf("draft_put"), 1, 30000);
        const Json deletion = c.lastOf("draft_put")["payload"];
        // The default "?" makes a missing blob fail, where an empty default would pass for a
        // deletion.
        QCOMPARE(deletion.value("blob", "?"), std::string());
        // Takes effect only because the deletion carries a later time than the draft C holds; an
        // equal one would lose, as seen on B.
        QVERIFY(c.drafts->uebernehme(QStringLiteral("anna"), QString(), *Timestamp::parse(deletion.value("updatedAt", ""))));
        QVERIFY(!c.drafts->fuer(QStringLiteral("anna")));
        // The one push is B's deletion. Had A heard its own first draft, the count would be 2.
        QCOMPARE(a.countOf("draft_put"), 1);
    }
};

KORVELIN_TEST(HistoryBackupEndToEndTest)
#include "history_backup_e2e_test.moc"
