// Account verification over a recording HTTPS responder: how the status answers become the
// service's state, the inquiries, a submission and its reload, failures and time-outs, sign-out;
// the settings block per state; the request dialog (blank reason, one send at a time, its
// notices) and the rejected row leading through a new request to the pending state.

#include "korvelin_test.h"
#include "page_test_support.h"
#include "responder_test_case.h"
#include "test_await.h"

#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "page_parts/setting_row.h"
#include "services/websocket_bridge_service.h"
#include "settings/verification_block.h"
#include "settings/verification_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::test::shown;
using korvelin::test::shownAll;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

namespace {

// Milliseconds, as an upper bound for the polling checks. They return as soon as their condition
// holds, so the ten seconds are spent in full only when a check is about to fail.
constexpr int kWait = 10000;
const QByteArray kStatus = "/api/verification/status";
const QByteArray kInquiries = "/api/verification/inquiries";
const QByteArray kRequest = "/api/verification/request";
// The second entry has no created_at on purpose: its box must come out with two labels, while the
// first gets three.
const QByteArray kTwoInquiries =
    R"({"inquiries":[{"message":"Welcher Verein?","created_at":"2026-03-01T10:00:00Z"},{"message":"Foto bitte"}]})";

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Paths in the order the responder recorded them, so one comparison checks which endpoints were
// asked, how often and in what sequence.
QStringList paths(const HttpsResponder &responder)
{
    QStringList out;
    for (const auto &r : responder.requests())
        out << QString::fromUtf8(r.path);
    return out;
}

struct Fixture {
    // Passing std::nullopt as the token gives a signed-out client that still has an address.
    // Without pointAt the client has neither, which signedOutSendsNothing uses for its second
    // service.
    explicit Fixture(HttpsResponder &responder, std::optional<QString> token = s("tok"))
    {
        pointAt(service.layer().apiClient(), responder, token);
    }
    // Declared before the service because the service is built from a reference to it. Members are
    // destroyed in reverse order, so the bridge also goes last.
    WebSocketBridgeService bridge{ServiceEndpoint(s("127.0.0.1:1"))};
    VerificationService service{bridge};
};

// The block in a window of its own, as the settings page shows it.
struct ShownBlock {
    // The service is held by reference here, in the block and in the dialog opener, so each test
    // declares its Fixture before its ShownBlock and the window is destroyed first.
    explicit ShownBlock(VerificationService &service)
    {
        window.resize(600, 500);
        auto *layout = new QVBoxLayout(&window);
        // The dialog is opened over the window, not over the block, because the block replaces its
        // rows on each change of the service, which can happen while a dialog is open.
        block = new VerificationBlock(
            service,
            [this, &service] { startDetached(VerificationBlock::showRequestDialog(&window, service)); },
            &window);
        layout->addWidget(block);
        layout->addStretch(1);
        window.show();
        // Delivers the events queued by building and showing the window, so the first lookup or
        // click doesn't meet a half laid out block.
        QCoreApplication::sendPostedEvents();
    }
    // Gives "title|subtitle" for ordinary rows, then the bare title of the retry row. The two
    // loops fix that order regardless of the layout, so the inquiry state yields two entries and
    // the other states one.
    [[nodiscard]] QStringList titles()
    {
        QStringList out;
        for (SettingRow *row : shownAll<SettingRow>(&window, "VerificationRow"))
            out << row->text() + u'|' + row->subtitle();
        for (SettingRow *row : shownAll<SettingRow>(&window, "VerificationRetryRow"))
            out << row->text();
        return out;
    }
    // Joins the labels of each box in the order they were added: "Admin:", the message, then the
    // time if there is one. The entry without a time gives "Admin:/Foto bitte".
    [[nodiscard]] QStringList inquiries()
    {
        QStringList out;
        for (QWidget *box : shownAll(&window, "VerificationInquiry")) {
            QStringList lines;
            for (QLabel *l : box->findChildren<QLabel *>())
                lines << l->text();
            out << lines.join(u'/');
        }
        return out;
    }
    QWidget window;
    // Not owned: the window is its parent and deletes it.
    VerificationBlock *block = nullptr;
};

} // namespace

class VerificationTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // The responder serves all test functions, so what it recorded and the answers of the three
    // paths are reset before each one. Notices get 60 seconds so that they can't vanish between
    // the click and the check that reads them.
    void init()
    {
        resetResponder();
        for (const QByteArray &path : {kStatus, kInquiries, kRequest})
            _responder.setAnswer(path, {});
        ui::NoticeBar::displayTime = 60s;
    }
    // The display time is a static value that outlives the test object's functions, so it is put
    // back here, after failures too.
    void cleanup()
    {
        reportIfFailed();
        ui::NoticeBar::displayTime = 4000ms;
    }

    // Each status answer as the service takes it over, and as the block then shows it: the role
    // wins over a request, inquiries are fetched only with a current request, a member of the
    // wrong type stops the take-over there (logged) and keeps what came before it.
    void statusAnswersAndTheBlock_data()
    {
        // The first two columns are the answer to serve, the rest is what must come of it. An
        // empty "logged" means that no warning is announced to the test framework.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("inquiries");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("logged");
        const QString S = QString::fromLatin1(kStatus);
        const QString I = QString::fromLatin1(kInquiries);
        const QString offer = s("Verifizierung beantragen|Geprüfter Nutzer werden");
        // The inquiries are still fetched, since a current request exists, but the verified state
        // doesn't draw them. The expected list is therefore empty although the responder offers
        // two.
        QTest::newRow("admin with a pending request")
            << 200 << QByteArray(R"({"role":"admin","currentRequest":{"status":"pending"}})") << s("admin")
            << s("verified") << QStringList{s("Status: Geprüft|Dein Konto ist verifiziert")} << QStringList{}
            << QStringList{S, I} << QString();
        QTest::newRow("premium without a request")
            << 200 << QByteArray(R"({"role":"premium","plan":"plus"})") << s("premium") << s("verified")
            << QStringList{s("Status: Geprüft|Dein Konto ist verifiziert")} << QStringList{} << QStringList{S}
            << QString();
        QTest::newRow("pending") << 200
                                 << QByteArray(R"({"role":"user","currentRequest":{"status":"pending"}})")
                                 << s("user") << s("pending")
                                 << QStringList{s(
                                        "Anfrage ausstehend|Deine Verifizierungsanfrage wird geprüft")}
                                 << QStringList{} << QStringList{S, I} << QString();
        // The body carries no role, so the start value "user" has to stay.
        QTest::newRow("rejected") << 200 << QByteArray(R"({"currentRequest":{"status":"rejected"}})")
                                  << s("user") << s("rejected")
                                  << QStringList{s("Anfrage abgelehnt|Du kannst eine neue Anfrage stellen")}
                                  << QStringList{} << QStringList{S, I} << QString();
        // The only row where the served inquiries become visible. The state shows two rows, the
        // notice and the retry row, with the boxes between them.
        QTest::newRow("inquiry, one without a time")
            << 200 << QByteArray(R"({"role":"user","currentRequest":{"status":"inquiry"}})") << s("user")
            << s("inquiry")
            << QStringList{s("Rückfrage vom Admin|Bitte prüfe die Nachricht und reiche ggf. erneut ein"),
                           s("Erneut anfragen")}
            << QStringList{s("Admin:/Welcher Verein?/2026-03-01T10:00:00Z"), s("Admin:/Foto bitte")}
            << QStringList{S, I} << QString();
        // An explicit null counts as no request, so the load ends after the status and the
        // inquiries are not asked for.
        QTest::newRow("no current request")
            << 200 << QByteArray(R"({"role":"user","currentRequest":null})") << s("user") << s("none")
            << QStringList{offer} << QStringList{} << QStringList{S} << QString();
        // An object is there, so the inquiries are fetched. The block matches none of its known
        // statuses and falls back to the offer, reporting "none" and not "approved".
        QTest::newRow("a status the block does not know")
            << 200 << QByteArray(R"({"currentRequest":{"status":"approved"}})") << s("user") << s("none")
            << QStringList{offer} << QStringList{} << QStringList{S, I} << QString();
        // Even an empty object counts as a current request and triggers the second fetch. Its
        // missing status reads as none.
        QTest::newRow("a request without status")
            << 200 << QByteArray(R"({"currentRequest":{}})") << s("user") << s("none") << QStringList{offer}
            << QStringList{} << QStringList{S, I} << QString();
        // An HTTP error ends the load before the body is parsed into state: the start values stay,
        // and unlike the wrong-type rows this one expects no warning.
        QTest::newRow("refused") << 500 << QByteArray("<html>") << s("user") << s("none")
                                 << QStringList{offer} << QStringList{} << QStringList{S} << QString();
        // The role is taken first, so the 7 stops everything after it. The valid pending request
        // in the same body must not show, and the inquiries are not fetched.
        QTest::newRow("role not text")
            << 200 << QByteArray(R"({"role":7,"currentRequest":{"status":"pending"}})") << s("user")
            << s("none") << QStringList{offer} << QStringList{} << QStringList{S}
            << s("^Error loading verification status: ");
        // The role comes before the plan, so "admin" is already stored when the 1 stops the
        // take-over. The request behind it is not reached, hence a single fetch.
        QTest::newRow("plan not text keeps the role")
            << 200 << QByteArray(R"({"role":"admin","plan":1,"currentRequest":{"status":"pending"}})")
            << s("admin") << s("verified") << QStringList{s("Status: Geprüft|Dein Konto ist verifiziert")}
            << QStringList{} << QStringList{S} << s("^Error loading verification status: ");
        // A string in place of the object is an error, not a status: "pending" must not show up as
        // the block's state.
        QTest::newRow("request not an object")
            << 200 << QByteArray(R"({"role":"user","currentRequest":"pending"})") << s("user") << s("none")
            << QStringList{offer} << QStringList{} << QStringList{S}
            << s("^Error loading verification status: ");
    }
    void statusAnswersAndTheBlock()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, role);
        QFETCH(QString, state);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, inquiries);
        QFETCH(QStringList, requests);
        QFETCH(QString, logged);
        Fixture f(_responder);
        // Built before the load, so the block starts with the offer and can reach the expected
        // state only by following the service's signal.
        ShownBlock view(f.service);
        _responder.setAnswer(kStatus, {.status = status, .body = body});
        _responder.setAnswer(kInquiries, {.body = kTwoInquiries});
        // Besides silencing the line, this makes the test fail if no matching warning arrives. It
        // has to be set before the load that logs it.
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        QSignalSpy changed(&f.service, &VerificationService::changed);
        test::await(f.service.loadStatus());
        QVERIFY(changed.size() >= 2); // before and after, also after a failure
        QCOMPARE(f.service.role(), role);
        QCOMPARE(paths(_responder), requests);
        QCOMPARE(view.block->state(), state);
        QCOMPARE(view.titles(), rows);
        QCOMPARE(view.inquiries(), inquiries);
        // The button belongs to the offer alone, so its presence must agree with the state in both
        // directions.
        QCOMPARE(bool(shown(&view.window, "VerificationRequestButton")), state == QLatin1String("none"));
    }

    // Without a token or a service address nothing is sent and the start values stay.
    void signedOutSendsNothing()
    {
        // Three calls, one request: the load without a token stays silent, the submission goes out
        // and is refused with 401, and the load of a service that has no address stays silent
        // again.
        Fixture f(_responder, std::nullopt);
        _responder.setAnswer(kRequest, {.status = 401}); // as the service answers a request without a token
        test::await(f.service.loadStatus());
        QVERIFY(!test::await(f.service.submitRequest(s("bitte"))));
        // Shares the bridge but is never given to pointAt, so it covers the missing address
        // separately from the missing token.
        VerificationService unpointed(f.bridge);
        test::await(unpointed.loadStatus());
        QCOMPARE(_responder.count(), 1); // only the submission goes without a token, as the layer has it
        QVERIFY(!_responder.last().hasHeader("Authorization"));
        QCOMPARE(f.service.verificationStatus(), s("none"));
        QCOMPARE(f.service.role(), s("user"));
    }

    // A status without a current request leaves the earlier inquiries in memory, unseen; a
    // failed inquiries answer keeps them too.
    void earlierInquiriesStay()
    {
        Fixture f(_responder);
        _responder.setAnswer(kStatus, {.body = R"({"currentRequest":{"status":"inquiry"}})"});
        _responder.setAnswer(kInquiries, {.body = kTwoInquiries});
        test::await(f.service.loadStatus());
        QCOMPARE(f.service.inquiries().size(), 2);
        // No currentRequest at all: the status falls back to "none" while the two inquiries stay,
        // because the list is replaced only by a successful inquiries answer.
        _responder.setAnswer(kStatus, {.body = R"({"role":"user"})"});
        test::await(f.service.loadStatus());
        QCOMPARE(f.service.verificationStatus(), s("none"));
        QCOMPARE(f.service.inquiries().size(), 2);
        _responder.setAnswer(kStatus, {.body = R"({"currentRequest":{"status":"inquiry"}})"});
        _responder.setAnswer(kInquiries, {.status = 404});
        test::await(f.service.loadStatus());
        QCOMPARE(f.service.inquiries().size(), 2);
        // In contrast to the 404 before it, this is a valid answer that merely names no inquiries,
        // and it empties the list.
        _responder.setAnswer(kInquiries, {.body = "{}"});
        test::await(f.service.loadStatus());
        QVERIFY(f.service.inquiries().isEmpty());
    }

    // A submission: refused by the service (its text is not passed on), accepted with 201 and
    // then the status loaded again; a service that does not answer gives up after the limit.
    void submissions()
    {
        Fixture f(_responder);
        _responder.setAnswer(kRequest,
                             {.status = 409, .body = R"({"error":"Es läuft bereits eine Anfrage"})"});
        QVERIFY(!test::await(f.service.submitRequest(s("Ich bin es"))));
        // A refused submission must not be followed by a status load, so the request path stands
        // alone.
        QCOMPARE(paths(_responder), QStringList{QString::fromLatin1(kRequest)});
        QVERIFY(_responder.last().body.contains("Ich bin es"));
        QVERIFY(_responder.last().header("Content-Type").startsWith("multipart/form-data"));

        // Forgets the refused attempt, so the next path comparison covers only the accepted one.
        _responder.clear();
        _responder.setAnswer(kRequest, {.status = 201});
        _responder.setAnswer(kStatus, {.body = R"({"currentRequest":{"status":"pending"}})"});
        QVERIFY(test::await(f.service.submitRequest(s("Ich bin es"))));
        // The reload runs inside the awaited submission: by the time it returns true, the status
        // and the inquiries have been asked for and the new state is in place.
        QCOMPARE(paths(_responder), (QStringList{QString::fromLatin1(kRequest), QString::fromLatin1(kStatus),
                                                 QString::fromLatin1(kInquiries)}));
        QCOMPARE(f.service.verificationStatus(), s("pending"));

        // Held answers end only through the client's time-out, so it is shortened to keep the two
        // cases below quick.
        f.service.layer().apiClient().setTimeout(200ms);
        _responder.setAnswer(kStatus, {.hold = true});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Error loading verification status: ")));
        test::await(f.service.loadStatus());
        // A load that times out keeps the last known status instead of falling back to "none".
        QCOMPARE(f.service.verificationStatus(), s("pending"));
        _responder.setAnswer(kRequest, {.hold = true});
        QVERIFY(!test::await(f.service.submitRequest(s("noch mal"))));
    }

    // Sign-out puts everything back, and an answer for the account that left is dropped.
    void signOutClearsAndDropsLateAnswers()
    {
        // The sign-out is placed between the sending of a status request and its answer, the
        // moment in which data of the old account could still come in.
        Fixture f(_responder);
        ShownBlock view(f.service);
        _responder.setAnswer(kStatus, {.body = R"({"role":"admin","currentRequest":{"status":"inquiry"}})"});
        _responder.setAnswer(kInquiries, {.body = kTwoInquiries});
        test::await(f.service.loadStatus());
        QCOMPARE(view.block->state(), s("verified"));
        _responder.setAnswer(kStatus, {.hold = true});
        // The load starts at the call and runs up to its first wait. The task is kept so that its
        // end can be awaited after the sign-out.
        auto late = f.service.loadStatus();
        // Two requests came from the first load, status and inquiries, and the third is the held
        // one. Signing out before it has arrived would test a different case.
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), 3, kWait);
        f.service.clearAccountState();
        // The held request ends now, failing or (asked again) answered for the account that left.
        _responder.setAnswer(kStatus, {.body = R"({"role":"admin","currentRequest":{"status":"inquiry"}})"});
        _responder.dropHeld();
        QCOMPARE(view.block->state(), s("none"));
        QCOMPARE(f.service.role(), s("user"));
        QVERIFY(!f.service.currentRequest());
        QVERIFY(f.service.inquiries().isEmpty());
        // Created after the sign-out, so it counts only what the late answer causes. The change
        // made by clearing the account is already over.
        QSignalSpy changed(&f.service, &VerificationService::changed);
        test::await(std::move(late)); // ends without a log line or a notification
        QCOMPARE(changed.size(), 0);
    }

    // The dialog: a blank reason is refused in place; a reason is sent once (the button waits for
    // the answer), the dialog closes and the page tells how it went.
    void requestDialog_data()
    {
        // These values apply to the second send of the test. The first is held until it times out
        // and fails in both rows.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QColor>("color");
        QTest::newRow("accepted") << 201 << s("Anfrage gesendet") << ui::AppColors::onlineGreen;
        QTest::newRow("refused") << 422 << s("Fehler beim Senden") << ui::AppColors::alertRed;
    }
    void requestDialog()
    {
        QFETCH(int, status);
        QFETCH(QString, notice);
        QFETCH(QColor, color);
        Fixture f(_responder);
        ShownBlock view(f.service);
        // The click handler runs the dialog coroutine up to its first wait, which comes after the
        // dialog is shown. The dialog can therefore be looked up right away, without polling.
        QTest::mouseClick(shown(&view.window, "VerificationRequestButton"), Qt::LeftButton);
        auto *dialog = shown<ui::GlassDialog>(&view.window, "VerificationDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), s("Verifizierung anfragen"));
        QCOMPARE(dialog->accentColor(), ui::AppColors::infoCyan);
        auto *reason = shown<QPlainTextEdit>(dialog, "VerificationReason");
        QCOMPARE(reason->placeholderText(), s("Begründung"));
        // Focus arrives only once the window system has activated the dialog, so this check has to
        // poll.
        QTRY_VERIFY_WITH_TIMEOUT(reason->hasFocus(), kWait);
        auto *send = shown<QPushButton>(dialog, "VerificationSend");

        // Spaces and a line break: trimming leaves nothing, so this counts as blank although the
        // field isn't empty.
        reason->setPlainText(s("  \n "));
        QTest::mouseClick(send, Qt::LeftButton);
        // The notice must sit on the dialog, which stays open, and not on the page behind it.
        QVERIFY(ui::NoticeBar::current(dialog));
        QCOMPARE(ui::NoticeBar::current(dialog)->text(), s("Bitte gib eine Begründung an"));
        QVERIFY(dialog->isVisible());

        _responder.setAnswer(kRequest, {.hold = true});
        // Long enough for a loaded machine to get the request to the service within it.
        f.service.layer().apiClient().setTimeout(3000ms);
        reason->setPlainText(s("  Ich bin die echte Anna  "));
        QTest::mouseClick(send, Qt::LeftButton);
        // Checked without polling: the button is disabled inside the click handler, before the
        // request is on its way, so there is no gap for a second press.
        QVERIFY(!send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton); // does nothing while the first runs
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), 1, kWait);
        // In the multipart body a blank line precedes a part's value and a line break ends it.
        // Matching both sides shows that the two spaces at either end were cut off before sending.
        QVERIFY(_responder.last().body.contains("\r\n\r\nIch bin die echte Anna\r\n"));
        QVERIFY(!send->isEnabled());
        // The held request runs into the 3 second time-out, well within the 10 seconds allowed
        // here. A failure closes the dialog just as a success does.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(&view.window, "VerificationDialog"), kWait);
        QCOMPARE(ui::NoticeBar::current(&view.window)->text(), s("Fehler beim Senden"));
        // Counted again after the dialog has closed, so a delayed send from the second click would
        // show up here.
        QCOMPARE(_responder.count(), 1);

        // Again, with the service answering.
        _responder.clear();
        _responder.setAnswer(kRequest, {.status = status});
        QTest::mouseClick(shown(&view.window, "VerificationRequestButton"), Qt::LeftButton);
        // The first dialog deletes itself on closing, so the old pointers to it, its text field
        // and its button must not be used again. Everything is looked up anew.
        dialog = shown<ui::GlassDialog>(&view.window, "VerificationDialog");
        shown<QPlainTextEdit>(dialog, "VerificationReason")->setPlainText(s("Grund"));
        QTest::mouseClick(shown(dialog, "VerificationSend"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(&view.window, "VerificationDialog"), kWait);
        // Polls because the notice of the failed first send may still be up with its 60 second
        // display time, and the accepted row has to see it replaced.
        QTRY_COMPARE_WITH_TIMEOUT(ui::NoticeBar::current(&view.window)->text(), notice, kWait);
        QCOMPARE(ui::NoticeBar::current(&view.window)->textColor(), color);
        // An accepted request is followed by the status load, so the submission is the first
        // recorded request and not necessarily the last.
        QCOMPARE(_responder.requests().first().path, kRequest);

        // "Abbrechen" sends nothing.
        _responder.clear();
        QTest::mouseClick(shown(&view.window, "VerificationRequestButton"), Qt::LeftButton);
        dialog = shown<ui::GlassDialog>(&view.window, "VerificationDialog");
        shown<QPlainTextEdit>(dialog, "VerificationReason")->setPlainText(s("Grund"));
        // A valid reason is in the field, so the missing request can come only from cancelling and
        // not from the blank check.
        QTest::mouseClick(shown(dialog, "VerificationCancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(&view.window, "VerificationDialog"), kWait);
        QCOMPARE(_responder.count(), 0);
    }

    // A rejected request: its row opens the dialog, and after a new request the block follows
    // the status loaded again. The inquiry's "Erneut anfragen" opens it too.
    void rejectedLeadsToPending()
    {
        Fixture f(_responder);
        ShownBlock view(f.service);
        _responder.setAnswer(kStatus, {.body = R"({"currentRequest":{"status":"rejected"}})"});
        test::await(f.service.loadStatus());
        QTest::mouseClick(shown(&view.window, "VerificationRow"), Qt::LeftButton);
        auto *dialog = shown<ui::GlassDialog>(&view.window, "VerificationDialog");
        QVERIFY(dialog);
        shown<QPlainTextEdit>(dialog, "VerificationReason")->setPlainText(s("Neuer Versuch"));
        // Set before the send, because the reload that follows an accepted request must already
        // find the new status.
        _responder.setAnswer(kStatus, {.body = R"({"currentRequest":{"status":"pending"}})"});
        QTest::mouseClick(shown(dialog, "VerificationSend"), Qt::LeftButton);
        // The block turns to pending before the dialog closes: the submission returns only after
        // the reload, and the dialog is closed after that. Hence the two waits in this order.
        QTRY_COMPARE_WITH_TIMEOUT(view.block->state(), s("pending"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(&view.window, "VerificationDialog"), kWait);
        // The pending row opens nothing.
        QTest::mouseClick(shown(&view.window, "VerificationRow"), Qt::LeftButton);
        // No polling is needed, as a click that opens the dialog does so before it returns.
        QVERIFY(!shown(&view.window, "VerificationDialog"));

        _responder.setAnswer(kStatus, {.body = R"({"currentRequest":{"status":"inquiry"}})"});
        test::await(f.service.loadStatus());
        QTest::mouseClick(shown(&view.window, "VerificationRetryRow"), Qt::LeftButton);
        QVERIFY(shown(&view.window, "VerificationDialog"));
    }
};

KORVELIN_TEST(VerificationTest)
#include "verification_test.moc"
