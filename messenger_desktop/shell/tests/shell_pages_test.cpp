// The sidebar header's menu and mood-code field, the contacts page and the new-chat page.

#include "shell_fixture.h"

#include "korvelin_test.h"

#include "chat/conversation_list.h"
#include "common/notice_bar.h"
#include "shell/conversation_list.h"
#include "shell/conversation_list_view.h"
#include "shell/sidebar.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace korvelin;
using namespace korvelin::test;

class SidebarHeaderTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before each test function. The display time is static, so the short
    // value also holds for tests that run later in the same process.
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }

    // "// Mood-Code" and "// Realer Kontakt" lie over the main screen inside the shell and leave it
    // alive; "// Einstellungen" replaces it; "Abmelden" asks first.
    void menuEntries()
    {
        ShellFixture f;
        f.show();
        // A QPointer turns null when the screen is deleted, so it shows both that the pushed pages
        // spare the screen and that the settings destroy it.
        QPointer<MainScreen> main = f.main();
        SidebarHeader *header = main->sidebar()->header();
        QCOMPARE(header->newChatButton()->toolTip(), s("Neuer Chat (Ctrl+N)"));
        QCOMPARE(header->menuButton()->toolTip(), s("Menü"));
        // Compares the actions' data, the same strings chooseMenuEntry() takes, and not their
        // visible labels.
        QStringList values;
        for (QAction *a : header->menu()->actions())
            values << a->data().toString();
        QCOMPARE(values, QStringList({s("moodcode"), s("realcontact"), s("settings"), s("logout")}));

        for (const char *entry : {"moodcode", "realcontact"}) {
            header->chooseMenuEntry(s(entry));
            // Two entries: "/" and the page pushed over it.
            QCOMPARE(f.router->stack().size(), 2);
            QVERIFY(f.router->stack().last().inShell);
            QVERIFY(f.shell());
            QVERIFY(main);
            f.router->closePage();
            QCOMPARE(f.main(), main.data());
        }
        header->chooseMenuEntry(s("logout"));
        // The dialog is looked up below the main screen and may appear only after the event loop
        // has run. Rejecting it keeps the session, which the following steps still need.
        QTRY_VERIFY(main->findChild<QDialog *>(s("LogoutDialog")));
        main->findChild<QDialog *>(s("LogoutDialog"))->reject();
        header->newChatButton()->click();
        QTRY_VERIFY(main->findChild<QDialog *>(s("NewChatDialog")));
        main->findChild<QDialog *>(s("NewChatDialog"))->reject();

        // Has to come last: header belongs to the main screen, and that is deleted once the
        // settings replace it.
        header->chooseMenuEntry(s("settings"));
        QCOMPARE(f.router->location(), s("/settings"));
        QTRY_VERIFY(!main);
    }

    // A blank code asks nothing; without a profile service every lookup fails with the notice,
    // and the field keeps its text.
    void moodCodeFailures()
    {
        ShellFixture f;
        f.show();
        SidebarHeader *header = f.main()->sidebar()->header();
        header->moodCodeField()->setText(s("   "));
        QTest::keyClick(header->moodCodeField(), Qt::Key_Return);
        // Checked at once, without waiting: a lookup wrongly started by the blank text would still
        // show as searching.
        QVERIFY(!header->searching());
        QVERIFY(!ui::NoticeBar::current(header));

        header->moodCodeField()->setText(s("👋-123456"));
        QTest::keyClick(header->moodCodeField(), Qt::Key_Return);
        // The failure arrives later, so the test waits for the notice and reads its text straight
        // away, before the short display time can run out.
        QTRY_VERIFY(ui::NoticeBar::current(header));
        QCOMPARE(ui::NoticeBar::current(header)->text(), s("Mood-Code nicht gefunden"));
        QVERIFY(!header->searching());
        QCOMPARE(header->moodCodeField()->text(), s("👋-123456"));
    }
};

KORVELIN_TEST(SidebarHeaderTest)

class ContactsScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Every conversation, archived and pinned ones too, newest first and without marks; a click
    // opens it on a new main screen.
    void listsAndOpens()
    {
        ShellFixture f;
        // The times 1000, 3000 and 2000 give the order ben, carl, anna. The flags set below would
        // change a sidebar that honours them, with anna first and ben in the archive, so the plain
        // order proves that this page ignores them.
        f.engine.convs.insert(kAnna, conversation(kAnna, 1000));
        f.engine.convs.insert(kBen, conversation(kBen, 3000, 2));
        f.engine.convs.insert(kCarl, conversation(kCarl, 2000));
        f.flags.togglePin(kAnna);
        f.flags.toggleArchive(kBen);
        f.flags.mute(kCarl, ui::ConversationFlags::foreverEnd());
        f.show();
        f.router->go(s("/contacts"));
        auto *page = qobject_cast<ContactsScreen *>(f.pages->currentPage());
        QVERIFY(page);
        QStringList order;
        for (const ConversationRowData &row : page->view()->rows()) {
            order << row.conversation.jid();
            QVERIFY(!row.pinned && !row.muted && !row.selected);
        }
        QCOMPARE(order, QStringList({kBen, kCarl, kAnna}));
        if (const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS"); !dir.isEmpty())
            f.pages->grab().save(dir + QStringLiteral("/contacts_page.png"));
        // Row widgets are found by a key made of "contact_" and the jid.
        auto *row = qobject_cast<ui::ConversationListItem *>(page->view()->rowWidget(s("contact_") + kCarl));
        QVERIFY(row);
        QVERIFY(!row->params().onContextMenu);
        // A right click does nothing here.
        QTest::mouseClick(row->body(), Qt::RightButton);
        QCOMPARE(f.router->location(), s("/contacts"));

        // The contacts page has replaced the main screen, so the click needs a new one, and the
        // chosen jid must reach it through the navigation.
        QTest::mouseClick(row->body(), Qt::LeftButton);
        QCOMPARE(f.router->location(), s("/"));
        QVERIFY(f.main());
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kCarl));
        QTRY_VERIFY(f.engine.calls.contains(s("setCurrentChatJid:") + kCarl));
        // The panel may not exist yet on the first tries, hence the null check before its composer
        // is asked for the focus.
        QTRY_VERIFY(f.main()->chatPanel() && f.main()->chatPanel()->composer()->field()->hasFocus());
    }

    void emptyAndBack()
    {
        ShellFixture f;
        f.show();
        f.router->go(s("/contacts"));
        auto *page = qobject_cast<ContactsScreen *>(f.pages->currentPage());
        QVERIFY(page->isEmptyShown());
        // go() left no page below this one, yet the back button leads to the chats, unlike a plain
        // closePage() with nothing below, which ends at the settings.
        page->findChild<QToolButton *>(s("PageBackButton"))->click();
        QCOMPARE(f.router->location(), s("/"));
    }
};

KORVELIN_TEST(ContactsScreenTest)

class NewChatScreenTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }

    void unknownUserStaysWithANotice()
    {
        ShellFixture f;
        f.engine.unknownUsers << s("niemand");
        f.show();
        // Routes can be named as well as given by path: "newChat" ends at "/new-chat", as the
        // location check further down shows.
        f.router->go(s("newChat"));
        auto *page = qobject_cast<NewChatScreen *>(f.pages->currentPage());
        QVERIFY(page);
        // Blank: nothing is asked.
        page->field()->setText(s("  "));
        // Called directly, so the check for blank text is tested in startChat() itself.
        page->startChat();
        QVERIFY(f.engine.checked.isEmpty());

        page->field()->setText(s(" niemand@korvelin.local "));
        QTest::keyClick(page->field(), Qt::Key_Return);
        QTRY_VERIFY(ui::NoticeBar::current(page));
        QCOMPARE(ui::NoticeBar::current(page)->text(), s("Benutzer nicht gefunden"));
        // Exactly one question reached the engine: the blank attempt added none, and the spaces
        // around the jid were cut off. The field itself keeps them.
        QCOMPARE(f.engine.checked, QStringList({s("niemand@korvelin.local")}));
        // After a failure the page must be usable again, or the name could not be corrected and
        // retried.
        QVERIFY(!page->busy());
        QVERIFY(page->field()->isEnabled());
        QCOMPARE(page->field()->text(), s(" niemand@korvelin.local "));
        QCOMPARE(f.router->location(), s("/new-chat"));
        if (const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS"); !dir.isEmpty())
            f.pages->grab().save(dir + QStringLiteral("/new_chat_page.png"));
    }

    // While a check runs a second Enter or click is ignored; a user who exists opens on "/".
    void aKnownUserOpensOnce()
    {
        ShellFixture f;
        // Keeps the engine's answer back, so the busy state lasts long enough to be examined.
        f.engine.holdChecks = true;
        f.show();
        f.router->go(s("/new-chat"));
        QPointer<NewChatScreen> page = qobject_cast<NewChatScreen *>(f.pages->currentPage());
        page->field()->setText(s("Carl"));
        page->startButton()->click();
        QVERIFY(page->busy());
        QVERIFY(!page->startButton()->isEnabled());
        // Goes past the disabled button, so only the guard inside startChat() can stop a second
        // check; the count stays at 1.
        page->startChat();
        QCOMPARE(f.engine.checked.size(), 1);
        f.engine.holdChecks = false;
        QTRY_COMPARE(f.router->location(), s("/"));
        QVERIFY(f.main());
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kCarl));
        // The page is deleted after the navigation, possibly a little later, so the test waits for
        // the pointer to clear.
        QTRY_VERIFY(!page);
    }
};

KORVELIN_TEST(NewChatScreenTest)
#include "shell_pages_test.moc"
