// What the dev service keeps: its stores cost what a request carries, whatever they hold, and
// stay bounded; with a state folder everything it held is there again after it was killed and
// started anew, and a damaged state file is set aside. Against bare clients over TLS.

#include "drafts_store.h"
#include "https_caller.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

using korvelin::devservice::DraftsStore;
using korvelin::devservice::testing::Caller;
using korvelin::devservice::testing::frame;
using korvelin::devservice::testing::idsOf;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {
QString s(const char *text) { return QString::fromUtf8(text); }

// As the "since" of messages_since this lies before any message a test sends, so the answer holds
// everything kept for the user.
const QString kEpoch = QStringLiteral("1970-01-01T00:00:00.000Z");

// The token comes with the sign-in over the WebSocket and is what a Caller needs to act as the
// same user, so the client must have signed in first.
QString tokenOf(const RawClient &c) { return payloadOf(c.frameOfType(s("auth_ok"))).value(s("token")).toString(); }

// Once the answer to this is in, the service has taken everything the client sent before.
bool sync(RawClient &c) { return !c.ask(s("conversation_reads"), {}).isEmpty(); }

// Returns the payload of the acknowledgement, or an empty object after 10 seconds without one. The
// count is taken before sending, so an earlier acknowledgement is not mistaken for this one. The
// id is not compared, so just one message may be under way on a connection.
QJsonObject sendMessage(RawClient &c, const char *to, const char *id)
{
    const qsizetype before = c.countOf(s("message_ack"));
    c.send(frame(s("encrypted_message"),
                 {{s("destinationUser"), s(to)}, {s("message"), s("ZW52ZWxvcGU=")}, {s("messageType"), s("normal")}},
                 s(id)));
    if (!QTest::qWaitFor([&] { return c.countOf(s("message_ack")) > before; }, 10000))
        return {};
    return payloadOf(c.lastOfType(s("message_ack")));
}

// An empty result stands for a missing file, an unreadable one and an empty one alike, so callers
// compare with content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A real SQLite file, written and closed, with one page of its table overwritten by noise.
QByteArray damagedDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return {};
    // 500 rows of 200 random bytes make at least 100,000 bytes, so the table spreads over many
    // pages. The result of the call is not looked at; the size check below catches a table that
    // was not filled.
    sqlite3_exec(db,
                 "CREATE TABLE records(area TEXT, owner TEXT, key TEXT, value BLOB, PRIMARY KEY(area, owner, key));"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                 "INSERT INTO records SELECT 'message', '', 'k' || i, randomblob(200) FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QByteArray bytes = readFile(path);
    if (bytes.size() < 5 * 4096)
        return {};
    // Overwrites the bytes 12288 to 16383, the fourth page when pages are 4096 bytes long; the
    // size check above guarantees that they exist. The header in the first page stays whole, so
    // the file still looks like a database and the damage shows only inside it.
    for (int i = 0; i < 4096; ++i)
        bytes[3 * 4096 + i] = char(0xA5 ^ i);
    // The file at path still holds the intact database; the caller has to write these bytes over
    // it.
    return bytes;
}
} // namespace

// One temporary folder serves the whole run, and its "state" subfolder is removed after each test,
// so no test meets the data of another. Tests about kept state start through startWithState; the
// others make a service with default options and no state folder.
class DevServiceKeptStateTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;
    QTemporaryDir _dir;

    QString statePath() const { return _dir.filePath(s("state")); }
    bool startWithState()
    {
        DevService::Options options;
        options.users = QStringList{s("anna:anna1234"), s("ben:ben1234")};
        options.extraArguments = QStringList{s("--state"), statePath(), s("--invite"), s("KODE-1")};
        // The object is stored before it is started, so that errorText and output can still be
        // read when the start fails.
        _service = std::make_unique<DevService>(options);
        return _service->start();
    }
    // The password is built from the name: "anna" gives "anna1234". An account with another
    // password, such as the registered cleo, has to sign in through the client directly.
    bool signIn(RawClient &c, const char *user) { return c.signIn(*_service, s(user), s(user) + s("1234")); }
    // The pattern also matches files set aside along with the database, such as its "-wal"; a test
    // that counts databases filters the list further. A missing folder gives an empty list.
    QStringList setAside() const
    {
        return QDir(statePath()).entryList(QStringList{s("state.db.damaged-*")}, QDir::Files, QDir::Name);
    }

private slots:
    void init() { QVERIFY(_dir.isValid()); }
    void cleanup()
    {
        // This has to come before the reset, since the output goes with the service object. Only
        // the last 20,000 characters are printed.
        if (QTest::currentTestFailed() && _service)
            qWarning().noquote() << "---- the service printed:\n" << _service->output().right(20000);
        // The service ends before its folder is removed, as it may still hold files there open.
        _service.reset();
        QDir(statePath()).removeRecursively();
    }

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
        // Neither upload is waited for, so ben's request goes out while the service may still be
        // busy with 20,000 entries.
        anna.send(s("history_backup_upload"), {{s("entries"), entries("first")}});
        anna.send(s("history_backup_upload"), {{s("entries"), entries("second")}});
        QVERIFY(!ben.ask(s("conversations"), {}).isEmpty());

        const QJsonArray stored =
            payloadOf(anna.ask(s("history_backup_fetch"), {}, s("history_backup"))).value(s("entries")).toArray();
        // 10,000 entries and not 20,000 show that the second upload replaced by id. "b0" in first
        // place shows that the order held, and "second9999" at the end that the newer text won.
        QCOMPARE(stored.size(), 10000);
        QCOMPARE(stored.first().toObject().value(s("msgId")).toString(), s("b0"));
        QCOMPARE(stored.last().toObject().value(s("ciphertext")).toString(), s("second9999"));
    }

    // Each limit is probed right at its edge: a blob of maxBlobChars is kept, one character more
    // is refused. Peer and time are both measured against maxNameChars.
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
        // A missing blob is a malformed draft, unlike an empty one, which marks a deletion in the
        // test below.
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
        // Asked on the same connection, so the draft_put has been dealt with, and a refusal has
        // arrived, by the time this is answered.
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
        // Fills the account to the brim with p0, p1 and so on. The peers p5, p7 and p9 used below
        // must be among them, so maxDrafts has to be at least 10.
        for (int i = 0; i < DraftsStore::maxDrafts; ++i)
            put(s("p") + QString::number(i), "YmxvYg==");
        put(s("one-more"), "YmxvYg==");
        // The account is full here too, but p5 already has a place. The single error expected
        // below therefore belongs to "one-more" alone.
        put(s("p5"), "bmV1");
        QVERIFY(sync(anna));
        QCOMPARE(anna.errors(), QStringList{s("Too many drafts")});

        // An empty blob turns a draft into a deletion, which still takes up a place. p7 is deleted
        // before p9, so p7 is the one to give way to "one-more".
        put(s("p7"), "");     // deleted on this device
        put(s("p9"), "");
        put(s("one-more"), "YmxvYg==");
        const QJsonArray drafts = payloadOf(anna.ask(s("drafts"), {})).value(s("drafts")).toArray();
        // Still the one error from the first attempt: this time "one-more" was taken. The number
        // of drafts stays at maxDrafts, with the deletion of p9 still listed among them.
        QCOMPARE(anna.errors().size(), 1);
        QCOMPARE(drafts.size(), DraftsStore::maxDrafts);
        const QStringList peers = idsOf(drafts, "peer");
        QVERIFY(!peers.contains(s("p7")));
        QVERIFY(peers.contains(s("p9")));
        QCOMPARE(peers.last(), s("one-more"));
        QCOMPARE(drafts.at(int(peers.indexOf(s("p5")))).toObject().value(s("blob")).toString(), s("bmV1"));
    }

    // Everything a client handed the service is there again after the service was killed and
    // started on its state folder; new messages come after the kept ones.
    void whatTheServiceHeldSurvivesARestart()
    {
        QVERIFY2(startWithState(), qPrintable(_service->errorText()));
        // Used again after the restart. Caller copies the address when it is made, so the service
        // must come back under the same host and port.
        Caller nobody(*_service, QString());
        const auto registered = nobody.post(s("/api/auth/register"), {{s("username"), s("cleo")},
                                                                      {s("password"), s("cleo-secret")},
                                                                      {s("ageConfirmed"), true},
                                                                      {s("inviteCode"), s("KODE-1")}});
        QCOMPARE(registered.status, 200);
        const QString recovery = registered.body.value(s("recoveryCode")).toString();

        QString moodCode;
        QString upload;
        // The first byte is not valid UTF-8 on its own, so the comparison after the restart would
        // show if the upload had been treated as text on its way.
        const QByteArray uploaded = QByteArray("\x89") + "PNG a picture, as it was uploaded";
        {
            RawClient anna, ben;
            QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234"), s("anna-phone")));
            QVERIFY(signIn(ben, "ben"));
            anna.send(s("keys_upload"), {{s("identityKey"), s("IK")},
                                         {s("identitySigningKey"), s("ISK")},
                                         {s("signedPreKey"), QJsonObject{{s("keyId"), 1}, {s("publicKey"), s("SPK")}}},
                                         {s("oneTimePreKeys"), QJsonArray{QJsonObject{{s("keyId"), 1}, {s("publicKey"), s("O1")}},
                                                                          QJsonObject{{s("keyId"), 2}, {s("publicKey"), s("O2")}}}}});
            // ben asks for the keys over another connection, and order holds only within one.
            // Without this wait his request could overtake the upload.
            QVERIFY(sync(anna));
            const QJsonObject bundle = payloadOf(ben.ask(s("keys_bundle"), {{s("username"), s("anna")}}, s("keys_bundle_response")));
            // Takes key 1 of the two before the restart, so that key 2 must be the next one handed
            // out after it.
            QCOMPARE(bundle.value(s("oneTimePreKey")).toObject().value(s("keyId")).toInt(), 1);

            for (const char *id : {"m1", "m2", "m3"})
                QCOMPARE(sendMessage(anna, "ben", id).value(s("status")).toString(), s("delivered"));
            // ben deletes m2 and marks the conversation read, and both are taken in before m4 is
            // sent. Of what he still has, m1 and m3 are thus read and m4 is not, which gives the
            // unread count of 1 checked after the restart.
            ben.send(s("delete_message"), {{s("messageId"), s("m2")}});
            ben.send(s("conversation_read"), {{s("contactJid"), s("anna")}});
            QVERIFY(sync(ben));
            QVERIFY(!sendMessage(anna, "ben", "m4").isEmpty());

            anna.send(s("presence_scope"), {{s("shared"), false}});
            anna.send(s("history_backup_upload"),
                      {{s("entries"), QJsonArray{QJsonObject{{s("msgId"), s("b1")}, {s("ciphertext"), s("c1")}},
                                                 QJsonObject{{s("msgId"), s("b2")}, {s("ciphertext"), s("c2")}}}}});
            anna.send(s("draft_put"), {{s("peer"), s("ben")}, {s("blob"), s("ZHJhZnQ=")}, {s("updatedAt"), s("2026-12-15T08:00:00Z")}});
            // None of the three frames above is waited for on its own; this makes sure that the
            // service has them before it is killed.
            QVERIFY(sync(anna));

            Caller http(*_service, tokenOf(anna));
            QCOMPARE(http.put(s("/api/users/mood-emoji"), {{s("emoji"), s("🦊")}}).status, 200);
            moodCode = http.get(s("/api/users/mood-code")).body.value(s("moodCode")).toString();
            // The code is made by the service, so it is remembered for the comparison later. The
            // length check keeps two missing values from passing as equal there.
            QCOMPARE(moodCode.size(), 6);
            QCOMPARE(http.post(s("/api/parental/setup"), {{s("pin"), s("2468")}, {s("allowedContacts"), QJsonArray{s("ben")}}}).status, 200);
            // The setup takes the digits themselves, while later requests carry the SHA-256 of the
            // PIN as lowercase hex in their header.
            const QString pinHash = QString::fromLatin1(QCryptographicHash::hash("2468", QCryptographicHash::Sha256).toHex());
            QCOMPARE(http.put(s("/api/parental/message-limit"), {{s("limit"), 30}}, pinHash).status, 200);
            upload = http.upload(uploaded, "bild.png").body.value(s("url")).toString();
            // The address is a path on the service, so it can be given to Caller::get as it
            // stands.
            QVERIFY(upload.startsWith(s("/uploads/")));
            QCOMPARE(http.post(s("/api/support/tickets"), {{s("category"), s("bug")}, {s("subject"), s("Hilfe")}, {s("message"), s("geht nicht")}}).status, 200);
        }

        QVERIFY2(_service->restart(), qPrintable(_service->errorText()));
        // Being killed in the middle of its work must not make the service take its own state file
        // for a damaged one.
        QVERIFY(setAside().isEmpty());

        // Accounts: a registered one signs in, its recovery code holds, the used invitation stays used.
        RawClient cleo;
        QVERIFY(cleo.signIn(*_service, s("cleo"), s("cleo-secret")));
        // Recovery sets a new password, which is why the sign-in with the registered one is tried
        // before it.
        QCOMPARE(nobody.post(s("/api/auth/recover"), {{s("username"), s("cleo")}, {s("recoveryCode"), recovery}, {s("newPassword"), s("cleo-newer")}}).status, 200);
        QCOMPARE(nobody.post(s("/api/auth/register"), {{s("username"), s("dora")}, {s("password"), s("dora-secret")}, {s("ageConfirmed"), true}, {s("inviteCode"), s("KODE-1")}}).body.value(s("error")).toString(),
                 s("INVALID_INVITE"));

        // Devices: the phone is known, a tablet is new.
        RawClient anna, ben, phone, tablet;
        // This connection listens for the announcements, so it signs in before the phone and the
        // tablet do.
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234"), s("anna-desk")));
        QVERIFY(phone.signIn(*_service, s("anna"), s("anna1234"), s("anna-phone")));
        QVERIFY(tablet.signIn(*_service, s("anna"), s("anna1234"), s("anna-tablet")));
        QTRY_COMPARE_WITH_TIMEOUT(anna.countOf(s("peer_device_added")), 1, 10000); // the tablet
        // The wait above ends at the first announcement. After this round trip a second one, for a
        // phone that had been forgotten, would have arrived as well and made the count 2.
        QVERIFY(sync(anna));
        QCOMPARE(anna.countOf(s("peer_device_added")), 1);
        QVERIFY(signIn(ben, "ben"));
        // Keys: the bundle, without the one-time key handed out before.
        QJsonObject bundle = payloadOf(ben.ask(s("keys_bundle"), {{s("username"), s("anna")}}, s("keys_bundle_response")));
        QCOMPARE(bundle.value(s("identityKey")).toString(), s("IK"));
        // Key 1 went out before the restart. Seeing it again here would mean that handing it out
        // had not been kept.
        QCOMPARE(bundle.value(s("oneTimePreKey")).toObject().value(s("keyId")).toInt(), 2);
        bundle = payloadOf(ben.ask(s("keys_bundle"), {{s("username"), s("anna")}}, s("keys_bundle_response")));
        // Two one-time keys were uploaded and both are spent by now, so the bundle comes without
        // one.
        QVERIFY(!bundle.contains(s("oneTimePreKey")));

        // Messages, ben's deletion and read mark, each message once.
        const QJsonArray caughtUp = payloadOf(ben.ask(s("messages_since"), {{s("since"), kEpoch}})).value(s("messages")).toArray();
        // m2 is gone for ben, who deleted it, while anna's history below still lists it: the
        // deletion counts for him alone.
        QCOMPARE(idsOf(caughtUp), (QStringList{s("m1"), s("m3"), s("m4")}));
        QCOMPARE(payloadOf(ben.ask(s("conversation_reads"), {})).value(s("unread")).toObject().value(s("anna")).toInt(), 1);
        QCOMPARE(idsOf(payloadOf(anna.ask(s("history"), {{s("contactJid"), s("ben")}})).value(s("messages")).toArray()),
                 (QStringList{s("m1"), s("m2"), s("m3"), s("m4")}));
        // A message after the restart comes after the mark of the newest kept one.
        QCOMPARE(sendMessage(anna, "ben", "m5").value(s("status")).toString(), s("delivered"));
        // The time of m4, the newest message kept. "since" leaves out the message at the mark
        // itself, so m5 is found only if its time is later than that; an equal or earlier one
        // would hide it from a client catching up.
        const QString mark = caughtUp.last().toObject().value(s("timestamp")).toString();
        QCOMPARE(idsOf(payloadOf(ben.ask(s("messages_since"), {{s("since"), mark}})).value(s("messages")).toArray()),
                 QStringList{s("m5")});

        // Presence scope, backup, drafts.
        QCOMPARE(payloadOf(anna.ask(s("presence_scope"), {})).value(s("shared")), QJsonValue(false));
        QCOMPARE(idsOf(payloadOf(anna.ask(s("history_backup_fetch"), {}, s("history_backup"))).value(s("entries")).toArray(), "msgId"),
                 (QStringList{s("b1"), s("b2")}));
        const QJsonArray drafts = payloadOf(anna.ask(s("drafts"), {})).value(s("drafts")).toArray();
        QCOMPARE(idsOf(drafts, "peer"), QStringList{s("ben")});
        QCOMPARE(drafts.first().toObject().value(s("blob")).toString(), s("ZHJhZnQ="));

        // Profile, parental settings, the upload, the ticket.
        Caller http(*_service, tokenOf(anna));
        const auto mood = http.get(s("/api/users/mood-code")).body;
        QCOMPARE(mood.value(s("moodCode")).toString(), moodCode);
        QCOMPARE(mood.value(s("moodEmoji")).toString(), s("🦊"));
        const auto parental = http.get(s("/api/parental/status")).body;
        QCOMPARE(parental.value(s("enabled")), QJsonValue(true));
        QCOMPARE(parental.value(s("dailyMessageLimit")).toInt(), 30);
        QCOMPARE(parental.value(s("allowedContacts")).toArray(), QJsonArray{s("ben")});
        // Fetched without a token. The content is no JSON, so the raw bytes are compared.
        QCOMPARE(nobody.get(upload).bytes, uploaded);
        QCOMPARE(idsOf(http.get(s("/api/support/tickets")).body.value(s("tickets")).toArray(), "subject"),
                 QStringList{s("Hilfe")});
    }

    // The two kinds are damaged at different depths: the text has no database header at all, while
    // the other file has a proper header and one ruined page further in.
    void aDamagedStateFileIsSetAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << s("text");
        QTest::newRow("a damaged page") << s("page");
    }
    void aDamagedStateFileIsSetAside()
    {
        QFETCH(QString, kind);
        // The files are planted before the service has ever run here, so the folder has to be made
        // first.
        QVERIFY(QDir().mkpath(statePath()));
        const QString file = QDir(statePath()).filePath(s("state.db"));
        QByteArray damaged;
        if (kind == s("text")) {
            damaged = QByteArray("no database at all\n").repeated(300);
            // With a journal of its own, which must not meet the new file.
            QVERIFY(writeFile(file + s("-wal"), "left over"));
        } else {
            // This leaves an intact database at the path, which the write below replaces with the
            // damaged bytes.
            damaged = damagedDatabase(file);
            QVERIFY(!damaged.isEmpty());
        }
        QVERIFY(writeFile(file, damaged));

        QVERIFY2(startWithState(), qPrintable(_service->errorText()));
        QVERIFY2(_service->output().contains(s("is damaged")) && _service->output().contains(s("set aside as")),
                 qPrintable(_service->output()));
        // Only digits, T and Z may follow "damaged-" up to the end of the name. A name like
        // "state.db.damaged-20300101T000000Z" stays in the list, and the same name with "-wal"
        // after it drops out.
        const QStringList aside = setAside().filter(QRegularExpression(s("damaged-[0-9TZ]+$")));
        QCOMPARE(aside.size(), 1);
        // The old file must be kept byte for byte, neither repaired nor cut, so that its content
        // can still be examined.
        QCOMPARE(readFile(QDir(statePath()).filePath(aside.first())), damaged);
        // SQLite finds a journal by the name of its database plus "-wal". Left in place, the old
        // one would be taken for the journal of the new file, so it has to move along under the
        // matching name.
        if (kind == s("text"))
            QCOMPARE(readFile(QDir(statePath()).filePath(aside.first() + s("-wal"))), QByteArray("left over"));

        // The new file takes what comes and keeps it.
        RawClient anna;
        QVERIFY(signIn(anna, "anna"));
        Caller http(*_service, tokenOf(anna));
        QCOMPARE(http.put(s("/api/users/mood-emoji"), {{s("emoji"), s("🐙")}}).status, 200);
        QVERIFY2(_service->restart(), qPrintable(_service->errorText()));
        // Still the one file from the first start: the new database was read back without being
        // set aside in its turn.
        QCOMPARE(setAside().filter(QRegularExpression(s("damaged-[0-9TZ]+$"))).size(), 1);
        RawClient again;
        QVERIFY(signIn(again, "anna"));
        // Signs in anew for a token from the restarted service; the emoji can only come from the
        // new state file.
        QCOMPARE(Caller(*_service, tokenOf(again)).get(s("/api/users/mood-code")).body.value(s("moodEmoji")).toString(),
                 s("🐙"));
    }
};
KORVELIN_TEST(DevServiceKeptStateTest)

#include "kept_state_test.moc"
