// The parental controls page offscreen, over the real service and a recording HTTPS responder:
// the form per status, the PIN gate and its dialog, the setup dialog, the unlocked form's changes
// and the editors; and the page's small rules as tables.

#include "korvelin_test.h"
#include "parental_test_support.h"
#include "responder_test_case.h"
#include "test_await.h"

#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "common/toggles.h"
#include "parental/parental_control_service.h"
#include "parental/parental_controls_screen.h"
#include "parental/parental_rules.h"
#include "parental/parental_widgets.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <memory>

using namespace korvelin;
using namespace korvelin::parental;
using namespace std::chrono_literals;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

// Both optional types serve as test data columns below, and QTest passes column values through
// QVariant, which needs them known to the meta-object system.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Milliseconds. This is the upper bound for waits that end as soon as their condition holds, so a
// passing run does not spend it.
constexpr int kWait = 10000;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

const QByteArray kStatus = "/api/parental/status";
// The smallest status that switches the controls on. Everything else is absent, so the page falls
// back to its defaults: no limit, no stored time, no words.
const QByteArray kOn = R"({"enabled":true})";

// The first visible widget of that name under `root` (dialogs are the page's children).
template <typename T = QWidget> T *shown(QWidget *root, const char *name)
{
    // Widgets just added to a shown layout are shown by a queued event: it runs first.
    QCoreApplication::sendPostedEvents();
    // Visibility is the test, not existence: a closed dialog or a replaced chip can remain a child
    // until its deferred deletion runs, and would otherwise be found in place of the current one.
    // The null result is used below to prove that something does not show.
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The page on the real service, which answers from the responder, in a window of its own.
struct Page {
    // The order matters. The API client is pointed at the responder before anything is sent, the
    // optional setup runs next, and the request record is cleared before the screen exists. The
    // page's own status load is therefore request 0, and the tests read what follows with
    // requestsSince(1).
    explicit Page(HttpsResponder &responder, const QByteArray &status, bool verified = false)
        : _responder(responder)
    {
        pointAt(service.layer().apiClient(), responder);
        if (verified) {
            // A setup in this run opens the PIN window (PIN 1234).
            responder.setAnswer("/api/parental/setup", {});
            QVERIFY(test::await(service.setupParentalControls(s("1234"), {})));
        }
        // Set after the setup, so the page's load gets the status under test whatever the setup
        // asked for; clear() then drops the setup's requests from the count.
        responder.setAnswer(kStatus, {.body = status});
        responder.clear();
        window.resize(900, 1400);
        screen = new ParentalControlsScreen(
            service, [this] { ++closes; }, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The page loads the status once it stands.
        QTRY_VERIFY_WITH_TIMEOUT(
            _responder.count() >= 1 && screen->form() != ParentalControlsScreen::Form::loading, kWait);
    }

    // The search starts at the screen, which also covers its dialogs.
    template <typename T = QWidget> T *find(const char *name) const { return shown<T>(screen, name); }
    void click(const char *name) const
    {
        // A missing or hidden widget fails here with its object name, instead of sending a click
        // to null.
        QWidget *w = find(name);
        QVERIFY2(w, name);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Waits until the responder has seen `requests` requests and the service's reload is over.
    void settle(int requests) const
    {
        // The count is awaited first and the end of loading second, since between the change and
        // its reload the service might not be loading yet. An accepted change costs two requests,
        // the change and the status reload, so the totals run 1, 3, 5, 7. A refused one costs a
        // single request.
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), requests, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!service.isLoading(), kWait);
    }
    // The requests after the status load, as "METHOD path body".
    QStringList requestsSince(int from) const
    {
        // `from` is an index into the record since the last clear. With five requests recorded,
        // requestsSince(3) returns the fourth and fifth.
        QStringList out;
        for (int i = from; i < _responder.count(); ++i) {
            const auto &r = _responder.requests()[i];
            out << QString::fromUtf8(r.method + ' ' + r.path + ' ' + r.body).trimmed();
        }
        return out;
    }

    HttpsResponder &_responder;
    // Members are built in this order and destroyed in reverse. The service refers to the bridge
    // and the clock, so both come before it, and the window with the screen inside goes before the
    // service that the screen uses.
    WebSocketBridgeService bridge{ServiceEndpoint(s("127.0.0.1:1"))};
    // Time moves only when a test advances it, so an expiry can be checked without a real wait.
    ManualClock clock;
    ParentalControlService service{bridge, clock};
    QWidget window;
    // Owned by the window as its child. A test may delete it early, since a deleted child leaves
    // its parent's list.
    ParentalControlsScreen *screen = nullptr;
    // Counts the calls of the close callback; the screen asks to be closed and does not close
    // itself.
    int closes = 0;
};

} // namespace

// Each test builds a Page of its own on the shared responder, acts through real mouse and key
// events, and then compares both what shows and exactly which requests were sent.
class ParentalScreenTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and each data row. The display time is static, and a minute keeps a
    // notice from vanishing between the action and the check of its text.
    void init()
    {
        resetResponder();
        korvelin::test::forgetAnswers(_responder);
        ui::NoticeBar::displayTime = 60s;
    }
    void cleanup()
    {
        reportIfFailed();
        // Puts the static display time back, so the minute set in init() does not outlast the
        // test.
        ui::NoticeBar::displayTime = 4000ms;
    }

    void formFollowsTheStatus_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("tiles");
        QTest::newRow("off") << QByteArray("{}") << false << s("disabled") << QStringList{};
        // The PIN window is open here, yet the form is "disabled": the enabled flag is decided
        // before the verification counts.
        QTest::newRow("off while the window is open")
            << QByteArray(R"({"enabled":false})") << true << s("disabled") << QStringList{};
        QTest::newRow("on, locked") << kOn << false << s("locked") << QStringList{s("AKTIVIERT=Ja")};
        // All four tiles at once. The comparison is by list, so this row also fixes their order.
        QTest::newRow("on, locked, every tile")
            << QByteArray(R"({"enabled":true,"paused":true,"timeWindowStart":"07:00","timeWindowEnd":"19:00",
                "dailyMessageLimit":50,"dailyMessageCount":3})")
            << false << s("locked")
            << QStringList{s("AKTIVIERT=Ja"), s("PAUSIERT=Ja"), s("ZEITFENSTER=07:00 - 19:00"),
                           s("NACHRICHTENLIMIT=50/Tag (3 gesendet)")};
        // One stored bound is enough for the tile, and the missing end is written as "--:--".
        QTest::newRow("on, locked, a start alone")
            << QByteArray(R"({"enabled":true,"timeWindowStart":"07:00"})") << false << s("locked")
            << QStringList{s("AKTIVIERT=Ja"), s("ZEITFENSTER=07:00 - --:--")};
        // The open PIN window leads to the unlocked form, and no read-only tile may show beside
        // it.
        QTest::newRow("on, unlocked") << kOn << true << s("unlocked") << QStringList{};
    }
    void formFollowsTheStatus()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, verified);
        QFETCH(QString, form);
        QFETCH(QStringList, tiles);
        Page page(_responder, status, verified);
        QCOMPARE(page.screen->formName(), form);
        QStringList seen;
        QCoreApplication::sendPostedEvents();
        // Hidden tiles are skipped, so a tile left over from an earlier form cannot count as
        // shown.
        for (QWidget *tile : page.screen->findChildren<QWidget *>(s("ParentalTile")))
            if (tile->isVisible())
                seen << tile->property("label").toString() + QLatin1Char('=') +
                            tile->property("value").toString();
        QCOMPARE(seen, tiles);
    }

    void whileLoadingOnlyTheIndicatorShows()
    {
        // Starts unlocked, so that a form exists to which the page can return after the load.
        Page page(_responder, kOn, true);
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::unlocked);
        // The answer is held back, so the load can end only through the client's timeout of 50 ms.
        // That leaves time to look at the loading form and keeps the test short.
        _responder.setAnswer(kStatus, {.hold = true});
        page.service.layer().apiClient().setTimeout(50ms);
        // Kept rather than awaited at once: the next line needs the load still running, and the
        // form must have switched by the time the call returns.
        auto load = page.service.loadStatus();
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::loading);
        QVERIFY(page.find("ParentalLoading"));
        QVERIFY(!page.find("ParentalPauseRow"));
        // Announced before the await because the warning comes from inside it. QTest also fails
        // the test if the announced message never arrives, so this proves the failure path ran.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Error loading parental control status: ")));
        test::await(std::move(load));
        // A failed load keeps the status known before it, so the page comes back unlocked rather
        // than disabled.
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::unlocked);
    }

    void pinDialogGatesTheLockedForm()
    {
        Page page(_responder, kOn);
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::locked);
        page.click("ParentalUnlockButton");
        auto *dialog = page.find<ui::GlassDialog>("ParentalPinDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), s("PIN EINGEBEN"));
        auto *field = page.find<QLineEdit>("ParentalPinField");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->maxLength(), 6);
        QCOMPARE(page.find<QLabel>("ParentalPinCounter")->text(), s("0/6"));

        // Blanks only: nothing happens; a click beside it does not close it.
        QTest::keyClicks(field, s("   "));
        page.click("ParentalPinConfirm");
        // Negative coordinates lie outside the dialog, up and to the left of its corner.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(-30, -30));
        QVERIFY(dialog->isVisible());
        // The one request is the page's status load.
        QCOMPARE(_responder.count(), 1);

        // The eye shows the PIN and hides it again.
        page.click("ParentalPinEye");
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        page.click("ParentalPinEye");
        QCOMPARE(field->echoMode(), QLineEdit::Password);

        // A wrong PIN closes the dialog without a notice; the page stays locked.
        field->clear();
        QTest::keyClicks(field, s("9"));
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":false})"});
        page.click("ParentalPinConfirm");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
        // One check and nothing after it: a wrong PIN triggers no status reload.
        QCOMPARE(page.requestsSince(1), QStringList{s("POST /api/parental/verify-pin {\"pin\":\"9\"}")});
        QVERIFY(!ui::NoticeBar::current(page.screen));
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::locked);

        // The next opening starts empty and hidden; the right PIN unlocks.
        page.click("ParentalUnlockButton");
        // Fetched again because the earlier pointer belongs to the dialog that has just closed.
        field = page.find<QLineEdit>("ParentalPinField");
        QVERIFY(field->text().isEmpty());
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // Blank, four digits, blank: six characters, just within the length limit. The request
        // checked below carries "1234", so the blanks are cut before sending.
        QTest::keyClicks(field, s(" 1234 "));
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});
        page.click("ParentalPinConfirm");
        QTRY_COMPARE_WITH_TIMEOUT(page.screen->form(), ParentalControlsScreen::Form::unlocked, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
        QCOMPARE(page.requestsSince(2).last(), s("POST /api/parental/verify-pin {\"pin\":\"1234\"}"));

        // ABBRECHEN answers false: nothing else is asked.
        page.service.setPinWindow(0us);
        // With a window of no length the verification just gained no longer counts, so the next
        // change has to ask again although the form still shows unlocked.
        page.click("ParentalPauseRow");
        QVERIFY(page.find("ParentalPinDialog"));
        const int before = _responder.count();
        page.click("ParentalPinCancel");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
        // Nothing can be awaited when nothing should happen. The short pause gives a wrongly sent
        // request time to reach the responder before the count is compared.
        QTest::qWait(50);
        QCOMPARE(_responder.count(), before);
    }

    void setupDialog()
    {
        Page page(_responder, "{}");
        page.click("ParentalEnableRow");
        auto *dialog = page.find<ui::GlassDialog>("ParentalSetupDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), s("PIN EINRICHTEN"));
        // The switch stays off while the dialog is open; it follows the status, not the click.
        QVERIFY(!page.find<ui::ToggleSwitch>("ParentalEnableSwitch")->isOn());

        // Contacts: the plus button adds, exactly compared; Enter adds nothing.
        auto *contact = page.find<QLineEdit>("ParentalSetupContactField");
        // " Oma " is trimmed and added, "Oma" is then a duplicate and refused, and "oma" differs
        // in case and is added. The list ends as Oma, oma.
        for (const char *name : {" Oma ", "Oma", "oma"}) {
            contact->setText(s(name));
            page.click("ParentalSetupAdd");
        }
        QCOMPARE(contact->text(), QString()); // "oma" was added, so the field was emptied
        contact->setText(s("Oma"));
        page.click("ParentalSetupAdd");
        QCOMPARE(contact->text(), s("Oma")); // refused: the field keeps it
        contact->setText(s("Papa"));
        QTest::keyClick(contact, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        // Reads the entries from the chips' property. Each added contact may rebuild the chips,
        // and the replaced ones are hidden while they wait for deletion, so only visible chips
        // count.
        const auto chips = [&] {
            QStringList out;
            for (QWidget *chip : dialog->findChildren<QWidget *>(s("ParentalChip")))
                if (!chip->property("entry").toString().isEmpty() && chip->isVisible())
                    out << chip->property("entry").toString();
            return out;
        };
        // Retried, because chips added to a shown layout become visible only through a queued
        // event.
        QTRY_COMPARE(chips(), (QStringList{s("Oma"), s("oma")}));

        // Three characters: the notice, the dialog stays, nothing is sent.
        auto *pin = page.find<QLineEdit>("ParentalSetupPinField");
        // The field holds four characters, but without the blanks only "12" is left. The minimum
        // of four is thus measured on the trimmed PIN.
        QTest::keyClicks(pin, s(" 12 "));
        page.click("ParentalSetupConfirm");
        QCOMPARE(ui::NoticeBar::current(page.screen)->text(), s("PIN muss mindestens 4 Stellen haben"));
        QCOMPARE(ui::NoticeBar::current(page.screen)->background(), ui::AppColors::alertRed);
        QVERIFY(dialog->isVisible());
        QCOMPARE(_responder.count(), 1);

        // A refused setup closes the dialog and says so; the page stays off.
        pin->setText(s(" 1234 "));
        _responder.setAnswer("/api/parental/setup", {.status = 500});
        page.click("ParentalSetupConfirm");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalSetupDialog"), kWait);
        // "Papa" was typed but never added, so it is not among the contacts sent.
        QCOMPARE(page.requestsSince(1),
                 QStringList{
                     s("POST /api/parental/setup {\"pin\":\"1234\",\"allowedContacts\":[\"Oma\",\"oma\"]}")});
        QCOMPARE(ui::NoticeBar::current(page.screen)->text(), s("Einrichtung fehlgeschlagen"));
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::disabled);

        // ABBRECHEN sends nothing, and the next opening starts empty.
        page.click("ParentalEnableRow");
        page.find<QLineEdit>("ParentalSetupPinField")->setText(s("5555"));
        page.click("ParentalSetupCancel");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalSetupDialog"), kWait);
        // Two requests so far: the status load and the refused setup. The cancelled dialog added
        // none.
        QCOMPARE(_responder.count(), 2);
        // The switch opens the same dialog as its row.
        page.click("ParentalEnableSwitch");
        QVERIFY(page.find<QLineEdit>("ParentalSetupPinField")->text().isEmpty());
        QVERIFY(page.find<QLineEdit>("ParentalSetupContactField")->text().isEmpty());
        QCOMPARE(page.find<QLineEdit>("ParentalSetupPinField")->echoMode(), QLineEdit::Password);

        // A setup without contacts: the unlocked form at once, without asking for the PIN.
        QTest::keyClicks(page.find<QLineEdit>("ParentalSetupPinField"), s("ab12"));
        // Letters are accepted: "ab12" meets the minimum length, and nothing demands digits.
        _responder.setAnswer("/api/parental/setup", {});
        page.click("ParentalSetupConfirm");
        QTRY_COMPARE_WITH_TIMEOUT(page.screen->form(), ParentalControlsScreen::Form::unlocked, kWait);
        // The setup is the last request once the form is unlocked, so no PIN check came after it.
        QCOMPARE(page.requestsSince(2).last(),
                 s("POST /api/parental/setup {\"pin\":\"ab12\",\"allowedContacts\":[]}"));
    }

    void timeWindow()
    {
        Page page(_responder, kOn, true);
        QCOMPARE(page.find("ParentalTimeFrom")->property("time").toString(), s("08:00"));
        QCOMPARE(page.find("ParentalTimeTo")->property("time").toString(), s("20:00"));
        // The boxes show 08:00 and 20:00 as defaults only. With no bound stored there is nothing
        // to clear, so the clear control is absent.
        QVERIFY(!page.find("ParentalTimeClear"));

        // A cancelled picker sends nothing.
        page.click("ParentalTimeFrom");
        QVERIFY(page.find("ParentalTimePicker"));
        page.click("ParentalTimeCancel");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalTimePicker"), kWait);

        // Only the start: 7:05 goes out as 07:05, the end as none.
        page.click("ParentalTimeFrom");
        auto *edit = page.find<QTimeEdit>("ParentalTimeEdit");
        QCOMPARE(edit->time(), QTime(8, 0));
        edit->setTime(QTime(7, 5));
        // Has to be in place before OK is pressed, because the reload that follows the change
        // fetches it and the form shows what the service reports, not what was picked.
        _responder.setAnswer(kStatus, {.body = R"({"enabled":true,"timeWindowStart":"07:05"})"});
        page.click("ParentalTimeOk");
        // Three requests: the first load, the PUT and the reload.
        page.settle(3);
        QVERIFY(page.find("ParentalTimeClear"));
        QCOMPARE(page.requestsSince(1),
                 (QStringList{s("PUT /api/parental/time-window {\"start\":\"07:05\",\"end\":null}"),
                              s("GET /api/parental/status")}));
        QCOMPARE(page.find("ParentalTimeFrom")->property("time").toString(), s("07:05"));

        // "BIS" without a stored end opens at 08:00; midnight is 00:00; the start goes with it.
        page.click("ParentalTimeTo");
        edit = page.find<QTimeEdit>("ParentalTimeEdit");
        // The box displays the default 20:00, but the picker looks at the stored bound, and there
        // is none.
        QCOMPARE(edit->time(), QTime(8, 0));
        edit->setTime(QTime(0, 0));
        page.click("ParentalTimeOk");
        page.settle(5);
        // Both bounds travel in each PUT, so the unchanged start is repeated. value(0) is the PUT;
        // the reload comes after it.
        QCOMPARE(page.requestsSince(3).value(0),
                 s("PUT /api/parental/time-window {\"start\":\"07:05\",\"end\":\"00:00\"}"));

        // Still there after the last change, because the responder goes on reporting the start of
        // 07:05.
        page.click("ParentalTimeClear");
        page.settle(7);
        QCOMPARE(page.requestsSince(5).value(0),
                 s("PUT /api/parental/time-window {\"start\":null,\"end\":null}"));
    }

    // Cancelling changes nothing, whatever the field holds; a number the field cannot hold sends
    // nothing.
    void limitDialog_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("opensWith");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("sent"); // empty: nothing
        // A limit of 50 with 2 messages sent, so the row and the field have something to show
        // before the edit.
        const QByteArray fifty = R"({"enabled":true,"dailyMessageLimit":50,"dailyMessageCount":2})";
        // Saving sends even when the number has not changed; the dialog does not compare with the
        // old limit.
        QTest::newRow("unchanged") << fifty << s("50") << s("50") << s("save") << s("{\"limit\":50}");
        QTest::newRow("blanks around") << kOn << QString() << s(" 30 ") << s("save") << s("{\"limit\":30}");
        // An empty field with save means "no limit" and goes out as null. The cancel rows below
        // use the same empty field to show that the button decides, not the text.
        QTest::newRow("empty removes") << fifty << s("50") << QString() << s("save") << s("{\"limit\":null}");
        QTest::newRow("cancel with empty field") << fifty << s("50") << QString() << s("cancel") << QString();
        QTest::newRow("click beside with empty field")
            << fifty << s("50") << QString() << s("beside") << QString();
        QTest::newRow("cancel, no limit set") << kOn << QString() << QString() << s("cancel") << QString();
        QTest::newRow("no number") << fifty << s("50") << s("viele") << s("save") << QString();
        // 99999999999 exceeds the largest int, 2147483647. It is treated like a text that is no
        // number.
        QTest::newRow("too large for the field")
            << fifty << s("50") << s("99999999999") << s("save") << QString();
        // 1 times 16 plus 15 gives 31; the request carries the decimal form.
        QTest::newRow("hexadecimal") << fifty << s("50") << s("0x1F") << s("save") << s("{\"limit\":31}");
        // The dialog does no range check, so a negative number goes out as typed.
        QTest::newRow("negative, as it is")
            << fifty << s("50") << s("-5") << s("save") << s("{\"limit\":-5}");
    }
    void limitDialog()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, opensWith);
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(QString, sent);
        // The window is opened for all rows, so the row leads straight to the limit dialog and no
        // PIN dialog comes between.
        Page page(_responder, status, true);
        QCOMPARE(page.find<SettingRow>("ParentalLimitRow")->subtitle(),
                 opensWith.isEmpty() ? s("Kein Limit") : s("50 Nachrichten (2 gesendet)"));
        page.click("ParentalLimitRow");
        auto *dialog = page.find<ui::GlassDialog>("ParentalLimitDialog");
        QVERIFY(dialog);
        auto *field = page.find<QLineEdit>("ParentalLimitField");
        // The field is filled from the stored limit, and stays empty when there is none.
        QCOMPARE(field->text(), opensWith);
        field->setText(typed);
        if (action == s("save"))
            page.click("ParentalLimitSave");
        else if (action == s("cancel"))
            page.click("ParentalLimitCancel");
        else
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(-30, -30));
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalLimitDialog"), kWait);
        // An empty expectation means silence, which needs the short pause. Otherwise the change
        // and its reload are awaited, and the first of the two is compared.
        if (sent.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(page.requestsSince(1), QStringList{});
        } else {
            page.settle(3);
            QCOMPARE(page.requestsSince(1).value(0), s("PUT /api/parental/message-limit ") + sent);
        }
    }

    void listEditors()
    {
        Page page(_responder, R"({"enabled":true,"blockedWords":["Böse"]})", true);
        // The wording does not change for a single word.
        QCOMPARE(page.find<SettingRow>("ParentalWordsRow")->subtitle(), s("1 Wörter gesperrt: Böse"));
        page.click("ParentalWordsRow");
        auto *dialog = page.find<ui::GlassDialog>("ParentalListDialog");
        QCOMPARE(dialog->titleLabel()->text(), s("GESPERRTE WÖRTER"));
        auto *field = page.find<QLineEdit>("ParentalListField");
        QCOMPARE(field->placeholderText(), s("Wort eingeben"));
        // Becomes "hallo": trimmed and put in lower case before it is compared and added.
        field->setText(s(" Hallo "));
        page.click("ParentalListAdd");
        field->setText(s("HALLO"));
        page.click("ParentalListAdd");
        QCOMPARE(field->text(), s("HALLO")); // already there in lower case: refused
        field->setText(s("Welt"));
        QTest::keyClick(field, Qt::Key_Return); // Enter adds here
        QCOMPARE(field->text(), QString());
        // The delete mark of "hallo"; text left in the field is not saved.
        QList<QWidget *> removes;
        QCoreApplication::sendPostedEvents();
        // Every chip has a mark of the same object name, so the entry property picks the right
        // one. Replaced chips are hidden and therefore skipped.
        for (QWidget *w : dialog->findChildren<QWidget *>(s("ParentalChipRemove")))
            if (w->isVisible() && w->property("entry").toString() == s("hallo"))
                removes << w;
        QCOMPARE(removes.size(), 1);
        QTest::mouseClick(removes.first(), Qt::LeftButton);
        field->setText(s("rest"));
        page.click("ParentalListSave");
        page.settle(3);
        // The edits were collected in the dialog and go out as one list. "Böse" came from the
        // service and keeps its capital, "Welt" was put in lower case on adding, "hallo" is gone,
        // and "rest" was never added.
        QCOMPARE(page.requestsSince(1).value(0),
                 s("PUT /api/parental/blocked-words {\"words\":[\"Böse\",\"welt\"]}"));

        // Contacts keep their case; the field opens empty again; removing everything sends [].
        page.click("ParentalContactsRow");
        field = page.find<QLineEdit>("ParentalListField");
        QVERIFY(field->text().isEmpty());
        // The second "Mama" is refused, and its text in the field is replaced by the next name.
        // "mama" is a different contact.
        for (const char *name : {"Mama", "Mama", "mama"}) {
            field->setText(s(name));
            page.click("ParentalListAdd");
        }
        page.click("ParentalListSave");
        page.settle(5);
        QCOMPARE(page.requestsSince(3).value(0),
                 s("PUT /api/parental/emergency-contacts {\"contacts\":[\"Mama\",\"mama\"]}"));
        const int before = _responder.count();
        page.click("ParentalContactsRow");
        page.click("ParentalListCancel");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalListDialog"), kWait);
        QTest::qWait(50);
        QCOMPARE(_responder.count(), before);
        // The reload after the save above answered with the unchanged status, which has no
        // contacts. The editor therefore opens empty, and saving it sends an empty list rather
        // than nothing.
        page.click("ParentalContactsRow");
        page.click("ParentalListSave");
        page.settle(before + 2);
        QCOMPARE(page.requestsSince(before).value(0),
                 s("PUT /api/parental/emergency-contacts {\"contacts\":[]}"));
    }

    void switchesModesAndProfiles()
    {
        Page page(_responder,
                  R"({"enabled":true,"contactApprovalMode":"whitelist","ageProfile":"13plus","paused":true})",
                  true);
        QVERIFY(page.find<ui::ToggleSwitch>("ParentalPauseSwitch")->isOn());
        QVERIFY(page.find<ui::ToggleSwitch>("ParentalEnabledSwitch")->isOn());
        // This switch shows the state but is disabled; turning the controls off goes through the
        // separate disable control and its PIN.
        QVERIFY(!page.find<ui::ToggleSwitch>("ParentalEnabledSwitch")->isEnabled());
        page.click("ParentalEnabledRow"); // cannot be operated
        // The selected mode sends nothing; the other one goes out.
        const auto rowOf = [&](const char *name, const char *key, const char *value) -> QWidget * {
            // Rows of one kind share an object name and differ in a property such as mode or
            // profile. The row is looked up anew at each use, so a pointer from before a reload is
            // not reused.
            QCoreApplication::sendPostedEvents();
            for (QWidget *w : page.screen->findChildren<QWidget *>(QString::fromLatin1(name)))
                if (w->isVisible() && w->property(key).toString() == s(value))
                    return w;
            return nullptr;
        };
        // "whitelist" is the stored mode. The pause allows a wrongly sent request to show up.
        QTest::mouseClick(rowOf("ParentalModeRow", "mode", "whitelist"), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(page.requestsSince(1), QStringList{});
        QTest::mouseClick(rowOf("ParentalModeRow", "mode", "approval"), Qt::LeftButton);
        page.settle(3);
        QCOMPARE(page.requestsSince(1).value(0), s("PUT /api/parental/contact-mode {\"mode\":\"approval\"}"));

        // The pause switch sends the opposite of what it shows; the media switch likewise.
        page.click("ParentalPauseSwitch");
        page.settle(5);
        // The status says paused, so the click asks for false. The responder keeps answering with
        // the same status, so the switch shows on again after the reload.
        QCOMPARE(page.requestsSince(3).value(0), s("PUT /api/parental/pause {\"paused\":false}"));
        page.click("ParentalMediaRow");
        page.settle(7);
        // The status has no media setting, which counts as off, so the click asks for true.
        QCOMPARE(page.requestsSince(5).value(0), s("PUT /api/parental/block-media {\"block\":true}"));

        // The selected profile's row applies it again, with the notice; its radio does nothing.
        QVERIFY(rowOf("ParentalProfileRow", "profile", "13plus")->property("selected").toBool());
        QWidget *selected = rowOf("ParentalProfileRow", "profile", "13plus");
        // The radio is clicked as a child of the row. Its click must not reach the row, which
        // would apply the profile a second time.
        QTest::mouseClick(selected->findChild<QWidget *>(s("ParentalProfileRadio")), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(page.requestsSince(7), QStringList{});
        QTest::mouseClick(rowOf("ParentalProfileRow", "profile", "13plus"), Qt::LeftButton);
        page.settle(9);
        QCOMPARE(page.requestsSince(7).value(0),
                 s("POST /api/parental/age-profile {\"profile\":\"13plus\"}"));
        // Awaited, since the notice may appear a moment after the reload is over.
        QTRY_VERIFY_WITH_TIMEOUT(ui::NoticeBar::current(page.screen), kWait);
        QCOMPARE(ui::NoticeBar::current(page.screen)->text(), s("Profil \"13+\" angewendet"));
        // A refused profile shows nothing.
        delete ui::NoticeBar::current(page.screen);
        // The earlier notice is gone by now, so one found at the end could only come from this
        // refusal.
        _responder.setAnswer("/api/parental/age-profile", {.status = 403});
        QTest::mouseClick(rowOf("ParentalProfileRow", "profile", "under10"), Qt::LeftButton);
        // A refused change is not followed by a reload: the total goes from 9 to 10, not to 11.
        page.settle(10);
        QCOMPARE(page.requestsSince(9).value(0),
                 s("POST /api/parental/age-profile {\"profile\":\"under10\"}"));
        QTest::qWait(50);
        QVERIFY(!ui::NoticeBar::current(page.screen));
    }

    // The service refuses PIN checks after too many wrong PINs: the page says so on its own
    // failure path and stays locked; the switch-off sends nothing. No answer leaves the typed
    // PIN behind in the page.
    void aRefusedPinCheckIsToldAndNoPinStays()
    {
        Page page(_responder, kOn);
        // Expects the PIN dialog to be open. It checks that the screen holds the PIN while it is
        // typed and no longer once the dialog is gone, so each use proves both halves.
        const auto enter = [&page](const char *pin) {
            QVERIFY(page.find("ParentalPinDialog"));
            QTest::keyClicks(page.find<QLineEdit>("ParentalPinField"), s(pin));
            QVERIFY(page.screen->holdsTypedPin());
            page.click("ParentalPinConfirm");
            QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
            QVERIFY(!page.screen->holdsTypedPin());
        };
        // A wrong PIN: closed, nothing said, nothing kept.
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":false})"});
        page.click("ParentalUnlockButton");
        enter("1111");
        QVERIFY(!ui::NoticeBar::current(page.screen));

        // Unlike the plain wrong PIN above, this is an error status. The page must tell the two
        // apart: one closes silently, the other shows the notice.
        _responder.setAnswer("/api/parental/verify-pin",
                             {.status = 429, .body = R"({"error":"TOO_MANY_ATTEMPTS","retryAfter":900})"});
        page.click("ParentalUnlockButton");
        enter("1234");
        // Also guards the two lines below, which use the notice without a null check.
        QVERIFY(ui::NoticeBar::current(page.screen));
        QCOMPARE(ui::NoticeBar::current(page.screen)->text(), s("Zu viele Versuche, bitte später erneut"));
        QCOMPARE(ui::NoticeBar::current(page.screen)->background(), ui::AppColors::alertRed);
        QCOMPARE(page.screen->form(), ParentalControlsScreen::Form::locked);
        // A refused check must not open the PIN window, even though the PIN is the right one.
        QVERIFY(!page.service.isVerified());

        // Cancelled: nothing kept either.
        page.click("ParentalUnlockButton");
        QTest::keyClicks(page.find<QLineEdit>("ParentalPinField"), s("42"));
        page.click("ParentalPinCancel");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
        QVERIFY(!page.screen->holdsTypedPin());
        // Two checks for three dialogs, as the cancelled "42" was never sent. The list also shows
        // that neither answer caused a reload.
        QCOMPARE(page.requestsSince(1), (QStringList{s("POST /api/parental/verify-pin {\"pin\":\"1111\"}"),
                                                     s("POST /api/parental/verify-pin {\"pin\":\"1234\"}")}));
    }

    void aRefusedCheckStopsTheSwitchOff()
    {
        // The PIN window is open, yet switching off asks again. The refusal then comes in the
        // middle of a two-step action, the check followed by the disable request.
        Page page(_responder, kOn, true);
        _responder.setAnswer("/api/parental/verify-pin", {.status = 429, .body = R"({"error":"TOO_MANY_ATTEMPTS"})"});
        page.click("ParentalDisable");
        QVERIFY(page.find("ParentalPinDialog"));
        QTest::keyClicks(page.find<QLineEdit>("ParentalPinField"), s("1234"));
        page.click("ParentalPinConfirm");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(ui::NoticeBar::current(page.screen), kWait);
        QCOMPARE(ui::NoticeBar::current(page.screen)->text(), s("Zu viele Versuche, bitte später erneut"));
        // The list ends with the check. A disable request here would mean that the second step ran
        // although the first was refused.
        QCOMPARE(page.requestsSince(1), QStringList{s("POST /api/parental/verify-pin {\"pin\":\"1234\"}")});
        QVERIFY(page.service.isEnabled());
        QVERIFY(!page.screen->holdsTypedPin());
    }

    // Switching off asks for the PIN even inside an open window, and sends that PIN alone.
    void deactivationAlwaysAsksForThePin()
    {
        Page page(_responder, kOn, true);
        page.click("ParentalDisable");
        QVERIFY(page.find("ParentalPinDialog"));
        // Opening the dialog sends nothing; the check waits for the confirmation.
        QCOMPARE(page.requestsSince(1), QStringList{});
        QTest::keyClicks(page.find<QLineEdit>("ParentalPinField"), s("1234"));
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});
        page.click("ParentalPinConfirm");
        // The responder would still report the controls as enabled, and the list below holds no
        // status load. The disabled form therefore follows from the accepted disable request
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(page.screen->form(), ParentalControlsScreen::Form::disabled, kWait);
        QCOMPARE(page.requestsSince(1), (QStringList{s("POST /api/parental/verify-pin {\"pin\":\"1234\"}"),
                                                     s("POST /api/parental/disable {\"pin\":\"1234\"}")}));
        // The last request is the disable call. Its PIN travels in the body, so the header must be
        // absent.
        QVERIFY(!_responder.last().hasHeader("X-Parental-Pin"));
    }

    // With the window run out, a change asks first; a wrong PIN leaves everything as it was.
    void anExpiredWindowAsksAgain()
    {
        Page page(_responder, R"({"enabled":true,"paused":false})", true);
        // Five minutes are enough to close the window. The form is not swapped at that moment: the
        // pause row is still there, and the click on it is what asks.
        page.clock.advance(5min);
        page.click("ParentalPauseRow");
        QVERIFY(page.find("ParentalPinDialog"));
        QTest::keyClicks(page.find<QLineEdit>("ParentalPinField"), s("0000"));
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":false})"});
        page.click("ParentalPinConfirm");
        QTRY_VERIFY_WITH_TIMEOUT(!page.find("ParentalPinDialog"), kWait);
        QTest::qWait(50);
        // Only the check was sent; the pause change waits for a correct PIN and is dropped without
        // one.
        QCOMPARE(page.requestsSince(1), QStringList{s("POST /api/parental/verify-pin {\"pin\":\"0000\"}")});
        // Both the switch and the service are checked, because the view could show a change that
        // the service never made, or the reverse.
        QVERIFY(!page.find<ui::ToggleSwitch>("ParentalPauseSwitch")->isOn());
        QVERIFY(!page.service.isPaused());
    }

    void backArrowClosesThePage()
    {
        Page page(_responder, "{}");
        page.click("ParentalBack");
        // Exactly one call of the callback. The page stays where it is, and its owner decides what
        // closing means.
        QCOMPARE(page.closes, 1);
    }

    // A page removed while its PIN dialog waits for the service: nothing of it is touched.
    void aPageRemovedMidDialogIsLeftAlone()
    {
        auto page = std::make_unique<Page>(_responder, kOn);
        page->click("ParentalUnlockButton");
        QTest::keyClicks(page->find<QLineEdit>("ParentalPinField"), s("1234"));
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});
        page->click("ParentalPinConfirm");
        // The PIN check has been started and its answer is not yet awaited, so the code that
        // resumes after the answer finds the screen gone. The window, the service and the
        // responder stay alive.
        delete page->screen;
        // The service finishes the check without the page. Reaching this state shows that the
        // answer was really handled after the deletion, not just lost with the screen.
        QTRY_VERIFY_WITH_TIMEOUT(page->service.isVerified(), kWait);
    }
};

// Checks the rules as plain functions, without a page, service or responder.
class ParentalRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<int>>("value");
        QTest::newRow("digits") << s("30") << std::optional<int>(30);
        // Leading zeros do not make the number octal.
        QTest::newRow("leading zeros") << s("007") << std::optional<int>(7);
        QTest::newRow("plus") << s("+4") << std::optional<int>(4);
        QTest::newRow("minus") << s("-5") << std::optional<int>(-5);
        QTest::newRow("zero") << s("0") << std::optional<int>(0);
        QTest::newRow("hex") << s("0x1F") << std::optional<int>(31);
        // 15 times 16 plus 15 gives 255; prefix and digits may be in either case.
        QTest::newRow("hex, capital X") << s("0XfF") << std::optional<int>(255);
        // The sign stands before the prefix and applies to the value, 16.
        QTest::newRow("negative hex") << s("-0x10") << std::optional<int>(-16);
        QTest::newRow("largest int") << s("2147483647") << std::optional<int>(2147483647);
        // Written as a subtraction because 2147483648 does not fit an int before the minus is
        // applied.
        QTest::newRow("smallest int") << s("-2147483648") << std::optional<int>(-2147483647 - 1);
        // Just above the largest int. The number is refused as a whole, neither cut to the limit
        // nor wrapped to a negative value.
        QTest::newRow("one beyond") << s("2147483648") << std::optional<int>();
        QTest::newRow("far beyond") << s("99999999999999999999999") << std::optional<int>();
        QTest::newRow("hex beyond") << s("0xFFFFFFFFFFFFFFFF") << std::optional<int>();
        QTest::newRow("empty") << QString() << std::optional<int>();
        QTest::newRow("sign only") << s("-") << std::optional<int>();
        QTest::newRow("prefix only") << s("0x") << std::optional<int>();
        QTest::newRow("blank inside") << s("3 0") << std::optional<int>();
        QTest::newRow("decimal point") << s("3.0") << std::optional<int>();
        // Without the prefix only decimal digits count, so F makes the text no number.
        QTest::newRow("hex digits without prefix") << s("1F") << std::optional<int>();
        QTest::newRow("two signs") << s("--3") << std::optional<int>();
        // A decimal digit in Unicode, but not one of 0 to 9, so it is refused.
        QTest::newRow("arabic-indic digit") << s("٣") << std::optional<int>();
    }
    void wholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<int>, value);
        QCOMPARE(parseWholeNumber(text), value);
    }

    void pickerStart_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QTime>("time");
        QTest::newRow("none") << std::optional<QString>() << QTime(8, 0);
        QTest::newRow("07:05") << std::optional<QString>(s("07:05")) << QTime(7, 5);
        QTest::newRow("7:5") << std::optional<QString>(s("7:5")) << QTime(7, 5);
        QTest::newRow("one part") << std::optional<QString>(s("0705")) << QTime(8, 0);
        // The parts must be exactly two. A third one rejects the whole text, so even the usable 07
        // is dropped for 08:00.
        QTest::newRow("three parts") << std::optional<QString>(s("07:05:00")) << QTime(8, 0);
        // Each half falls back by itself: the hour becomes 8 while the valid 30 is kept.
        QTest::newRow("hour no number") << std::optional<QString>(s("xx:30")) << QTime(8, 30);
        QTest::newRow("minute no number") << std::optional<QString>(s("09:yy")) << QTime(9, 0);
        // 25 and 61 both lie outside the clock, so the hour becomes 8 and the minute 0.
        QTest::newRow("beyond the clock") << std::optional<QString>(s("25:61")) << QTime(8, 0);
    }
    void pickerStart()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QTime, time);
        QCOMPARE(pickerStartTime(stored), time);
    }

    void textsOfTheForm()
    {
        QCOMPARE(formatTimeOfDay(QTime(7, 5)), s("07:05"));
        QCOMPARE(formatTimeOfDay(QTime(0, 0)), s("00:00"));
        QCOMPARE(formatTimeOfDay(QTime(23, 59)), s("23:59"));
        QCOMPARE(limitSummary(std::nullopt, 4), s("Kein Limit"));
        QCOMPARE(limitSummary(50, 3), s("50 Nachrichten (3 gesendet)"));
        QCOMPARE(blockedWordsSummary({}), s("Keine Wörter gesperrt"));
        QCOMPARE(blockedWordsSummary({s("a")}), s("1 Wörter gesperrt: a"));
        // Exactly three words still fit and get no dots; the fourth, in the next check, is counted
        // but replaced by "...".
        QCOMPARE(blockedWordsSummary({s("a"), s("b"), s("c")}), s("3 Wörter gesperrt: a, b, c"));
        QCOMPARE(blockedWordsSummary({s("a"), s("b"), s("c"), s("d")}), s("4 Wörter gesperrt: a, b, c..."));
        QCOMPARE(emergencyContactsSummary({}), s("Keine Notfallkontakte"));
        QCOMPARE(emergencyContactsSummary({s("Mama"), s("Papa")}), s("Mama, Papa"));
        QCOMPARE(profileAppliedNotice(ageProfileOptions().at(0)), s("Profil \"Unter 10\" angewendet"));
    }

    void entriesToAdd()
    {
        // One entry in capitals, as a service might deliver it, and one in lower case, to separate
        // the comparison from the conversion of the new word.
        const QStringList words{s("BÖSE"), s("hallo")};
        QCOMPARE(entryToAdd(s("  Neu "), words, EntryCase::lower), std::optional<QString>(s("neu")));
        // Lower-cased to "hallo" first and then found in the list.
        QCOMPARE(entryToAdd(s("HALLO"), words, EntryCase::lower), std::optional<QString>());
        // Delivered capitals stay: the lower-cased new word is another entry.
        QCOMPARE(entryToAdd(s("Böse"), words, EntryCase::lower), std::optional<QString>(s("böse")));
        QCOMPARE(entryToAdd(s("   "), words, EntryCase::lower), std::optional<QString>());
        // Contacts are trimmed but not lower-cased, so "Mama" and "mama" are two entries.
        QCOMPARE(entryToAdd(s(" Mama "), {s("mama")}, EntryCase::asTyped), std::optional<QString>(s("Mama")));
        QCOMPARE(entryToAdd(s("mama"), {s("mama")}, EntryCase::asTyped), std::optional<QString>());
    }

    void limitOutcomes()
    {
        // Not saved means no change, even with a valid number in the field.
        QVERIFY(!limitDialogOutcome(false, s("30")));
        QVERIFY(!limitDialogOutcome(false, QString()));
        QCOMPARE(limitDialogOutcome(true, s(" 30 "))->limit, std::optional<int>(30));
        // The outcome itself is present and the limit inside it is none: remove the limit. That
        // differs from an absent outcome, which sends nothing; only the outer optional tells the
        // two apart.
        QCOMPARE(limitDialogOutcome(true, s("  "))->limit, std::optional<int>());
        // 3000000000 is beyond an int, so there is no outcome at all. An outcome without a limit
        // would remove the stored one.
        QVERIFY(!limitDialogOutcome(true, s("3000000000")));
    }
};

KORVELIN_TEST(ParentalScreenTest)
KORVELIN_TEST(ParentalRulesTest)
#include "parental_screen_test.moc"
