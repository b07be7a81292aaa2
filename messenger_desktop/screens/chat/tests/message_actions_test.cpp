// The chat panel's message actions as widgets of their own: the copy texts per kind of message,
// the action sheet, reaction picker and context menu with their entries and order, the delete
// question of a selection, the forward dialog against a recording engine, and the profile,
// report and contact-info dialogs.

#include "app_fakes.h"
#include "chat_panel_fixture.h"
#include "korvelin_test.h"
#include "scoped_time_zone.h"

#include "chat/message_bubble.h"
#include "chat/message_selection.h"
#include "common/bottom_sheet.h"
#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "model/jid.h"
#include "screens/chat/chat_panel.h"
#include "screens/chat/forward_dialog.h"
#include "screens/chat/message_action_sheets.h"
#include "screens/chat/peer_dialogs.h"
#include "services/platform/memory_preference_store.h"
#include "services/websocket_bridge_service.h"
#include "shell/conversation_flags_service.h"
#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace korvelin;

namespace {

// Decodes the literal as UTF-8, so that umlauts, dashes and emoji in the expected texts compare
// equal to what the widgets show.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds a received message in which only the id, body and type vary; time, recipient and status
// are fixed. The capital A in the sender's JID matters: countedTexts() expects the label "anna"
// from it.
Message message(const QString &id, const QString &body, MessageType type = MessageType::text)
{
    return Message(MessageFields{.id = id,
                                 .fromJid = s("Anna@korvelin.local"),
                                 .toJid = s("me@korvelin.local"),
                                 .body = body,
                                 .type = type,
                                 .timestamp = Timestamp::fromMillis(1'700'000'000'000LL),
                                 .status = MessageStatus::delivered});
}

// Sets the JID and the name alone; every other field keeps its default. An empty name is allowed,
// and the candidate filter case uses one.
Conversation conversation(const QString &jid, const QString &name)
{
    return Conversation(ConversationFields{.jid = jid, .name = name});
}

// Closes what a case left open.
void closeAll()
{
    // topLevelWidgets() returns a list of its own, so closing windows does not disturb the loop. A
    // window that deletes itself on close is merely scheduled for deletion by close(), so the
    // pointers still to come stay valid.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w) || qobject_cast<QMenu *>(w))
            w->close();
    // Carries out the scheduled deletions now instead of at the next return to the event loop, so
    // that no closed window reaches into the next case or outlives the host it hangs on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Lets the optional profile travel through the QVariant behind QTest::addColumn and QFETCH in
// profileValues. The macro has to stand outside any namespace and before the first use of the
// type.
Q_DECLARE_METATYPE(std::optional<korvelin::UserProfile>)

class MessageActionsTest : public QObject {
    Q_OBJECT

    QWidget *_host = nullptr;

private slots:
    // QTest calls this before each case and again before each data row, so every run gets a host
    // of its own. It is shown because the sheet, the menu and the dialogs are placed against a
    // real window.
    void init()
    {
        _host = new QWidget;
        _host->resize(800, 600);
        _host->show();
    }
    void cleanup()
    {
        // The order matters: the windows are closed and their pending deletions carried out while
        // their host still exists. This also runs after a failed check, which returns from the
        // case early and can leave a dialog open.
        closeAll();
        delete _host;
    }

    // QTest runs this before copyTexts() and then calls that once per row. "shown" is the text as
    // the user reads it, "body" the text as the message holds it. The two differ for vapor and
    // media messages and agree for plain texts and replies.
    void copyTexts_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("body");
        // The row below keeps the default type text, so the body alone marks the message as vapor.
        // The readable text must come out as "geheim", while the body text has to stay the encoded
        // string unchanged.
        const QString vapor = Message::encodeVaporBody(s("geheim"), 30);
        QTest::newRow("text") << message(s("1"), s("hallo")) << s("hallo") << s("hallo");
        QTest::newRow("vapor: its text, the sheet its JSON")
            << message(s("2"), vapor) << s("geheim") << vapor;
        const QString image = s(R"({"type":"image","fileUrl":"/files/a.png","fileName":"urlaub.png"})");
        QTest::newRow("image with a name")
            << message(s("3"), image, MessageType::image) << s("urlaub.png") << image;
        // Without a fileName there is nothing of the message's own to show, so a fixed label takes
        // its place. The body still has to come back unaltered.
        const QString bare = s(R"({"type":"image","fileUrl":"/files/a.png"})");
        QTest::newRow("image without a name")
            << message(s("4"), bare, MessageType::image) << s("📷 Foto") << bare;
        const QString file = s(R"({"type":"file","fileUrl":"/files/b.pdf","fileName":"plan.pdf"})");
        QTest::newRow("file") << message(s("5"), file, MessageType::file) << s("plan.pdf") << file;
        QTest::newRow("voice") << message(s("6"), s(R"({"type":"audio","fileUrl":"/files/v.wav"})"), MessageType::audio)
                               << s("🎤 Sprachnachricht") << s(R"({"type":"audio","fileUrl":"/files/v.wav"})");
        // The engine keeps a reply in its display form: the body is the reply's own text.
        const Message reply =
            message(s("7"), Message::encodeReplyBody(s("genau"), s("vorher"), s("1"), s("anna")))
                .forDisplay();
        // Both columns expect the answer "genau" alone; the quoted "vorher" and its sender must
        // turn up in neither.
        QTest::newRow("reply") << reply << s("genau") << s("genau");
    }
    void copyTexts()
    {
        // From here on the local variable hides the helper function of the same name.
        QFETCH(Message, message);
        QFETCH(QString, shown);
        QFETCH(QString, body);
        QCOMPARE(messageDisplayText(message), shown);
        QCOMPARE(messageBodyText(message), body);
    }

    void countedTexts()
    {
        // The plural follows the count, also for one.
        QCOMPARE(deleteSelectionTitle(1), s("1 Nachrichten löschen?"));
        QCOMPARE(forwardedNotice(1), s("1 weitergeleitet"));
        QCOMPARE(copiedNotice(2), s("2 kopiert"));
        QCOMPARE(selectionSenderLabel(message(s("1"), s("x"))), s("anna"));
    }

    // One MessageActions feeds both surfaces, yet each shows five of its six callbacks: the sheet
    // has no "Auswählen", the context menu has no "Reaktion". A new action therefore needs a
    // decision for each surface and a change to both expected lists.
    void sheetAndMenuOfferTheirEntriesInOrder()
    {
        // Collects the names of the callbacks in the order they run. The list is never cleared, so
        // later checks also show that no earlier entry ran a second time.
        QStringList ran;
        const MessageActions actions{.reply = [&] { ran << s("reply"); },
                                     .react = [&] { ran << s("react"); },
                                     .copy = [&] { ran << s("copy"); },
                                     .forward = [&] { ran << s("forward"); },
                                     .select = [&] { ran << s("select"); },
                                     .remove = [&] { ran << s("remove"); }};
        // A QPointer turns null once its widget is deleted. The later checks accept either state,
        // deleted or merely hidden, because a closed sheet may already be gone.
        QPointer<ui::BottomSheet> sheet = showMessageActionSheet(_host, actions);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->entryTexts(), (QStringList{s("Antworten"), s("Reaktion"), s("Kopieren"),
                                                   s("Weiterleiten"), s("Löschen")}));
        QCOMPARE(sheet->cornerRadius(), 12.0);
        const auto entries = sheet->findChildren<ui::ActionEntry *>(s("MessageSheetEntry"));
        QCOMPARE(entries.size(), 5);
        // Indexes follow the order compared above: 0 is "Antworten", 4 is "Löschen". The delete
        // entry alone is expected in the alert colour here.
        QCOMPARE(entries.at(0)->color(), ui::AppColors::accentOrange);
        QCOMPARE(entries.at(4)->color(), ui::AppColors::alertRed);
        // The sheet sits at the bottom of the window.
        QCOMPARE(sheet->geometry().bottom(), _host->geometry().bottom());
        // A tap closes the sheet first, then runs the entry.
        sheet->entry(s("Löschen"))->click();
        // Compared with no wait in between, so the callback has to run within the click itself and
        // not from a later event.
        QCOMPARE(ran, QStringList{s("remove")});
        QVERIFY(!sheet || !sheet->isVisible());

        // The menu is placed in screen coordinates, hence mapToGlobal(). It gets the same actions
        // as the sheet, so its results are added to the same list.
        QPointer<QMenu> menu = showMessageContextMenu(_host, _host->mapToGlobal(QPoint(100, 100)), actions);
        QTRY_VERIFY(menu->isVisible());
        const auto items = menu->findChildren<ui::ActionEntry *>(s("MessageMenuEntry"));
        QStringList labels;
        for (auto *e : items)
            labels << e->text();
        QCOMPARE(labels, (QStringList{s("Antworten"), s("Kopieren"), s("Weiterleiten"), s("Auswählen"),
                                      s("Löschen")}));
        QCOMPARE(items.at(4)->color(), ui::AppColors::alertRed);
        // Index 3 is "Auswählen", the entry the sheet lacks.
        items.at(3)->click();
        QCOMPARE(ran, (QStringList{s("remove"), s("select")}));
        QTRY_VERIFY(!menu || !menu->isVisible());

        // Dismissing runs nothing.
        menu = showMessageContextMenu(_host, _host->mapToGlobal(QPoint(100, 100)), actions);
        QTRY_VERIFY(menu->isVisible());
        menu->close();
        // Still the two runs from before, "remove" and "select": closing the menu added no third.
        QCOMPARE(ran.size(), 2);
    }

    void reactionPickerHandsTheTappedReactionOn()
    {
        // Starts empty, so a callback that never came is told apart from one that handed over the
        // wrong reaction.
        std::optional<SignalReaction> chosen;
        QPointer<ui::BottomSheet> picker = showReactionPicker(_host, [&](SignalReaction r) { chosen = r; });
        const auto tiles = picker->findChildren<QToolButton *>(s("ReactionPickerTile"));
        QStringList emoji;
        for (auto *t : tiles) {
            emoji << t->text();
            QCOMPARE(t->size(), QSize(48, 48));
        }
        QCOMPARE(emoji, (QStringList{s("💀"), s("⚡"), s("🔥"), s("👁")}));
        // The third tile, with 🔥, is tapped rather than the first, so a picker that handed on the
        // first reaction whatever the tile would fail.
        tiles.at(2)->click();
        QVERIFY(chosen.has_value());
        QCOMPARE(chosen->emoji(), s("🔥"));
        QVERIFY(!picker || !picker->isVisible());
    }

    void deleteQuestionRunsOnlyOnConfirm()
    {
        // Both dialogs below count into this one variable. It must be 0 after the cancel and 1
        // after the confirm, which also rules out that the cancelled question runs late.
        int confirmed = 0;
        QPointer<ui::GlassDialog> dialog = confirmDeleteSelection(_host, 1, [&] { ++confirmed; });
        QCOMPARE(dialog->titleLabel()->text(), s("1 Nachrichten löschen?"));
        QVERIFY(dialog->findChild<QLabel *>() != nullptr);
        dialog->findChild<QPushButton *>(s("DeleteSelectionCancel"))->click();
        QCOMPARE(confirmed, 0);
        QVERIFY(!dialog || !dialog->isVisible());
        dialog = confirmDeleteSelection(_host, 2, [&] { ++confirmed; });
        auto *confirm = dialog->findChild<QPushButton *>(s("DeleteSelectionConfirm"));
        QCOMPARE(confirm->text(), s("LÖSCHEN"));
        confirm->click();
        QCOMPARE(confirmed, 1);
        QVERIFY(!dialog || !dialog->isVisible());
    }

    void forwardCandidatesLeaveOutTheOpenChatAndFilterByName_data()
    {
        // The expected lists are in the order of the conversations' JIDs. "leer@x" has an empty
        // name and is still offered as long as no filter is set.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("jids");
        QTest::newRow("no filter") << QString()
                                   << QStringList{s("ben@x"), s("hanna@x"), s("leer@x"), s("zora@x")};
        // "AN" is found in "Hanna" and in "Zora Anders". "Anna" would match too, but hers is the
        // open chat and stays out.
        QTest::newRow("any letter case") << s("AN") << QStringList{s("hanna@x"), s("zora@x")};
        // The conversation "leer@x" has no name, so the query could match its JID alone. The empty
        // result shows that names are what the filter looks at.
        QTest::newRow("the JID is not searched") << s("leer") << QStringList{};
        QTest::newRow("nothing matches") << s("q") << QStringList{};
    }
    void forwardCandidatesLeaveOutTheOpenChatAndFilterByName()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, jids);
        QMap<QString, Conversation> all;
        for (const auto &[jid, name] :
             {std::pair{s("anna@x"), s("Anna")}, std::pair{s("ben@x"), s("Ben")},
              std::pair{s("hanna@x"), s("Hanna")}, std::pair{s("leer@x"), QString()},
              std::pair{s("zora@x"), s("Zora Anders")}})
            all.insert(jid, conversation(jid, name));
        QStringList got;
        // The open chat is given as "Anna@X" while the map holds "anna@x", so leaving it out must
        // not depend on letter case.
        for (const Conversation &c : forwardCandidates(all, s("Anna@X"), query))
            got << c.jid();
        QCOMPARE(got, jids);
    }

    void forwardDialogForwardsToTheChoiceEvenWhenFilteredAway()
    {
        test::FakeChatEngine engine;
        // Two conversations, of which anna's is the open one. That leaves ben as the single row
        // the picker starts with.
        engine.convs.insert(s("anna@x"), conversation(s("anna@x"), s("anna")));
        engine.convs.insert(s("ben@x"), conversation(s("ben@x"), s("ben")));
        int done = 0;
        QStringList notices;
        const QList<Message> messages{message(s("m1"), s("eins")), message(s("m2"), s("zwei"))};
        QPointer<ui::GlassDialog> dialog =
            showForwardDialog(_host, {.messages = messages,
                                      .currentPeerJid = s("anna@x"),
                                      .chat = &engine,
                                      .onDone = [&] { ++done; },
                                      .notice = [&](const QString &t) { notices << t; }});
        QCOMPARE(dialog->titleLabel()->text(), s("WEITERLEITEN"));
        QCOMPARE(dialog->width(), 360);
        auto *picker = dialog->findChild<ForwardPicker *>();
        auto *confirm = dialog->findChild<QPushButton *>(s("ForwardConfirm"));
        QCOMPARE(picker->searchField()->placeholderText(), s("Kontakt suchen..."));
        // The search field has the focus from the start, so the user can type a name without
        // clicking first.
        QCOMPARE(dialog->focusWidget(), picker->searchField());
        QCOMPARE(picker->rows().size(), 1);
        // Nothing is chosen yet, and without a target there is nowhere to forward to, so the
        // button has to be off.
        QVERIFY(!confirm->isEnabled());

        // A conversation that appears while the dialog is open is offered at once.
        engine.convs.insert(s("cleo@x"), conversation(s("cleo@x"), s("cleo")));
        // The conversation was written straight into the fake's map, which tells nobody. This call
        // announces the change and makes the picker read the list again: ben and cleo, two rows.
        engine.notify();
        QCOMPARE(picker->rows().size(), 2);

        static_cast<QAbstractButton *>(picker->rows().at(0))->click();
        QCOMPARE(picker->targetJid(), std::optional<QString>(s("ben@x")));
        QVERIFY(confirm->isEnabled());
        // The macro evaluates rows() anew on each try, so the check also holds if the picker
        // replaces its row widgets to show the choice.
        QTRY_COMPARE(picker->rows().at(0)->property("selected").toBool(), true);
        // A filter that hides the choice keeps it.
        QTest::keyClicks(picker->searchField(), s("zzz"));
        // "zzz" occurs in neither "ben" nor "cleo", so both rows go and the empty label shows. The
        // target is kept apart from the rows, which is why the button stays enabled.
        QVERIFY(picker->rows().isEmpty());
        QVERIFY(picker->emptyLabel()->isVisible());
        QCOMPARE(picker->emptyLabel()->text(), s("// Keine Chats"));
        QVERIFY(confirm->isEnabled());
        confirm->click();
        // Waits for both entries, since forwarding may go on after the click has returned. The
        // exact comparison follows once the number is right.
        QTRY_COMPARE(engine.forwarded.size(), 2);
        // One call per message, in the order the messages were passed in, and to ben although his
        // row is filtered away at this moment.
        QCOMPARE(engine.forwarded,
                 (QList<std::pair<QString, QString>>{{s("ben@x"), s("m1")}, {s("ben@x"), s("m2")}}));
        // onDone comes once for the whole run, not once per message; the single notice carries the
        // number of messages instead.
        QCOMPARE(done, 1);
        QCOMPARE(notices, QStringList{s("2 weitergeleitet")});
        QVERIFY(!dialog || !dialog->isVisible());
    }

    void forwardDialogClosedOtherwiseChangesNothing()
    {
        test::FakeChatEngine engine;
        engine.convs.insert(s("anna@x"), conversation(s("anna@x"), s("anna")));
        int done = 0;
        QPointer<ui::GlassDialog> dialog =
            showForwardDialog(_host, {.messages = {message(s("m1"), s("eins"))},
                                      .currentPeerJid = s("anna@x"),
                                      .chat = &engine,
                                      .onDone = [&] { ++done; },
                                      .notice = {}});
        auto *picker = dialog->findChild<ForwardPicker *>();
        // Only the open conversation exists: nothing to offer.
        QVERIFY(picker->rows().isEmpty());
        QVERIFY(picker->emptyLabel()->isVisible());
        dialog->findChild<QPushButton *>(s("ForwardCancel"))->click();
        // Gives anything the cancel might have queued a chance to run. Without it the two checks
        // below could pass just because a wrong forward had not started yet.
        QCoreApplication::processEvents();
        QVERIFY(engine.forwarded.isEmpty());
        QCOMPARE(done, 0);
    }

    void profileValues_data()
    {
        QTest::addColumn<std::optional<UserProfile>>("profile");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("line");
        QTest::newRow("not cached") << std::optional<UserProfile>() << s("🌱") << s("Stufe 0: Neu");
        // An empty profile must read the same as none at all: level 0 with the label "Neu". A
        // cached entry without values therefore never shows a blank line.
        QTest::newRow("cached without values")
            << std::optional<UserProfile>(UserProfile{}) << s("🌱") << s("Stufe 0: Neu");
        // Each profile built here carries the same 🤖 as its own emoji. The expected ones follow
        // from the level instead, so a cached emoji that got through would fail each of these
        // rows.
        const auto level = [](int n, const char *label) {
            UserProfile p;
            p.trustLevel = n;
            p.trustLabel = s(label);
            p.trustEmoji = s("🤖"); // never shown
            return std::optional<UserProfile>(p);
        };
        QTest::newRow("level 1") << level(1, "Bekannt") << s("🌱") << s("Stufe 1: Bekannt");
        QTest::newRow("level 2") << level(2, "Vertraut") << s("🌿") << s("Stufe 2: Vertraut");
        QTest::newRow("level 4") << level(4, "Verbürgt") << s("🌳") << s("Stufe 4: Verbürgt");
    }
    void profileValues()
    {
        QFETCH(std::optional<UserProfile>, profile);
        QFETCH(QString, emoji);
        QFETCH(QString, line);
        const ProfileDialogValues v = ProfileDialogValues::of(profile);
        QCOMPARE(v.trustEmoji, emoji);
        // trustLine() has no emoji in it. The dialog puts the two together, as in "🌿 Stufe 2:
        // Vertraut" in the next case.
        QCOMPARE(v.trustLine(), line);
    }

    void profileDialogShowsThePeerAndLeadsToTheReport()
    {
        UserProfile cached;
        cached.trustLevel = 2;
        cached.trustLabel = s("Vertraut");
        cached.moodSongLabel = s("Song 2");
        cached.interests = {s("Klettern"), s("Jazz")};
        QStringList reported;
        QPointer<ui::GlassDialog> dialog =
            showProfileDialog(_host, {.peerName = s("anna"),
                                      .online = true,
                                      .peerJid = s("anna@korvelin.local"),
                                      .values = ProfileDialogValues::of(cached),
                                      .onReport = [&](const QString &user) { reported << user; }});
        QCOMPARE(dialog->width(), 360);
        QCOMPARE(dialog->findChild<QLabel *>(s("ProfileHandle"))->text(), s("@anna"));
        QCOMPARE(dialog->findChild<QLabel *>(s("ProfileStatus"))->text(), s("Online"));
        QCOMPARE(dialog->findChild<QLabel *>(s("ProfileTrust"))->text(), s("🌿 Stufe 2: Vertraut"));
        QCOMPARE(dialog->findChild<QLabel *>(s("ProfileMoodSong"))->text(), s("🎵 Song 2"));
        // One label per interest, here for "Klettern" and "Jazz".
        QCOMPARE(dialog->findChildren<QLabel *>(s("ProfileInterest")).size(), 2);
        QCOMPARE(dialog->findChild<QToolButton *>(s("ProfileClose"))->toolTip(), s("Schließen"));
        dialog->findChild<QPushButton *>(s("ProfileReport"))->click();
        // The callback gets the bare peer name, without the @ that the handle label puts before it
        // and without the domain. The same click also closes the dialog.
        QCOMPARE(reported, QStringList{s("anna")});
        QVERIFY(!dialog || !dialog->isVisible());

        // Without a cached profile: no song, no interests; "OK" closes.
        dialog = showProfileDialog(_host, {.peerName = s("ben"),
                                           .online = false,
                                           .peerJid = s("ben@korvelin.local"),
                                           .values = ProfileDialogValues::of(std::nullopt),
                                           .onReport = {}});
        QCOMPARE(dialog->findChild<QLabel *>(s("ProfileStatus"))->text(), s("Offline"));
        // Looks for the label itself, not for an empty text: a profile without a mood song must
        // not create the widget at all.
        QVERIFY(!dialog->findChild<QLabel *>(s("ProfileMoodSong")));
        QVERIFY(dialog->findChildren<QLabel *>(s("ProfileInterest")).isEmpty());
        dialog->findChild<QPushButton *>(s("ProfileOk"))->click();
        QVERIFY(!dialog || !dialog->isVisible());
    }

    void reportDialogKeepsItsLimitAndStaysWithoutReasonOrToken()
    {
        // A bridge without a client holds no session token.
        WebSocketBridgeService bridge{ServiceEndpoint(s("127.0.0.1:1"))};
        QStringList notices;
        QObject owner;
        QPointer<ui::GlassDialog> dialog =
            showReportDialog(_host, {.userName = s("anna"),
                                     .bridge = &bridge,
                                     .notice = [&](const QString &t, const QColor &) { notices << t; },
                                     .owner = &owner});
        QCOMPARE(dialog->titleLabel()->text(), s("anna melden"));
        QCOMPARE(dialog->accentColor(), ui::AppColors::alertRed);
        auto *field = dialog->findChild<QPlainTextEdit *>(s("ReportReason"));
        auto *send = dialog->findChild<QPushButton *>(s("ReportSend"));
        // Only blanks: nothing happens.
        field->setPlainText(s("   \n  "));
        send->click();
        // Line breaks count as blanks too, so this text is no reason. The dialog has to stay open
        // for the user to write one.
        QVERIFY(dialog && dialog->isVisible());
        // 1000 characters are taken, no more.
        field->setPlainText(QString(999, QLatin1Char('a')));
        QTest::keyClicks(field, s("bc"));
        // 999 characters are set and two more typed: "b" is the thousandth and stays, "c" would be
        // one too many and is dropped.
        QCOMPARE(field->toPlainText().size(), kReportReasonLimit);
        QCOMPARE(dialog->findChild<QLabel *>(s("ReportCounter"))->text(), s("1000/1000"));
        // A cut never splits a character made of two units.
        field->setPlainText(QString(999, QLatin1Char('a')) + s("😀"));
        // The emoji takes two UTF-16 units, which makes 1001. Cutting at 1000 would leave half a
        // surrogate pair, so the whole character goes and 999 remain.
        QCOMPARE(field->toPlainText().size(), 999);
        // No session token: nothing is sent and the dialog stays.
        send->click();
        // The field holds a usable reason of 999 letters by now, so the missing token alone is
        // what keeps the dialog open. That is why this check comes after the ones on blanks and
        // length.
        QVERIFY(dialog && dialog->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(notices.isEmpty());
    }

    void contactInfoSitsInTheKitsFrameAtItsSize()
    {
        int closed = 0;
        ui::ContactInfoPanel::Params p;
        p.name = s("anna");
        p.jid = s("anna@korvelin.local");
        p.statusText = s("offline");
        p.onClose = [&] { ++closed; };
        QPointer<ui::GlassDialog> dialog = showContactInfoDialog(_host, std::move(p));
        QVERIFY(dialog->isModal());
        auto *panel = dialog->findChild<ui::ContactInfoPanel *>();
        QCOMPARE(panel->size(), QSize(420, 560));
        // The panel keeps exactly 420 by 560 and the frame comes on top of that, so the dialog
        // must be larger both ways.
        QVERIFY(dialog->width() > 420 && dialog->height() > 560);
        panel->closeButton()->click();
        // The caller's own onClose must still be called, exactly once, in addition to the dialog
        // closing itself.
        QCOMPARE(closed, 1);
        QVERIFY(!dialog || !dialog->isVisible());
    }
};

namespace {

using chat_test::at;
using chat_test::kAnna;
using chat_test::kBen;
using chat_test::kMe;

// A panel on anna's conversation over a recording engine.
struct Panel : chat_test::Fixture {
    // As a member of the derived struct the panel is destroyed before the fixture base, so the
    // engine and services it works on are still there while it goes.
    std::unique_ptr<ChatDetailPanel> panel;
    QStringList notices;

    explicit Panel(QList<Message> messages)
    {
        // The engine is filled before the panel is built, so the panel finds its conversation from
        // the start. Ben's is there as the one target the forward dialog can offer.
        engine.messages[kAnna] = std::move(messages);
        engine.convs.insert(kAnna, conversation(kAnna, s("anna")));
        engine.convs.insert(kBen, conversation(kBen, s("ben")));
        panel = std::make_unique<ChatDetailPanel>(services, kAnna, std::function<void()>{});
        panel->resize(700, 900);
        panel->show();
        // The lambda holds this, so a Panel must stay where it was built. With the panel as the
        // context object the connection ends together with it.
        QObject::connect(panel.get(), &ChatDetailPanel::noticeShown, panel.get(),
                         [this](const QString &t) { notices << t; });
    }
    // Returns null while the message has no row, which is why the cases first wait with
    // QTRY_VERIFY. After a deletion the same null shows that the row has gone.
    MessageRow *row(const QString &id)
    {
        for (MessageRow *r : panel->rows())
            if (r->messageId() == id)
                return r;
        return nullptr;
    }
    template <typename T> T *open(const char *name)
    {
        // A closed window can linger until its deletion is processed. The visibility test skips
        // it, so a dialog opened a second time is found and not its predecessor.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible() && t->objectName() == QLatin1String(name))
                return t;
        return nullptr;
    }
};

} // namespace

class MessageActionsPanelTest : public QObject {
    Q_OBJECT

private slots:
    // The display time is a static shared by all notice bars. Setting it before each run keeps the
    // notices short and also takes back the hour that recallTellsTheOutcome() sets.
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }
    void cleanup() { closeAll(); }

    void aRowsPressesOpenTheRightThing()
    {
        Panel v({at(s("o1"), kMe, 0, s("hallo"))});
        QTRY_VERIFY(v.row(s("o1")));
        MessageRow *row = v.row(s("o1"));
        // Row and bubble each have a long-press time of their own. Both are cut to a millisecond,
        // so that either press below takes effect during the short wait that follows it.
        row->longPressTime = std::chrono::milliseconds(1);
        row->bubble()->longPressTime = std::chrono::milliseconds(1);
        QWidget *frame = row->bubble()->frame();
        // Beside the bubble (an own message stands at the right): the panel's sheet.
        const QPoint beside(10, row->height() / 2);
        // geometry() is given in the coordinates of the frame's parent, so the point is mapped
        // there first. The check makes sure the press really lands outside the bubble; otherwise
        // the case would test the wrong surface.
        QVERIFY(!frame->geometry().contains(frame->parentWidget()->mapFrom(row, beside)));
        QTest::mousePress(row, Qt::LeftButton, {}, beside);
        QTRY_VERIFY(v.open<ui::BottomSheet>("MessageActionSheet"));
        // The release comes only after the sheet is open: a long press has to act while the button
        // is still held.
        QTest::mouseRelease(row, Qt::LeftButton, {}, beside);
        QVERIFY(!row->bubble()->actionDialog());
        // The sheet has to be gone before the second press, because the check after it demands
        // that no sheet is visible.
        closeAll();
        // On the bubble: the bubble's own dialog, not the sheet.
        QWidget *text = row->bubble()->textLabel();
        QTest::mousePress(text, Qt::LeftButton, {}, text->rect().center());
        QTRY_VERIFY(row->bubble()->actionDialog());
        QTest::mouseRelease(text, Qt::LeftButton, {}, text->rect().center());
        QVERIFY(!v.open<ui::BottomSheet>("MessageActionSheet"));
        closeAll();
        // A secondary click on the bubble: the context menu.
        QTest::mousePress(text, Qt::RightButton, {}, text->rect().center());
        QTRY_VERIFY(v.open<QMenu>("ChatMessageMenu"));
    }

    void copiesAndTheirNotice()
    {
        const QString vapor = Message::encodeVaporBody(s("geheim"), 30);
        Panel v({at(s("v1"), kAnna, 0, vapor)});
        QTRY_VERIFY(v.row(s("v1")));
        // The row's callbacks are called directly below, with no mouse events;
        // aRowsPressesOpenTheRightThing() covers the way from the press to them.
        MessageRow *row = v.row(s("v1"));
        // The menu copies what the user sees.
        row->onContextMenu(row->mapToGlobal(QPoint(5, 5)));
        QMenu *menu = v.open<QMenu>("ChatMessageMenu");
        QVERIFY(menu);
        for (auto *entry : menu->findChildren<ui::ActionEntry *>())
            if (entry->text() == s("Kopieren"))
                entry->click();
        // The menu gives the readable "geheim", while the sheet further down gives the encoded
        // body for the same message. As the two differ, the second comparison cannot pass on what
        // the first copy left in the clipboard.
        QCOMPARE(QApplication::clipboard()->text(), s("geheim"));
        QCOMPARE(v.notices, QStringList{s("Kopiert")});
        // The sheet copies the body as the message holds it.
        row->onLongPress();
        auto *sheet = v.open<ui::BottomSheet>("MessageActionSheet");
        QVERIFY(sheet);
        sheet->entry(s("Kopieren"))->click();
        QCOMPARE(QApplication::clipboard()->text(), vapor);
        QCOMPARE(v.notices.size(), 2);
    }

    void recallTellsTheOutcome_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("notice");
        QTest::newRow("taken") << true << s("Nachricht zurückgeholt");
        QTest::newRow("refused") << false << s("Zurückholen nicht möglich — die Nachricht bleibt zugestellt");
    }
    void recallTellsTheOutcome()
    {
        QFETCH(bool, answer);
        QFETCH(QString, notice);
        // The notice stays while the case looks at it.
        ui::NoticeBar::displayTime = std::chrono::hours(1);
        Panel v({at(s("o1"), kMe, 0, s("hallo"))});
        // Decides what the fake engine answers to the recall, and with it which of the two notices
        // has to appear.
        v.engine.recallAnswer = answer;
        QTRY_VERIFY(v.row(s("o1")));
        v.row(s("o1"))->bubble()->params().onRecall();
        QTRY_COMPARE(v.notices, QStringList{notice});
        // The request reaches the engine in both rows; a refusal changes the notice, not the call.
        QCOMPARE(v.engine.recalled, (QList<std::pair<QString, QString>>{{kAnna, s("o1")}}));
        auto *bar = ui::NoticeBar::current(v.panel.get());
        QVERIFY(bar);
        if (answer) {
            QCOMPARE(bar->background(), ui::AppColors::onlineGreen);
            QCOMPARE(bar->textColor(), QColor(Qt::black));
        }
    }

    void copyingTheSelectionNamesEachSender()
    {
        // The expected lines contain clock times. Pinning the zone to UTC makes them 22:13 and
        // 22:14 wherever the test runs.
        testing::ScopedTimeZone zone("UTC");
        Panel v({at(s("p1"), kAnna, 0, s("wann?")), at(s("o1"), kMe, 1, s("um acht"))});
        QTRY_VERIFY(v.row(s("o1")));
        v.panel->toggleSelect(s("o1"));
        v.panel->selectionBar()->copyButton()->click();
        // One message: its preview alone.
        QCOMPARE(QApplication::clipboard()->text(), s("um acht"));
        // Copying also leaves selection mode, so the next step has to select "o1" anew.
        QVERIFY(!v.panel->selection().isActive());
        // The own message is selected first, yet anna's older one leads in the copied text: the
        // order is that of the timeline, not of the taps.
        v.panel->toggleSelect(s("o1"));
        v.panel->toggleSelect(s("p1"));
        v.panel->selectionBar()->copyButton()->click();
        // Own messages carry the user's own name, as any other sender's.
        QCOMPARE(QApplication::clipboard()->text(), s("[22:13] anna: wann?\n[22:14] me: um acht"));
        QCOMPARE(v.notices, (QStringList{s("1 kopiert"), s("2 kopiert")}));
        QVERIFY(!v.panel->selection().isActive());
    }

    void deletingTheSelectionAsksFirst()
    {
        Panel v(
            {at(s("o1"), kMe, 0, s("eins")), at(s("o2"), kMe, 1, s("zwei")), at(s("o3"), kMe, 2, s("drei"))});
        QTRY_VERIFY(v.row(s("o3")));
        // Selected from last to first, so that the deletion order checked below cannot simply be
        // the order of the taps.
        v.panel->toggleSelect(s("o3"));
        v.panel->toggleSelect(s("o1"));
        v.panel->selectionBar()->deleteButton()->click();
        auto *dialog = v.open<ui::GlassDialog>("DeleteSelectionDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), s("2 Nachrichten löschen?"));
        dialog->findChild<QPushButton *>(s("DeleteSelectionCancel"))->click();
        QVERIFY(v.engine.deletedMessages.isEmpty());
        // Cancelling keeps both messages selected, which is why the delete button can be clicked
        // again right away without selecting anew.
        QCOMPARE(v.panel->selection().length(), 2);
        v.panel->selectionBar()->deleteButton()->click();
        v.open<ui::GlassDialog>("DeleteSelectionDialog")
            ->findChild<QPushButton *>(s("DeleteSelectionConfirm"))
            ->click();
        // In timeline order; selection mode ends.
        QCOMPARE(v.engine.deletedMessages,
                 (QList<std::pair<QString, QString>>{{kAnna, s("o1")}, {kAnna, s("o3")}}));
        QVERIFY(!v.panel->selection().isActive());
        // The row goes once the panel has taken in the engine's change, so this waits. "o2" was
        // never selected and has to stay.
        QTRY_VERIFY(!v.row(s("o1")));
        QVERIFY(v.row(s("o2")));
    }

    void forwardingOneMessageAlsoEmptiesTheSelection()
    {
        Panel v({at(s("o1"), kMe, 0, s("eins")), at(s("o2"), kMe, 1, s("zwei"))});
        QTRY_VERIFY(v.row(s("o2")));
        // This message is only selected, never forwarded. It is there to show that forwarding "o2"
        // from the menu still clears the selection.
        v.panel->toggleSelect(s("o1"));
        // The context menu's "Weiterleiten" on another message.
        MessageRow *row = v.row(s("o2"));
        row->onContextMenu(row->mapToGlobal(QPoint(5, 5)));
        for (auto *entry : v.open<QMenu>("ChatMessageMenu")->findChildren<ui::ActionEntry *>())
            if (entry->text() == s("Weiterleiten"))
                entry->click();
        auto *dialog = v.open<ui::GlassDialog>("ForwardDialog");
        QVERIFY(dialog);
        auto *picker = dialog->findChild<ForwardPicker *>();
        // Anna's chat is the open one, so ben is the single target.
        QCOMPARE(picker->rows().size(), 1);
        static_cast<QAbstractButton *>(picker->rows().first())->click();
        dialog->findChild<QPushButton *>(s("ForwardConfirm"))->click();
        // Only "o2" may arrive: the menu acts on its own message and leaves the selected "o1" out.
        QTRY_COMPARE(v.engine.forwarded,
                     (QList<std::pair<QString, QString>>{{kBen, s("o2")}}));
        QVERIFY(!v.panel->selection().isActive());
        QCOMPARE(v.notices, QStringList{s("1 weitergeleitet")});
    }

    void theHeaderOpensProfileAndContactInfo()
    {
        // The message holds exactly one link, which is the single link row the contact info is
        // expected to list further down.
        Panel v({at(s("p1"), kAnna, 0, s("schau https://example.org/a"))});
        v.panel->headerButton(s("Menü"))->click();
        auto *profile = v.open<ui::GlassDialog>("ProfileDialog");
        QVERIFY(profile);
        // No profile service: nothing cached.
        QCOMPARE(profile->findChild<QLabel *>(s("ProfileTrust"))->text(), s("🌱 Stufe 0: Neu"));
        profile->findChild<QPushButton *>(s("ProfileReport"))->click();
        auto *report = v.open<ui::GlassDialog>("ReportDialog");
        QVERIFY(report);
        QCOMPARE(report->titleLabel()->text(), s("anna melden"));
        // Closed by hand, since it would otherwise stay open while the next header button is
        // clicked.
        report->close();

        v.panel->headerButton(s("Kontaktinfo & Medien"))->click();
        auto *info = v.open<ui::GlassDialog>("ContactInfoDialog");
        QVERIFY(info);
        auto *panel = info->findChild<ui::ContactInfoPanel *>();
        QCOMPARE(panel->size(), QSize(420, 560));
        QCOMPARE(panel->linkRows().size(), 1);
        panel->closeButton()->click();
        QTRY_VERIFY(!v.open<ui::GlassDialog>("ContactInfoDialog"));
    }
};

// Both classes are registered from this one source. The .moc include has to follow them, because
// the generated code needs the full definitions of the Q_OBJECT classes declared here.
KORVELIN_TEST(MessageActionsTest)
KORVELIN_TEST(MessageActionsPanelTest)
#include "message_actions_test.moc"
