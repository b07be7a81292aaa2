// The settings page offscreen over the real preference, profile and real-contact services (the
// last two answered by a recording HTTPS responder): the worked-out texts, the sections in their
// order, the header's fall-backs, switches that write through their service, and the dialogs.

#include "app_fakes.h"
#include "korvelin_test.h"
#include "page_test_support.h"
#include "responder_test_case.h"

#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "common/toggles.h"
#include "page_parts/setting_row.h"
#include "profile/profile_service.h"
#include "real_contact/real_contact_service.h"
#include "services/platform/memory_preference_store.h"
#include "services/preferences_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/password_service.h"
#include "settings/settings_screen.h"
#include "settings/settings_texts.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::test::shown;
using korvelin::test::shownAll;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

// QTest columns carry their values through Qt's metatype system, so the type is declared there.
// passwordChecks and passwordCodes use it as a column, where an empty optional means "no error"
// and "no code".
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Milliseconds, an upper bound and not a delay: a QTRY check ends as soon as its condition holds.
// It is given mainly where an answer has to come back from the responder or a store is polled.
constexpr int kWait = 10000;
// The expected texts hold umlauts and emoji as UTF-8 literals, so they are decoded explicitly
// before they are compared with the page's QStrings.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The paths serve twice, as keys for the answers set on the responder and as what requestsTo()
// compares with, so they must match the requested paths exactly. The first three get a default
// answer in init(); the last two are set by the cases that use them.
const QByteArray kList = "/api/real-contact/list";
const QByteArray kMood = "/api/users/mood-code";
const QByteArray kTrust = "/api/users/trust-level";
const QByteArray kEmoji = "/api/users/mood-emoji";
const QByteArray kChange = "/api/auth/change-password";

// The page in a window of its own.
struct ShownSettings {
    // The window owns the page through Qt's parent relation, so `page` is a plain pointer that
    // ends with the struct. The services passed in must still be alive then.
    QWidget window;
    SettingsScreen *page = nullptr;
    // Showing the window is part of the set-up: the page starts its loads once it is shown, so a
    // case sets the responder's answers before it constructs this.
    explicit ShownSettings(const AppServices &services)
    {
        window.resize(700, 1000);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new SettingsScreen(services, &window);
        layout->addWidget(page);
        window.show();
        // Delivers what construction and show() queued, such as layout requests, so that a case
        // can look at the page right away.
        QCoreApplication::sendPostedEvents();
    }
};

// Looks the row up anew at each call, which suits polling with QTRY_COMPARE. A missing row gives
// "<no row>", so the case fails with a readable difference instead of a null dereference.
QString subtitleOf(QWidget *root, const char *name)
{
    auto *row = shown<SettingRow>(root, name);
    return row ? row->subtitle() : s("<no row>");
}

// Builds the list answer with `count` contacts, user0 upwards. A count of 0 leaves the array empty
// and the JSON still valid, since the comma is written before an entry and skipped for the first.
QByteArray contactList(int count)
{
    QByteArray items;
    for (int i = 0; i < count; ++i) {
        if (i)
            items += ',';
        // The day runs from 01 to 28 and starts over, which keeps it valid for March: i = 0 gives
        // 2026-03-01, i = 19 gives 2026-03-20 and i = 28 would give 2026-03-01 again. The padding
        // keeps single digits at two places.
        items += R"({"contact_username":"user)" + QByteArray::number(i) + R"(","verified_at":"2026-03-)" +
                 QByteArray::number(1 + i % 28).rightJustified(2, '0') + R"(T10:00:00Z"})";
    }
    return R"({"contacts":[)" + items + "]}";
}

} // namespace

// Runs the page against real services whose HTTPS clients are pointed at a recording responder.
// init() builds a new store and new services for every case and data row; the case sets its
// answers, hands services() to a ShownSettings and drives the widgets by object name. Results are
// read from the page's texts, the services' state or the recorded requests. Answers arrive through
// the event loop, so what depends on them is polled, while checks right after a click pin down
// what must happen at once.
class SettingsTest : public ResponderTestCase {
    Q_OBJECT

    WebSocketBridgeService _bridge{ServiceEndpoint(s("localhost:1"))};
    // Declared before the preferences because these hold on to the store they are built with:
    // members are destroyed in reverse order, so the store goes last, just as in cleanup().
    std::unique_ptr<MemoryPreferenceStore> _store;
    std::unique_ptr<PreferencesService> _preferences;
    std::unique_ptr<ProfileService> _profile;
    std::unique_ptr<RealContactService> _contacts;
    std::unique_ptr<PasswordService> _password;

    // Lends plain pointers to what the fixture owns, good until cleanup(). Services not named here
    // stay at their defaults; a case that needs another one, like the presence case with its chat
    // engine, adds it to its own copy.
    [[nodiscard]] AppServices services() const
    {
        return {.profile = _profile.get(),
                .preferences = _preferences.get(),
                .password = _password.get(),
                .realContacts = _contacts.get()};
    }

    // Counts over the requests recorded since init() reset the responder, by exact path. It lets a
    // case prove that nothing was sent as well as that one request was.
    [[nodiscard]] int requestsTo(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &request : _responder.requests())
            n += request.path == path ? 1 : 0;
        return n;
    }

    // The dialog of that name, open over the page.
    template <typename T = ui::GlassDialog> static T *dialog(QWidget *page, const char *name)
    {
        // Null when no such dialog is found, which is what the cases poll for when they wait for
        // one to close.
        return shown<T>(page, name);
    }

private Q_SLOTS:
    // QTest calls this before every test function and before every data row, so no row sees
    // preferences or answers left by the one before.
    void init()
    {
        resetResponder();
        // Default answers for the loads the page starts by itself. A case that needs content sets
        // its own answer for the path before it shows the page.
        for (const QByteArray &path : {kList, kMood, kTrust})
            _responder.setAnswer(path, {});
        _store = std::make_unique<MemoryPreferenceStore>();
        _preferences = std::make_unique<PreferencesService>(*_store);
        _profile = std::make_unique<ProfileService>(_bridge);
        // Every service has a client of its own, so each is redirected separately, and before a
        // page exists that could start a request to the bridge's endpoint.
        pointAt(_profile->layer().apiClient(), _responder);
        _contacts = std::make_unique<RealContactService>(_bridge);
        pointAt(_contacts->layer().apiClient(), _responder);
        _password = std::make_unique<PasswordService>(_bridge);
        pointAt(_password->layer().apiClient(), _responder);
        // Long enough that a notice cannot run out while a slow case still looks at it. The value
        // is static and outlives the case, which is why cleanup() sets it back.
        ui::NoticeBar::displayTime = 60s;
    }
    void cleanup()
    {
        // Comes first, while the services of the failed case still exist.
        reportIfFailed();
        ui::NoticeBar::displayTime = 4000ms;
        // Runs after the test function has returned, so its ShownSettings is already gone and no
        // page is left that uses these services. The store goes last because the preferences refer
        // to it.
        _password.reset();
        _contacts.reset();
        _profile.reset();
        _preferences.reset();
        _store.reset();
    }

    // ---- worked-out texts -----------------------------------------------------------------------

    void vaporLabels_data()
    {
        // The seconds are the stored value, with -1 standing for "after reading". Values outside
        // the choices get the default's label.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("after reading") << -1 << s("Nach Lesen");
        QTest::newRow("5 s") << 5 << s("5 Sekunden");
        QTest::newRow("30 s") << 30 << s("30 Sekunden");
        QTest::newRow("the default") << 60 << s("1 Minute");
        QTest::newRow("an hour") << 3600 << s("1 Stunde");
        // Just the label falls back: vaporDefaultDialog stores the same 45 and finds no option
        // marked in the dialog.
        QTest::newRow("45 s is no choice") << 45 << s("1 Minute");
        // Zero must not be taken for "after reading", which is -1 alone.
        QTest::newRow("0 is no choice") << 0 << s("1 Minute");
    }
    void vaporLabels()
    {
        QFETCH(int, seconds);
        QFETCH(QString, label);
        QCOMPARE(vaporTimerLabel(seconds), label);
    }

    void fontSizeLabels_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("small") << s("small") << s("Klein");
        QTest::newRow("medium") << s("medium") << s("Mittel");
        QTest::newRow("large") << s("large") << s("Groß");
        QTest::newRow("anything else") << s("huge") << s("Mittel");
        // The stored value is matched with its case: "Large" is not "large" and gets the label of
        // the default.
        QTest::newRow("another case") << s("Large") << s("Mittel");
    }
    void fontSizeLabels()
    {
        QFETCH(QString, value);
        QFETCH(QString, label);
        QCOMPARE(fontSizeLabel(value), label);
    }

    void passwordChecks_data()
    {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<std::optional<QString>>("error");
        // An empty optional is the expected result for input that passes, which is different from
        // an error with an empty text.
        const std::optional<QString> pass;
        QTest::newRow("all fine") << s("alt123") << s("neu456") << s("neu456") << pass;
        // The lower limit itself passes. The old password has one character here, so the length
        // rule applies to the new one alone.
        QTest::newRow("exactly six") << s("x") << s("abcdef") << s("abcdef") << pass;
        // Blanks count as characters and a field full of them does not count as empty.
        QTest::newRow("six blanks count") << s("alt123") << s("      ") << s("      ") << pass;
        // This input breaks two rules, an empty field and a new password of three characters. The
        // expected text fixes which is reported: the check for empty fields comes before the
        // length.
        QTest::newRow("empty old first, before the length")
            << QString() << s("abc") << s("abc") << std::optional(s("Alle Felder ausfüllen"));
        QTest::newRow("empty confirmation")
            << s("alt123") << s("neu456") << QString() << std::optional(s("Alle Felder ausfüllen"));
        QTest::newRow("five characters")
            << s("alt123") << s("abcde") << s("abcde")
            << std::optional(s("Neues Passwort muss mindestens 6 Zeichen haben"));
        // Counted in UTF-16 code units: three emoji outside the BMP are six units.
        QTest::newRow("six code units") << s("alt123") << s("😀😀😀") << s("😀😀😀") << pass;
        // Both texts are long enough and differ in the last character, so no earlier rule can be
        // the one that answers.
        QTest::newRow("different confirmation") << s("alt123") << s("neu456") << s("neu457")
                                                << std::optional(s("Passwörter stimmen nicht überein"));
        // Seven characters, confirmed correctly: the input gets past the other rules and fails on
        // being equal to the old password.
        QTest::newRow("same as the old")
            << s("gleich1") << s("gleich1") << s("gleich1")
            << std::optional(s("Neues Passwort muss sich vom alten unterscheiden"));
        // The trailing blank makes the new password eight characters against seven, so it counts
        // as different. Trimming it would turn this row into the one above.
        QTest::newRow("nothing is trimmed") << s("gleich1") << s("gleich1 ") << s("gleich1 ") << pass;
    }
    void passwordChecks()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmation);
        QFETCH(std::optional<QString>, error);
        QCOMPARE(passwordInputError(oldPassword, newPassword, confirmation), error);
    }

    void passwordCodes_data()
    {
        // Known codes become German sentences, and no code at all gets a sentence of its own.
        // Other text is handed through, so that a message written by the service can be shown as
        // it is.
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong old") << std::optional(s("INVALID_OLD_PASSWORD"))
                                   << s("Altes Passwort ist falsch");
        QTest::newRow("too short") << std::optional(s("PASSWORD_TOO_SHORT"))
                                   << s("Neues Passwort muss mindestens 6 Zeichen haben");
        QTest::newRow("same") << std::optional(s("SAME_PASSWORD"))
                              << s("Neues Passwort muss sich vom alten unterscheiden");
        QTest::newRow("missing") << std::optional(s("MISSING_FIELDS")) << s("Alle Felder ausfüllen");
        QTest::newRow("network") << std::optional(s("NETWORK_ERROR"))
                                 << s("Netzwerkfehler — bitte erneut versuchen");
        QTest::newRow("no server") << std::optional(s("NO_SERVER")) << s("Server nicht konfiguriert");
        QTest::newRow("none") << std::optional<QString>() << s("Unbekannter Fehler");
        QTest::newRow("a message as it came") << std::optional(s("Konto gesperrt")) << s("Konto gesperrt");
        // Not the same as having no code: the text UNKNOWN is passed on and does not become
        // "Unbekannter Fehler". The last row of passwordDialog_data meets it on the page.
        QTest::newRow("UNKNOWN as it came") << std::optional(s("UNKNOWN")) << s("UNKNOWN");
    }
    void passwordCodes()
    {
        QFETCH(std::optional<QString>, code);
        QFETCH(QString, text);
        QCOMPARE(passwordErrorText(code), text);
    }

    // ---- the page -------------------------------------------------------------------------------

    void sectionsStandInOrder()
    {
        // The titles are collected in the order the page holds its sections and compared as one
        // list, so a missing, added or moved section fails the case. A new section has to be
        // entered here at its place.
        ShownSettings settings(services());
        QStringList titles;
        for (QWidget *section : shownAll(settings.page, "SettingsSection"))
            titles << section->property("sectionTitle").toString();
        QCOMPARE(titles, QStringList({s("MOOD-CODE"), s("INTERESSEN"), s("VERFÜGBARKEIT"), s("SOUNDTRACK"),
                                      s("NÄHERUNGS-RADAR"), s("VERTRAUENSSTUFE"), s("BENACHRICHTIGUNGEN"),
                                      s("DATENSCHUTZ"), s("VAPOR"), s("KINDERSICHERUNG"), s("VERIFIZIERUNG"),
                                      s("REALER KONTAKT"), s("DARSTELLUNG"), s("BARRIEREFREIHEIT"),
                                      s("KONTO"), s("HILFE & SUPPORT"), s("INFO")}));
        // The verification block has its place in its section.
        QWidget *verification = settings.page->findChild<QWidget *>(s("SettingsVerificationBlock"));
        QVERIFY(verification);
        // Climbs from the block through its parents to the nearest section. It ends on null if
        // there is none, which the check after the loop turns into a failure.
        QWidget *section = verification;
        while (section && section->objectName() != s("SettingsSection"))
            section = section->parentWidget();
        QVERIFY(section);
        QCOMPARE(section->property("sectionTitle").toString(), s("VERIFIZIERUNG"));
        // The version is written out here and again in informationDialogs; both change with a
        // release.
        QCOMPARE(shown<QLabel>(settings.page, "SettingsFooter")->text(), s("KorvelinShell Desktop v1.6.5"));
    }

    void headerFallsBack()
    {
        // No display name, no status, nobody signed in.
        ShownSettings settings(services());
        // The checks in this case do not poll. They read the page before the event loop has
        // brought in any answer, so the texts are the ones a user sees first.
        QCOMPARE(shown<QLabel>(settings.page, "SettingsAvatar")->text(), s("?"));
        QCOMPARE(shown<QLabel>(settings.page, "SettingsName")->text(), s("—"));
        QCOMPARE(shown<QLabel>(settings.page, "SettingsStatus")->text(),
                 s("Hey there! Ich nutze KorvelinShell"));
        // Defaults of the rows before anything has loaded.
        QCOMPARE(subtitleOf(settings.page, "SettingsMoodCode"), s("Laden..."));
        QCOMPARE(subtitleOf(settings.page, "SettingsShareMoodCode"), s("Noch kein Code"));
        // Without a loaded mood code there is no emoji row; moodCodeRowsAndEmojiPicker finds it
        // after the load.
        QVERIFY(!shown(settings.page, "SettingsMoodEmoji"));
        QCOMPARE(shown<SettingRow>(settings.page, "SettingsTrust")->text(), s("🌱 Stufe 0: Neu"));
        QCOMPARE(subtitleOf(settings.page, "SettingsInterests"), s("Noch keine ausgewählt"));
        QCOMPARE(subtitleOf(settings.page, "SettingsMoodSong"), s("Nicht festgelegt"));
        QCOMPARE(subtitleOf(settings.page, "SettingsVaporTimer"), s("1 Minute"));
        QCOMPARE(subtitleOf(settings.page, "SettingsFontSize"), s("Mittel"));
        QCOMPARE(subtitleOf(settings.page, "SettingsParental"), s("Kontakt-Whitelist & PIN"));
    }

    void aSwitchWritesThroughItsService_data()
    {
        // `row` is the object name of the settings row. The switch inside has the same name with
        // "Switch" added, and `key` is where the store must show the change.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("key");
        QTest::newRow("read receipts")
            << QByteArray("SettingsReadReceipts") << s("korvelin_prefs.readReceipts");
        QTest::newRow("typing") << QByteArray("SettingsTyping") << s("korvelin_prefs.typingIndicators");
        QTest::newRow("push") << QByteArray("SettingsPush") << s("korvelin_prefs.notificationsEnabled");
        QTest::newRow("enter sends") << QByteArray("SettingsEnterSends") << s("korvelin_prefs.enterSends");
    }
    void aSwitchWritesThroughItsService()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, key);
        ShownSettings settings(services());
        const QByteArray switchName = row + "Switch";
        auto *toggle = shown<ui::ToggleSwitch>(settings.page, switchName.constData());
        QVERIFY(toggle);
        // Read from the page and not assumed, so the case works for settings that are on by
        // default and for those that are off.
        const bool before = toggle->isOn();
        // The row toggles when tapped anywhere; the redrawn switch shows the stored value.
        shown<SettingRow>(settings.page, row.constData())->click();
        // The store returns an optional, so a key that has not been written yet differs from
        // either value and the poll goes on until the write is there.
        QTRY_COMPARE_WITH_TIMEOUT(_store->read(key), std::optional<PreferenceValue>(!before), kWait);
        // Looked up again at each poll, so the check still holds if the redraw puts another widget
        // in the place of `toggle`.
        QTRY_COMPARE(shown<ui::ToggleSwitch>(settings.page, switchName.constData())->isOn(), !before);
        // The way back uses the switch itself where the first change used the row. The setting
        // must end where it began, which a click counted twice would prevent.
        shown<ui::ToggleSwitch>(settings.page, switchName.constData())->click();
        QTRY_COMPARE_WITH_TIMEOUT(_store->read(key), std::optional<PreferenceValue>(before), kWait);
    }

    void realContactLevels_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("line");
        // The rows sit where the line changes: 0 has a text of its own, 1 is the first with a
        // count, and between 19 and 20 the badge changes from the star to the gem.
        QTest::newRow("none") << 0 << s("Noch keine Kontakte");
        QTest::newRow("one") << 1 << s("🤝 1 bestätigte Treffen");
        QTest::newRow("19") << 19 << s("🤝⭐ 19 bestätigte Treffen");
        QTest::newRow("20") << 20 << s("🤝💎 20 bestätigte Treffen");
    }
    void realContactLevels()
    {
        QFETCH(int, count);
        QFETCH(QString, line);
        _responder.setAnswer(kList, {.body = contactList(count)});
        ShownSettings settings(services());
        // The page starts the load itself once it is shown.
        QTRY_COMPARE_WITH_TIMEOUT(subtitleOf(settings.page, "SettingsRealContacts"), line, kWait);
        // Read after the line above has shown the loaded list, so an absent row at a count of 0 is
        // a result of the answer and not of a load still running.
        QCOMPARE(bool(shown(settings.page, "SettingsLastContact")), count > 0);
    }

    void presenceSwitchFollowsTheServiceAnswer()
    {
        // Declared before the page so that it is destroyed after it; the page keeps using the
        // engine's pointer until then.
        test::FakeChatEngine chat;
        AppServices with = services();
        with.chat = &chat;
        ShownSettings settings(with);
        QVERIFY(shown<ui::ToggleSwitch>(settings.page, "SettingsPresenceSwitch")->isOn());
        shown<SettingRow>(settings.page, "SettingsPresence")->click();
        // Asked, not moved: the engine's flag has not changed yet.
        QCOMPARE(chat.presenceAsks, QList<bool>{false});
        QVERIFY(shown<ui::ToggleSwitch>(settings.page, "SettingsPresenceSwitch")->isOn());
        // The test plays the engine's part here. The flag is set before the signal because
        // changed() is what makes the page look at it again.
        chat.presenceShared = false;
        emit chat.changed();
        QTRY_VERIFY(!shown<ui::ToggleSwitch>(settings.page, "SettingsPresenceSwitch")->isOn());
        // Nothing of the preferences moved with it.
        QCOMPARE(_preferences->model(), PreferencesModel());
    }

    void trustBadgeColour_data()
    {
        // The colour is compared by its name, a "#rrggbb" string, because the badge is read
        // through a property and the text is easy to read in a failure.
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("colour");
        QTest::newRow("level 1 yellow") << 1 << ui::AppColors::signalYellow.name();
        QTest::newRow("level 2 green") << 2 << ui::AppColors::onlineGreen.name();
    }
    void trustBadgeColour()
    {
        QFETCH(int, level);
        QFETCH(QString, colour);
        _responder.setAnswer(kTrust, {.body = R"({"level":)" + QByteArray::number(level) +
                                              R"(,"emoji":"🌿","label":"Aktiv","realContactCount":0})"});
        ShownSettings settings(services());
        // Emoji, level and label of the answer make up the text: level 1 gives "🌿 Stufe 1: Aktiv".
        // Waiting for it also makes sure that the badge read next belongs to the loaded level and
        // not to level 0.
        QTRY_COMPARE_WITH_TIMEOUT(shown<SettingRow>(settings.page, "SettingsTrust")->text(),
                                  s("🌿 Stufe ") + QString::number(level) + s(": Aktiv"), kWait);
        QCOMPARE(shown(settings.page, "SettingsTrustBadge")->property("badgeColor").toString(), colour);
    }

    void moodCodeRowsAndEmojiPicker()
    {
        // Both answers are set before the page is shown: the first is fetched by the page's own
        // load, the second is for the click in the picker further down.
        _responder.setAnswer(kMood, {.body = R"({"moodCode":"123456","moodEmoji":"😎"})"});
        _responder.setAnswer(kEmoji, {.body = R"({"success":true})"});
        ShownSettings settings(services());
        QTRY_COMPARE_WITH_TIMEOUT(subtitleOf(settings.page, "SettingsMoodCode"), s("😎-123456"), kWait);
        QCOMPARE(subtitleOf(settings.page, "SettingsShareMoodCode"), s("Code in Zwischenablage kopieren"));
        QCOMPARE(subtitleOf(settings.page, "SettingsMoodEmoji"), s("Aktuell: 😎"));

        shown<SettingRow>(settings.page, "SettingsMoodEmoji")->click();
        const QList<QPushButton *> cells = shownAll<QPushButton>(settings.page, "MoodEmojiCell");
        QCOMPARE(cells.size(), 40);
        QStringList marked;
        // Collecting the marked emoji checks two things at once: the current one is marked, and no
        // second cell is.
        for (QPushButton *cell : cells)
            if (cell->property("selected").toBool())
                marked << cell->property("emoji").toString();
        QCOMPARE(marked, QStringList{s("😎")});
        // A sample from the middle of the grid. This emoji consists of two code points, the
        // aeroplane and a variation selector, and the comparison needs both.
        QCOMPARE(cells.at(23)->property("emoji").toString(), s("✈️"));
        cells.at(1)->click();
        // The steps follow the change outwards: the request reaches the service, the dialog
        // closes, then the row shows the new emoji.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(kEmoji), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(settings.page, "MoodEmojiDialog"), kWait);
        // The service answers with a bare success, so the new emoji has to come from the clicked
        // cell.
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsMoodEmoji"), s("Aktuell: 😊"));
        shown<SettingRow>(settings.page, "SettingsShareMoodCode")->click();
        QVERIFY(dialog(settings.page, "ShareMoodCodeDialog"));
        // The new emoji is joined to the code loaded at the start: "😊" and "123456" give
        // "😊-123456".
        QCOMPARE(shown<QLabel>(settings.page, "ShareMoodCodeValue")->text(), s("😊-123456"));
        shown<QPushButton>(settings.page, "ShareMoodCodeClose")->click();
        QTRY_VERIFY(!dialog(settings.page, "ShareMoodCodeDialog"));
    }

    void passwordDialog_data()
    {
        // `status` and `answer` are the service's reply to the change and `error` is the label's
        // text, to which the dialog adds "! " in front.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong old") << 400 << QByteArray(R"({"error":"INVALID_OLD_PASSWORD"})")
                                   << s("! Altes Passwort ist falsch");
        QTest::newRow("too short for the service") << 400 << QByteArray(R"({"error":"PASSWORD_TOO_SHORT"})")
                                                   << s("! Neues Passwort muss mindestens 6 Zeichen haben");
        // With both fields present the message is shown, and the code RATE does not appear.
        QTest::newRow("a message shown as it came")
            << 429 << QByteArray(R"({"message":"Zu viele Versuche","error":"RATE"})")
            << s("! Zu viele Versuche");
        // An answer without message or error becomes the text UNKNOWN, which passwordErrorText
        // hands through unchanged.
        QTest::newRow("no words at all") << 500 << QByteArray("{}") << s("! UNKNOWN");
    }
    void passwordDialog()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        _responder.setAnswer(kChange, {.status = status, .body = answer});
        ShownSettings settings(services());
        shown<SettingRow>(settings.page, "SettingsChangePassword")->click();
        auto *box = dialog(settings.page, "PasswordDialog");
        QVERIFY(box);
        // A click beside the dialog must not close it and lose what was typed.
        QVERIFY(!box->dismissesOnOutsideClick());
        auto *oldField = shown<QLineEdit>(box, "PasswordOld");
        auto *newField = shown<QLineEdit>(box, "PasswordNew");
        auto *confirm = shown<QLineEdit>(box, "PasswordConfirm");
        for (QLineEdit *field : {oldField, newField, confirm})
            QCOMPARE(field->echoMode(), QLineEdit::Password);
        // Each eye shows its own input only.
        shown<QAbstractButton>(box, "PasswordNewEye")->click();
        QCOMPARE(newField->echoMode(), QLineEdit::Normal);
        QCOMPARE(oldField->echoMode(), QLineEdit::Password);

        // A local check stops it before anything is sent.
        oldField->setText(s("demo1234"));
        newField->setText(s("abcde"));
        confirm->setText(s("abcde"));
        auto *save = shown<QPushButton>(box, "PasswordSave");
        save->click();
        // Read directly after the click: the local check answers at once, without a turn of the
        // event loop.
        QCOMPARE(shown<QLabel>(box, "PasswordError")->text(),
                 s("! Neues Passwort muss mindestens 6 Zeichen haben"));
        QCOMPARE(requestsTo(kChange), 0);

        // The service's refusal, in words; busy while it runs, then open again with the texts.
        newField->setText(s("neues-pw"));
        confirm->setText(s("neues-pw"));
        save->click();
        // Also read before the event loop runs again. The dialog has to lock its buttons within
        // the click itself, or a second click could send the change twice.
        QVERIFY(!save->isEnabled());
        QVERIFY(!shown<QPushButton>(box, "PasswordCancel")->isEnabled());
        // The text of the earlier local refusal is taken away when the new attempt starts.
        QVERIFY(!shown<QLabel>(box, "PasswordError"));
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(kChange), 1, kWait);
        // The request being recorded does not mean that its answer has been handled. The save
        // button opens again when it has, so the error is read after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), kWait);
        QCOMPARE(shown<QLabel>(box, "PasswordError")->text(), error);
        // The input survives a refusal, so the user can correct one field without typing the
        // others again.
        QCOMPARE(newField->text(), s("neues-pw"));
        QVERIFY(dialog(settings.page, "PasswordDialog"));
    }

    // A service that never answers: the change gives up at its limit and the dialog is usable
    // again, with the network text, instead of staying busy for good.
    void passwordDialogGivesUpOnAHangingService()
    {
        // A separate service shows the timeout a newly built one has, and the next line fixes its
        // value. The fixture's own service gets a short limit below, so the case need not wait 15
        // seconds.
        QCOMPARE(PasswordService(_bridge).layer().apiClient().timeout(), PasswordServiceBase::defaultTimeout);
        QCOMPARE(PasswordServiceBase::defaultTimeout, 15000ms);
        // The responder takes the request and holds it without answering, so the client's own time
        // limit is what ends the change.
        _responder.setAnswer(kChange, {.hold = true});
        // Must be set before the save click below, which starts the request this limit applies to.
        _password->layer().apiClient().setTimeout(50ms);
        ShownSettings settings(services());
        shown<SettingRow>(settings.page, "SettingsChangePassword")->click();
        auto *box = dialog(settings.page, "PasswordDialog");
        QVERIFY(box);
        shown<QLineEdit>(box, "PasswordOld")->setText(s("demo1234"));
        shown<QLineEdit>(box, "PasswordNew")->setText(s("neues-pw"));
        shown<QLineEdit>(box, "PasswordConfirm")->setText(s("neues-pw"));
        auto *save = shown<QPushButton>(box, "PasswordSave");
        auto *cancel = shown<QPushButton>(box, "PasswordCancel");
        // Announced before the click that causes it. QTest then keeps the warning out of the log
        // and fails the case if it does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Error changing password: NETWORK_ERROR")));
        save->click();
        QVERIFY(!save->isEnabled());
        QVERIFY(!cancel->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), kWait);
        QVERIFY(cancel->isEnabled());
        QCOMPARE(shown<QLabel>(box, "PasswordError")->text(), s("! Netzwerkfehler — bitte erneut versuchen"));
        QVERIFY(dialog(settings.page, "PasswordDialog"));
    }

    void vaporDefaultDialog()
    {
        ShownSettings settings(services());
        // A stored value that is not among the choices: the row shows the default's label, while
        // the dialog opened next must not pretend that one minute was chosen.
        _preferences->setVaporDefaultTimer(45);
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsVaporTimer"), s("1 Minute"));
        shown<SettingRow>(settings.page, "SettingsVaporTimer")->click();
        QList<QPushButton *> rows = shownAll<QPushButton>(settings.page, "VaporTimerOption");
        QCOMPARE(rows.size(), 8);
        // 45 is no choice: nothing is marked.
        for (QPushButton *row : rows)
            QVERIFY(!row->property("marked").toBool());
        QCOMPARE(rows.last()->property("seconds").toInt(), -1);
        rows.last()->click();
        // Compared without polling: the model has the new value as soon as the click returns. The
        // dialog's closing and the row's text may follow later.
        QCOMPARE(_preferences->model().vaporDefaultTimer, -1);
        QTRY_VERIFY(!dialog(settings.page, "VaporTimerDialog"));
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsVaporTimer"), s("Nach Lesen"));
        shown<SettingRow>(settings.page, "SettingsVaporTimer")->click();
        // Fetched again because the dialog was closed and reopened; the pointers in the old list
        // belong to the buttons of the first one.
        rows = shownAll<QPushButton>(settings.page, "VaporTimerOption");
        QVERIFY(rows.last()->property("marked").toBool());
        // Searched inside the last row, so a check mark on another option would not satisfy it.
        QVERIFY(shown(rows.last(), "ChoiceCheck"));
    }

    void fontSizeDialog()
    {
        ShownSettings settings(services());
        // An unknown size again marks no option, although fontSizeLabel would call it "Mittel".
        _preferences->setFontSize(s("huge"));
        shown<SettingRow>(settings.page, "SettingsFontSize")->click();
        QList<QPushButton *> rows = shownAll<QPushButton>(settings.page, "FontSizeOption");
        QCOMPARE(rows.size(), 3);
        for (QPushButton *row : rows)
            QVERIFY(!row->property("marked").toBool());
        // The third option is "large". The model must hold that stored value, and the row its
        // German label.
        rows.at(2)->click();
        QCOMPARE(_preferences->model().fontSize, s("large"));
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsFontSize"), s("Groß"));
    }

    void interestsDialog()
    {
        // Set before the page is built, so the row and its tags can be compared at once without
        // waiting.
        _profile->setInterests({s("Musik")});
        ShownSettings settings(services());
        // The line uses the plural for one interest too.
        QCOMPARE(subtitleOf(settings.page, "SettingsInterests"), s("1 Interessen"));
        QCOMPARE(shownAll(settings.page, "SettingsInterestTag").size(), 1);
        shown<SettingRow>(settings.page, "SettingsInterests")->click();
        auto *input = shown<QLineEdit>(settings.page, "InterestInput");
        auto *add = shown<QPushButton>(settings.page, "InterestAdd");
        // Reads the chips from the dialog at every call, in their order on the page, and so
        // reflects additions made since the last look.
        const auto chips = [&] {
            QStringList out;
            for (QWidget *chip : shownAll(settings.page, "InterestChip"))
                out << chip->property("interest").toString();
            return out;
        };
        // The same text again: nothing, and the input keeps it.
        input->setText(s("Musik"));
        add->click();
        QCOMPARE(chips(), QStringList{s("Musik")});
        QCOMPARE(input->text(), s("Musik"));
        // Other capitals are another interest; blanks add nothing; Enter adds too.
        input->setText(s("musik"));
        add->click();
        // The input is emptied after an accepted interest, whereas the refused duplicate above
        // stayed in it.
        QCOMPARE(input->text(), QString());
        input->setText(s("   "));
        add->click();
        // Surrounding blanks are cut off: "  Kino " becomes the chip "Kino". The comparison below
        // also shows that the three blanks before it added no chip.
        input->setText(s("  Kino "));
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(chips(), QStringList({s("Musik"), s("musik"), s("Kino")}));
        // Nothing is stored before "Speichern".
        QCOMPARE(_profile->interests(), QStringList{s("Musik")});
        // Every chip removed, then saved: an empty list.
        while (QWidget *chip = shown(settings.page, "InterestChip"))
            static_cast<QAbstractButton *>(chip)->click();
        shown<QPushButton>(settings.page, "InterestsSave")->click();
        QCOMPARE(_profile->interests(), QStringList());
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsInterests"), s("Noch keine ausgewählt"));
    }

    void availabilityDialog()
    {
        _profile->setAvailabilityRhythm(s("rarely"), s("ab 18 Uhr"));
        ShownSettings settings(services());
        // The line is made of the rhythm's symbol and name, then the note: "rarely" with "ab 18
        // Uhr" gives "🔴 Selten · ab 18 Uhr".
        QCOMPARE(subtitleOf(settings.page, "SettingsAvailability"), s("🔴 Selten · ab 18 Uhr"));
        // Opens the dialog and returns its options in order. It is called again for the second
        // round because each opening needs a new look at the buttons.
        const auto open = [&] {
            shown<SettingRow>(settings.page, "SettingsAvailability")->click();
            return shownAll<QPushButton>(settings.page, "AvailabilityOption");
        };
        // Always opens on "always", the note as stored, hidden until "custom".
        QList<QPushButton *> rows = open();
        QCOMPARE(rows.size(), 6);
        // The stored rhythm is "rarely", yet the first option is the one selected.
        QVERIFY(rows.first()->property("selected").toBool());
        // Found with findChild because the field is hidden at this point; the check for visibility
        // below needs the widget itself.
        auto *note = settings.page->findChild<QLineEdit *>(s("AvailabilityNote"));
        QCOMPARE(note->text(), s("ab 18 Uhr"));
        QVERIFY(!note->isVisible());
        // "Abends" keeps the older note.
        rows.at(2)->click();
        shown<QPushButton>(settings.page, "AvailabilitySave")->click();
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsAvailability"), s("🟢 Abends · ab 18 Uhr"));
        // "Benutzerdefiniert" with a new note shows it twice.
        rows = open();
        rows.last()->click();
        // Now looked up as a shown widget: choosing the last option must have made the note
        // visible.
        note = shown<QLineEdit>(settings.page, "AvailabilityNote");
        QVERIFY(note);
        note->setText(s(" Nur Mittags "));
        shown<QPushButton>(settings.page, "AvailabilitySave")->click();
        // For the custom rhythm the note takes the place of the name and still follows as the
        // note, so one text appears on both sides. The blanks around the input are gone.
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsAvailability"), s("🟡 Nur Mittags · Nur Mittags"));
    }

    void soundtrackDialog()
    {
        ShownSettings settings(services());
        shown<SettingRow>(settings.page, "SettingsMoodSong")->click();
        // With no label set there is nothing to delete, so the button is missing.
        QVERIFY(!shown(settings.page, "MoodSongDelete"));
        // An empty text is a label that is set.
        shown<QPushButton>(settings.page, "MoodSongSave")->click();
        // An optional that holds an empty string is different from no label at all. The page shows
        // its line for it, with an empty subtitle, and the dialog then offers to delete it.
        QCOMPARE(_profile->moodSongLabel(), std::optional<QString>(QString()));
        QTRY_VERIFY(shown(settings.page, "SettingsMoodSongLine"));
        QCOMPARE(subtitleOf(settings.page, "SettingsMoodSong"), QString());
        shown<SettingRow>(settings.page, "SettingsMoodSong")->click();
        QVERIFY(shown(settings.page, "MoodSongDelete"));
        shown<QLineEdit>(settings.page, "MoodSongInput")->setText(s("  Song - Artist "));
        shown<QPushButton>(settings.page, "MoodSongSave")->click();
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsMoodSong"), s("Song - Artist"));
        // "Löschen" on the page's line.
        shown<QPushButton>(settings.page, "SettingsMoodSongDelete")->click();
        // Deleting takes the label back to "not set" and not to an empty text: the fall-back
        // subtitle returns and the line disappears.
        QTRY_COMPARE(subtitleOf(settings.page, "SettingsMoodSong"), s("Nicht festgelegt"));
        QVERIFY(!shown(settings.page, "SettingsMoodSongLine"));
    }

    void informationDialogs()
    {
        ShownSettings settings(services());
        // The dialogs are opened through the page's public methods, so this case covers their
        // contents and not the rows that lead to them.
        settings.page->showShortcutsDialog();
        QCOMPARE(shownAll(settings.page, "ShortcutKeys").size(), 9);
        QCOMPARE(shown<QLabel>(settings.page, "ShortcutKeys")->text(), s("Ctrl+N"));
        shown<QPushButton>(settings.page, "ShortcutsClose")->click();
        settings.page->showTrustInfoDialog();
        QStringList titles;
        for (QLabel *title : shownAll<QLabel>(settings.page, "TrustTitle"))
            titles << title->text();
        // Five titles for the levels 0 to 4, so the last one has to be level 4.
        QCOMPARE(titles.size(), 5);
        QCOMPARE(titles.last(), s("Stufe 4: Verifiziert"));
        shown<QPushButton>(settings.page, "TrustInfoClose")->click();
        settings.page->showAppInfoDialog();
        QStringList values;
        for (QLabel *value : shownAll<QLabel>(settings.page, "InfoValue"))
            values << value->text();
        // Compared as a whole list, order included; the first value is the version that also
        // stands in the footer.
        QCOMPARE(values, QStringList({s("1.6.5"), s("Desktop (macOS/Windows/Linux)"),
                                      s("Signal Protocol (E2E)"), s("WebSocket + XMPP")}));
        shown<QPushButton>(settings.page, "AppInfoOk")->click();
        QTRY_VERIFY(!dialog(settings.page, "AppInfoDialog"));
    }

    void supportWithoutTokenTellsSo()
    {
        // No case signs anybody in, so the page has no token to open support with and must say so
        // in a notice.
        ShownSettings settings(services());
        settings.page->showSupportDialog();
        // Fetched straight after the call, without polling: the notice has to be there when
        // showSupportDialog() returns.
        ui::NoticeBar *notice = ui::NoticeBar::current(settings.page);
        QVERIFY(notice);
        QCOMPARE(notice->text(), s("Nicht angemeldet, bitte erneut anmelden"));
    }
};

// The .moc include below is needed because the class with Q_OBJECT is defined in this .cpp and not
// in a header.
KORVELIN_TEST(SettingsTest)
#include "settings_test.moc"
