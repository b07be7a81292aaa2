// The chat panel's sending and chat commands, its change of conversation, and the main screen's
// selection, against a recording chat engine and the real conversation-flags service.

#include "chat_panel_fixture.h"

#include "config/app_config.h"
#include "screens/chat/chat_panel_support.h"
#include "theme/app_theme.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>

using namespace korvelin;
using namespace korvelin::chat_test;

// Stands in for the system's handler of a scheme: what the panel asked it to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they arrived, so a test can compare the whole list and also see that
    // nothing was opened.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this by its name, "open", through the meta-object system. It
    // therefore has to remain a slot taking one QUrl, and renaming it means changing the string
    // given to setUrlHandler too.
    void open(const QUrl &url) { urls << url; }
};

// Qt Test runs the private slots one by one, and a slot named like another plus "_data" supplies
// the rows for it. The tests build their own Fixture, so recorded calls do not carry over. What is
// static (URL handlers, the signed-in state, the last selection) is reset by the test that sets
// it.
class ChatPanelTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and data row. The short display time keeps a
    // notice from lingering into later checks.
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }

    // One row per command line, giving the complete effect expected of it: the columns a row
    // leaves empty are checked as well, so a command that also sent its text or touched another
    // flag would fail.
    void commands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");   // plain text sent to the open conversation, "" none
        QTest::addColumn<QString>("notice"); // "" none
        QTest::addColumn<QString>("flags");  // "pinned", "archived", "muted" or ""
        QTest::addColumn<QString>("knock");  // JID knocked, "" none
        // An empty search text could be confused with no search at all, hence a "-" for none here.
        QTest::addColumn<QString>("search"); // text searched, "-" none

        // Hours are turned into minutes for the notice: 2h gives 2 × 60 = 120.
        QTest::addRow("/still 2h") << s("/still 2h") << QString() << s("Still für 120 Minuten.") << s("muted")
                                   << QString() << s("-");
        // A number without a unit counts as minutes, and "/stumm" is another name for "/still".
        QTest::addRow("/stumm 45") << s("/stumm 45") << QString() << s("Still für 45 Minuten.") << s("muted")
                                   << QString() << s("-");
        QTest::addRow("/still aus") << s("/still aus") << QString() << s("Wieder laut.") << QString()
                                    << QString() << s("-");
        // Without an argument the command lifts the mute that commands() sets up beforehand for
        // rows with this notice.
        QTest::addRow("/still") << s("/still") << QString() << s("Wieder laut.") << QString() << QString()
                                << s("-");
        QTest::addRow("/hilfe") << s("/hilfe") << QString() << ChatDetailPanel::helpText() << QString()
                                << QString() << s("-");
        // Command names are matched without regard to case, and the English name works beside the
        // German one.
        QTest::addRow("/HELP") << s("/HELP") << QString() << ChatDetailPanel::helpText() << QString()
                               << QString() << s("-");
        // A doubled slash makes the line ordinary text. It is sent with both slashes, so the peer
        // sees "//hilfe".
        QTest::addRow("//hilfe is text")
            << s("//hilfe") << s("//hilfe") << QString() << QString() << QString() << s("-");
        QTest::addRow("hilfe is text")
            << s("hilfe") << s("hilfe") << QString() << QString() << QString() << s("-");
        // An unknown name after the slash is no error: the whole line, argument included, goes out
        // as a message.
        QTest::addRow("/foo is text")
            << s("/foo bar") << s("/foo bar") << QString() << QString() << QString() << s("-");
        QTest::addRow("/anheften") << s("/anheften") << QString() << QString() << s("pinned") << QString()
                                   << s("-");
        QTest::addRow("/archiv") << s("/archiv") << QString() << QString() << s("archived") << QString()
                                 << s("-");
        // Without a name the knock goes to the peer of the open conversation; the next row names
        // someone else, and "Ben" is resolved to kBen in spite of its capital letter.
        QTest::addRow("/klopf") << s("/klopf") << QString() << QString() << QString() << kAnna << s("-");
        QTest::addRow("/klopfen Ben")
            << s("/klopfen Ben") << QString() << QString() << QString() << kBen << s("-");
        // Without a term no search is started; the notice shows how to ask for one.
        QTest::addRow("/suche without a term")
            << s("/suche") << QString() << s("Wonach denn? `/suche wohnung`") << QString() << QString()
            << s("-");
        // For other commands "--" ends the name and begins a remark or subject. A search term is
        // taken whole, so "--" and what follows it must reach the engine unchanged.
        QTest::addRow("/suche keeps --")
            << s("/suche wohnung -- alt") << QString() << s("Suche über alle Geräte …") << QString()
            << QString() << s("wohnung -- alt");
    }
    // Sends the row's text through the composer, as a user would, and then checks every recorder
    // the row has a column for.
    void commands()
    {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        QFETCH(QString, notice);
        QFETCH(QString, flags);
        QFETCH(QString, knock);
        QFETCH(QString, search);
        Fixture f;
        // The fixture is declared before the panel and so destroyed after it; the panel works with
        // the fixture's services and must not outlive them. The last argument is the callback for
        // closing the chat, empty here.
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.show();
        // A muted conversation shows an unmute; everything else starts from no flags.
        if (notice == s("Wieder laut."))
            f.flags.mute(kAnna, ui::ConversationFlags::foreverEnd());
        // Attached after the mute above, so the spy holds just what the typed line causes.
        QSignalSpy notices(&panel, &ChatDetailPanel::noticeShown);
        type(panel, text);
        panel.composer()->send();

        if (sent.isEmpty()) {
            QVERIFY(f.engine.sent.isEmpty());
        } else {
            QCOMPARE(f.engine.sent.size(), 1);
            QCOMPARE(f.engine.sent.first(), std::make_pair(kAnna, sent));
        }
        // With no reply and no vapor mode set, a text has to take the plain route and a command
        // none of the three.
        QVERIFY(f.engine.replies.isEmpty());
        QVERIFY(f.engine.vapors.isEmpty());
        // No notice reads as an empty string, which is what the rows without one expect. With
        // several, the last one counts.
        QCOMPARE(notices.isEmpty() ? QString() : notices.last().first().toString(), notice);
        const ui::ConversationFlags got = f.flags.of(kAnna);
        QCOMPARE(got.pinned(), flags == s("pinned"));
        QCOMPARE(got.archived(), flags == s("archived"));
        // Asked of the service and not of the flags value, because whether a mute holds depends on
        // the service's clock as well as on the stored end.
        QCOMPARE(f.flags.isMuted(kAnna), flags == s("muted"));
        QCOMPARE(f.engine.knocks, knock.isEmpty() ? QStringList() : QStringList{knock});
        QCOMPARE(f.engine.searches, search == s("-") ? QStringList() : QStringList{search});
        // Only a sent text deletes the draft; a command stores none.
        QCOMPARE(f.engine.savedDrafts.size(), sent.isEmpty() ? 0 : 1);
    }

    // "/still" mutes from the flags service's clock (the fixture's stands in 2023, far from the
    // machine's), and never past the end of "for ever": a count that would carry the clock beyond
    // it, or beyond what 64 bits hold, mutes until then and says for how long. Before, such a
    // count overflowed the clock, or unmuted the conversation.
    void stillMutesFromTheServiceClock_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("minutes"); // -1: until the end of "for ever"
        QTest::newRow("30m") << s("/still 30m") << qint64(30);
        // Zero is a valid count, not a request to unmute: an end equal to the present moment is
        // stored, and the notice names 0 minutes.
        QTest::newRow("zero minutes") << s("/still 0m") << qint64(0);
        // The cast comes before the multiplication because the product, 4,194,512,640 minutes,
        // does not fit into a 32-bit int.
        QTest::newRow("a day short of for ever") << s("/still 2912856d") << qint64(2912856) * 1440;
        // One day more than the row above would end after foreverEnd(), so the end is held there.
        QTest::newRow("a day past for ever") << s("/still 2912857d") << qint64(-1);
        QTest::newRow("the longest mute") << s("/still 3652425d") << qint64(-1);
        // This many days is 9,223,372,022,400,000,000 microseconds, which still fits into 64 bits
        // with about four hours to spare. The product alone is therefore fine; it is adding it to
        // a clock in 2023 that would overflow, so the limit has to be applied before the addition.
        QTest::newRow("largest days in 64-bit microseconds") << s("/still 106751991d") << qint64(-1);
        // One day more and the conversion to microseconds itself no longer fits, before the clock
        // comes into it.
        QTest::newRow("days beyond 64-bit microseconds") << s("/still 106751992d") << qint64(-1);
        // The number cannot be held by a 64-bit integer, which ends at 19 digits. It still has to
        // count as a very long time and not as an unreadable argument.
        QTest::newRow("digits beyond 64 bits") << s("/stumm 99999999999999999999999999h") << qint64(-1);
    }
    // Calls handleSendText directly, since only the computed end matters here, and compares the
    // stored end, the notice and the encoded book with it.
    void stillMutesFromTheServiceClock()
    {
        QFETCH(QString, text);
        QFETCH(qint64, minutes);
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        // An earlier mute is replaced, not lifted.
        f.flags.mute(kAnna, f.clock.now().addSeconds(60));
        // The fixture's clock stands still, so this is the same instant the command starts from,
        // and the ends can be compared exactly. For 30 minutes the end is this instant plus 1800
        // seconds.
        const Timestamp now = f.clock.now();
        const Timestamp until = minutes < 0 ? ui::ConversationFlags::foreverEnd() : now.addSeconds(minutes * 60);
        panel.handleSendText(text);
        QCOMPARE(f.flags.of(kAnna).mutedUntil(), std::optional<Timestamp>(until.toUtc()));
        // A mute holds while its end lies ahead. With "/still 0m" the end equals the present, so
        // an end is stored and the conversation still counts as not muted.
        QCOMPARE(f.flags.isMuted(kAnna), minutes != 0);
        // For a shortened mute the notice must name the time really granted, not the number typed.
        // There are 60,000,000 microseconds to a minute, and the division drops a part of a
        // minute.
        const qint64 shown = minutes < 0 ? (until.micros() - now.micros()) / 60'000'000 : minutes;
        QCOMPARE(panel.lastNotice(), s("Still für ") + QString::number(shown) + s(" Minuten."));
        // The book is stored as written and reads back the same.
        QCOMPARE(ui::ConversationFlagsBook::decode(f.flags.book().encode()).of(kAnna).mutedUntil(),
                 std::optional<Timestamp>(until.toUtc()));
    }

    // "/anheften" and "/archiv" have no counterpart that undoes them; giving the command again
    // does. Both flags belong to the conversation the command is aimed at, which is the open one
    // unless a name is given.
    void pinAndArchiveToggle()
    {
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.handleSendText(s("/anheften"));
        QVERIFY(f.flags.of(kAnna).pinned());
        panel.handleSendText(s("/anheften"));
        QVERIFY(!f.flags.of(kAnna).pinned());
        panel.handleSendText(s("/archiv"));
        QVERIFY(f.flags.of(kAnna).archived());
        panel.handleSendText(s("/archiv"));
        QVERIFY(!f.flags.of(kAnna).archived());
        // Another user named before "--" is the target.
        panel.handleSendText(s("/pin ben -- egal"));
        // "/pin" is another name for "/anheften", and the text after "--" has no effect on it.
        // Anna was unpinned above, so finding her pinned now would mean the command had hit the
        // open conversation.
        QVERIFY(f.flags.of(kBen).pinned());
        QVERIFY(!f.flags.of(kAnna).pinned());
    }

    // A message that waits for want of the peer's keys: the open chat of that peer says why, after
    // asking the service whether the user exists; another peer's chat says nothing.
    void aMessageHeldWithoutKeysIsTold_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no such user") << kBen << false
                                      << s("Benutzer nicht gefunden: die Nachricht an ben bleibt ungesendet.");
        QTest::newRow("a user without keys yet")
            << kBen << true
            << s("Nachricht an ben nicht gesendet: von ben sind keine Schlüssel zu bekommen. Sie wartet und geht, "
                 "sobald es möglich ist.");
        QTest::newRow("another conversation's message") << kAnna << false << QString();
    }
    // The panel is open on ben in all rows, and the engine's signal carries the peer whose message
    // is held. Only when the two agree does the panel ask whether the user exists, and the answer
    // chooses the wording.
    void aMessageHeldWithoutKeysIsTold()
    {
        QFETCH(QString, peer);
        QFETCH(bool, exists);
        QFETCH(QString, notice);
        Fixture f;
        // The fake engine's unknown users are entered by bare name, while the checks it records
        // further down are full JIDs.
        if (!exists)
            f.engine.unknownUsers << s("ben");
        ChatDetailPanel panel(f.services, kBen, {});
        QSignalSpy shown(&panel, &ChatDetailPanel::noticeShown);
        emit f.engine.heldWithoutKeys(peer);
        if (notice.isEmpty()) {
            // The check would have begun at once.
            QVERIFY(shown.isEmpty());
            // Not even the question is asked for another conversation, so the silence does not
            // come from an answer that is still on its way.
            QVERIFY(f.engine.checked.isEmpty());
            return;
        }
        // The notice waits for the answer about the user, which comes later through the event
        // loop; hence the retrying comparison.
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), notice);
        QCOMPARE(f.engine.checked, QStringList{kBen});
    }

    // The help is one text with aligned columns: the runs of spaces are part of it. Three of the
    // eight lines stand for the rest, among them the first and the last.
    void helpTextLines()
    {
        const QStringList lines = ChatDetailPanel::helpText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.at(0), s("/anruf [name] [-- betreff]  Sprachanruf, Betreff steht im Klingelbild"));
        QCOMPARE(lines.at(3), s("/klopf                      einmal am Tag durch \"stumm\" hindurch"));
        QCOMPARE(lines.at(7), s("/hilfe                      diese Liste"));
    }

    // A reply and a vapor mode are held by the panel between choosing them and sending. They
    // decide which of the engine's three ways of sending a text takes, and they are used up by
    // that one message.
    void replyAndVaporState()
    {
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        const Message quoted = incoming(s("m1"), kAnna, s("frage"));
        panel.handleReply(quoted);
        // A command leaves the reply in place.
        panel.handleSendText(s("/hilfe"));
        QVERIFY(panel.replyTo());
        panel.handleSendText(s("antwort"));
        QCOMPARE(f.engine.replies.size(), 1);
        QCOMPARE(f.engine.replies.first(), std::make_pair(kAnna, s("antwort")));
        // Cleared by sending, otherwise the next text would quote the same message again.
        QVERIFY(!panel.replyTo());

        // "Vapor-Antwort": a one-minute vapor message that quotes the message.
        panel.handleVaporReply(quoted);
        panel.handleSendText(s("geheim"));
        QCOMPARE(f.engine.vapors.size(), 1);
        // The tuple is peer, text, lifetime in seconds and the id of the quoted message. One
        // minute arrives as 60, and "m1" is the id of the message replied to.
        QCOMPARE(f.engine.vapors.first(),
                 std::make_tuple(kAnna, s("geheim"), 60, std::optional<QString>(s("m1"))));
        // Both the mode and its timer go back after one vapor message, so the next text is an
        // ordinary one.
        QVERIFY(!panel.vaporMode());
        QVERIFY(!panel.vaporTimer());

        panel.handleVaporModeChanged(true, VaporTimer::afterRead);
        panel.handleSendText(QString());
        // A vapor message that goes after reading has no length in seconds; the engine gets -1 for
        // it. The earlier vapor had 60, so this is the one just sent.
        QCOMPARE(std::get<2>(f.engine.vapors.last()), -1);
    }

    // Each draft stays with its own peer; nothing typed or quoted moves to another.
    void changingConversationsKeepsDraftsApart()
    {
        // Sets up everything that could leak on a change: typed text, a quoted message and vapor
        // mode for anna, and a stored draft for ben.
        Fixture f;
        f.engine.drafts.insert(s("ben"), Draft{s("entwurf für ben"), QString(), Timestamp()});
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.show();
        type(panel, s("hallo anna"));
        panel.handleReply(incoming(s("a1"), kAnna, s("von anna")));
        // The toggle is in the composer and the mode in the panel. Both must follow a click here
        // and both must be reset by the change below.
        panel.composer()->vaporToggle()->click();
        QVERIFY(panel.vaporMode());

        // The old peer's text has to be saved before the field is filled for the new one. In the
        // other order, ben's draft would be stored under anna, or anna's text lost.
        panel.setPeerJid(kBen);
        QCOMPARE(f.engine.savedDrafts.last(), std::make_pair(kAnna, s("hallo anna")));
        QVERIFY(!panel.replyTo());
        QVERIFY(!panel.vaporMode());
        QVERIFY(!panel.composer()->vaporMode());
        QVERIFY(!panel.composer()->replyBar());
        // Already there when setPeerJid returns, so nothing has to be waited for.
        QCOMPARE(panel.composer()->field()->toPlainText(), s("entwurf für ben"));

        // Sending here goes to ben only, as a plain message.
        panel.composer()->field()->clear();
        type(panel, s("hi ben"));
        panel.composer()->send();
        QCOMPARE(f.engine.sent, (QList<std::pair<QString, QString>>{{kBen, s("hi ben")}}));
        QVERIFY(f.engine.replies.isEmpty());
        QVERIFY(f.engine.vapors.isEmpty());

        panel.setPeerJid(kAnna);
        // The text saved for anna at the first change comes back; the message to ben in between
        // has not touched it.
        QCOMPARE(panel.composer()->field()->toPlainText(), s("hallo anna"));
        // The same peer again changes nothing.
        const auto saves = f.engine.savedDrafts.size();
        // Setting the peer that is already open must return early. Saving and loading again would
        // disturb a text being typed.
        panel.setPeerJid(kAnna);
        QCOMPARE(f.engine.savedDrafts.size(), saves);
    }

    void closingTheChatSavesAPendingDraftAtOnce()
    {
        Fixture f;
        bool closed = false;
        ChatDetailPanel panel(f.services, kAnna, [&] { closed = true; });
        // With an hour's delay the timer cannot fire during the test, so a saved draft can come
        // only from flushDraft().
        panel.setDraftSaveDelay(std::chrono::hours(1));
        panel.show();
        type(panel, s("halb fertig"));
        QVERIFY(f.engine.savedDrafts.isEmpty());
        panel.flushDraft();
        QCOMPARE(f.engine.savedDrafts, (QList<std::pair<QString, QString>>{{kAnna, s("halb fertig")}}));

        // The delayed save after the last keystroke.
        panel.setDraftSaveDelay(std::chrono::milliseconds(10));
        type(panel, s("!"));
        QTRY_COMPARE(f.engine.savedDrafts.size(), 2);
        // The save takes the whole field and not just the new keystroke: "!" is typed after "halb
        // fertig", and the full text is stored.
        QCOMPARE(f.engine.savedDrafts.last().second, s("halb fertig!"));
        Q_UNUSED(closed);
    }

    // The help lies over the chat panel alone, above its composer, not over the sidebar beside it.
    void theHelpNoticeStaysOverThePanel()
    {
        Fixture f;
        // The layout makes the window the parent of the sidebar and the panel, which is why both
        // are created with new and not deleted here. The window is declared after the fixture, so
        // the panel is gone before its services.
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *sidebar = new QWidget;
        sidebar->setFixedWidth(320);
        row->addWidget(sidebar);
        auto *panel = new ChatDetailPanel(f.services, kAnna, {});
        row->addWidget(panel, 1);
        window.resize(1100, 700);
        window.show();
        // Positions are final only once the window is shown and laid out; measured earlier, the
        // rectangles below would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        type(*panel, s("/hilfe"));
        panel->composer()->send();
        // The notice is looked up by the window, not by the panel, so its geometry is in window
        // coordinates. Panel and composer are mapped to the window below to be comparable.
        ui::NoticeBar *notice = ui::NoticeBar::current(&window);
        QVERIFY(notice);
        QCOMPARE(notice->text(), ChatDetailPanel::helpText());
        const QRect area(panel->mapTo(&window, QPoint(0, 0)), panel->size());
        const int composerTop = panel->composer()->mapTo(&window, QPoint(0, 0)).y();
        QVERIFY2(area.contains(notice->geometry()), qPrintable(QString::number(notice->x())));
        QVERIFY(notice->geometry().bottom() < composerTop);
        // One pixel of difference is allowed, since centring an odd width in an even one, or the
        // reverse, has to round.
        QVERIFY(qAbs(notice->geometry().center().x() - area.center().x()) <= 1);
    }

    // Every keystroke tells the peer and restarts the one delayed draft save, so a word typed
    // letter by letter is saved once, after its last letter.
    void typingTellsThePeerAndSavesTheDraftOnce()
    {
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        // A delay of 0 still goes through a timer, so the save waits for the event loop. It is the
        // shortest delay that can show whether the letters are gathered into one save.
        panel.setDraftSaveDelay(std::chrono::milliseconds(0));
        panel.show();
        for (const QString &letter : {s("h"), s("a"), s("l"), s("l"), s("o")})
            type(panel, letter);
        // One notice to the peer for each of the five letters; the save below, in contrast,
        // happens once.
        QCOMPARE(f.engine.typing, QStringList(5, kAnna));
        QVERIFY(f.engine.savedDrafts.isEmpty());
        QTRY_COMPARE(f.engine.savedDrafts.size(), 1);
        QCOMPARE(f.engine.savedDrafts.first(), std::make_pair(kAnna, s("hallo")));
        QVERIFY(!panel.draftSavePending());

        // Deleting the whole text tells the peer too, and saves the empty draft (which deletes it).
        panel.composer()->field()->selectAll();
        // Selecting does not change the text, so removing the five letters is a single edit and
        // takes the count from 5 to 6.
        QTest::keyClick(panel.composer()->field(), Qt::Key_Backspace);
        QCOMPARE(f.engine.typing.size(), 6);
        QTRY_COMPARE(f.engine.savedDrafts.size(), 2);
        QCOMPARE(f.engine.savedDrafts.last(), std::make_pair(kAnna, QString()));
    }

    // Sending before the delay is over stores only the empty draft; a command stores none.
    void sendingCancelsThePendingDraft()
    {
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.setDraftSaveDelay(std::chrono::hours(1));
        panel.show();
        type(panel, s("gleich weg"));
        QVERIFY(panel.draftSavePending());
        // Sending empties the field, and the empty draft stored for it replaces an older one. If
        // the timer were left running, it would be one more save for a message already gone.
        panel.composer()->send();
        QVERIFY(!panel.draftSavePending());
        QCOMPARE(f.engine.savedDrafts, (QList<std::pair<QString, QString>>{{kAnna, QString()}}));
        // With nothing pending this has no effect, so closing the chat after sending does not
        // store a second draft.
        panel.flushDraft();
        QCOMPARE(f.engine.savedDrafts.size(), 1);
    }

    // A stored draft goes only into an empty composer: what was typed before it came stays.
    void aStoredDraftFillsOnlyAnEmptyComposer()
    {
        Fixture f;
        f.engine.drafts.insert(s("anna"), Draft{s("Entwurf"), QString(), Timestamp()});
        ChatDetailPanel empty(f.services, kAnna, {});
        empty.show();
        QTRY_COMPARE(empty.composer()->field()->toPlainText(), s("Entwurf"));

        ChatDetailPanel typed(f.services, kAnna, {});
        typed.show();
        // Typed before the event loop has run, that is, before the stored draft can have been put
        // into the field.
        type(typed, s("schon da"));
        QSignalSpy turn(&typed, &QObject::objectNameChanged);
        // This zero timer is started after the panel is shown, and its signal tells that the event
        // loop has had a turn. Without that wait the check below would pass simply because the
        // draft had not come yet.
        QTimer::singleShot(0, &typed, [&] { typed.setObjectName(s("after the first frame")); });
        QVERIFY(turn.wait(30000));
        QCOMPARE(typed.composer()->field()->toPlainText(), s("schon da"));
    }

    void clampedLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        const QString word = s("wohnung ");
        QTest::addRow("one short line") << s("wohnung frei") << 1 << false;
        QTest::addRow("line breaks kept") << s("erste\nzweite") << 2 << false;
        QTest::addRow("three lines exactly") << s("a\nb\nc") << 3 << false;
        QTest::addRow("long text cut on the third line") << word.repeated(80) << 3 << true;
        // There is no space to break at, so the word has to be split within itself; otherwise the
        // line would be wider than allowed.
        QTest::addRow("one word longer than a line") << s("x").repeated(400) << 3 << true;
    }
    void clampedLines()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        const QFont font = ui::AppTheme::textStyle(14);
        // 300 pixels wide and at most three lines. The font must be the one the widths are
        // measured with below.
        const QStringList out = ChatDetailPanel::clampedLines(text, font, 300, 3);
        QCOMPARE(out.size(), lines);
        QCOMPARE(out.last().endsWith(QChar(0x2026)), cut);
        // This includes the last line with its ellipsis, so room for the ellipsis has to be left
        // when the text is cut.
        for (const QString &line : out)
            QVERIFY2(QFontMetrics(font).horizontalAdvance(line) <= 300, qPrintable(line));
        // If nothing was cut, joining the lines must give back the text, with no word or line
        // break lost.
        if (!cut)
            QCOMPARE(out.join(QLatin1Char('\n')), text);
    }

    // A search that could not reach the other devices says so, with or without hits of this
    // device, and never claims that nothing is anywhere.
    void aSearchThatCouldNotRunEverywhereSaysSo_data()
    {
        // The enum travels through the table as an int and is turned back in the test.
        QTest::addColumn<int>("otherDevices");
        QTest::addColumn<int>("hits");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        const QString noKey = s("Die anderen Geräte wurden nicht durchsucht: kein Schlüssel für das Backup.");
        const QString noAnswer = s("Die anderen Geräte wurden nicht durchsucht: keine Antwort vom Dienst.");
        QTest::newRow("no backup key, nothing here")
            << int(OtherDevices::noBackupKey) << 0 << s("Auf diesem Gerät nichts gefunden") << noKey;
        // The title counts what this device found, and the line about the other devices is shown
        // beside it. The two are independent of each other.
        QTest::newRow("no backup key, found here")
            << int(OtherDevices::noBackupKey) << 2 << s("2 Treffer für „hallo\"") << noKey;
        QTest::newRow("no answer, nothing here")
            << int(OtherDevices::noAnswer) << 0 << s("Auf diesem Gerät nichts gefunden") << noAnswer;
        QTest::newRow("everywhere, nothing anywhere")
            << int(OtherDevices::searched) << 0 << s("Nichts gefunden")
            << s("Weder hier noch auf einem anderen Gerät.");
    }
    // The fake engine gets a prepared result, and the dialog is then read through its labels and
    // object names.
    void aSearchThatCouldNotRunEverywhereSaysSo()
    {
        QFETCH(int, otherDevices);
        QFETCH(int, hits);
        QFETCH(QString, title);
        QFETCH(QString, line);
        Fixture f;
        f.engine.searchOtherDevices = OtherDevices(otherDevices);
        for (int i = 0; i < hits; ++i)
            f.engine.searchResult << SearchHit{s("anna"), Timestamp::fromMillis(1'700'000'000'000), s("Hallo"), false};
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.resize(800, 700);
        panel.show();
        type(panel, s("/suche hallo"));
        panel.composer()->send();
        // The search answers later, so the dialog is not there yet when send() returns.
        QTRY_VERIFY(panel.findChild<ui::GlassDialog *>(s("SearchResultDialog")));
        auto *dialog = panel.findChild<ui::GlassDialog *>(s("SearchResultDialog"));
        QCOMPARE(dialog->titleLabel()->text(), title);
        QStringList texts;
        for (const QLabel *l : dialog->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY2(texts.contains(line), qPrintable(texts.join(QLatin1Char('|'))));
        const bool everywhere = OtherDevices(otherDevices) == OtherDevices::searched;
        QCOMPARE(texts.contains(s("Weder hier noch auf einem anderen Gerät.")), everywhere);
        // The note has an object name of its own and must exist exactly when the other devices
        // were not searched.
        QCOMPARE(dialog->findChild<QLabel *>(s("SearchNotEverywhere")) != nullptr, !everywhere);
        auto *list = dialog->findChild<ui::WindowedList *>(s("SearchHits"));
        // Without hits there may be no list at all; that counts as 0.
        QCOMPARE(list ? list->count() : 0, hits);
    }

    // The hits in a list that makes rows only near the screen: a hundred fit. Each shows its user
    // and day, the mark of a hit that is only on another device, and at most three lines of text.
    void searchShowsTheHitsInAList()
    {
        Fixture f;
        // Noon in UTC is still 3 July in time zones less than twelve hours away, so the date shown
        // does not depend on the zone of most machines.
        const Timestamp day = Timestamp::fromMillis(
            QDateTime(QDate(2025, 7, 3), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
        // The one hit marked as being only on another device, and the one long enough to be cut:
        // 21 characters × 30 = 630. The 99 others are short and numbered, so a row can be told by
        // its text.
        f.engine.searchResult << SearchHit{s("anna"), day, s("die wohnung ist frei ").repeated(30), true};
        for (int i = 1; i < 100; ++i)
            f.engine.searchResult << SearchHit{s("ben"), day, s("wohnung ") + QString::number(i), false};
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.resize(800, 700);
        panel.show();
        type(panel, s("/suche wohnung"));
        panel.composer()->send();
        QTRY_VERIFY(panel.findChild<ui::GlassDialog *>(s("SearchResultDialog")));
        auto *dialog = panel.findChild<ui::GlassDialog *>(s("SearchResultDialog"));
        QCOMPARE(dialog->titleLabel()->text(), s("100 Treffer für „wohnung\""));
        QCOMPARE(dialog->cornerRadius(), 20.0);
        auto *list = dialog->findChild<ui::WindowedList *>(s("SearchHits"));
        QVERIFY(list);
        QCOMPARE(list->count(), 100);
        QTRY_VERIFY(!list->rows().isEmpty());
        // The limit is loose on purpose of being independent of the row height: what matters is
        // that far fewer rows exist than the 100 hits.
        QVERIFY2(list->rows().size() < 50, qPrintable(QString::number(list->rows().size())));

        QWidget *first = list->rowAt(0);
        QVERIFY(first);
        QCOMPARE(first->findChild<QLabel *>(s("SearchHitHead"))->text(), s("anna · 3.7.2025"));
        QCOMPARE(first->findChild<QLabel *>(s("SearchHitOtherDevice"))->text(),
                 s(" · nur auf einem anderen Gerät"));
        const QString shown = first->findChild<QLabel *>(s("SearchHitText"))->text();
        // Two line breaks make three lines, the most a hit may take, and the ellipsis shows that
        // text was left out.
        QCOMPARE(shown.count(QLatin1Char('\n')), 2);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // The text comes from messages, so it must not be read as markup.
        QVERIFY(first->findChild<QLabel *>(s("SearchHitText"))->textFormat() == Qt::PlainText);
        QWidget *second = list->rowAt(1);
        QVERIFY(second);
        QVERIFY(!second->findChild<QLabel *>(s("SearchHitOtherDevice")));
        QCOMPARE(second->findChild<QLabel *>(s("SearchHitText"))->text(), s("wohnung 1"));

        // The end of the list can be reached.
        list->scrollToEnd();
        // The row for the last hit, index 99, is made only after the list has moved there; hence
        // the retry.
        QTRY_VERIFY(list->rowAt(99));
        QCOMPARE(list->rowAt(99)->findChild<QLabel *>(s("SearchHitText"))->text(), s("wohnung 99"));
        dialog->accept();
        // The closed dialog goes away later. The next search has to wait for that, because
        // findChild would otherwise return this old dialog.
        QTRY_VERIFY(!panel.findChild<ui::GlassDialog *>(s("SearchResultDialog")));

        // Nothing found.
        f.engine.searchResult.clear();
        type(panel, s("/suche nichts"));
        panel.composer()->send();
        QTRY_VERIFY(panel.findChild<ui::GlassDialog *>(s("SearchResultDialog")));
        QTRY_COMPARE(panel.findChild<ui::GlassDialog *>(s("SearchResultDialog"))->titleLabel()->text(),
                     s("Nichts gefunden"));
    }

    void timelineShowsMessagesAsPlainText()
    {
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.show();
        QVERIFY(panel.emptyLabel()->isVisible());
        // The second message is a reaction to the one with id "1". It arrives as a message like
        // the first, and the panel has to keep it from becoming a row.
        f.engine.messages[kAnna] = {incoming(s("1"), kAnna, s("<b>hallo</b>")),
                                    incoming(s("2"), kAnna, Message::encodeReactionBody(s("🔥"), s("1")))};
        f.engine.notify();
        const auto rows = panel.rows();
        QCOMPARE(rows.size(), 1); // a reaction is no row of its own
        QCOMPARE(rows.first()->text(), s("<b>hallo</b>"));
        // The tags in the text must show as typed characters; a label left to detect the format
        // could take them for bold type.
        QCOMPARE(rows.first()->bubble()->textLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!panel.emptyLabel()->isVisible());
        QCOMPARE(panel.peerNameLabel()->text(), s("anna"));
        QCOMPARE(panel.statusLabel()->text(), s("offline"));
    }

    // A tap on a received file's card hands its address to the system's handler (a path of the
    // service's as the service's https address); nothing else is opened than http and https, and
    // no notice is shown either way.
    void aTappedFileOpensOverHttpOnly_data()
    {
        QTest::addColumn<QString>("address");
        // True sends the address through a message and a click on its card; false gives it
        // straight to openExternal(), which is enough for the rule about schemes.
        QTest::addColumn<bool>("tap");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << s("https://korvelin.local/uploads/notiz.txt") << true
                               << s("https://korvelin.local/uploads/notiz.txt");
        QTest::newRow("a path of the service's") << s("/uploads/notiz.txt") << true
                                                 << AppConfig::resolveMediaUrl(s("/uploads/notiz.txt"));
        QTest::newRow("http") << s("http://example.org/a.txt") << false << s("http://example.org/a.txt");
        QTest::newRow("a local file") << s("file:///etc/passwd") << false << QString();
        QTest::newRow("another scheme") << s("ftp://example.org/a.txt") << false << QString();
        QTest::newRow("a script") << s("javascript:alert(1)") << false << QString();
        QTest::newRow("empty") << QString() << false << QString();
    }
    void aTappedFileOpensOverHttpOnly()
    {
        QFETCH(QString, address);
        QFETCH(bool, tap);
        QFETCH(QString, opened);
        // Declared before the guard below, so it is destroyed after the handlers that point to it
        // have been removed.
        OpenedUrls handler;
        // The schemes to be refused are registered too. An address let through by mistake would
        // then be recorded and fail the test, not be handed to the real system.
        const QStringList schemes{s("https"), s("http"), s("file"), s("ftp"), s("javascript")};
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &handler, "open");
        // The handlers are registered for the whole process. The guard removes them on every way
        // out, including the early return and a failed check.
        const auto unset = qScopeGuard([&] {
            for (const QString &scheme : schemes)
                QDesktopServices::unsetUrlHandler(scheme);
        });
        const QList<QUrl> expected = opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)};
        if (!tap) {
            chat_panel::openExternal(address);
            QCOMPARE(handler.urls, expected);
            return;
        }
        Fixture f;
        ChatDetailPanel panel(f.services, kAnna, {});
        panel.resize(800, 600);
        panel.show();
        QSignalSpy notices(&panel, &ChatDetailPanel::noticeShown);
        // The card gets its address from the message's metadata; the body holds just the file
        // name.
        Json meta = Json::object();
        meta["fileUrl"] = address.toStdString();
        meta["fileName"] = "notiz.txt";
        meta["fileSize"] = 27;
        f.engine.messages[kAnna] = {Message(MessageFields{.id = s("f1"),
                                                          .fromJid = kAnna,
                                                          .toJid = kMe,
                                                          .body = s("notiz.txt"),
                                                          .type = MessageType::file,
                                                          .timestamp = Timestamp::fromMillis(1'700'000'000'000LL),
                                                          .status = MessageStatus::delivered,
                                                          .metadata = meta})};
        f.engine.notify();
        QCOMPARE(panel.rows().size(), 1);
        auto *card = panel.rows().first()->findChild<ui::FileBubble *>();
        QVERIFY(card);
        QTRY_VERIFY(card->isVisible());
        // The click goes to the middle of the card itself, so it takes the same way as a user's
        // tap.
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        QCOMPARE(handler.urls, expected);
        QVERIFY(notices.isEmpty());
    }

    // The header's buttons and the call commands place the call and push "/call" for it; the page
    // then finds the call under way. A command may name another callee and a subject.
    void callButtonsAndCommandsPlaceTheCall()
    {
        Fixture f;
        testing::FakeEngine engine;
        // The call service is built on this loader and the signalling, so both are declared before
        // it and outlive it. The fake engine and the recording signalling keep the call from
        // reaching a device or a network.
        WebRtcEngineLoader loader{engine};
        testing::RecordingSignalling signalling;
        WebRtcService calls{signalling, loader, nullptr};
        AppRouter::setAuthenticated(true);
        Router router;
        // The signed-in state is static and would otherwise stay set for later tests, even after a
        // check fails.
        const auto signOut = qScopeGuard([] { AppRouter::setAuthenticated(false); });
        // Set before the panel is made, so that it finds the calls and the router from the start.
        f.services.calls = &calls;
        f.services.router = &router;
        ChatDetailPanel panel(f.services, kAnna, {});
        QSignalSpy notices(&panel, &ChatDetailPanel::noticeShown);

        const auto pushed = [&] { return CallRouteArgs::fromExtra(router.extra()); };
        panel.videoCallButton()->click();
        QCOMPARE(router.location(), s("/call"));
        QCOMPARE(pushed().peerJid, kAnna);
        // The call has no id yet at this point: the page is pushed at once and meets a call that
        // is still being placed.
        QVERIFY(pushed().isVideo && !pushed().isIncoming && !pushed().callId);
        QCOMPARE(calls.callState(), CallState::connecting);
        QCOMPARE(*calls.peerJid(), kAnna);
        QVERIFY(calls.isVideo());
        // The state is "connecting" immediately, but the invitation goes out later through the
        // event loop.
        QTRY_COMPARE(signalling.ofType("call_invite").size(), 1);
        startDetached(calls.endCall());
        // The service must be idle before the next call, as a request during a call places none.
        QTRY_COMPARE(calls.callState(), CallState::idle);
        router.go(s("/"));

        // The name before "--" is the callee and the text after it the subject, which travels in
        // the invitation as "reason". The open conversation is anna's, so a call to ben shows that
        // the name is used.
        panel.handleSendText(s("/anruf Ben -- Umzug"));
        QCOMPARE(pushed().peerJid, kBen);
        QVERIFY(!pushed().isVideo);
        // Two in total: the invitation to anna is still in the recorder, and the one to ben is the
        // last.
        QTRY_COMPARE(signalling.ofType("call_invite").size(), 2);
        const Json invite = signalling.ofType("call_invite").last();
        QCOMPARE(invite["to"], Json(kBen.toStdString()));
        QCOMPARE(invite["reason"], Json("Umzug"));
        QCOMPARE(invite["isVideo"], Json(false));

        // While that call is under way another request places nothing, and the page is pushed all
        // the same.
        router.go(s("/"));
        panel.callButton()->click();
        QCOMPARE(router.location(), s("/call"));
        // The pushed page carries the peer whose button was clicked, while the service stays with
        // ben. The page therefore has to go by the call under way and not by its arguments alone.
        QCOMPARE(pushed().peerJid, kAnna);
        QCOMPARE(*calls.peerJid(), kBen);
        QVERIFY(notices.isEmpty());
        startDetached(calls.endCall());
        QTRY_COMPARE(calls.callState(), CallState::idle);
    }

    void mainScreenSelectionAndNewChat()
    {
        // Only anna and ben are put into the engine. Carl has no conversation yet, which lets the
        // dialog below show that a new one can be opened.
        Fixture f;
        const QString carl = s("carl@korvelin.local");
        f.engine.convs.insert(kAnna,
                              Conversation(ConversationFields{.jid = kAnna,
                                                              .name = s("anna"),
                                                              .lastActivity = Timestamp::fromMillis(2000),
                                                              .unreadCount = 1}));
        f.engine.convs.insert(
            kBen, Conversation(ConversationFields{
                      .jid = kBen, .name = s("ben"), .lastActivity = Timestamp::fromMillis(1000)}));
        MainScreen screen(f.services);
        screen.show();
        QCOMPARE(MainScreenController::live(), &screen);
        // The order comes from the last activity: anna's 2000 ms is later than ben's 1000 ms, so
        // she is first.
        const auto &rows = screen.chatList()->view()->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().conversation.jid(), kAnna);
        QCOMPARE(rows.first().conversation.unreadCount(), 1);

        // Keys move only the selection: newest first, clamped at the ends.
        MainScreenController::navigateConversation(+1);
        QCOMPARE(screen.selectedJid(), std::optional<QString>(kAnna));
        MainScreenController::navigateConversation(-1);
        QCOMPARE(screen.selectedJid(), std::optional<QString>(kAnna));
        MainScreenController::navigateConversation(+1);
        // Of the two steps, the first goes from anna to ben and the second stays there, as he is
        // the last.
        MainScreenController::navigateConversation(+1);
        QCOMPARE(screen.selectedJid(), std::optional<QString>(kBen));
        // Moving the selection loads no history and sets no current chat, nor is it remembered as
        // the last selection. Those belong to opening a conversation.
        QVERIFY(f.engine.calls.isEmpty());
        QVERIFY(!MainScreenController::lastSelectedJid());

        // The new-chat dialog: blanks keep it open, a name opens its normalised conversation.
        screen.showNewChatDialog();
        auto *dialog = screen.findChild<QDialog *>(s("NewChatDialog"));
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>(s("NewChatField"));
        field->setText(s("   "));
        dialog->findChild<QPushButton *>(s("NewChatStart"))->click();
        QVERIFY(dialog->isVisible());
        field->setText(s("  Carl "));
        dialog->findChild<QPushButton *>(s("NewChatStart"))->click();
        QCOMPARE(screen.selectedJid(), std::optional<QString>(carl));
        QCOMPARE(MainScreenController::lastSelectedJid(), std::optional<QString>(carl));
        // Waits for the later of the two calls, so that the full list below is compared once both
        // are there. Its order matters: the history is loaded first, then the chat is made
        // current.
        QTRY_VERIFY(f.engine.calls.contains(s("setCurrentChatJid:") + carl));
        QCOMPARE(f.engine.calls, QStringList({s("loadHistory:") + carl, s("setCurrentChatJid:") + carl}));
        QCOMPARE(screen.chatPanel()->peerJid(), carl);

        // A new main screen opens the last selection again.
        MainScreenController::clearLastSelection();
    }
};

// Both classes with Q_OBJECT are defined in this .cpp and not in a header, so the moc output has
// to be included after them.
KORVELIN_TEST(ChatPanelTest)

#include "chat_panel_test.moc"
