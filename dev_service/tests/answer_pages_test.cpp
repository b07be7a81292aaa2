// Long answers of the dev service come in pages below a client's frame bound: a catch-up in
// several "messages_since" frames, oldest first, each a whole answer with the request's "since";
// a history with the newest entries that fit. Against bare WebSocket clients.

#include "conversation_frames.h"
#include "json_text.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using korvelin::devservice::ConversationFrames;
using korvelin::devservice::testing::frame;
using korvelin::devservice::testing::idsOf;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {
QString s(const char *text) { return QString::fromUtf8(text); }

constexpr int kMiB = 1024 * 1024;
const QString kEpoch = QStringLiteral("1970-01-01T00:00:00.000Z");
} // namespace

class DevServiceAnswerPagesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

    // The frames a client received, each text parsed once however often a wait looks.
    struct Inbox {
        RawClient &client;
        qsizetype read = 0;
        QList<QPair<QJsonObject, qsizetype>> frames; // each frame with the length of its text
        // Waits until `done` holds over the frames read so far; false after a minute.
        template <typename Done>
        bool waitFor(const Done &done)
        {
            return QTest::qWaitFor(
                [&] {
                    for (; read < client.texts.size(); ++read) {
                        const QByteArray text = client.texts.at(read).toUtf8();
                        frames.append({QJsonDocument::fromJson(text).object(), text.size()});
                    }
                    return done();
                },
                60000);
        }
        [[nodiscard]] QList<QPair<QJsonObject, qsizetype>> ofType(const QString &type) const
        {
            QList<QPair<QJsonObject, qsizetype>> out;
            for (const auto &f : frames)
                if (f.first.value(QStringLiteral("type")).toString() == type)
                    out.append(f);
            return out;
        }
    };

    // Sends one message per size (an envelope of that many characters) from `from` to `to`
    // under the ids m0, m1, ...; true once every one is acknowledged.
    static bool sendAll(RawClient &from, const char *to, const QList<int> &sizes)
    {
        Inbox inbox{from};
        for (qsizetype i = 0; i < sizes.size(); ++i)
            from.send(frame(s("encrypted_message"),
                            {{s("destinationUser"), s(to)},
                             {s("message"), QString(sizes[i], QLatin1Char('A'))},
                             {s("messageType"), s("normal")}},
                            s("m") + QString::number(i)));
        return inbox.waitFor([&] { return inbox.ofType(s("message_ack")).size() >= sizes.size(); });
    }
    static QStringList ids(qsizetype n, qsizetype first = 0)
    {
        QStringList out;
        for (qsizetype i = first; i < first + n; ++i)
            out.append(s("m") + QString::number(i));
        return out;
    }

private slots:
    void init()
    {
        DevService::Options options;
        // Thousands of messages from one client at once.
        options.extraArguments = QStringList{s("--relay-burst"), s("10000")};
        _service = std::make_unique<DevService>(options);
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanup() { _service.reset(); }

    // The entries of an answer are written out by hand: what a JSON reader reads back is the text
    // that went in, whatever it holds.
    void aTextWrittenAsJsonReadsBackAsItWas_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("base64") << s("AAECAwQF+/9abc==");
        QTest::newRow("quotes and backslashes") << s("\"a\\b\" \\\\ \"\"");
        QTest::newRow("control characters") << s("\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QChar(0x7f);
        QTest::newRow("nested JSON") << s("{\"message\":\"x\\\"y\",\"messageType\":\"1\"}");
        QTest::newRow("beyond ASCII") << s("Grüße, 💬 and ＼");
    }
    void aTextWrittenAsJsonReadsBackAsItWas()
    {
        QFETCH(QString, text);
        QByteArray written = "[";
        korvelin::devservice::appendJsonString(written, text.toUtf8());
        written.append(']');
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson(written, &error);
        QVERIFY2(error.error == QJsonParseError::NoError,
                 qPrintable(error.errorString() + s(": ") + QString::fromUtf8(written)));
        QCOMPARE(read.array().at(0).toString(), text);
    }

    void longAnswersComeInPages_data()
    {
        QTest::addColumn<int>("pageBytes");     // 0: the service's own bound; else a smaller one
        QTest::addColumn<QList<int>>("sizes");  // envelope sizes of the kept messages, oldest first
        QTest::addColumn<QList<int>>("pages");  // entries per "messages_since" page
        QTest::addColumn<int>("historyNewest"); // how many of the newest a "history" answers
        constexpr int kKiB = 1024;
        QTest::newRow("nothing kept") << 0 << QList<int>{} << QList<int>{0} << 0;
        QTest::newRow("2,000 entries a page") << 0 << QList<int>(2001, 16) << QList<int>{2000, 1} << 50;
        QTest::newRow("8 MiB a page") << 0 << QList<int>(3, 3 * kMiB) << QList<int>{2, 1} << 2;
        // The same with pages of 64 KiB, which the control interface sets.
        QTest::newRow("bytes bound") << 64 * kKiB << QList<int>(5, 24 * kKiB) << QList<int>{2, 2, 1} << 2;
        QTest::newRow("a larger message alone")
            << 64 * kKiB << QList<int>{16 * kKiB, 100 * kKiB, 16 * kKiB, 16 * kKiB} << QList<int>{1, 1, 2} << 2;
        QTest::newRow("the newest larger than a page")
            << 64 * kKiB << QList<int>{16 * kKiB, 100 * kKiB} << QList<int>{1, 1} << 1;
    }
    void longAnswersComeInPages()
    {
        QFETCH(int, pageBytes);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, pages);
        QFETCH(int, historyNewest);
        const qsizetype bound = pageBytes > 0 ? pageBytes : ConversationFrames::maxPageBytes;
        if (pageBytes > 0)
            QVERIFY(_service->controlPost(s("/_control/pages"), {{s("bytes"), pageBytes}}).value(s("ok")).toBool());
        RawClient anna;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(sendAll(anna, "ben", sizes));

        RawClient ben;
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        Inbox inbox{ben};
        const qsizetype total = sizes.size();
        const auto entriesIn = [](const QJsonObject &f) { return payloadOf(f).value(s("messages")).toArray(); };
        // The catch-up, then a question behind it: once its answer is in, no page is missing.
        ben.send(s("messages_since"), {{s("since"), kEpoch}});
        QVERIFY(inbox.waitFor([&] {
            qsizetype n = 0;
            for (const auto &f : inbox.ofType(s("messages_since")))
                n += entriesIn(f.first).size();
            return !inbox.ofType(s("messages_since")).isEmpty() && n == total;
        }));
        ben.send(s("conversation_reads"), {});
        QVERIFY(inbox.waitFor([&] { return !inbox.ofType(s("conversation_reads")).isEmpty(); }));

        QList<int> entriesPerPage;
        QStringList all;
        for (const auto &[f, length] : inbox.ofType(s("messages_since"))) {
            const QJsonObject p = payloadOf(f);
            // Each page is a whole answer to the request.
            QCOMPARE(p.value(s("since")).toString(), kEpoch);
            const QJsonArray entries = entriesIn(f);
            entriesPerPage.append(int(entries.size()));
            all += idsOf(entries);
            if (entries.size() > 1)
                QVERIFY2(length <= bound, qPrintable(QString::number(length)));
        }
        QCOMPARE(entriesPerPage, pages);
        QCOMPARE(all, ids(total)); // oldest first, each once

        ben.send(s("history"), {{s("contactJid"), s("anna")}});
        QVERIFY(inbox.waitFor([&] { return !inbox.ofType(s("history")).isEmpty(); }));
        const auto [history, length] = inbox.ofType(s("history")).first();
        QCOMPARE(idsOf(payloadOf(history).value(s("messages")).toArray()), ids(historyNewest, total - historyNewest));
        QCOMPARE(payloadOf(history).value(s("contactJid")).toString(), s("anna@korvelin.local"));
        if (historyNewest > 1)
            QVERIFY(length <= bound);
    }
};
KORVELIN_TEST(DevServiceAnswerPagesTest)

#include "answer_pages_test.moc"
