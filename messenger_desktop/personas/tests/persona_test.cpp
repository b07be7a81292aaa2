// Personas: the model's defaults and the create page's rules as tables, the service's rules, and
// both pages offscreen over a real service.

#include "korvelin_test.h"
#include "page_test_support.h"

#include "common/avatar_tile.h"
#include "common/glass_dialog.h"
#include "personas/create_persona_screen.h"
#include "personas/manage_personas_screen.h"
#include "personas/persona_service.h"
#include "personas/persona_widgets.h"
#include "util/timestamp.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace korvelin;
using korvelin::test::shown;
using korvelin::test::shownAll;
// Checks the persona model, its service and the two pages from the inside out: plain values first,
// then the service with a signal spy, then the pages driven by synthetic key presses and clicks.
// Tests that need a service make their own, so no persona list passes from one test to the next.
// The page tests find widgets by object name, act on them, and compare both what the page shows
// and what the service holds. Renaming an object therefore breaks a test although the page still
// works.
template <typename Page> using Shown = korvelin::test::ShownPage<Page>;

namespace {

// Reads the literal as UTF-8, so that umlauts and the emoji in the tables arrive whole.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QStringList names(const QList<Persona> &personas)
{
    QStringList out;
    for (const Persona &p : personas)
        out << p.name();
    return out;
}

} // namespace

class PersonaModelTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsAndColours()
    {
        const QList<Persona> defaults = Persona::defaultPersonas();
        QCOMPARE(defaults.size(), 3);
        // The id "arbeit" has to stay among the defaults: PersonaService takes it as its starting
        // current id when the caller names none.
        QCOMPARE(defaults[0], Persona(s("arbeit"), s("Arbeit"), 0xFF2196F3, s("Am Arbeiten")));
        QCOMPARE(defaults[1], Persona(s("familie"), s("Familie"), 0xFF4CAF50, s("Familienzeit")));
        QCOMPARE(defaults[2], Persona(s("freunde"), s("Freunde"), 0xFF9C27B0, s("Mit Freunden")));
        // The order counts as well: the create page starts with the first colour, and a test below
        // expects 0xFF00BCD4 behind the swatch at index 5.
        const QList<QRgb> colours{0xFFFF6600, 0xFF2196F3, 0xFF4CAF50, 0xFF9C27B0,
                                  0xFFE91E63, 0xFF00BCD4, 0xFFFFEB3B, 0xFF795548};
        QCOMPARE(Persona::predefinedColors(), colours);
    }

    // Each row gives the typed text, the letter the preview shows and whether saving is allowed.
    // The two results follow different rules: the initial comes from the untrimmed text, while
    // saving looks for something other than white space.
    void nameRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("empty") << QString() << s("?") << false;
        QTest::newRow("blanks") << s("   ") << s(" ") << false;
        QTest::newRow("lower case") << s("arbeit") << s("A") << true;
        QTest::newRow("leading blank shows the blank") << s("  sport ") << s(" ") << true;
        QTest::newRow("umlaut") << s("übung") << s("Ü") << true;
        // The emoji takes two UTF-16 units, so taking only the first QChar would leave half a
        // character.
        QTest::newRow("emoji stays whole") << s("🎮 Spiele") << s("🎮") << true;
        QTest::newRow("a tab only") << s("\t") << s("\t") << false;
    }
    void nameRules()
    {
        QFETCH(QString, typed);
        QFETCH(QString, initial);
        QFETCH(bool, canSave);
        QCOMPARE(Persona::previewInitial(typed), initial);
        QCOMPARE(Persona::canSave(typed), canSave);
    }
};

class PersonaServiceTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithTheDefaultsAndArbeit()
    {
        PersonaService service;
        QCOMPARE(names(service.getPersonas()), (QStringList{s("Arbeit"), s("Familie"), s("Freunde")}));
        QCOMPARE(service.getCurrentPersona().id(), s("arbeit"));
    }

    void switchingAndDeleting()
    {
        PersonaService service;
        // The spy counts from here on, over the whole test, so later counts include the earlier
        // changes.
        QSignalSpy changed(&service, &PersonaService::changed);
        service.switchPersona(s("nobody"));
        QCOMPARE(service.getCurrentPersona().id(), s("arbeit"));
        QCOMPARE(changed.count(), 0);

        // The current persona stays, and nobody hears of the refusal.
        service.deletePersona(s("arbeit"));
        QCOMPARE(service.getPersonas().size(), 3);
        QCOMPARE(changed.count(), 0);

        service.switchPersona(s("familie"));
        QCOMPARE(service.getCurrentPersona().name(), s("Familie"));
        service.deletePersona(s("arbeit"));
        QCOMPARE(names(service.getPersonas()), (QStringList{s("Familie"), s("Freunde")}));
        // An id nobody has still notifies.
        service.deletePersona(s("nobody"));
        // The three are the switch to "familie", the deletion of "arbeit" and the deletion of the
        // unknown id; the two refused calls added none.
        QCOMPARE(changed.count(), 3);
    }

    void repeatsAreKeptAndGoTogether()
    {
        PersonaService service;
        const QList<Persona> before = service.getPersonas();
        // Both carry the id "1" with different colours and texts, so the one deletion below has to
        // match by id and take the two together.
        service.addPersona(Persona(s("1"), s("Sport"), 0xFFFF6600, {}));
        service.addPersona(Persona(s("1"), s("Sport"), 0xFF00BCD4, s("x")));
        // A copy handed out earlier does not change.
        QCOMPARE(before.size(), 3);
        QCOMPARE(names(service.getPersonas()).count(s("Sport")), 2);
        service.deletePersona(s("1"));
        QCOMPARE(names(service.getPersonas()), (QStringList{s("Arbeit"), s("Familie"), s("Freunde")}));
    }

    void aCurrentIdNobodyHasMeansTheFirst()
    {
        PersonaService service(Persona::defaultPersonas(), s("weg"));
        QCOMPARE(service.getCurrentPersona().id(), s("arbeit"));
        // An empty list is never kept: there is always a current persona.
        PersonaService empty({}, s("x"));
        QCOMPARE(empty.getPersonas().size(), 3);
    }
};

class PersonaPagesTest : public QObject {
    Q_OBJECT
private slots:
    void createPageFollowsTheNameAndSavesTrimmed()
    {
        PersonaService service;
        // The fixed time is the source of the new persona's id: 1'765'800'000'123 milliseconds
        // come back as "1765800000123" in the check below.
        ManualClock clock(Timestamp::fromMillis(1'765'800'000'123));
        Shown<CreatePersonaScreen> view(service, clock);
        auto *name = view.page->findChild<QLineEdit *>(s("PersonaNameField"));
        auto *status = view.page->findChild<QLineEdit *>(s("PersonaStatusField"));
        auto *preview = view.page->findChild<PersonaPreview *>(s("PersonaPreview"));
        auto *save = view.page->findChild<QPushButton *>(s("PersonaSave"));
        QCOMPARE(preview->initial(), s("?"));
        QCOMPARE(preview->colorName(), s("#ffff6600"));
        QVERIFY(!save->isEnabled());
        // keyClicks() adds to what the field holds. After the second typing it is three blanks,
        // "sport" and two blanks: saving is possible, but the initial is still a blank, and the
        // saved name is "sport".
        QTest::keyClicks(name, s("   "));
        QVERIFY(!save->isEnabled());
        QCOMPARE(preview->initial(), s(" "));
        QTest::keyClicks(name, s("sport  "));
        QVERIFY(save->isEnabled());
        QCOMPARE(preview->initial(), s(" "));

        // A swatch chooses the colour; only it is marked.
        const QList<ColorSwatch *> swatches = shownAll<ColorSwatch>(view.page, "PersonaSwatch");
        QCOMPARE(swatches.size(), 8);
        QTest::mouseClick(swatches[5], Qt::LeftButton);
        QCOMPARE(preview->colorName(), s("#ff00bcd4"));
        QCOMPARE(view.page->selectedColor(), QColor::fromRgba(0xFF00BCD4));
        for (int i = 0; i < swatches.size(); ++i)
            QCOMPARE(swatches[i]->isChosen(), i == 5);

        QTest::keyClicks(status, s("  beim Training "));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(view.closes, 1);
        const Persona added = service.getPersonas().last();
        QCOMPARE(added, Persona(s("1765800000123"), s("sport"), 0xFF00BCD4, s("beim Training")));
        // Saving does not switch.
        QCOMPARE(service.getCurrentPersona().id(), s("arbeit"));
    }

    void withoutASwatchTheFirstColourAndNoStatus()
    {
        PersonaService service;
        ManualClock clock;
        Shown<CreatePersonaScreen> create(service, clock);
        QTest::keyClicks(create.page->findChild<QLineEdit *>(s("PersonaNameField")), s("sport"));
        QTest::mouseClick(create.page->findChild<QPushButton *>(s("PersonaSave")), Qt::LeftButton);
        const Persona added = service.getPersonas().last();
        QCOMPARE(added.color(), QRgb(0xFFFF6600));
        QVERIFY(added.status().isEmpty());

        Shown<ManagePersonasScreen> manage(service);
        QWidget *row = shownAll(manage.page, "PersonaRow").last();
        QCOMPARE(row->property("name").toString(), s("sport"));
        // The row replaces the empty status with a text of its own; the persona itself stays
        // without one.
        QCOMPARE(row->findChild<QLabel *>(s("PersonaStatus"))->text(), s("Kein Status"));
        QCOMPARE(row->findChild<ui::AvatarTile *>()->params().name, std::optional<QString>(s("sport")));
        // The back arrow closes and saves nothing.
        QTest::mouseClick(create.page->findChild<QAbstractButton *>(s("CreatePersonaBack")), Qt::LeftButton);
        // Saving closed the page once and the back arrow once more; the list stays at three
        // defaults plus the one saved.
        QCOMPARE(create.closes, 2);
        QCOMPARE(service.getPersonas().size(), 4);
    }

    void managePageSwitchesAndDeletes()
    {
        PersonaService service;
        Shown<ManagePersonasScreen> view(service);
        // Turns the shown rows into one line of text: "*" marks the current persona and " x" a row
        // with a delete button. It looks the rows up at each call, since a change of the list may
        // have replaced the widgets.
        const auto rowsNow = [&] {
            QStringList out;
            for (QWidget *row : shownAll(view.page, "PersonaRow"))
                out << row->property("name").toString() +
                           (row->property("current").toBool() ? s("*") : QString()) +
                           (row->findChild<QWidget *>(s("PersonaDelete")) ? s(" x") : QString());
            return out.join(s(", "));
        };
        QCOMPARE(rowsNow(), s("Arbeit*, Familie x, Freunde x"));
        QVERIFY(shown(view.page, "PersonaActiveBadge"));
        // A tap on the current row does nothing; on another it switches, and the badge moves.
        QTest::mouseClick(shownAll<QAbstractButton>(view.page, "PersonaRow")[0], Qt::LeftButton);
        QCOMPARE(service.getCurrentPersona().id(), s("arbeit"));
        QTest::mouseClick(shownAll<QAbstractButton>(view.page, "PersonaRow")[2], Qt::LeftButton);
        // The delete button follows the current persona the other way round: Arbeit gains one and
        // Freunde loses it.
        QCOMPARE(rowsNow(), s("Arbeit x, Familie x, Freunde*"));

        // Delete asks first; "Abbrechen" keeps the list.
        QTest::mouseClick(shownAll<QAbstractButton>(view.page, "PersonaDelete")[1], Qt::LeftButton);
        // Only Arbeit and Familie have a delete button now, so index 1 is Familie, as the question
        // confirms.
        auto *dialog = shown<ui::GlassDialog>(view.page, "PersonaDeleteDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->accentColor(), QColor::fromRgba(0xFFFF0040));
        QCOMPARE(dialog->findChild<QLabel *>(s("PersonaDeleteText"))->text(),
                 s("Sind Sie sicher, dass Sie \"Familie\" löschen möchten?"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(s("PersonaDeleteCancel")), Qt::LeftButton);
        // The dialog may need the event loop to go away, so this check repeats until it holds or
        // times out.
        QTRY_VERIFY(!shown(view.page, "PersonaDeleteDialog"));
        QCOMPARE(rowsNow(), s("Arbeit x, Familie x, Freunde*"));

        QTest::mouseClick(shownAll<QAbstractButton>(view.page, "PersonaDelete")[1], Qt::LeftButton);
        dialog = shown<ui::GlassDialog>(view.page, "PersonaDeleteDialog");
        QTest::mouseClick(dialog->findChild<QPushButton *>(s("PersonaDeleteConfirm")), Qt::LeftButton);
        // No waiting here: the page has to have followed the service's signal by the time the
        // click returns.
        QCOMPARE(rowsNow(), s("Arbeit x, Freunde*"));
        QCOMPARE(names(service.getPersonas()), (QStringList{s("Arbeit"), s("Freunde")}));

        QTest::mouseClick(view.page->findChild<QAbstractButton *>(s("ManagePersonasBack")), Qt::LeftButton);
        QCOMPARE(view.closes, 1);
    }
};

KORVELIN_TEST(PersonaModelTest)
KORVELIN_TEST(PersonaServiceTest)
KORVELIN_TEST(PersonaPagesTest)
#include "persona_test.moc"
