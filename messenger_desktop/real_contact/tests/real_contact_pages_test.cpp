// The real-contact, mood-code and QR share pages offscreen, over the real services and a
// recording HTTPS responder: what each tab and panel shows for the service's answers, the
// requests they make, their timers (shortened), and the QR codes read back with zbarimg.

#include "korvelin_test.h"
#include "responder_test_case.h"
#include "test_await.h"
#include "zbar_read.h"

#include "common/avatar_tile.h"
#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "profile/profile_service.h"
#include "real_contact/mood_code_screen.h"
#include "real_contact/qr_code_view.h"
#include "real_contact/qr_share_screen.h"
#include "real_contact/real_contact_screen.h"
#include "real_contact/real_contact_service.h"
#include "services/platform/share_sheet.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

// Opens the pages in real windows over services whose HTTPS requests go to a scripted responder,
// then checks the visible widgets, the recorded requests and the notices. init() rebuilds the
// services and points their clients at the responder; a test then sets its answers, opens a page
// and polls, because the answers arrive through the event loop. An answer has to be set before the
// step that sends its request, and opening a page already sends some. The row tables come from the
// functions ending in _data, and the two declarations here let a row carry an optional value.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An upper bound for polling, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kWait = 30000; // the HTTPS round trips run under sanitizers on a loaded machine
// The literals hold umlauts and emoji as UTF-8 bytes; read as Latin-1, "ä" would become two
// characters and the comparisons with label texts would fail.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// These are compared with a request's path as a whole. The query is recorded apart from it, so a
// lookup counts under kLookup whatever code it asks for.
const QByteArray kList = "/api/real-contact/list";
const QByteArray kCode = "/api/real-contact/pairing-code";
const QByteArray kPair = "/api/real-contact/pair";
const QByteArray kShake = "/api/real-contact/shake";
const QByteArray kMood = "/api/users/mood-code";
const QByteArray kTrust = "/api/users/trust-level";
const QByteArray kEmoji = "/api/users/mood-emoji";
const QByteArray kLookup = "/api/users/lookup-by-code";

// The visible widget of that name under `root`, or null.
template <typename T = QWidget> T *shown(QWidget *root, const char *name)
{
    // Posted events are delivered first, so that work a page has queued for itself is done before
    // visibility is looked at. isVisible() is also false when a parent is hidden, so a label
    // inside a hidden box counts as absent.
    QCoreApplication::sendPostedEvents();
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible())
            return w;
    // Null is an ordinary result that tests use to show that something is not on screen. A caller
    // that clicks or dereferences the result must first have brought the page to the state in
    // which the widget is there.
    return nullptr;
}
QString textOf(QWidget *root, const char *name)
{
    auto *label = shown<QLabel>(root, name);
    return label ? label->text() : s("<none>");
}
int countOf(const HttpsResponder &responder, const QByteArray &path)
{
    // A running total rather than a change since the last look: after the page's own list load,
    // one reload makes it 2.
    int n = 0;
    for (const auto &r : responder.requests())
        n += r.path == path ? 1 : 0;
    return n;
}
QString noticeText(QWidget *any)
{
    // No notice reads as an empty text, so a row that expects none can simply hold an empty
    // string.
    ui::NoticeBar *notice = ui::NoticeBar::current(any);
    return notice ? notice->text() : QString();
}

QImage grabbed(QWidget *w)
{
    // Renders the widget together with its children, so grabbing a whole window also checks that
    // its QR code can be read amid everything around it.
    return w->grab().toImage();
}

// A page in a window of its own, shown; the window is page black behind it.
struct Window {
    // setParent() hands the page to the window, so tests create pages with new and do not delete
    // them. A Window is local to a test and is gone before cleanup() drops the services that the
    // page was built on.
    explicit Window(QWidget *page, QSize size = {800, 1100})
    {
        widget.resize(size);
        auto *layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        page->setParent(&widget);
        layout->addWidget(page);
        widget.show();
        // Focus, clicks and grabs come right after this, so the window has to be really on screen
        // before the constructor returns.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
    }
    QWidget widget;
};

// Records what a page shares.
class RecordingShareSheet final : public ShareSheet {
public:
    // Keeps the texts in call order and ignores the widget, so a test can tell one share from two
    // as well as check the wording.
    void shareText(const QString &text, QWidget *) override { texts << text; }
    QStringList texts;
};

// With these a code is renewed after 150 ms and the three steps of the countdown take about 15 ms.
// Tests in which a renewal would disturb the request counts pass {} instead, which gives the real
// 270 seconds, far longer than kWait.
const RealContactTimings kQuick{.codeRefresh = 150ms, .countdownStep = 5ms, .pulse = 60ms};

} // namespace

class RealContactPagesTest : public ResponderTestCase {
    Q_OBJECT

    WebSocketBridgeService _bridge{ServiceEndpoint(s("localhost:1"))};
    // Built anew for each test, so no code, contact or loading flag is carried over. They are
    // declared after the bridge they are constructed with and are therefore destroyed before it.
    std::unique_ptr<RealContactService> _contacts;
    std::unique_ptr<ProfileService> _profile;

    // The caller's unique_ptr owns the window and, through it, the page; the returned pointer is
    // only borrowed. The page opens on the code tab, so a code request and the list load start
    // here, and their answers must be set beforehand.
    RealContactScreen *realContactPage(std::unique_ptr<Window> &window, int *closes = nullptr,
                                       RealContactTimings timings = kQuick)
    {
        // The lambda keeps the pointer, so the counter must outlive the page. With null a close is
        // simply not counted.
        auto *page = new RealContactScreen(
            *_contacts, [closes] { closes ? ++*closes : 0; }, timings);
        window = std::make_unique<Window>(page);
        return page;
    }
    // Null when another tab is on screen. The page makes a new widget at each tab change, so the
    // result must be fetched again after a switch and not kept.
    PairingCodeTab *codeTab(RealContactScreen *page)
    {
        return qobject_cast<PairingCodeTab *>(page->tabContent());
    }
    ShakeTab *shakeTab(RealContactScreen *page) { return qobject_cast<ShakeTab *>(page->tabContent()); }

private Q_SLOTS:
    void init()
    {
        resetResponder();
        // Each path gets a default answer, so a test sets only those it is about, while the other
        // requests a page makes on opening still find something registered.
        for (const QByteArray &path : {kList, kCode, kPair, kShake, kMood, kTrust, kEmoji, kLookup})
            _responder.setAnswer(path, {});
        _contacts = std::make_unique<RealContactService>(_bridge);
        // Must come before any page is made, since a page sends requests as soon as it opens.
        pointAt(_contacts->layer().apiClient(), _responder);
        _profile = std::make_unique<ProfileService>(_bridge);
        pointAt(_profile->layer().apiClient(), _responder);
        // Longer than kWait, so a notice is still up when a test reads it after a slow round trip.
        ui::NoticeBar::displayTime = 60s;
    }
    void cleanup()
    {
        reportIfFailed();
        // displayTime is static and would otherwise stay at 60 seconds for whatever runs next in
        // this process. cleanup() also runs after a failed test, so the value is put back then
        // too.
        ui::NoticeBar::displayTime = 4000ms;
        _contacts.reset();
        _profile.reset();
    }

    // ---- rules ----------------------------------------------------------------------------------

    void methodSigns_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("sign");
        QTest::newRow("qr") << s("qr") << s("📷");
        QTest::newRow("shake") << s("shake") << s("🤝");
        QTest::newRow("code") << s("code") << s("✓");
        // Guards against a comparison that ignores case: only the exact "qr" earns the camera, and
        // everything unknown falls to the check mark.
        QTest::newRow("upper case is another text") << s("QR") << s("✓");
        QTest::newRow("empty") << QString() << s("✓");
    }
    void methodSigns()
    {
        QFETCH(QString, method);
        QFETCH(QString, sign);
        QCOMPARE(methodSign(method), sign);
    }

    void tileLines_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sign");
        QTest::addColumn<QString>("date");
        QTest::addColumn<std::optional<QString>>("location");
        QTest::addColumn<std::optional<QString>>("duration");
        // 23:30 UTC is picked for the day boundary: one hour east of UTC it is already the 6th, so
        // the expected "05. März" fails if the date is moved to such a zone before it is
        // formatted.
        QTest::newRow("everything")
            << QByteArray(
                   R"({"contact_username":"anna","verified_at":"2026-03-05T23:30:00Z","verification_method":"shake",
                 "approximate_location":"Café am Markt, Leipzig","duration_minutes":45})")
            << s("anna") << s("🤝") << s("05. März 2026")
            << std::optional<QString>(s("Café am Markt, Leipzig")) << std::optional<QString>(s("45 Min."));
        // With no method given the sign is the camera, so a missing field is read as "qr" and not
        // as an unknown method. Missing place and duration stay absent rather than becoming empty
        // lines.
        QTest::newRow("date only")
            << QByteArray(R"({"contact_username":"ben","verified_at":"2025-12-31T10:00:00Z"})") << s("ben")
            << s("📷") << s("31. Dezember 2025") << std::optional<QString>() << std::optional<QString>();
        // Zero minutes is a value and gives "0 Min.", unlike a missing duration, which gives no
        // line. The empty name stays empty in the lines, and the day keeps its leading zero.
        QTest::newRow("another method")
            << QByteArray(R"({"contact_username":"","verified_at":"2025-01-09T10:00:00Z",
                 "verification_method":"code","duration_minutes":0})")
            << QString() << s("✓") << s("09. Januar 2025") << std::optional<QString>()
            << std::optional<QString>(s("0 Min."));
    }
    void tileLines()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, name);
        QFETCH(QString, sign);
        QFETCH(QString, date);
        QFETCH(std::optional<QString>, location);
        QFETCH(std::optional<QString>, duration);
        // The result of the parse is dereferenced unchecked, so a new row must hold a well-formed
        // JSON object.
        const RealContact contact = RealContact::fromJson(*json::parseObject(element.toStdString()));
        // The parentheses around the braces are needed: the macro would otherwise take the commas
        // inside them as separators between its own arguments.
        QCOMPARE(tileLinesFor(contact), (ContactTileLines{name, sign, date, location, duration}));
        // The tile shows those lines, and "?" for a nameless contact's avatar.
        ContactTile tile(contact);
        // findChildren() is used here instead of shown(), because the tile is never put on screen
        // and none of its labels would count as visible. The count of 0 checks that a line without
        // a value is left out and not merely blank.
        QCOMPARE(tile.findChildren<QLabel *>(s("RealContactPlace")).size(), location ? 1 : 0);
        QCOMPARE(tile.findChildren<QLabel *>(s("RealContactDuration")).size(), duration ? 1 : 0);
        QCOMPARE(tile.findChild<QLabel *>(s("RealContactSign"))->text(), sign);
    }

    void texts()
    {
        // The plural stands for one contact too; the end-to-end test waits for the same words.
        QCOMPARE(contactCountLine(1), s("1 reale Kontakte"));
        QCOMPARE(contactCountLine(12), s("12 reale Kontakte"));
        QCOMPARE(confirmedMessage(s("anna")), s("Kontakt mit anna bestätigt!"));
        QCOMPARE(confirmedMessage(QString()), s("Kontakt mit unbekannt bestätigt!"));
        QCOMPARE(moodEmojiChoices().size(), 20);
        // The sun is two code points, the sign and a variation selector. The selector has to
        // survive, since the chosen emoji is compared, sent and encoded as text, where a bare sun
        // is a different string.
        QCOMPARE(moodEmojiChoices().at(15), s("☀\uFE0F"));
        QCOMPARE(trustTooltip(2, s("Bekannt")), s("Stufe 2: Bekannt"));
        // Without a label the prefix stays as it is, trailing space included.
        QCOMPARE(trustTooltip(0, std::nullopt), s("Stufe 0: "));
    }

    void trustSigns_data()
    {
        QTest::addColumn<std::optional<int>>("level");
        QTest::addColumn<QString>("sign");
        // No level and level 0 differ: the first shows no sign, the second the seedling. From 3
        // upwards the sign stays the tree.
        QTest::newRow("none") << std::optional<int>() << QString();
        QTest::newRow("0") << std::optional<int>(0) << s("🌱");
        QTest::newRow("1") << std::optional<int>(1) << s("🌱");
        QTest::newRow("2") << std::optional<int>(2) << s("🌿");
        QTest::newRow("3") << std::optional<int>(3) << s("🌳");
        QTest::newRow("4") << std::optional<int>(4) << s("🌳");
    }
    void trustSigns()
    {
        QFETCH(std::optional<int>, level);
        QFETCH(QString, sign);
        QCOMPARE(trustEmojiForLevel(level), sign);
    }

    // ---- QR codes -------------------------------------------------------------------------------

    void qrCodesReadBackAsTheirText_data()
    {
        // The rows with emoji and umlauts check that text outside ASCII comes back unchanged from
        // encoding and reading, not just that some code is drawn.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("pairing code") << s("K7Q2ZX") << 200;
        QTest::newRow("user name") << s("demo") << 200;
        QTest::newRow("mood code with emoji") << s("🦊-482913") << 180;
        QTest::newRow("sun with variation selector") << s("☀\uFE0F-000001") << 180;
        QTest::newRow("umlauts") << s("Grüße aus Köln") << 120;
        // 300 characters need many more modules than a pairing code, so the view is larger to
        // leave each module enough pixels to be read.
        QTest::newRow("long") << QString(s("abcdefghij")).repeated(30) << 400;
    }
    void qrCodesReadBackAsTheirText()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        QrCodeView view(text, size);
        // Comes first because a view without a matrix would otherwise only show up as a puzzling
        // empty read further down.
        QVERIFY(view.matrix());
        QCOMPARE(view.size(), QSize(size, size));
        QCOMPARE(test::zbarRead(grabbed(&view)), text);
    }

    // Every pixel is white or a module's colour, at any size and pixel ratio: nothing blurred.
    void qrModulesAreSharp_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("200 at 1") << 200 << 1.0;
        // 173 is prime, so the modules of a short code cannot divide it evenly. The remainder must
        // go somewhere other than into fractional modules, whose edges would be mixed colours.
        QTest::newRow("173 at 1") << 173 << 1.0;
        QTest::newRow("180 at 2") << 180 << 2.0;
        QTest::newRow("200 at 1.5") << 200 << 1.5;
    }
    void qrModulesAreSharp()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        QrCodeView view(s("👋-123456"), size);
        // The image is sized in device pixels and the ratio is set before rendering: 200 at 1.5
        // gives 300 by 300 pixels on which the view still paints in its own 200 by 200
        // coordinates.
        QImage picture(QSize(size, size) * ratio, QImage::Format_ARGB32);
        picture.setDevicePixelRatio(ratio);
        // Red is neither of the two allowed colours, so a spot the view leaves unpainted fails the
        // check below just as a blurred edge does.
        picture.fill(Qt::red);
        view.render(&picture);
        int dark = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                QVERIFY2(p == qRgb(255, 255, 255) || p == QrCodeView::moduleColor.rgb(),
                         qPrintable(s("pixel %1,%2 is %3").arg(x).arg(y).arg(p, 8, 16)));
                dark += p != qRgb(255, 255, 255);
            }
        // An all-white picture would pass the loop, so at least one dark pixel is required.
        QVERIFY(dark > 0);
        QCOMPARE(test::zbarRead(picture), s("👋-123456"));
    }

    // The encoder is the system's library, opened at the first code: one that does not load, or
    // that lacks the encoding's functions, is told as such rather than called.
    void anEncoderThatCannotServeIsTold()
    {
        // Only the presence of a message is checked here, not its words, since the library's name
        // is known to exist nowhere.
        QLibrary missing(s("korvelin-no-such-library"));
        QVERIFY(!QrMatrix::encoderError(missing).isEmpty());
        // zlib serves as a library that does load but has none of the encoder's functions. The
        // version number asks for the runtime library by its versioned name, so no development
        // files are needed.
        QLibrary notAnEncoder(s("z"), 1);
        const QString error = QrMatrix::encoderError(notAnEncoder);
        QVERIFY2(error.contains(s("lacks QRcode_encodeString")), qPrintable(error));
    }

    void anEmptyTextIsAWhiteSquare()
    {
        QrCodeView view(QString(), 200);
        // Empty text means no matrix at all, and the reader finding no code gives an empty string,
        // which is what the next line expects.
        QVERIFY(!view.matrix());
        QCOMPARE(test::zbarRead(grabbed(&view)), QString());
    }

    // ---- "QR-Code" tab --------------------------------------------------------------------------

    // Opening asks for a code and loads the list; the code is shown as QR code and as text and
    // renewed while codes come; a failure takes it away and renews nothing.
    void codeTabShowsAndRenewsTheCode()
    {
        _responder.setAnswer(kCode, {.body = R"({"code":"K7Q2ZX"})"});
        std::unique_ptr<Window> window;
        RealContactScreen *page = realContactPage(window);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingCodeText"), s("K7Q2ZX"), kWait);
        // The page loads the list on opening although the contacts tab is not the one shown; later
        // tests count on this first load.
        QTRY_COMPARE_WITH_TIMEOUT(countOf(_responder, kList), 1, kWait);
        QCOMPARE(shown<QrCodeView>(page, "PairingQr")->text(), s("K7Q2ZX"));
        QCOMPARE(test::zbarRead(grabbed(&window->widget)), s("K7Q2ZX"));
        QVERIFY(shown<QAbstractButton>(page, "PairingRefresh")->isEnabled());
        QVERIFY(!shown(page, "PairingError"));

        // Nothing is clicked here. The 150 ms refresh timer asks again, and the new answer shows
        // that a renewal replaces both the text and the QR code.
        _responder.setAnswer(kCode, {.body = R"({"code":"N3WC0D"})"});
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingCodeText"), s("N3WC0D"), kWait);
        QCOMPARE(countOf(_responder, kCode), 2);

        // The third request fails. The code must vanish, since the old one is no longer being kept
        // fresh, and no timer may remain, so the count stays at 3 until the button is pressed.
        _responder.setAnswer(kCode, {.status = 500});
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingErrorText"), s("Fehler beim Erstellen des Codes"),
                                  kWait);
        QVERIFY(!shown(page, "PairingCodeText"));
        QVERIFY(!shown(page, "PairingQr"));
        QVERIFY(!codeTab(page)->refreshPending());
        QCOMPARE(countOf(_responder, kCode), 3);

        // "Neuen Code" asks again.
        _responder.setAnswer(kCode, {.body = R"({"code":"AGA1N0"})"});
        // After a failure the button is the way back, and a code that arrives also removes the
        // error.
        QTest::mouseClick(shown<QAbstractButton>(page, "PairingRefresh"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingCodeText"), s("AGA1N0"), kWait);
        QVERIFY(!shown(page, "PairingError"));
    }

    // What is typed becomes capitals, at most six; a pairing sends it trimmed, a blank text nothing.
    void theCodeFieldAndWhatIsSent()
    {
        _responder.setAnswer(kCode, {.body = R"({"code":"MINE00"})"});
        std::unique_ptr<Window> window;
        // The default timings keep the refresh timer out of the way; a renewal in between would
        // raise the total that is compared around the blank text.
        RealContactScreen *page = realContactPage(window, nullptr, {});
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingCodeText"), s("MINE00"), kWait);
        QLineEdit *field = codeTab(page)->codeField();
        field->setFocus();
        // Nine characters are typed and the first six stay, already in capitals: "abc123xyz"
        // becomes "ABC123".
        QTest::keyClicks(field, s("abc123xyz"));
        QCOMPARE(field->text(), s("ABC123"));
        const int before = _responder.count();
        // await() runs the task to its end, so an unchanged total afterwards means that nothing
        // was sent, not that it is still to come.
        test::await(codeTab(page)->pairWithCode(s("   ")));
        QCOMPARE(_responder.count(), before);
        _responder.setAnswer(kPair, {.body = R"({"success":true,"contact_username":"anna"})"});
        // The text is handed over directly, past the field and its conversion. The trimming and
        // capitals seen in the request body are therefore the work of pairWithCode() itself.
        test::await(codeTab(page)->pairWithCode(s("  k7q2zx ")));
        QTRY_COMPARE_WITH_TIMEOUT(countOf(_responder, kPair), 1, kWait);
        for (const auto &r : _responder.requests())
            if (r.path == kPair)
                QCOMPARE(r.body, QByteArray(R"({"code":"K7Q2ZX"})"));
    }

    void pairingOutcomes_data()
    {
        // In each row exactly one of notice and error is filled. The test takes an empty error as
        // success and derives from it what the field must hold and whether the list is loaded
        // again.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        QTest::newRow("paired") << 200 << QByteArray(R"({"success":true,"contact_username":"anna"})")
                                << s("Kontakt mit anna bestätigt!") << QString();
        QTest::newRow("paired, no name")
            << 200 << QByteArray(R"({"success":true})") << s("Kontakt mit unbekannt bestätigt!") << QString();
        // The service's own words are shown when it sends some. The two rows below have none, and
        // get one text for a refusal in a good answer and another for a failed request.
        QTest::newRow("unknown code") << 404 << QByteArray(R"({"error":"Code ungültig oder abgelaufen"})")
                                      << QString() << s("Code ungültig oder abgelaufen");
        QTest::newRow("refused, no text")
            << 200 << QByteArray(R"({"success":false})") << QString() << s("Ungültiger Code");
        QTest::newRow("bad request") << 400 << QByteArray() << QString() << s("Fehler beim Koppeln");
    }
    void pairingOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        _responder.setAnswer(kCode, {.body = R"({"code":"MINE00"})"});
        _responder.setAnswer(kPair, {.status = status, .body = answer});
        std::unique_ptr<Window> window;
        RealContactScreen *page = realContactPage(window, nullptr, {});
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingCodeText"), s("MINE00"), kWait);
        QLineEdit *field = codeTab(page)->codeField();
        field->setFocus();
        QTest::keyClicks(field, s("k7q2zx"));
        QTest::mouseClick(shown<QAbstractButton>(page, "PairingSubmit"), Qt::LeftButton);
        // One busy flag: the code area waits meanwhile, then shows the same code again.
        QVERIFY(codeTab(page)->isLoading());
        // Checked straight after the click without waiting, so the answer cannot have been handled
        // yet. It shows that the busy state is on screen as soon as the request starts.
        QVERIFY(shown(page, "PairingLoading"));
        QVERIFY(!shown<QAbstractButton>(page, "PairingRefresh")->isEnabled());
        // Once the flag drops, the outcome is already on the page, so the checks that follow
        // compare at once. Only the list reload, a further request, is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(!codeTab(page)->isLoading(), kWait);
        QCOMPARE(textOf(page, "PairingCodeText"), s("MINE00"));
        QCOMPARE(noticeText(page), notice);
        QCOMPARE(textOf(page, "PairingErrorText"), error.isEmpty() ? s("<none>") : error);
        // A success clears the field; a failure keeps what was typed.
        QCOMPARE(field->text(), error.isEmpty() ? QString() : s("K7Q2ZX"));
        if (error.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(countOf(_responder, kList), 2, kWait); // the page's load, the reload
    }

    // Leaving the tab drops it with its request; coming back asks for a new code.
    void switchingTabsStartsAfresh()
    {
        // The held answer keeps the first request open, so the tab is left in the middle of it and
        // nothing could have completed it beforehand.
        _responder.setAnswer(kCode, {.hold = true});
        std::unique_ptr<Window> window;
        RealContactScreen *page = realContactPage(window);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(_responder, kCode), 1, kWait);
        QPointer<QWidget> first = page->tabContent();
        QTest::mouseClick(page->findChildren<QAbstractButton *>(s("RealContactTab")).at(1), Qt::LeftButton);
        // The QPointer is empty right after the click, so the old tab is deleted at once and not
        // later by the event loop. Its unanswered request must cope with the tab being gone.
        QVERIFY(!first);
        QVERIFY(shakeTab(page));
        QCOMPARE(page->currentTab(), int(RealContactScreen::shakeTab));
        _responder.setAnswer(kCode, {.body = R"({"code":"SECOND"})"});
        QTest::mouseClick(page->findChildren<QAbstractButton *>(s("RealContactTab")).at(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "PairingCodeText"), s("SECOND"), kWait);
        // One request from each time the tab was opened, and none from a timer or task of the
        // dropped one.
        QCOMPARE(countOf(_responder, kCode), 2);
    }

    // ---- "Schütteln" tab ------------------------------------------------------------------------

    void shakeOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("matched");
        QTest::newRow("matched") << 200 << QByteArray(R"({"matched":true,"contact_username":"ben"})")
                                 << s("Kontakt mit ben bestätigt!") << true;
        QTest::newRow("matched, no name")
            << 200 << QByteArray(R"({"matched":true})") << s("Kontakt mit unbekannt bestätigt!") << true;
        QTest::newRow("no match") << 200 << QByteArray(R"({"matched":false})")
                                  << s("Kein Match gefunden. Bitte versucht es gleichzeitig.") << false;
        QTest::newRow("refused") << 500 << QByteArray("{}") << s("Fehler bei der Verbindung") << false;
    }
    void shakeOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(bool, matched);
        _responder.setAnswer(kShake, {.status = status, .body = answer});
        std::unique_ptr<Window> window;
        RealContactScreen *page = realContactPage(window);
        page->showTab(RealContactScreen::shakeTab);
        ShakeTab *tab = shakeTab(page);
        // The tile rests at 0.8 of its size, beside "Gemeinsam schütteln".
        auto *tile = shown<PulseBox>(page, "ShakeTile");
        QVERIFY(tile);
        // Scale is computed from the progress: 0.8 at progress 0 and 1.2 at progress 1. QCOMPARE
        // on floating point allows for rounding, so the plain numbers can be used.
        QCOMPARE(tile->scale(), 0.8);
        QVERIFY(shown(page, "ShakeAgain"));
        QTest::mouseClick(tile, Qt::LeftButton);
        // Read without waiting: the click itself starts the countdown at 3, and the first step
        // only ends when its timer does. Neither the tile nor the button can start a second
        // attempt meanwhile.
        QCOMPARE(tab->phase(), ShakeTab::Phase::countingDown);
        QCOMPARE(tab->countdown(), 3);
        QCOMPARE(textOf(page, "ShakeCountdown"), s("3"));
        QVERIFY(!shown(page, "ShakeAgain"));
        QTRY_COMPARE_WITH_TIMEOUT(tab->phase(), ShakeTab::Phase::result, kWait);
        QCOMPARE(countOf(_responder, kShake), 1);
        // The hash is not predictable here, so only its form is checked: 32 lower-case hex digits
        // and no other field in the body.
        for (const auto &r : _responder.requests())
            if (r.path == kShake)
                QVERIFY(QRegularExpression(s("^\\{\"gestureHash\":\"[0-9a-f]{32}\"\\}$"))
                            .match(QString::fromUtf8(r.body))
                            .hasMatch());
        // The result is a new box in place of the tile, so it has to be looked up again; the
        // earlier tile pointer is not used from here on.
        auto *result = shown<PulseBox>(page, "ShakeResult");
        QVERIFY(result);
        QCOMPARE(result->text(), message);
        QCOMPARE(result->property("matched").toBool(), matched);
        QVERIFY(shown(page, "ShakeAgain"));
        // A match pulses, then stays at 1.2; anything else stands at its own size.
        if (matched) {
            QVERIFY(tab->pulsing());
            // The elastic curve moves around its goal before it settles, so the scale is compared
            // only when the pulse is over.
            QTRY_VERIFY_WITH_TIMEOUT(!tab->pulsing(), kWait);
            QCOMPARE(result->scale(), 1.2);
            // The first load came from opening the page, the second follows the match so that the
            // new contact appears in the list.
            QTRY_COMPARE_WITH_TIMEOUT(countOf(_responder, kList), 2, kWait); // the reload after the match
        } else {
            QCOMPARE(result->scale(), 1.0);
        }
        // Again: no tile any more, straight to the countdown.
        QTest::mouseClick(shown<QAbstractButton>(page, "ShakeAgain"), Qt::LeftButton);
        QCOMPARE(tab->phase(), ShakeTab::Phase::countingDown);
        QTRY_COMPARE_WITH_TIMEOUT(tab->phase(), ShakeTab::Phase::result, kWait);
        QVERIFY(!shown(page, "ShakeTile"));
    }

    void closingDuringTheCountdownSendsNothing()
    {
        std::unique_ptr<Window> window;
        RealContactTimings slow = kQuick;
        // Three steps of 100 ms make 300 ms. The page is deleted within the first of them, and the
        // wait of 400 ms outlasts the whole countdown, so a task that had survived would have sent
        // its request by then.
        slow.countdownStep = 100ms;
        RealContactScreen *page = realContactPage(window, nullptr, slow);
        page->showTab(RealContactScreen::shakeTab);
        QTest::mouseClick(shown<PulseBox>(page, "ShakeTile"), Qt::LeftButton);
        // Deleting the page takes it out of the window's children, so the window does not delete
        // it a second time.
        delete page;
        QTest::qWait(400);
        QCOMPARE(countOf(_responder, kShake), 0);
    }

    // ---- "Meine Kontakte" tab -------------------------------------------------------------------

    void contactsTabFollowsTheService()
    {
        // Holding the answer keeps the service loading for as long as the test needs to see that
        // state.
        _responder.setAnswer(kList, {.hold = true});
        std::unique_ptr<Window> window;
        int closes = 0;
        RealContactScreen *page = realContactPage(window, &closes);
        page->showTab(RealContactScreen::contactsTab);
        auto *tab = qobject_cast<ContactsListTab *>(page->tabContent());
        QTRY_COMPARE_WITH_TIMEOUT(tab->look(), ContactsListTab::Look::loading, kWait);
        QVERIFY(shown(page, "ContactsLoading"));

        _contacts->layer().apiClient().setTimeout(50ms);
        // Has to be announced before the load starts. It also acts as a check: the test fails if
        // no such warning comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Error loading contacts: ")));
        // Started without being awaited, so that the test can poll the tab while the load runs
        // into its timeout.
        startDetached(_contacts->loadContacts());
        // The page's own load and this one fail: no error shows, only the empty state.
        QTRY_COMPARE_WITH_TIMEOUT(tab->look(), ContactsListTab::Look::empty, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!_contacts->isLoading(), kWait);
        QCOMPARE(textOf(page, "ContactsEmpty"), s("Noch keine realen Kontakte"));

        // The 50 ms were meant to fail; a real round trip needs the normal limit again before the
        // next load.
        _contacts->layer().apiClient().setTimeout(RealContactServiceBase::defaultTimeout);
        _responder.setAnswer(kList, {.body = R"({"contacts":[{"contact_username":"anna",
            "verified_at":"2026-03-05T10:00:00Z","verification_method":"qr"}]})"});
        // The tab is rebuilt from the service's notification during the load, so it already shows
        // the list when await() returns, and no polling is needed.
        QVERIFY(test::await(_contacts->loadContacts()));
        QCOMPARE(tab->look(), ContactsListTab::Look::list);
        QCOMPARE(textOf(page, "ContactsCount"), s("1 reale Kontakte"));
        QCOMPARE(textOf(page, "ContactsBadge"), s("🤝"));
        auto *tile = shown<ContactTile>(page, "RealContactTile");
        QVERIFY(tile);
        QCOMPARE(tile->username(), s("anna"));
        QCOMPARE(tile->sign(), s("📷"));

        QTest::mouseClick(shown<QAbstractButton>(page, "RealContactBack"), Qt::LeftButton);
        QCOMPARE(closes, 1);
    }

    // ---- the mood-code page ---------------------------------------------------------------------

    void ownCodeTrustAndCopy()
    {
        _responder.setAnswer(kMood, {.body = R"({"moodCode":"482913","moodEmoji":"🦊"})"});
        _responder.setAnswer(kTrust,
                             {.body = R"({"level":2,"emoji":"🌿","label":"Bekannt","realContactCount":3})"});
        int closes = 0;
        auto *page = new MoodCodeScreen(
            *_profile, [&closes] { ++closes; }, nullptr);
        Window window(page);
        // Read before the event loop has run, so no answer can be in yet. The copy button is
        // missing as long as there is no code to copy.
        QCOMPARE(textOf(page, "MoodCodeLoading"), s("Laden..."));
        QVERIFY(!shown(page, "MoodCodeCopy"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "MoodCodeText"), s("🦊-482913"), kWait);
        // Waited for separately, since the code and the trust level come from two requests that
        // may finish in either order.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "MoodTrustLevel"), s("Stufe 2"), kWait);
        QCOMPARE(textOf(page, "MoodTrustLabel"), s("Bekannt"));
        QCOMPARE(textOf(page, "MoodTrustEmoji"), s("🌿"));
        QCOMPARE(textOf(page, "MoodTrustContacts"), s("3 reale Kontakte"));
        QCOMPARE(shown<QAbstractButton>(page, "MoodEmojiButton")->text(), s("🦊 Emoji ändern"));
        QCOMPARE(test::zbarRead(grabbed(shown(page, "MoodCodeQr"))), s("🦊-482913"));

        // Puts another text there first, so that a code left over on the clipboard cannot make the
        // check pass.
        QGuiApplication::clipboard()->setText(s("vorher"));
        QTest::mouseClick(shown<QAbstractButton>(page, "MoodCodeCopy"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), s("🦊-482913"));
        QCOMPARE(noticeText(page), s("Mood-Code kopiert: 🦊-482913"));
        QCOMPARE(ui::NoticeBar::current(page)->textColor(), ui::AppColors::onlineGreen);

        // A page opened with the code known loads nothing.
        const int before = _responder.count();
        // The second page shares the service, which already holds the code. The short wait gives a
        // request the chance to reach the responder before the totals are compared.
        auto *again = new MoodCodeScreen(*_profile, nullptr, nullptr);
        Window second(again);
        QTest::qWait(50);
        QCOMPARE(_responder.count(), before);
        QTest::mouseClick(shown<QAbstractButton>(page, "MoodCodeBack"), Qt::LeftButton);
        QCOMPARE(closes, 1);
    }

    void aFailedLoadShowsTheDefaults()
    {
        _responder.setAnswer(kMood, {.status = 500});
        _responder.setAnswer(kTrust, {.status = 500});
        auto *page = new MoodCodeScreen(*_profile, nullptr, nullptr);
        Window window(page);
        QTRY_COMPARE_WITH_TIMEOUT(_responder.count(), 2, kWait);
        // The responder counts a request before the page has handled its answer, so a little more
        // time is given for the failures to arrive.
        QTest::qWait(50);
        QCOMPARE(textOf(page, "MoodCodeLoading"), s("Laden..."));
        QCOMPARE(textOf(page, "MoodTrustLevel"), s("Stufe 0"));
        QCOMPARE(textOf(page, "MoodTrustLabel"), s("Neu"));
        QCOMPARE(textOf(page, "MoodTrustEmoji"), s("🌱"));
        QVERIFY(!shown(page, "MoodTrustContacts"));
    }

    void emojiPicker()
    {
        _responder.setAnswer(kMood, {.body = R"({"moodCode":"482913","moodEmoji":"🦊"})"});
        auto *page = new MoodCodeScreen(*_profile, nullptr, nullptr);
        Window window(page);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "MoodCodeText"), s("🦊-482913"), kWait);
        // Gives the cells only if the picker is really visible, otherwise an empty list that fails
        // the count. A closed picker is gone together with its cells, so the list must be taken
        // anew at each opening.
        const auto open = [&] {
            QTest::mouseClick(shown<QAbstractButton>(page, "MoodEmojiButton"), Qt::LeftButton);
            ui::GlassDialog *picker = page->emojiPicker();
            return picker && picker->isVisible() ? picker->findChildren<QAbstractButton *>(s("MoodEmojiCell"))
                                                 : QList<QAbstractButton *>{};
        };
        QList<QAbstractButton *> cells = open();
        QCOMPARE(page->emojiPicker()->titleLabel()->text(), s("Emoji wählen"));
        QCOMPARE(cells.size(), 20);
        QStringList order;
        QStringList selected;
        for (QAbstractButton *cell : cells) {
            order << cell->property("emoji").toString();
            if (cell->property("selected").toBool())
                selected << cell->property("emoji").toString();
        }
        // Compares the order too, because the clicks below pick their emoji by position: index 9
        // is the moon.
        QCOMPARE(order, moodEmojiChoices());
        QCOMPARE(selected, QStringList{s("🦊")});

        // A choice is sent, the picker closes, and the code shows it at once.
        QTest::mouseClick(cells.at(9), Qt::LeftButton);
        // Waiting for the picker to go also waits for the request to be through, so last() below
        // is the emoji request.
        QTRY_VERIFY_WITH_TIMEOUT(!page->emojiPicker(), kWait);
        QCOMPARE(_responder.last().path, kEmoji);
        QCOMPARE(_responder.last().method, QByteArray("PUT"));
        QCOMPARE(_responder.last().body, QByteArray(R"({"emoji":"🌙"})"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "MoodCodeText"), s("🌙-482913"), kWait);

        // A refusal closes it too, says so, and keeps the emoji; the selected one is sent as well.
        _responder.setAnswer(kEmoji, {.status = 500});
        cells = open();
        QAbstractButton *current = nullptr;
        for (QAbstractButton *cell : cells)
            if (cell->property("selected").toBool())
                current = cell;
        // The mark has moved from the fox to the moon, so a newly opened picker reads the current
        // emoji and not the one it had at first.
        QCOMPARE(current->property("emoji").toString(), s("🌙"));
        QTest::mouseClick(cells.at(0), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->emojiPicker(), kWait);
        QCOMPARE(noticeText(page), s("Fehler beim Ändern"));
        QCOMPARE(textOf(page, "MoodCodeText"), s("🌙-482913"));
        _responder.setAnswer(kEmoji, {});
        cells = open();
        // The moon is already selected, and choosing it again still sends a request; there is no
        // shortcut for an unchanged choice.
        QTest::mouseClick(cells.at(9), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->emojiPicker(), kWait);
        QCOMPARE(_responder.last().body, QByteArray(R"({"emoji":"🌙"})"));
        // "Abbrechen" closes it without a request.
        const int before = _responder.count();
        open();
        QTest::mouseClick(page->emojiPicker()->findChild<QAbstractButton *>(s("MoodEmojiCancel")),
                          Qt::LeftButton);
        // Same way out as a choice, but the total must not move: cancelling has no effect on the
        // service.
        QTRY_VERIFY_WITH_TIMEOUT(!page->emojiPicker(), kWait);
        QCOMPARE(_responder.count(), before);
    }

    void searchOutcomes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("query"); // empty: no request
        QTest::addColumn<QString>("name");     // empty: no card
        QTest::addColumn<QString>("code");     // the card's code line, "<none>" without
        QTest::addColumn<QString>("trust");    // the trust sign, "<none>" without
        QTest::addColumn<bool>("chat");
        QTest::addColumn<int>("interests");
        const QString none = s("<none>");
        // Only digits count as a code. "abc" leaves nothing to ask for, yet the user sees the same
        // message as for a code nobody has.
        QTest::newRow("no digits: no request")
            << s("abc") << 200 << QByteArray() << QByteArray() << QString() << none << none << false << 0;
        // The emoji, the dash and the spaces are dropped, so " 🦊-482 913 " is asked for as 482913.
        // The answer's own trust emoji is a seedling, but level 4 shows the tree: the sign follows
        // the level.
        QTest::newRow("a pasted full code")
            << s(" 🦊-482 913 ") << 200
            << QByteArray(
                   R"({"found":true,"username":"anna","moodCode":"482913","moodEmoji":"🦊","trustLevel":4,
                 "trustEmoji":"🌱","trustLabel":"Vertraut","interests":["Klettern","Jazz"]})")
            << QByteArray("code=482913") << s("anna") << s("🦊-482913") << s("🌳") << true << 2;
        // A code without an emoji is shown with the waving hand, the same default as for the
        // user's own code.
        QTest::newRow("level 2, code without emoji")
            << s("482913") << 200
            << QByteArray(R"({"found":true,"username":"ben","moodCode":"482913","trustLevel":2})")
            << QByteArray("code=482913") << s("ben") << s("👋-482913") << s("🌿") << true << 0;
        // Three digits are sent as they are; the length is not checked before asking. A missing
        // code or level leaves its line out of the card.
        QTest::newRow("no level, no code")
            << s("111") << 200 << QByteArray(R"({"found":true,"username":"cleo"})") << QByteArray("code=111")
            << s("cleo") << none << none << true << 0;
        // A result without a name offers no conversation.
        QTest::newRow("no name") << s("222") << 200 << QByteArray(R"({"found":true,"trustLevel":0})")
                                 << QByteArray("code=222") << s("?") << none << s("🌱") << false << 0;
        QTest::newRow("not found") << s("333") << 200 << QByteArray(R"({"found":false})")
                                   << QByteArray("code=333") << QString() << none << none << false << 0;
        // A failed request and an answer without a match look the same to the user; the test tells
        // them apart from nothing else on the page.
        QTest::newRow("refused") << s("444") << 500 << QByteArray("{}") << QByteArray("code=444") << QString()
                                 << none << none << false << 0;
    }
    void searchOutcomes()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, query);
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, trust);
        QFETCH(bool, chat);
        QFETCH(int, interests);
        // The code is text: its leading zeros must be kept, and the missing emoji becomes the
        // waving hand.
        _responder.setAnswer(kMood, {.body = R"({"moodCode":"000001"})"});
        _responder.setAnswer(kLookup, {.status = status, .body = answer});
        QStringList chats;
        auto *page = new MoodCodeScreen(*_profile, nullptr, [&chats](const QString &user) { chats << user; });
        Window window(page);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(page, "MoodCodeText"), s("👋-000001"), kWait);
        const int before = _responder.count();
        page->searchField()->setFocus();
        // insert() puts the text in as one piece, as pasting does, while single key presses could
        // be filtered one by one.
        page->searchField()->insert(typed); // pasted
        QTest::keyClick(page->searchField(), Qt::Key_Return);
        // Checked without waiting, while the request must still be open. A text without digits
        // never reaches this state, so its row skips the check.
        if (!query.isEmpty()) {
            QVERIFY(page->isSearching());
            QVERIFY(!shown<QAbstractButton>(page, "MoodSearchButton")->isEnabled());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!page->isSearching(), kWait);
        QCOMPARE(_responder.count(), before + (query.isEmpty() ? 0 : 1));
        if (!query.isEmpty())
            QCOMPARE(_responder.last().query, query);
        QCOMPARE(shown<QAbstractButton>(page, "MoodSearchButton")->text(), s("Suchen"));
        if (name.isEmpty()) {
            QCOMPARE(textOf(page, "MoodSearchError"), s("Kein Nutzer mit diesem Code gefunden"));
            QVERIFY(!shown(page, "MoodResultCard"));
            return;
        }
        QVERIFY(!shown(page, "MoodSearchError"));
        // "?" in a row marks a card for a nameless user: the name line is empty and the question
        // mark appears only as the avatar's initial. For "anna" the initial is "A".
        QCOMPARE(textOf(page, "MoodResultName"), name == s("?") ? QString() : name);
        auto *avatar = shown(page, "MoodResultCard")->findChild<ui::AvatarTile *>();
        QCOMPARE(ui::AvatarTile::initialFor(avatar->params().name),
                 name == s("?") ? name : name.left(1).toUpper());
        QCOMPARE(textOf(page, "MoodResultCode"), code);
        QCOMPARE(textOf(page, "MoodResultTrust"), trust);
        QCOMPARE(page->findChildren<QLabel *>(s("MoodResultInterest")).size(), interests);
        auto *chatButton = shown<QAbstractButton>(page, "MoodResultChat");
        // Without a name there is nobody to open a conversation with, so the button is missing and
        // not just disabled.
        QCOMPARE(chatButton != nullptr, chat);
        if (chat) {
            QTest::mouseClick(chatButton, Qt::LeftButton);
            QCOMPARE(chats, QStringList{name});
        }
    }

    void theTrustSignTellsLevelAndLabel()
    {
        // A label with markup in it is shown as the text it is.
        _responder.setAnswer(
            kLookup,
            {.body = R"({"found":true,"username":"anna","trustLevel":3,"trustLabel":"<b>Vertraut</b>"})"});
        auto *page = new MoodCodeScreen(*_profile, nullptr, nullptr);
        Window window(page);
        test::await(page->searchByCode(s("1")));
        QTextDocument tip;
        // The tooltip is read the way rich text is displayed. Were the label put in unescaped, its
        // tags would be taken as markup and the plain text would read only "Stufe 3: Vertraut".
        tip.setHtml(shown<QLabel>(page, "MoodResultTrust")->toolTip());
        QCOMPARE(tip.toPlainText(), s("Stufe 3: <b>Vertraut</b>"));
        // Each new search first removes the previous outcome.
        _responder.setAnswer(kLookup, {.hold = true});
        _profile->layer().apiClient().setTimeout(50ms);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Error looking up by code: ")));
        // The task runs up to its first wait as soon as it is called, so the old card must be gone
        // before any answer. It is then moved into await(), since a task cannot be copied.
        auto second = page->searchByCode(s("2"));
        QVERIFY(!shown(page, "MoodResultCard"));
        test::await(std::move(second));
        // The held request ends by the 50 ms timeout, which shows the same message as an unknown
        // code.
        QCOMPARE(textOf(page, "MoodSearchError"), s("Kein Nutzer mit diesem Code gefunden"));
    }

    // ---- the QR share page ----------------------------------------------------------------------

    void qrShareShowsAndSharesTheName_data()
    {
        QTest::addColumn<QString>("username");
        QTest::newRow("demo") << s("demo");
        // With no user name the label is there but empty, the view is a white square that reads as
        // nothing, and sharing still hands on the bare prefix.
        QTest::newRow("nobody") << QString();
    }
    void qrShareShowsAndSharesTheName()
    {
        QFETCH(QString, username);
        RecordingShareSheet share;
        int closes = 0;
        auto *page = new QrShareScreen(username, share, [&closes] { ++closes; });
        Window window(page);
        QCOMPARE(textOf(page, "QrShareName"), username);
        QCOMPARE(shown<QrCodeView>(page, "QrShareCode")->text(), username);
        // The grab takes the whole window, so the code has to be readable with the page around it.
        QCOMPARE(test::zbarRead(grabbed(&window.widget)), username);
        QTest::mouseClick(shown<QAbstractButton>(page, "QrShareButton"), Qt::LeftButton);
        QCOMPARE(share.texts, QStringList{s("My username: ") + username});
        QTest::mouseClick(shown<QAbstractButton>(page, "QrShareBack"), Qt::LeftButton);
        QCOMPARE(closes, 1);
    }

    // This desktop's share facility: the clipboard and a notice.
    void sharingGoesToTheClipboard()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ClipboardShareSheet share;
        // The window is passed along because the notice needs a place to appear; noticeText()
        // looks for it from the same widget.
        share.shareText(s("My username: demo"), &window);
        QCOMPARE(QGuiApplication::clipboard()->text(), s("My username: demo"));
        QCOMPARE(noticeText(&window), s("In die Zwischenablage kopiert: My username: demo"));
    }
};

// The test class is declared in a source file, so the code generated for its Q_OBJECT has to be
// included below, after the class is complete.
KORVELIN_TEST(RealContactPagesTest)
#include "real_contact_pages_test.moc"
