// What the dev service keeps: its stores cost what a request carries, whatever they hold, and
// stay bounded. Against bare clients over TLS.

#include "drafts_store.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

using korvelin::devservice::DraftsStore;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {
QString s(const char *text) { return QString::fromUtf8(text); }

QStringList idsOf(const QJsonArray &list, const char *key = "id")
{
    QStringList out;
    for (const QJsonValue &v : list)
        out.append(v.toObject().value(QLatin1String(key)).toString());
    return out;
}

// Once the answer to this is in, the service has taken everything the client sent before.
bool sync(RawClient &c) { return !c.ask(s("conversation_reads"), {}).isEmpty(); }
} // namespace

class DevServiceKeptStateTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

    bool signIn(RawClient &c, const char *user) { return c.signIn(*_service, s(user), s(user) + s("1234")); }

private slots:
    void cleanup() { _service.reset(); }

    // One upload of 10,000 backup entries, then the same ids again (each replacing its entry):
    // another user's request is answered meanwhile, and the entries stay in their order.
    void largeBackupUploadsLeaveOthersAnswered()
    {
        _service = std::make_unique<DevService>();
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        const auto entries = [](const char *version) {
            QJsonArray list;
            for (int i = 0; i < 10000; ++i)
                list.append(QJsonObject{{s("msgId"), QString(s("b") + QString::number(i))},
                                        {s("timestamp"), s("2026-12-15T08:00:00.000Z")},
                                        {s("ciphertext"), QString(s(version) + QString::number(i))}});
            return list;
        };
        anna.send(s("history_backup_upload"), {{s("entries"), entries("first")}});
        anna.send(s("history_backup_upload"), {{s("entries"), entries("second")}});
        QVERIFY(!ben.ask(s("conversations"), {}).isEmpty());

        const QJsonArray stored =
            payloadOf(anna.ask(s("history_backup_fetch"), {}, s("history_backup"))).value(s("entries")).toArray();
        QCOMPARE(stored.size(), 10000);
        QCOMPARE(stored.first().toObject().value(s("msgId")).toString(), s("b0"));
        QCOMPARE(stored.last().toObject().value(s("ciphertext")).toString(), s("second9999"));
    }

    void draftsOutsideTheBoundsAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("error"); // empty: kept
        const QString at = s("2026-12-15T08:00:00.000Z");
        const qsizetype blob = DraftsStore::maxBlobChars;
        const qsizetype name = DraftsStore::maxNameChars;
        QTest::newRow("blob at the bound")
            << QJsonObject{{s("peer"), s("ben")}, {s("blob"), QString(blob, QLatin1Char('b'))}, {s("updatedAt"), at}}
            << QString();
        QTest::newRow("blob beyond")
            << QJsonObject{{s("peer"), s("ben")}, {s("blob"), QString(blob + 1, QLatin1Char('b'))}, {s("updatedAt"), at}}
            << s("Draft too large");
        QTest::newRow("peer beyond")
            << QJsonObject{{s("peer"), QString(name + 1, QLatin1Char('p'))}, {s("blob"), s("b")}, {s("updatedAt"), at}}
            << s("Draft too large");
        QTest::newRow("time beyond")
            << QJsonObject{{s("peer"), s("ben")}, {s("blob"), s("b")}, {s("updatedAt"), QString(name + 1, QLatin1Char('1'))}}
            << s("Draft too large");
        QTest::newRow("no blob") << QJsonObject{{s("peer"), s("ben")}, {s("updatedAt"), at}} << s("Invalid draft");
    }
    void draftsOutsideTheBoundsAreRefused()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, error);
        _service = std::make_unique<DevService>();
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        RawClient anna;
        QVERIFY(signIn(anna, "anna"));
        anna.send(s("draft_put"), payload);
        const QJsonArray drafts = payloadOf(anna.ask(s("drafts"), {})).value(s("drafts")).toArray();
        QCOMPARE(anna.errors(), error.isEmpty() ? QStringList() : QStringList{error});
        QCOMPARE(drafts.size(), error.isEmpty() ? 1 : 0);
    }

    // An account holds a bounded number of drafts; one for another peer takes the place of the
    // oldest deletion, and without one is refused. A draft for a held peer always replaces it.
    void draftsPerAccountAreBounded()
    {
        _service = std::make_unique<DevService>();
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        RawClient anna;
        QVERIFY(signIn(anna, "anna"));
        const auto put = [&](const QString &peer, const char *blob) {
            anna.send(s("draft_put"), {{s("peer"), peer}, {s("blob"), s(blob)}, {s("updatedAt"), s("2026-12-15T08:00:00Z")}});
        };
        for (int i = 0; i < DraftsStore::maxDrafts; ++i)
            put(s("p") + QString::number(i), "YmxvYg==");
        put(s("one-more"), "YmxvYg==");
        put(s("p5"), "bmV1");
        QVERIFY(sync(anna));
        QCOMPARE(anna.errors(), QStringList{s("Too many drafts")});

        put(s("p7"), "");     // deleted on this device
        put(s("p9"), "");
        put(s("one-more"), "YmxvYg==");
        const QJsonArray drafts = payloadOf(anna.ask(s("drafts"), {})).value(s("drafts")).toArray();
        QCOMPARE(anna.errors().size(), 1);
        QCOMPARE(drafts.size(), DraftsStore::maxDrafts);
        const QStringList peers = idsOf(drafts, "peer");
        QVERIFY(!peers.contains(s("p7")));
        QVERIFY(peers.contains(s("p9")));
        QCOMPARE(peers.last(), s("one-more"));
        QCOMPARE(drafts.at(int(peers.indexOf(s("p5")))).toObject().value(s("blob")).toString(), s("bmV1"));
    }
};
KORVELIN_TEST(DevServiceKeptStateTest)

#include "kept_state_test.moc"
