// The main shell's shortcut table, navigation rail and search dialog, and the page stack under
// it: a page pushed over the main screen leaves it alive, a close with nothing below goes to the
// settings, a page's "Chat" action opens the conversation on the main screen.

#include "shell_fixture.h"

#include "korvelin_test.h"

#include "chrome/nav_rail.h"
#include "common/glass_dialog.h"
#include "screens/chat/chat_panel.h"
#include "shell/conversation_list.h"
#include "shell/sidebar.h"
#include "theme/app_theme.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace korvelin;
using namespace korvelin::test;

namespace {

// Two conversations, anna the newest.
void fillTwo(ShellFixture &f)
{
    f.engine.convs.insert(kAnna, conversation(kAnna, 2000));
    f.engine.convs.insert(kBen, conversation(kBen, 1000));
}

QList<Message> longTalk(const QString &peer, int n)
{
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out << Message(MessageFields{.id = QStringLiteral("m%1").arg(i),
                                     .fromJid = peer,
                                     .toJid = s("me@korvelin.local"),
                                     .body = QStringLiteral("Nachricht %1").arg(i),
                                     .timestamp = Timestamp::fromMillis(1'700'000'000'000LL + i * 60000LL),
                                     .status = MessageStatus::delivered});
    return out;
}

} // namespace

class MainShellTest : public QObject {
    Q_OBJECT
private slots:
    // What each key does; "-" leaves everything as it was.
    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("effect");
        const int ctrl = Qt::ControlModifier;
        const int meta = Qt::MetaModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("Ctrl+K searches") << int(Qt::Key_K) << ctrl << false << true << s("search");
        QTest::newRow("Ctrl+F searches") << int(Qt::Key_F) << ctrl << false << true << s("search");
        QTest::newRow("Meta+K searches") << int(Qt::Key_K) << meta << false << true << s("search");
        QTest::newRow("Ctrl+Shift+K does nothing")
            << int(Qt::Key_K) << (ctrl | shift) << false << false << s("-");
        QTest::newRow("Ctrl+N opens the contacts")
            << int(Qt::Key_N) << ctrl << false << true << s("/contacts");
        QTest::newRow("Ctrl+comma opens the settings")
            << int(Qt::Key_Comma) << ctrl << false << true << s("/settings");
        QTest::newRow("Ctrl+Q hides the window") << int(Qt::Key_Q) << ctrl << false << true << s("hidden");
        QTest::newRow("Ctrl+Down selects the newest") << int(Qt::Key_Down) << ctrl << false << true << kAnna;
        QTest::newRow("Ctrl+Up from nothing selects the newest")
            << int(Qt::Key_Up) << ctrl << false << true << kAnna;
        QTest::newRow("Ctrl+Shift+E focuses the newest")
            << int(Qt::Key_E) << (ctrl | shift) << false << true << kAnna;
        QTest::newRow("a held key repeats nothing") << int(Qt::Key_Down) << ctrl << true << false << s("-");
        QTest::newRow("no modifier") << int(Qt::Key_N) << 0 << false << false << s("-");
        QTest::newRow("Shift alone") << int(Qt::Key_N) << shift << false << false << s("-");
        QTest::newRow("Escape with nothing to go back to")
            << int(Qt::Key_Escape) << 0 << false << false << s("-");
        QTest::newRow("anything else") << int(Qt::Key_J) << ctrl << false << false << s("-");
    }
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, repeat);
        QFETCH(bool, handled);
        QFETCH(QString, effect);
        ShellFixture f;
        fillTwo(f);
        f.show();
        QVERIFY(f.shell());
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), repeat);
        QCOMPARE(f.shell()->handleKeyEvent(&press), handled);

        QCOMPARE(f.shell()->searchDialog() != nullptr, effect == s("search"));
        QCOMPARE(f.window.closed, effect == s("hidden") ? 1 : 0);
        QCOMPARE(f.router->location(), effect.startsWith(QLatin1Char('/')) ? effect : s("/"));
        if (effect.contains(QLatin1Char('@'))) {
            QCOMPARE(f.main()->selectedJid(), std::optional<QString>(effect));
            // Only the selection: no history, no open chat, nothing remembered.
            QVERIFY(!f.engine.calls.contains(s("loadHistory:") + effect));
            QVERIFY(!MainScreenController::lastSelectedJid());
        } else if (f.main()) {
            QVERIFY(!f.main()->selectedJid());
        }
        // A key release never counts.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(!f.shell()->handleKeyEvent(&release));
    }

    // Keys that a control inside the shell leaves alone travel up to the shell.
    void keysReachTheShellFromInside()
    {
        ShellFixture f;
        fillTwo(f);
        f.show();
        // A plain widget inside (the sidebar column) that consumes no key.
        QWidget *list = f.main()->sidebar();
        list->setFocusPolicy(Qt::StrongFocus);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kAnna));
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kBen));
        // At the end the selection stays.
        QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kBen));
        QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.router->location(), s("/contacts"));
    }

    // Moving between conversations from the message field: each conversation gets a composer of
    // its own, and the focus goes with the field, so every further press moves on too.
    void ctrlArrowsKeepMovingFromTheMessageField()
    {
        ShellFixture f;
        fillTwo(f);
        f.engine.convs.insert(kCarl, conversation(kCarl, 500));
        f.show();
        QTest::keyClick(f.main()->sidebar(), Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kAnna));
        QVERIFY(f.main()->chatPanel());
        f.main()->chatPanel()->focusComposer();
        QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                     s("ChatComposerField"));
        const auto press = [](Qt::Key key) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            QCOMPARE(focus->objectName(), s("ChatComposerField"));
            QTest::keyClick(focus, key, Qt::ControlModifier);
        };
        for (const auto &[key, expected] : {std::pair{Qt::Key_Down, kBen}, std::pair{Qt::Key_Down, kCarl},
                                            std::pair{Qt::Key_Up, kBen}, std::pair{Qt::Key_Up, kAnna}}) {
            press(key);
            QCOMPARE(f.main()->selectedJid(), std::optional<QString>(expected));
        }
        QCOMPARE(QApplication::focusWidget()->objectName(), s("ChatComposerField"));
        QVERIFY(f.main()->chatPanel()->isAncestorOf(QApplication::focusWidget()));
    }

    void escapeGoesBackOneStep()
    {
        ShellFixture f;
        f.show();
        f.router->pushInShell(s("/mood-code"));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(f.shell()->handleKeyEvent(&esc));
        QCOMPARE(f.router->location(), s("/"));
    }

    void railFollowsTheLocation_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("index");
        QTest::newRow("chats") << s("/") << 0;
        QTest::newRow("contacts") << s("/contacts") << 1;
        QTest::newRow("settings") << s("/settings") << 2;
        QTest::newRow("the profile marks the chats") << s("/profile") << 0;
    }
    void railFollowsTheLocation()
    {
        QFETCH(QString, location);
        QFETCH(int, index);
        ShellFixture f;
        f.show();
        MainShell *shell = f.shell();
        f.router->go(location);
        // The same frame: the rail stays in place between the shell's pages.
        QCOMPARE(f.shell(), shell);
        QCOMPARE(shell->selectedIndex(), index);
        const QList<ui::NavRailItem *> items = shell->rail()->items();
        QCOMPARE(items.size(), 3);
        QStringList labels;
        for (int i = 0; i < items.size(); ++i) {
            labels << items[i]->destination().label;
            QCOMPARE(items[i]->destination().selected, i == index);
        }
        QCOMPARE(labels, QStringList({s("Chats"), s("Kontakte"), s("Einstellungen")}));
        // Without a signed-in name the badge says "—".
        QCOMPARE(shell->rail()->accountBadge()->toolTip(), s("Angemeldet als —"));
    }

    void railTapsGoToTheirPages()
    {
        ShellFixture f;
        f.show();
        f.shell()->rail()->items().at(1)->click();
        QCOMPARE(f.router->location(), s("/contacts"));
        QVERIFY(qobject_cast<ContactsScreen *>(f.pages->currentPage()));
        f.shell()->rail()->items().at(2)->click();
        QCOMPARE(f.router->location(), s("/settings"));
        f.shell()->rail()->items().at(0)->click();
        QCOMPARE(f.router->location(), s("/"));
        QVERIFY(f.main());
        f.shell()->onDestinationSelected(7);
        QCOMPARE(f.router->location(), s("/"));
    }

    void searchDialogDiscardsItsText()
    {
        ShellFixture f;
        f.show();
        f.shell()->showSearchDialog();
        ui::GlassDialog *dialog = f.shell()->searchDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), s("Suchen"));
        QCOMPARE(dialog->accentColor(), ui::AppColors::accentOrange);
        QVERIFY(dialog->dismissesOnOutsideClick());
        auto *field = dialog->findChild<QLineEdit *>(s("SearchField"));
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), s("Gespräche durchsuchen..."));
        QTRY_VERIFY(field->hasFocus());
        // A second shortcut while it is open opens no second one.
        f.shell()->showSearchDialog();
        QCOMPARE(f.shell()->searchDialog(), dialog);
        field->setText(s("anna"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!f.shell()->searchDialog());
        QCOMPARE(f.router->location(), s("/"));
        QVERIFY(f.engine.searches.isEmpty());
        // Escape closes it as well.
        f.shell()->showSearchDialog();
        QPointer<ui::GlassDialog> again = f.shell()->searchDialog();
        QTest::keyClick(again->findChild<QLineEdit *>(s("SearchField")), Qt::Key_Escape);
        QTRY_VERIFY(!again);
    }

    // In a window of the smallest width the placeholder beside the sidebar is some 400 px wide:
    // its lines wrap within it instead of running off both its edges.
    void thePlaceholderFitsTheSmallestWindow()
    {
        ShellFixture f;
        f.show();
        f.pages->resize(800, 600);
        QVERIFY(QTest::qWaitForWindowExposed(f.pages.get()));
        QWidget *placeholder = f.main()->findChild<QWidget *>(s("EmptyChatPanel"));
        QVERIFY(placeholder && placeholder->isVisible());
        QTRY_VERIFY(placeholder->width() < 420);
        const QList<QLabel *> labels = placeholder->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 4);
        for (const QLabel *label : labels) {
            const QRect r(label->mapTo(placeholder, QPoint(0, 0)), label->size());
            QVERIFY2(placeholder->rect().contains(r), qPrintable(label->text()));
            // The text itself fits the label (a wrapped one is as tall as its lines).
            QVERIFY(label->height() >= label->heightForWidth(label->width()) || !label->wordWrap());
        }
        if (const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS"); !dir.isEmpty())
            f.pages->grab().save(dir + QStringLiteral("/placeholder_800.png"));
    }

    // The frame in its sizes and colours: the rail (72 px, deep black), a 1 px divider, the sidebar
    // (320 px: its header on the surface colour, a 1 px line, the list on deep black) and a
    // second divider before the chat area. Set KORVELIN_UI_SHOTS to a folder for a picture with a
    // pinned, a muted and an archived conversation.
    void theFrameIsDrawnToTheParts()
    {
        ShellFixture f;
        const Message hello(
            MessageFields{.id = s("h1"),
                          .fromJid = kAnna,
                          .toJid = s("me@korvelin.local"),
                          .body = s("Sehen wir uns morgen beim Bahnhof? Ich bringe die Unterlagen und "
                                    "den Schlüssel für den Keller mit."),
                          .timestamp = Timestamp::fromMillis(1'700'000'300'000LL),
                          .status = MessageStatus::delivered});
        f.engine.convs.insert(kAnna, conversation(kAnna, 1'700'000'300'000LL, 2, {hello}));
        f.engine.convs.insert(kBen, conversation(kBen, 1'700'000'200'000LL, 4));
        f.engine.convs.insert(kCarl, conversation(kCarl, 1'700'000'100'000LL, 1));
        f.engine.convs.insert(s("dora@korvelin.local"),
                              conversation(s("dora@korvelin.local"), 1'700'000'000'000LL));
        f.engine.onlineJids << kAnna;
        f.flags.togglePin(kAnna);
        f.flags.mute(kBen, ui::ConversationFlags::foreverEnd());
        f.flags.toggleArchive(kCarl);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(f.pages.get()));
        QCoreApplication::processEvents();
        MainShell *shell = f.shell();
        QCOMPARE(shell->rail()->width(), 72);
        QCOMPARE(shell->rail()->geometry().left(), 0);
        Sidebar *sidebar = f.main()->sidebar();
        QCOMPARE(sidebar->width(), 320);
        QCOMPARE(sidebar->mapTo(shell, QPoint(0, 0)).x(), 73);
        const QImage shot = f.pages->grab().toImage();
        QCOMPARE(shot.pixelColor(36, 700), ui::AppColors::deepBlack);
        QCOMPARE(shot.pixelColor(72, 400), ui::AppColors::lineGrey);
        const int headerY = sidebar->header()->mapTo(shell, QPoint(0, 0)).y() + 4;
        QCOMPARE(shot.pixelColor(73 + 160, headerY), ui::AppColors::surface);
        QCOMPARE(shot.pixelColor(73 + 320, 400), ui::AppColors::lineGrey);
        QCOMPARE(shot.pixelColor(73 + 300, 790), ui::AppColors::deepBlack);
        // Archive row, then pinned anna, then ben and dora; the rows fill the column exactly.
        const QList<QWidget *> rows = f.main()->chatList()->view()->madeRows();
        QCOMPARE(rows.size(), 4);
        for (QWidget *row : rows)
            QCOMPARE(row->width(), 320);
        if (const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS"); !dir.isEmpty())
            shot.save(dir + QStringLiteral("/main_shell.png"));
    }
};

KORVELIN_TEST(MainShellTest)

class PageStackTest : public QObject {
    Q_OBJECT
private slots:
    // A page pushed over the main screen leaves it alive: the open conversation, its draft and its
    // scroll position are there unchanged when the page closes.
    void aPushedPageKeepsTheMainScreen()
    {
        ShellFixture f;
        f.engine.messages[kAnna] = longTalk(kAnna, 60);
        f.engine.convs.insert(kAnna, conversation(kAnna, 2000, 0, f.engine.messages[kAnna]));
        f.show();
        QPointer<MainScreen> main = f.main();
        main->selectChat(kAnna);
        QPointer<ChatDetailPanel> panel = main->chatPanel();
        // The rows near the end are made (the timeline makes only those near the viewport).
        QTRY_VERIFY(!panel->rows().isEmpty());
        panel->composer()->field()->setFocus();
        panel->composer()->field()->insertPlainText(s("halb geschrieben"));
        QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 400);
        bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();

        for (const QString &page : {s("/mood-code"), s("/call")}) {
            if (page == s("/call"))
                f.router->push(page);
            else
                f.router->pushInShell(page);
            QVERIFY(qobject_cast<PlaceholderPage *>(f.pages->currentPage()));
            QVERIFY(main && panel);
            QVERIFY(!main->isVisible());
            f.router->closePage();
            QCOMPARE(f.router->location(), s("/"));
            QCOMPARE(f.main(), main.data());
            QCOMPARE(main->chatPanel(), panel.data());
            QVERIFY(main->isVisible());
            QCOMPARE(panel->composer()->field()->toPlainText(), s("halb geschrieben"));
            QCOMPARE(bar->value(), scrolled);
            QCOMPARE(main->selectedJid(), std::optional<QString>(kAnna));
        }
        // The pages' "Zurück" is the same close.
        f.router->pushInShell(s("/real-contact"));
        auto *back = f.pages->currentPage()->findChild<QPushButton *>();
        QVERIFY(back);
        back->click();
        QCOMPARE(f.main(), main.data());
    }

    // The open chat counts as seen only while its panel is the page on top of the active window:
    // each way of putting it out of sight tells the engine so, and undoing it tells it seen again.
    void theOpenChatIsSeenOnlyOnTopOfTheActiveWindow_data()
    {
        QTest::addColumn<QString>("cover");
        QTest::newRow("the window hidden") << s("hide");
        QTest::newRow("the window minimised") << s("minimise");
        QTest::newRow("another window active") << s("other window");
        QTest::newRow("a page inside the shell") << s("/mood-code");
        QTest::newRow("the call page over the window") << s("/call");
        QTest::newRow("the settings in its place") << s("/settings");
        QTest::newRow("the chat closed") << s("close");
    }
    void theOpenChatIsSeenOnlyOnTopOfTheActiveWindow()
    {
        QFETCH(QString, cover);
        ShellFixture f;
        fillTwo(f);
        f.show();
        QVERIFY(QTest::qWaitForWindowActive(f.pages.get()));
        f.main()->selectChat(kAnna);
        QTRY_COMPARE(f.engine.openChatSeen, std::optional<bool>(true));
        QTRY_COMPARE(f.engine.chatJid, std::optional<QString>(kAnna));

        // A dialog of the window leaves the chat in sight.
        auto *dialog = new QDialog(f.main()->chatPanel());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCoreApplication::processEvents();
        QCOMPARE(f.engine.openChatSeen, std::optional<bool>(true));
        dialog->close();
        f.pages->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.pages.get()));
        QTRY_COMPARE(f.engine.openChatSeen, std::optional<bool>(true));

        QWidget other;
        if (cover == s("hide")) {
            f.pages->hide();
        } else if (cover == s("minimise")) {
            f.pages->showMinimized();
        } else if (cover == s("other window")) {
            other.resize(200, 200);
            other.show();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        } else if (cover == s("/call")) {
            f.router->push(cover);
        } else if (cover == s("/settings")) {
            f.router->go(cover);
        } else if (cover == s("close")) {
            f.main()->closeChat();
        } else {
            f.router->pushInShell(cover);
        }
        QTRY_COMPARE(f.engine.openChatSeen, std::optional<bool>(false));

        if (cover == s("hide") || cover == s("minimise")) {
            f.pages->showNormal();
            f.pages->activateWindow();
        } else if (cover == s("other window")) {
            other.hide();
            f.pages->activateWindow();
        } else if (cover == s("/settings")) {
            // A new main screen opens the conversation selected last.
            f.router->go(s("/"));
        } else if (cover == s("close")) {
            f.main()->selectChat(kAnna);
        } else {
            f.router->closePage();
        }
        QVERIFY(QTest::qWaitForWindowActive(f.pages.get()));
        QTRY_COMPARE(f.engine.openChatSeen, std::optional<bool>(true));
        QTRY_COMPARE(f.engine.chatJid, std::optional<QString>(kAnna));
    }

    // Reached by a replacing go, with nothing below: the close goes to the settings.
    void aCloseWithNothingBelowGoesToTheSettings()
    {
        ShellFixture f;
        f.show();
        QPointer<MainScreen> main = f.main();
        f.router->go(s("/parental-controls"));
        QVERIFY(!f.pages->currentShell());
        QTRY_VERIFY(!main);
        f.router->closePage();
        QCOMPARE(f.router->location(), s("/settings"));
        QVERIFY(f.shell());
        QCOMPARE(f.shell()->selectedIndex(), 2);
    }

    // "Chat" on a page lying over the main screen: the conversation opens there at once and the
    // page closes; on a page with nothing below, a new main screen opens it.
    void aChatActionOpensTheConversation()
    {
        ShellFixture f;
        fillTwo(f);
        f.show();
        QPointer<MainScreen> main = f.main();
        f.router->pushInShell(s("/mood-code"));
        f.router->openChat(s("Ben"));
        QCOMPARE(f.router->location(), s("/"));
        QCOMPARE(f.router->stack().size(), 1);
        QCOMPARE(f.main(), main.data());
        QCOMPARE(main->selectedJid(), std::optional<QString>(kBen));
        QTRY_VERIFY(f.engine.calls.contains(s("setCurrentChatJid:") + kBen));

        f.router->go(s("/mood-code"));
        QTRY_VERIFY(!main);
        f.router->openChat(kAnna);
        QCOMPARE(f.router->location(), s("/"));
        QVERIFY(f.main());
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kAnna));
        QTRY_VERIFY(f.engine.calls.contains(s("setCurrentChatJid:") + kAnna));
    }

    // Between the shell's pages the frame stays and the pages go: the main screen is made anew
    // when it is shown again, and it opens the conversation selected last.
    void shellPagesReplaceEachOther()
    {
        ShellFixture f;
        fillTwo(f);
        f.show();
        MainShell *shell = f.shell();
        QPointer<MainScreen> main = f.main();
        main->selectChat(kBen);
        f.router->go(s("contacts"));
        QTRY_VERIFY(!main);
        QCOMPARE(f.shell(), shell);
        // Nothing shows ben's conversation now: the engine has no open chat.
        QCOMPARE(f.engine.chatJid, std::nullopt);
        f.router->go(s("home"));
        QCOMPARE(f.shell(), shell);
        QVERIFY(f.main());
        QCOMPARE(f.main()->selectedJid(), std::optional<QString>(kBen));
        // A second go to the shown page keeps it.
        QPointer<MainScreen> again = f.main();
        f.router->go(s("/"));
        QCOMPARE(f.main(), again.data());
    }
};

KORVELIN_TEST(PageStackTest)
#include "main_shell_test.moc"
