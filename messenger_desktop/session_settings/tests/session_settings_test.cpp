// The ghost-mode and undo-send pages offscreen over a real session service: the minute labels as
// a table, the automatic end with a shortened minute, and the undo-send switch and window.

#include "korvelin_test.h"
#include "page_test_support.h"

#include "common/toggles.h"
#include "page_parts/setting_row.h"
#include "services/session_service.h"
#include "session_settings/ghost_mode_screen.h"
#include "session_settings/undo_send_settings_screen.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace korvelin;
using korvelin::test::shown;
using korvelin::test::shownAll;
using korvelin::test::ShownPage;

namespace {

// Upper limit in milliseconds for the waiting checks; they return as soon as their condition
// holds, so a passing run rarely uses much of it.
constexpr int kWait = 10000;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The ghost-mode page with minutes of `minuteMs`.
struct GhostPage : ShownPage<GhostModeScreen> {
    // The length is set after the page is built and before a case touches it, so no countdown has
    // started with another minute length. With `minuteMs` 5, a choice of 10 minutes lasts 50 ms.
    GhostPage(SessionService &session, int minuteMs) : ShownPage<GhostModeScreen>(session)
    {
        page->setMinuteMs(minuteMs);
    }
    // The readers look their widget up on each call instead of keeping a pointer, so a value read
    // after a click comes from what the page shows by then.
    [[nodiscard]] QString status() const { return shown<QLabel>(page, "GhostStatus")->text(); }
    [[nodiscard]] QString subtitle() const { return shown<SettingRow>(page, "GhostTimerRow")->subtitle(); }
    [[nodiscard]] QComboBox *minutes() const { return shown<QComboBox>(page, "GhostMinutes"); }
    void toggle() const { QTest::mouseClick(shown<QAbstractButton>(page, "GhostModeSwitch"), Qt::LeftButton); }
    void choose(int minutes) const
    {
        // `this->` is needed because the parameter hides the method of the same name.
        QComboBox *box = this->minutes();
        // A value that is not offered gives index -1, which clears the box. QComboBox reports a
        // change only when the index differs, so choosing the current value again triggers
        // nothing.
        box->setCurrentIndex(box->findData(minutes));
    }
};

} // namespace

class GhostModeScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs labels() once per row here. 0 has a row of its own because it reads as a word,
    // not as "0 Min".
    void labels_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("never") << 0 << s("Aus") << s("Deaktiviert");
        QTest::newRow("5") << 5 << s("5 Min") << s("Nach 5 Minuten");
        QTest::newRow("60") << 60 << s("60 Min") << s("Nach 60 Minuten");
    }
    void labels()
    {
        QFETCH(int, minutes);
        QFETCH(QString, choice);
        QFETCH(QString, subtitle);
        QCOMPARE(GhostModeScreen::minuteChoiceLabel(minutes), choice);
        QCOMPARE(GhostModeScreen::reappearSubtitle(minutes), subtitle);
        // The comparison covers the order as well as the values.
        QCOMPARE(GhostModeScreen::minuteChoices(), (QList<int>{0, 5, 10, 15, 30, 60}));
    }

    // Follows one countdown from the choice to its end: the choice alone starts nothing, the
    // switch starts it, and its end changes the session, the page and the status text together.
    void theEndComesByItselfAndKeepsTheChoice()
    {
        SessionService session;
        GhostPage view(session, 5);
        QCOMPARE(view.status(), s("SICHTBAR"));
        QCOMPARE(view.minutes()->currentText(), s("Aus"));
        view.choose(10);
        QCOMPARE(view.subtitle(), s("Nach 10 Minuten"));
        // A choice made while off waits for the switch.
        QVERIFY(!view.page->reappearPending());
        view.toggle();
        QVERIFY(session.ghostModeEnabled());
        QCOMPARE(view.status(), s("UNSICHTBAR"));
        QVERIFY(view.page->reappearPending());
        // The wait keeps the event loop running, which lets the countdown of 10 × 5 ms = 50 ms
        // fire.
        QTRY_VERIFY_WITH_TIMEOUT(!session.ghostModeEnabled(), kWait);
        QCOMPARE(view.status(), s("SICHTBAR"));
        // The end switches ghost mode off but leaves the choice, so the next switching on would
        // count 10 minutes again.
        QCOMPARE(view.minutes()->currentText(), s("10 Min"));
        QVERIFY(!view.page->property("ghostModeEnabled").toBool());
    }

    void switchingOffOrChoosingAusEndsTheCountdown()
    {
        SessionService session;
        // Minutes far longer than any case: only what is pending is looked at.
        GhostPage view(session, 600000);
        view.toggle();
        // Chosen while ghost mode is on, the 5 minutes start at once: 5 × 600000 ms is 50 real
        // minutes, so it cannot end during the case.
        view.choose(5);
        QVERIFY(view.page->reappearPending());
        view.toggle();
        QVERIFY(!session.ghostModeEnabled());
        QVERIFY(!view.page->reappearPending());

        // No new choice is made here; the countdown starts from the 5 minutes kept from before.
        view.toggle();
        QVERIFY(view.page->reappearPending());
        view.choose(0);
        QVERIFY(!view.page->reappearPending());
        // Choosing 0 only drops the automatic end. Ghost mode itself stays on until someone
        // switches it off.
        QVERIFY(session.ghostModeEnabled());
        QCOMPARE(view.subtitle(), s("Deaktiviert"));
    }

    void aNewChoiceStartsTheWholeDurationAgain()
    {
        SessionService session;
        GhostPage view(session, 600000);
        view.toggle();
        view.choose(15);
        // (A timer this long may end a little late, never near the 30 minutes below.)
        QVERIFY(view.page->reappearPending());
        // 15 minutes are 9,000,000 ms here and the limit is 12,000,000 ms, which leaves room for a
        // coarse timer.
        QVERIFY(view.page->reappearRemainingMs() < 20 * 600000);
        // Had the first countdown merely gone on, about 9,000,000 ms would remain; a fresh one has
        // about 18,000,000 ms, above the 17,400,000 ms checked below.
        view.choose(30);
        // The countdown runs 30 minutes from the second choice.
        QVERIFY(view.page->reappearRemainingMs() > 29 * 600000);
    }

    void closingDuringACountdownLeavesGhostModeOn()
    {
        SessionService session;
        {
            // The inner scope destroys the page while its 25 ms countdown is pending; the session
            // outside it lives on.
            GhostPage view(session, 5);
            view.toggle();
            view.choose(5);
        }
        QVERIFY(session.ghostModeEnabled());
        // Opened again while on: "Aus" and nothing pending.
        GhostPage again(session, 5);
        // Ghost mode is read back from the session, while the chosen minutes went with the first
        // page.
        QCOMPARE(again.status(), s("UNSICHTBAR"));
        QCOMPARE(again.minutes()->currentText(), s("Aus"));
        QVERIFY(!again.page->reappearPending());
        QTest::mouseClick(again.page->findChild<QAbstractButton *>(s("GhostModeBack")), Qt::LeftButton);
        QCOMPARE(again.closes, 1);
    }
};

class UndoSendSettingsScreenTest : public QObject {
    Q_OBJECT

    static QString marked(QWidget *page)
    {
        // All marked chips are joined, so two marks at once ("30s,45s") or none (an empty text)
        // fail a comparison with "30s".
        QStringList out;
        for (QPushButton *chip : shownAll<QPushButton>(page, "UndoSendChip"))
            if (chip->property("marked").toBool())
                out << chip->text();
        return out.join(s(","));
    }
    // Looked up anew for each click because the page rebuilds its chips after a change. Gives null
    // when no chip has that many seconds.
    static QPushButton *chip(QWidget *page, int seconds)
    {
        for (QPushButton *c : shownAll<QPushButton>(page, "UndoSendChip"))
            if (c->property("seconds").toInt() == seconds)
                return c;
        return nullptr;
    }
    static void toggle(QWidget *page)
    {
        QTest::mouseClick(shown<QAbstractButton>(page, "UndoSendSwitch"), Qt::LeftButton);
    }

private slots:
    void switchAndWindowWriteThrough()
    {
        SessionService session;
        // Held by pointer so that the first page can be destroyed before the second opens on the
        // same session.
        auto view = std::make_unique<ShownPage<UndoSendSettingsScreen>>(session);
        QWidget *page = view->page;
        QStringList chips;
        for (QPushButton *c : shownAll<QPushButton>(page, "UndoSendChip"))
            chips << c->text();
        QCOMPARE(chips, (QStringList{s("10s"), s("20s"), s("30s"), s("45s"), s("60s")}));
        QVERIFY(shown<ui::ToggleSwitch>(page, "UndoSendSwitch")->isOn());
        QCOMPARE(marked(page), s("30s"));

        // Off, the chips keep the window and do not react.
        toggle(page);
        QVERIFY(!session.undoSendEnabled());
        // The chip is still an enabled button, so the click arrives and it is the page that has to
        // ignore it.
        QTest::mouseClick(chip(page, 60), Qt::LeftButton);
        QCOMPARE(marked(page), s("30s"));
        QCOMPARE(session.undoSendSeconds(), 30);
        toggle(page);
        QVERIFY(session.undoSendEnabled());
        QCOMPARE(marked(page), s("30s"));

        QTest::mouseClick(chip(page, 45), Qt::LeftButton);
        QCOMPARE(session.undoSendSeconds(), 45);
        QTest::mouseClick(page->findChild<QAbstractButton *>(s("UndoSendBack")), Qt::LeftButton);
        QCOMPARE(view->closes, 1);
        view.reset();
        ShownPage<UndoSendSettingsScreen> again(session);
        // The new page can know 45 only from the session, so this proves that the choice was
        // written through.
        QCOMPARE(marked(again.page), s("45s"));
    }
};

// The .moc include below is needed because the Q_OBJECT classes are defined in this .cpp, and it
// has to come after them.
KORVELIN_TEST(GhostModeScreenTest)
KORVELIN_TEST(UndoSendSettingsScreenTest)
#include "session_settings_test.moc"
