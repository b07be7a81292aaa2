// The feature pages end to end: the real program, driven through its own widgets by the test
// driver, signed in against the real local service. Each page is opened by its route, as the
// settings page will open it; its close, with nothing below it, lands on the settings.
//   - personas: two new ones, a switch to one, the other deleted, the first stays current;
//   - ghost mode with a minute of 100 ms turns visible again by itself;
//   - the calendar form refuses an event without a title and takes a valid one;
//   - Escape on a page of the sidebar menu, pushed inside the shell, goes back to the main screen;
//   - the profile's photo dialog: the file chooser cancelled changes nothing, a PNG picked shows
//     on the page; "Selfie aufnehmen" with a test picture source shows the captured picture, and
//     with a source that cannot start nothing changes and nothing is said.
//
// The program keeps its sealed key in the desktop's secret service, so the cases run where one is
// (scripts/test starts gnome-keyring on a session bus of its own) and skip elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::test::DrivenProgram;
using korvelin::test::shoot;
using korvelin::testing::DevService;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

class FeaturePagesE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _program;
    QTemporaryDir _dir;
    int _runs = 0;

    DrivenProgram &p() { return *_program; }

    // A program signed in as demo, started with `extra` options.
    void startSignedIn(const QStringList &extra = {})
    {
        _program.reset();
        ++_runs;
        _program = std::make_unique<DrivenProgram>(s("feature pages (demo)"), _dir.filePath(s("a")));
        _program->start(*_service, s("e2e-features"), extra);
        QVERIFY2(_program->waitForDriver(korvelin::test::kDriveWait), "the program's driver did not answer");
        WAIT_FOR(p().page(), s("korvelin::LoginScreen"));
        QVERIFY(p().signIn("demo", "demo1234"));
        WAIT_FOR(p().page(), s("korvelin::MainScreen"));
    }
    void open(const char *path, const char *page)
    {
        QVERIFY(p().act("go", Json{{"path", path}}));
        WAIT_FOR(p().page(), s("korvelin::") + s(page));
        WAIT_FOR(p().location(), s(path));
    }
    // The close of a page reached by a replacing go: the settings, a page that works.
    void closeToSettings(const char *button)
    {
        QVERIFY(p().act("click", Json{{"name", button}}));
        WAIT_FOR(p().location(), s("/settings"));
        QVERIFY(!p().page().isEmpty() && !p().page().startsWith(s("<error>")));
        QVERIFY(p().running());
    }
    bool typeInto(const char *field, const QString &text)
    {
        return p().act("focus", Json{{"name", field}}) && p().type(text);
    }
    QString count(const char *name) { return QString::number(p().count(Json{{"name", name}})); }
    QString personas()
    {
        QStringList out;
        const int n = p().count(Json{{"name", "PersonaRow"}});
        for (int i = 0; i < n; ++i) {
            const Json row{{"name", "PersonaRow"}, {"index", i}};
            out << p().property(row, "name") + (p().property(row, "current") == s("true") ? s("*") : QString());
        }
        return out.join(s(", "));
    }
    void createPersona(const char *name, const char *status, int swatch)
    {
        STEP(open("/create-persona", "CreatePersonaScreen"));
        QCOMPARE(p().property(Json{{"name", "PersonaSave"}}, "enabled"), s("false"));
        QVERIFY(typeInto("PersonaNameField", s(name)));
        QVERIFY(typeInto("PersonaStatusField", s(status)));
        QVERIFY(p().act("click", Json{{"name", "PersonaSwatch"}, {"index", swatch}}));
        WAIT_FOR(p().property(Json{{"name", "PersonaSwatch"}, {"index", swatch}}, "chosen"), s("true"));
        if (swatch == 5)
            shoot(p(), "persona-create.png");
        QVERIFY(p().act("click", Json{{"name", "PersonaSave"}}));
        WAIT_FOR(p().location(), s("/settings"));
    }
    void openPhotoDialog()
    {
        QVERIFY(p().act("click", Json{{"name", "ProfilePhotoRow"}}));
        WAIT_FOR(count("ProfilePhotoDialog"), s("1"));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QVERIFY(_dir.isValid());
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        startSignedIn({s("--camera-source"), s("videotestsrc")});
    }
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            if (_program)
                qWarning().noquote() << "---- the program printed:\n" << _program->output();
            if (_service)
                qWarning().noquote() << "---- the service printed:\n" << _service->output().right(20000);
        }
    }
    void cleanupTestCase()
    {
        _program.reset();
        _service.reset();
    }

    void personasCreatedSwitchedAndDeleted()
    {
        STEP(createPersona("Sport", "Training", 5));
        STEP(createPersona("Verein", "", 0));
        STEP(open("/manage-personas", "ManagePersonasScreen"));
        WAIT_FOR(personas(), s("Arbeit*, Familie, Freunde, Sport, Verein"));
        QCOMPARE(p().text(Json{{"name", "PersonaStatus"}, {"index", 4}}), s("Kein Status"));
        QVERIFY(p().act("click", Json{{"name", "PersonaRow"}, {"where", {{"name", "Sport"}}}}));
        WAIT_FOR(personas(), s("Arbeit, Familie, Freunde, Sport*, Verein"));

        const std::string verein = p().property(Json{{"name", "PersonaRow"}, {"where", {{"name", "Verein"}}}},
                                                "personaId").toStdString();
        QVERIFY(p().act("click", Json{{"name", "PersonaDelete"}, {"where", {{"personaId", verein}}}}));
        WAIT_FOR(count("PersonaDeleteDialog"), s("1"));
        QCOMPARE(p().text(Json{{"name", "PersonaDeleteText"}}),
                 s("Sind Sie sicher, dass Sie \"Verein\" löschen möchten?"));
        shoot(p(), "persona-delete.png", Json{{"name", "PersonaDeleteDialog"}});
        QVERIFY(p().act("click", Json{{"name", "PersonaDeleteConfirm"}}));
        WAIT_FOR(personas(), s("Arbeit, Familie, Freunde, Sport*"));
        shoot(p(), "persona-manage.png");
        STEP(closeToSettings("ManagePersonasBack"));
        // Kept for the run: the page opened again shows the same.
        STEP(open("/manage-personas", "ManagePersonasScreen"));
        WAIT_FOR(personas(), s("Arbeit, Familie, Freunde, Sport*"));
    }

    void ghostModeEndsByItself()
    {
        STEP(open("/ghost-mode", "GhostModeScreen"));
        const Json page{{"name", "GhostModeScreen"}};
        WAIT_FOR(p().text(Json{{"name", "GhostStatus"}}), s("SICHTBAR"));
        // A minute of 100 ms: five "minutes" are half a second.
        QVERIFY(p().ok(Json{{"cmd", "setProperty"}, {"name", "GhostModeScreen"}, {"property", "minuteMs"}, {"value", 100}}));
        QVERIFY(p().act("click", Json{{"name", "GhostModeSwitch"}}));
        WAIT_FOR(p().text(Json{{"name", "GhostStatus"}}), s("UNSICHTBAR"));
        shoot(p(), "ghost-on.png");
        QVERIFY(p().ok(
            Json{{"cmd", "setProperty"}, {"name", "GhostMinutes"}, {"property", "currentIndex"}, {"value", 1}}));
        WAIT_FOR(p().text(Json{{"name", "GhostStatus"}}), s("SICHTBAR"));
        QCOMPARE(p().property(Json{{"name", "GhostMinutes"}}, "currentText"), s("5 Min"));
        QCOMPARE(p().property(page, "ghostModeEnabled"), s("false"));
        shoot(p(), "ghost-off.png");
        STEP(closeToSettings("GhostModeBack"));
    }

    void calendarRefusesNoTitleAndTakesAnEvent()
    {
        STEP(open("/add-event", "AddEventScreen"));
        QVERIFY(p().act("click", Json{{"name", "EventSave"}}));
        WAIT_FOR(p().text(Json{{"name", "EventTitleError"}}), s("FEHLER: Titel ist erforderlich"));
        QCOMPARE(p().location(), s("/add-event"));
        shoot(p(), "event-error.png");

        QVERIFY(typeInto("EventTitleField", s("Treffen")));
        QVERIFY(p().act("click", Json{{"name", "EventStartBox"}}));
        WAIT_FOR(count("EventTimePicker"), s("1"));
        QVERIFY(typeInto("EventTimeEdit", s("11:30")));
        shoot(p(), "event-time-picker.png", Json{{"name", "EventTimePicker"}});
        QVERIFY(p().act("click", Json{{"name", "EventTimeOk"}}));
        WAIT_FOR(p().property(Json{{"name", "EventStartBox"}}, "time"), s("11:30"));
        QVERIFY(p().act("click", Json{{"name", "EventDateBox"}}));
        WAIT_FOR(count("EventDatePicker"), s("1"));
        QVERIFY(p().ok(Json{{"cmd", "setProperty"},
                            {"name", "EventDateEdit"},
                            {"property", "selectedDate"},
                            {"value", "2026-01-15"}}));
        shoot(p(), "event-date-picker.png", Json{{"name", "EventDatePicker"}});
        QVERIFY(p().act("click", Json{{"name", "EventDateOk"}}));
        WAIT_FOR(p().property(Json{{"name", "AddEventScreen"}}, "date"), s("15.1.2026"));
        QVERIFY(p().act("click", Json{{"name", "EventContactRow"}, {"where", {{"jid", "bob@localhost"}}}}));
        WAIT_FOR(p().property(Json{{"name", "AddEventScreen"}}, "selectedJids"), s("[\"bob@localhost\"]"));
        shoot(p(), "event-form.png");
        QVERIFY(p().act("click", Json{{"name", "EventSave"}}));
        WAIT_FOR(p().location(), s("/settings"));

        STEP(open("/calendar", "CalendarScreen"));
        WAIT_FOR(p().property(Json{{"name", "CalendarScreen"}}, "eventTitles"), s("[\"Treffen\"]"));
        QCOMPARE(p().text(Json{{"name", "CalendarNotEnabled"}}), s("Geteilter Kalender nicht aktiviert"));
        shoot(p(), "calendar.png");
        STEP(closeToSettings("CalendarBack"));
        // The form's cross closes without saving.
        STEP(open("/add-event", "AddEventScreen"));
        QVERIFY(typeInto("EventTitleField", s("Verworfen")));
        STEP(closeToSettings("AddEventClose"));
        STEP(open("/calendar", "CalendarScreen"));
        QCOMPARE(p().property(Json{{"name", "CalendarScreen"}}, "eventCount"), s("1"));
    }

    // The sidebar menu's pages lie over the main screen inside the shell: Escape goes back to it
    // one step, and on the main screen, with nothing to go back to, it does nothing.
    void escapeGoesBackFromAPagePushedInsideTheShell_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("page");
        QTest::newRow("mood code") << s("moodcode") << s("/mood-code") << s("korvelin::MoodCodeScreen");
        QTest::newRow("real-life contact") << s("realcontact") << s("/real-contact")
                                           << s("korvelin::RealContactScreen");
    }
    void escapeGoesBackFromAPagePushedInsideTheShell()
    {
        QFETCH(QString, entry);
        QFETCH(QString, location);
        QFETCH(QString, page);
        STEP(open("/", "MainScreen"));
        QVERIFY(p().act("click", Json{{"name", "SidebarMenuButton"}}));
        const Json item{{"name", "SidebarMenuEntry"}, {"where", {{"value", entry.toStdString()}}}};
        WAIT_FOR(QString::number(p().count(item)), s("1"));
        QVERIFY(p().act("click", item));
        WAIT_FOR(p().location(), location);
        WAIT_FOR(p().page(), page);
        QCOMPARE(p().count(Json{{"name", "NavRail"}}), 1);
        QVERIFY(p().ok(Json{{"cmd", "key"}, {"key", "Escape"}}));
        WAIT_FOR(p().location(), s("/"));
        WAIT_FOR(p().page(), s("korvelin::MainScreen"));
        QVERIFY(p().ok(Json{{"cmd", "key"}, {"key", "Escape"}}));
        QCOMPARE(p().location(), s("/"));
        QCOMPARE(p().page(), s("korvelin::MainScreen"));
        QVERIFY(p().running());
    }

    void profilePhotoFromTheFileChooser()
    {
        QImage picture(80, 60, QImage::Format_RGB32);
        picture.fill(Qt::cyan);
        const QString png = _dir.filePath(s("foto.png"));
        QVERIFY(picture.save(png, "PNG"));

        STEP(open("/profile", "ProfileScreen"));
        WAIT_FOR(p().text(Json{{"name", "ProfileUsername"}}), s("demo"));
        QCOMPARE(p().text(Json{{"name", "ProfileDisplayName"}}), s("Benutzername"));
        shoot(p(), "profile.png");
        STEP(openPhotoDialog());
        shoot(p(), "profile-photo-dialog.png", Json{{"name", "ProfilePhotoDialog"}});

        // Cancelled: the photo dialog stays, nothing changes.
        QVERIFY(p().act("click", Json{{"name", "ProfileUploadPhoto"}}));
        WAIT_FOR(count("ImageFileChooser"), s("1"));
        shoot(p(), "profile-file-chooser.png", Json{{"name", "ImageFileChooser"}});
        QVERIFY(p().act("focus", Json{{"name", "fileNameEdit"}, {"parent", "ImageFileChooser"}}));
        QVERIFY(p().ok(Json{{"cmd", "key"}, {"key", "Escape"}}));
        WAIT_FOR(count("ImageFileChooser"), s("0"));
        QCOMPARE(count("ProfilePhotoDialog"), s("1"));
        QCOMPARE(p().property(Json{{"name", "ProfileScreen"}}, "photoPath"), QString());

        // A PNG picked: the dialog closes and the page's avatar shows it.
        QVERIFY(p().act("click", Json{{"name", "ProfileUploadPhoto"}}));
        WAIT_FOR(count("ImageFileChooser"), s("1"));
        QVERIFY(p().act("focus", Json{{"name", "fileNameEdit"}, {"parent", "ImageFileChooser"}}));
        QVERIFY(p().type(png));
        QVERIFY(p().ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(p().property(Json{{"name", "ProfileScreen"}}, "photoPath"), png);
        WAIT_FOR(count("ProfilePhotoDialog"), s("0"));
        WAIT_FOR(p().property(Json{{"name", "ProfileAvatar"}}, "photoPath"), png);
        shoot(p(), "profile-with-photo.png");
    }

    void selfieWithTheTestSource()
    {
        STEP(open("/profile", "ProfileScreen"));
        STEP(openPhotoDialog());
        QVERIFY(p().act("click", Json{{"name", "ProfileTakeSelfie"}}));
        WAIT_FOR(count("ProfilePhotoDialog"), s("0"));
        const QString photo = p().property(Json{{"name", "ProfileScreen"}}, "photoPath");
        QVERIFY2(photo.endsWith(s(".png")), qPrintable(photo));
        // The file holds the captured frame of the test source.
        const QImage captured(photo);
        QVERIFY2(!captured.isNull() && captured.width() > 0, qPrintable(photo));
        shoot(p(), "profile-selfie.png");
    }

    void selfieWithASourceThatCannotStart()
    {
        STEP(startSignedIn({s("--camera-source"), s("filesrc")}));
        STEP(open("/profile", "ProfileScreen"));
        STEP(openPhotoDialog());
        QVERIFY(p().act("click", Json{{"name", "ProfileTakeSelfie"}}));
        // The host's own error is no photo: nothing changes, no notice, the dialog stays.
        QTRY_VERIFY_WITH_TIMEOUT(p().output().contains(s("Camera: no photo: the picture source does not start")),
                                 korvelin::test::kDriveWait);
        QCOMPARE(count("ProfilePhotoDialog"), s("1"));
        QCOMPARE(count("korvelinNotice"), s("0"));
        QCOMPARE(p().property(Json{{"name", "ProfileScreen"}}, "photoPath"), QString());
        shoot(p(), "profile-selfie-failed.png");
        QVERIFY(p().act("click", Json{{"name", "ProfilePhotoClose"}}));
        WAIT_FOR(count("ProfilePhotoDialog"), s("0"));
    }
};

KORVELIN_TEST(FeaturePagesE2eTest)
#include "feature_pages_e2e_test.moc"
