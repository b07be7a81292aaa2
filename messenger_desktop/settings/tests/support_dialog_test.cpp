// The support dialog over a recording HTTPS responder: the ticket cards' lines and colours, the
// list, a thread with its bubbles and replies, the form for a new request, the failures shown
// under the header, and a dialog closed while a request runs.

#include "korvelin_test.h"
#include "page_test_support.h"
#include "responder_test_case.h"

#include "services/support_api.h"
#include "settings/support_dialog.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::test::shown;
using korvelin::test::shownAll;
using korvelin::testing::ResponderTestCase;

namespace {

constexpr int kWait = 10000;
const QByteArray kTickets = "/api/support/tickets";
// Two tickets: a numeric id with a thread, and an id that is no path segment as it is.
const QByteArray kTwo = R"({"tickets":[
    {"id":7,"subject":"App stürzt ab","status":"in_progress","updated_at":"nie","messages":[
        {"sender":"user","body":"Beim Start","created_at":"2026-03-07T09:05:00Z"},
        {"sender":"admin","body":"Welche Version?"}]},
    {"id":"a/b","subject":"Konto","messages":[{"sender":"user"}]}]})";

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// One ticket (id 1) whose thread has `count` messages of two lines each, by turns from the user
// and from support.
QByteArray threadOf(int count)
{
    Json messages = Json::array();
    for (int i = 0; i < count; ++i)
        messages.push_back({{"sender", i % 2 ? "admin" : "user"},
                            {"body", "Nachricht " + std::to_string(i + 1) + "\nmit einer zweiten Zeile"}});
    return QByteArray::fromStdString(
        Json{{"tickets", Json::array({{{"id", 1}, {"subject", "Lang"}, {"messages", messages}}})}}.dump());
}

// The scroll area around `inside`.
QScrollArea *scrollAround(QWidget *inside)
{
    for (QWidget *w = inside; w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
    return nullptr;
}

QStringList texts(QWidget *root, const char *name)
{
    QStringList out;
    for (QLabel *l : shownAll<QLabel>(root, name))
        out << l->text();
    return out;
}

} // namespace

class SupportDialogTest : public ResponderTestCase {
    Q_OBJECT

    // A dialog on the responder, shown, with its first load done.
    QPointer<SupportDialog> open(const QByteArray &list = kTwo)
    {
        _responder.setAnswer(kTickets, {.body = list});
        _parent = std::make_unique<QWidget>();
        _parent->resize(800, 800);
        _parent->show();
        QPointer<SupportDialog> dialog =
            new SupportDialog(_responder.baseUrl(), s("tok"), _responder.clientSsl(), _parent.get());
        dialog->open();
        if (!QTest::qWaitFor([&] { return !dialog->isLoading(); }, kWait))
            return nullptr;
        return dialog;
    }
    void click(QWidget *root, const char *name, int index = 0)
    {
        const QList<QWidget *> all = shownAll(root, name);
        QVERIFY2(all.size() > index, name);
        QTest::mouseClick(all[index], Qt::LeftButton);
    }

    std::unique_ptr<QWidget> _parent;

private Q_SLOTS:
    void cleanup()
    {
        reportIfFailed();
        _parent.reset();
        SupportApi::setTimeout(15000ms);
    }

    void ticketLines_data()
    {
        QTest::addColumn<QByteArray>("ticket");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QColor>("color");
        const QColor yellow = ui::AppColors::signalYellow;
        QTest::newRow("one message, no status")
            << QByteArray(R"({"messages":[{}],"updated_at":"2026-03-07T09:05:00"})")
            << s("Offen  ·  1 Nachricht  ·  07.03. 09:05") << yellow;
        QTest::newRow("none, no time")
            << QByteArray(R"({"status":"open"})") << s("Offen  ·  0 Nachrichten  ·  -") << yellow;
        QTest::newRow("two, in progress, unparsable time")
            << QByteArray(R"({"status":"in_progress","messages":[{},{}],"updated_at":"gestern"})")
            << s("In Arbeit  ·  2 Nachrichten  ·  gestern") << ui::AppColors::infoCyan;
        QTest::newRow("resolved") << QByteArray(R"({"status":"resolved","messages":"x"})")
                                  << s("Gelöst  ·  0 Nachrichten  ·  -") << ui::AppColors::onlineGreen;
        QTest::newRow("a status of its own") << QByteArray(R"({"status":"waiting","messages":[]})")
                                             << s("waiting  ·  0 Nachrichten  ·  -") << yellow;
    }
    void ticketLines()
    {
        QFETCH(QByteArray, ticket);
        QFETCH(QString, line);
        QFETCH(QColor, color);
        const Json t = Json::parse(ticket.toStdString());
        QCOMPARE(SupportDialog::ticketLine(t), line);
        QCOMPARE(SupportDialog::statusColor(t), color);
    }

    // The list, a thread (a numeric id chosen by its text form), a reply and the way back.
    void listThreadAndReply()
    {
        QPointer<SupportDialog> dialog = open();
        QVERIFY(dialog);
        QCOMPARE(texts(dialog, "SupportTitle"), QStringList{s("Hilfe & Support")});
        QVERIFY(!shown(dialog, "SupportBack"));
        QCOMPARE(texts(dialog, "SupportTicketSubject"), (QStringList{s("App stürzt ab"), s("Konto")}));
        QCOMPARE(texts(dialog, "SupportTicketLine"),
                 (QStringList{s("In Arbeit  ·  2 Nachrichten  ·  nie"), s("Offen  ·  1 Nachricht  ·  -")}));
        QVERIFY(!shown(dialog, "SupportEmpty"));

        click(dialog, "SupportTicketCard", 0);
        QCOMPARE(dialog->view(), s("7"));
        QVERIFY(shown(dialog, "SupportBack"));
        QCOMPARE(texts(dialog, "SupportThreadHeader"), QStringList{s("App stürzt ab  ·  In Arbeit")});
        QStringList senders;
        for (QWidget *b : shownAll(dialog, "SupportBubble"))
            senders << b->property("sender").toString();
        QCOMPARE(senders, (QStringList{s("Du"), s("Support")}));
        QCOMPARE(texts(dialog, "SupportBubbleBody"), (QStringList{s("Beim Start"), s("Welche Version?")}));
        QCOMPARE(texts(dialog, "SupportBubbleCaption").last(), s("Support · -"));
        QVERIFY(texts(dialog, "SupportBubbleCaption").first().startsWith(s("Du · 07.03. ")));
        // Support on the left, the user on the right.
        const QList<QWidget *> bubbles = shownAll(dialog, "SupportBubble");
        QVERIFY(bubbles[1]->x() < bubbles[0]->x());
        QVERIFY(bubbles[0]->width() <= 400);

        // A blank reply sends nothing and says nothing.
        auto *reply = shown<QPlainTextEdit>(dialog, "SupportReply");
        reply->setPlainText(s("   "));
        click(dialog, "SupportReplySend");
        QCOMPARE(_responder.count(), 1);
        QVERIFY(dialog->error().isEmpty());

        // A refused reply keeps its text and says so.
        const QByteArray replyPath = "/api/support/tickets/7/messages";
        _responder.setAnswer(replyPath, {.status = 401});
        reply->setPlainText(s(" Version 1.6.5 "));
        click(dialog, "SupportReplySend");
        QTRY_COMPARE_WITH_TIMEOUT(dialog->error(), s("Antwort konnte nicht gesendet werden"), kWait);
        QCOMPARE(texts(dialog, "SupportError"), QStringList{s("Antwort konnte nicht gesendet werden")});
        QCOMPARE(shown<QPlainTextEdit>(dialog, "SupportReply")->toPlainText(), s(" Version 1.6.5 "));
        QVERIFY(!dialog->isSending());

        // An accepted one: sent trimmed, the field cleared, the list loaded again.
        _responder.setAnswer(replyPath, {});
        _responder.clear();
        click(dialog, "SupportReplySend");
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), 2, kWait);
        QCOMPARE(_responder.requests()[0].path, replyPath);
        QCOMPARE(_responder.requests()[0].body, QByteArray(R"({"message":"Version 1.6.5"})"));
        QCOMPARE(_responder.requests()[1].path, kTickets);
        QTRY_VERIFY_WITH_TIMEOUT(shown<QPlainTextEdit>(dialog, "SupportReply")->toPlainText().isEmpty(),
                                 kWait);
        QVERIFY(dialog->error().isEmpty());
        QCOMPARE(dialog->view(), s("7"));

        // Back to the list without loading; the other ticket's id goes into the path as one segment.
        click(dialog, "SupportBack");
        QCOMPARE(dialog->view(), QString());
        QCOMPARE(_responder.count(), 2);
        click(dialog, "SupportTicketCard", 1);
        QCOMPARE(dialog->view(), s("a/b"));
        QCOMPARE(texts(dialog, "SupportBubbleBody"), QStringList{QString()});
        shown<QPlainTextEdit>(dialog, "SupportReply")->setPlainText(s("x"));
        click(dialog, "SupportReplySend");
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), 4, kWait);
        QCOMPARE(_responder.requests()[2].path, QByteArray("/api/support/tickets/a%2Fb/messages"));
    }

    // The dialog takes the height its view needs, up to its limit of 640 pixels: a short list
    // stays short, a thread of a few messages shows its last bubble without scrolling, a long one
    // stops at the limit and scrolls, with the reply row still below it.
    void heightFollowsContent_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("a few messages") << 4 << false;
        QTest::newRow("more than fit") << 30 << true;
    }
    void heightFollowsContent()
    {
        QFETCH(int, messages);
        QFETCH(bool, scrolls);
        QPointer<SupportDialog> dialog = open(threadOf(messages));
        QVERIFY(dialog);
        const int listHeight = dialog->height();
        QVERIFY2(listHeight < 250, qPrintable(QString::number(listHeight)));
        QCOMPARE(scrollAround(shown(dialog, "SupportTicketCard"))->verticalScrollBar()->maximum(), 0);

        click(dialog, "SupportTicketCard");
        QCOMPARE(shownAll(dialog, "SupportBubble").size(), messages);
        QWidget *last = shownAll(dialog, "SupportBubble").last();
        QScrollArea *area = scrollAround(last);
        QVERIFY(area);
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        QWidget *replyRow = shown(dialog, "SupportReply")->parentWidget();
        const QRect replyInDialog(replyRow->mapTo(dialog, QPoint()), replyRow->size());
        QVERIFY(dialog->rect().contains(replyInDialog));
        QVERIFY(replyInDialog.top() >= area->mapTo(dialog, QPoint()).y() + area->height());
        const QRect lastInView(last->mapTo(area->viewport(), QPoint()), last->size());
        if (scrolls) {
            QCOMPARE(dialog->height(), 640);
            QVERIFY(area->verticalScrollBar()->maximum() > 0);
            QVERIFY(!area->viewport()->rect().contains(lastInView));
        } else {
            QVERIFY(dialog->height() > listHeight);
            QVERIFY(dialog->height() < 640);
            QCOMPARE(area->verticalScrollBar()->maximum(), 0);
            QVERIFY(area->viewport()->rect().contains(lastInView));
        }
    }

    // A new request: both fields are needed; the chosen category goes with it; a refusal keeps
    // the texts, success clears them and shows the list loaded again.
    void newRequest()
    {
        QPointer<SupportDialog> dialog = open(R"({"tickets":[]})");
        QVERIFY(dialog);
        QCOMPARE(texts(dialog, "SupportEmpty"),
                 QStringList{s("Noch keine Anfragen. Wir helfen gern – erstell einfach eine neue Anfrage.")});
        click(dialog, "SupportNewTicket");
        QCOMPARE(dialog->view(), s("new"));
        QCOMPARE(texts(dialog, "SupportTitle"), QStringList{s("Neue Support-Anfrage")});
        QStringList chips;
        for (QPushButton *chip : shownAll<QPushButton>(dialog, "SupportCategory_question"))
            chips << chip->text() + (chip->property("chosen").toBool() ? s("*") : QString());
        QCOMPARE(chips, QStringList{s("Frage*")});

        auto *subject = shown<QLineEdit>(dialog, "SupportSubject");
        auto *message = shown<QPlainTextEdit>(dialog, "SupportMessage");
        QCOMPARE(subject->maxLength(), 200);
        subject->setText(s("   "));
        message->setPlainText(s("Es geht nicht"));
        click(dialog, "SupportCreate");
        QCOMPARE(dialog->error(), s("Bitte Betreff und Nachricht ausfüllen"));
        QCOMPARE(_responder.count(), 1);
        message->setPlainText(QString(5003, u'x'));
        QCOMPARE(message->toPlainText().size(), 5000);
        QCOMPARE(texts(dialog, "SupportMessageCounter"), QStringList{s("5000/5000")});

        // The texts and the category stay while the user looks elsewhere.
        click(dialog, "SupportCategory_bug");
        subject->setText(s(" Absturz "));
        message->setPlainText(s(" Beim Start "));
        click(dialog, "SupportBack");
        click(dialog, "SupportNewTicket");
        QCOMPARE(shown<QLineEdit>(dialog, "SupportSubject")->text(), s(" Absturz "));
        QVERIFY(shown(dialog, "SupportCategory_bug")->property("chosen").toBool());

        _responder.setAnswer(kTickets, {.status = 401});
        _responder.clear();
        click(dialog, "SupportCreate");
        QTRY_COMPARE_WITH_TIMEOUT(dialog->error(), s("Nicht angemeldet, bitte erneut anmelden"), kWait);
        QCOMPARE(_responder.last().body,
                 QByteArray(R"({"category":"bug","subject":"Absturz","message":"Beim Start"})"));
        QCOMPARE(shown<QLineEdit>(dialog, "SupportSubject")->text(), s(" Absturz "));
        QCOMPARE(dialog->view(), s("new"));

        _responder.setAnswer(kTickets,
                             {.body = R"({"tickets":[{"id":1,"subject":"Absturz","messages":[{}]}]})"});
        click(dialog, "SupportCreate");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->view().isEmpty(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(texts(dialog, "SupportTicketSubject"), QStringList{s("Absturz")}, kWait);
        QVERIFY(dialog->error().isEmpty());
        click(dialog, "SupportNewTicket");
        QVERIFY(shown<QLineEdit>(dialog, "SupportSubject")->text().isEmpty());
        QVERIFY(shown<QPlainTextEdit>(dialog, "SupportMessage")->toPlainText().isEmpty());
        QVERIFY(shown(dialog, "SupportCategory_bug")->property("chosen").toBool());
    }

    // A failed load: the message under the header and the empty list; a service that does not
    // answer gives up with the connection text.
    void failedLoads_data()
    {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << false << s("Anfragen konnten nicht geladen werden");
        QTest::newRow("no answer") << true << s("Verbindung zum Server fehlgeschlagen");
    }
    void failedLoads()
    {
        QFETCH(bool, hold);
        QFETCH(QString, error);
        SupportApi::setTimeout(300ms);
        _responder.setAnswer(kTickets, {.status = 500, .hold = hold});
        _parent = std::make_unique<QWidget>();
        _parent->show();
        auto *dialog =
            new SupportDialog(_responder.baseUrl(), s("tok"), _responder.clientSsl(), _parent.get());
        dialog->open();
        QVERIFY(shown(dialog, "SupportLoading"));
        QTRY_COMPARE_WITH_TIMEOUT(dialog->error(), error, kWait);
        QCOMPARE(texts(dialog, "SupportError"), QStringList{error});
        QVERIFY(shown(dialog, "SupportEmpty"));
    }

    // Closed while its request runs: the late answer finds nothing to change.
    void closedWhileLoading()
    {
        // Long enough for a loaded machine to get the request to the service within it.
        SupportApi::setTimeout(3000ms);
        _responder.setAnswer(kTickets, {.hold = true});
        _parent = std::make_unique<QWidget>();
        _parent->show();
        QPointer<SupportDialog> dialog =
            new SupportDialog(_responder.baseUrl(), s("tok"), _responder.clientSsl(), _parent.get());
        dialog->open();
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), 1, kWait);
        click(dialog, "SupportClose");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, kWait);
        // The dialog's request runs out after it went, before a second one with the same limit
        // started now: once that has given up, the late answer has found nothing to touch.
        const auto later = korvelin::testing::runTask(
            SupportApi::fetchTickets(_responder.baseUrl(), s("tok"), _responder.clientSsl()));
        QCOMPARE(later.errorMessage.value_or(QString()), s("Verbindung zum Server fehlgeschlagen"));
    }
};

KORVELIN_TEST(SupportDialogTest)
#include "support_dialog_test.moc"
