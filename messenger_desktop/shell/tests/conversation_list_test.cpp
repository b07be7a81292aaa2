// The sidebar's conversation list: its shelves and archive view, the actions of a row, the prune
// of the flags once the service's list is known, and rows made only near the viewport and remade
// only when their conversation changed.

#include "shell_fixture.h"

#include "korvelin_test.h"

#include "chat/conversation_list.h"
#include "shell/conversation_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

using namespace korvelin;
using namespace korvelin::test;

namespace {

// A list beside its fixture, shown at the sidebar's size.
struct ListFixture {
    ShellFixture f;
    std::unique_ptr<ChatList> list;
    QStringList selected;

    void show(int height = 700)
    {
        list = std::make_unique<ChatList>(f.services, [this](const QString &jid) { selected << jid; });
        list->resize(320, height);
        list->show();
    }
    [[nodiscard]] QStringList keys() const
    {
        QStringList out;
        for (const ConversationRowData &row : list->view()->rows())
            out << row.key;
        return out;
    }
    [[nodiscard]] ui::ConversationListItem *row(const QString &jid) const
    {
        return qobject_cast<ui::ConversationListItem *>(
            list->view()->rowWidget(QStringLiteral("conv_") + jid));
    }
};

QString key(const QString &jid)
{
    return QStringLiteral("conv_") + jid;
}

// Drags the row's body from its right part to the left past the delete threshold and lets go;
// events at points of the row (which stays put) go to the body (which moves).
void swipeAway(ui::ConversationListItem *row)
{
    const QPoint start(row->width() - 20, row->height() / 2);
    const auto send = [row](QEvent::Type type, QPoint atRow, Qt::MouseButtons buttons) {
        const QPoint global = row->mapToGlobal(atRow);
        QMouseEvent e(type, QPointF(row->body()->mapFromGlobal(global)), QPointF(global), Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(row->body(), &e);
    };
    const int dx = -row->width() + 20;
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, start + QPoint(dx * step / 4, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
}

QAbstractButton *dialogButton(QWidget *dialog, const QString &text)
{
    for (auto *b : dialog->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

ui::ConversationActionsSheet *openSheet()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *sheet = qobject_cast<ui::ConversationActionsSheet *>(w); sheet && sheet->isVisible())
            return sheet;
    return nullptr;
}

} // namespace

class ConversationListTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ui::ConversationListItem::longPressTime = std::chrono::milliseconds(30); }

    // Pinned first, then the others, each newest first; the archived ones behind the archive row,
    // which counts them and their unread messages; a pinned and archived one counts as archived.
    void shelvesAndTheArchiveView()
    {
        ListFixture t;
        const QString dora = s("dora@korvelin.local");
        t.f.engine.convs.insert(kAnna, conversation(kAnna, 4000));
        t.f.engine.convs.insert(kBen, conversation(kBen, 1000));
        t.f.engine.convs.insert(kCarl, conversation(kCarl, 3000, 2));
        t.f.engine.convs.insert(dora, conversation(dora, 5000, 3));
        t.f.flags.togglePin(kBen);
        t.f.flags.togglePin(dora);
        t.f.flags.toggleArchive(dora);
        t.f.flags.toggleArchive(kCarl);
        t.show();
        QCOMPARE(t.keys(), QStringList({s("head"), key(kBen), key(kAnna)}));
        const ConversationRowData &head = t.list->view()->rows().first();
        QCOMPARE(head.kind, ConversationRowData::Kind::archiveTile);
        QCOMPARE(head.archivedCount, 2);
        QCOMPARE(head.archivedUnread, 5);
        QVERIFY(t.row(kBen)->params().pinned);
        QVERIFY(!t.row(kAnna)->params().pinned);

        auto *tile = qobject_cast<ui::ArchivedShelfTile *>(t.list->view()->rowWidget(s("head")));
        QVERIFY(tile);
        QCOMPARE(tile->numberText(), s("5"));
        tile->click();
        QVERIFY(t.list->showsArchive());
        QCOMPARE(t.keys(), QStringList({s("head"), key(dora), key(kCarl)}));
        QCOMPARE(t.list->view()->rows().first().kind, ConversationRowData::Kind::leaveArchive);

        // The last one taken out leaves only "Archiv verlassen".
        t.f.flags.toggleArchive(dora);
        t.f.flags.toggleArchive(kCarl);
        QCOMPARE(t.keys(), QStringList({s("head")}));
        QVERIFY(!t.list->isEmptyShown());
        qobject_cast<QAbstractButton *>(t.list->view()->rowWidget(s("head")))->click();
        QVERIFY(!t.list->showsArchive());
        // Archiving removed dora's pin: she stands among the others now.
        QCOMPARE(t.keys(), QStringList({key(kBen), key(dora), key(kAnna), key(kCarl)}));
    }

    void emptyListAndOnlyArchived()
    {
        ListFixture t;
        t.show();
        QVERIFY(t.list->isEmptyShown());
        t.f.engine.convs.insert(kAnna, conversation(kAnna, 1000));
        t.f.flags.toggleArchive(kAnna);
        QVERIFY(!t.list->isEmptyShown());
        QCOMPARE(t.keys(), QStringList({s("head")}));
    }

    // A right click and a long press open the same sheet; its entries change the flags, knock and
    // mute from the time the sheet opened.
    void actionsSheet()
    {
        ListFixture t;
        t.f.engine.convs.insert(
            kAnna, Conversation(ConversationFields{
                       .jid = kAnna, .name = QString(), .lastActivity = Timestamp::fromMillis(1)}));
        t.show();
        QWidget *body = t.row(kAnna)->body();
        QTest::mouseClick(body, Qt::RightButton);
        QTRY_VERIFY(openSheet());
        ui::ConversationActionsSheet *sheet = openSheet();
        // No display name: the JID's local part.
        QCOMPARE(sheet->windowTitle(), s("anna"));
        QCOMPARE(sheet->entryTexts(),
                 QStringList({s("Anheften"), s("Stumm: 8 Stunden"), s("Stumm: 1 Woche"), s("Stumm: Immer"),
                              s("Anklopfen (einmal am Tag)"), s("Archivieren")}));
        sheet->entry(s("Anheften"))->click();
        QTRY_VERIFY(!openSheet());
        QVERIFY(t.f.flags.of(kAnna).pinned());
        QVERIFY(t.row(kAnna)->params().pinned);

        QTest::mousePress(t.row(kAnna)->body(), Qt::LeftButton);
        QTRY_VERIFY(openSheet());
        QTest::mouseRelease(t.row(kAnna)->body(), Qt::LeftButton);
        // The long press opened the sheet; it is no click.
        QVERIFY(t.selected.isEmpty());
        openSheet()->entry(s("Stumm: 8 Stunden"))->click();
        QTRY_VERIFY(!openSheet());
        QCOMPARE(t.f.flags.of(kAnna).mutedUntil(),
                 std::optional<Timestamp>(Timestamp::fromMillis(1'700'000'000'000LL + 8 * 3600'000LL)));
        QVERIFY(t.row(kAnna)->params().muted);

        t.list->showActions(kAnna);
        QCOMPARE(openSheet()->entryTexts().at(1), s("Stummschaltung aufheben"));
        openSheet()->entry(s("Anklopfen (einmal am Tag)"))->click();
        QTRY_COMPARE(t.f.engine.knocks, QStringList({kAnna}));
        t.list->showActions(kAnna);
        openSheet()->entry(s("Archivieren"))->click();
        QTRY_VERIFY(t.f.flags.of(kAnna).archived());
        // Archiving took the pin.
        QVERIFY(!t.f.flags.of(kAnna).pinned());
        QCOMPARE(t.keys(), QStringList({s("head")}));

        // A mute that has ended shows as none at the next drawing.
        t.f.clock.set(Timestamp::fromMillis(1'700'000'000'000LL + 9 * 3600'000LL));
        t.list->setShowArchive(true);
        QVERIFY(!t.row(kAnna)->params().muted);
    }

    void clickSelectsAndDeleteAsks()
    {
        ListFixture t;
        t.f.engine.convs.insert(kAnna, conversation(kAnna, 2000));
        t.f.engine.convs.insert(kBen, conversation(kBen, 1000));
        t.show();
        QTest::mouseClick(t.row(kBen)->body(), Qt::LeftButton);
        QCOMPARE(t.selected, QStringList({kBen}));
        t.list->setSelectedJid(kBen);
        QVERIFY(t.row(kBen)->params().selected);
        QVERIFY(!t.row(kAnna)->params().selected);

        t.row(kBen)->deleteButton()->click();
        QDialog *confirm = nullptr;
        QTRY_VERIFY((confirm = qobject_cast<QDialog *>(QApplication::activeModalWidget())));
        for (auto *b : confirm->findChildren<QAbstractButton *>())
            if (b->text() == s("Löschen"))
                b->click();
        QTRY_COMPARE(t.f.engine.deleted, QStringList({kBen}));
        QCOMPARE(t.keys(), QStringList({key(kAnna)}));
    }

    // The swipe's question stays open while the conversation changes: the peer types or writes
    // (which also moves the row), which the row shows in place, or comes online, for which the list
    // makes the row anew. The answer still belongs to the conversation asked about. "Löschen"
    // deletes that one and only it; "Abbrechen" deletes nothing.
    void aSwipeAnswerOutlivesTheRebuiltRow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("confirm");
        for (const char *change : {"typing", "online", "message", "none"}) {
            QTest::addRow("%s, Löschen", change) << s(change) << true;
            QTest::addRow("%s, Abbrechen", change) << s(change) << false;
        }
    }
    void aSwipeAnswerOutlivesTheRebuiltRow()
    {
        QFETCH(QString, change);
        QFETCH(bool, confirm);
        ui::ConversationListItem::animationTime = std::chrono::milliseconds(0);
        ListFixture t;
        // ben stands above anna until anna writes.
        t.f.engine.convs.insert(kAnna, conversation(kAnna, 1000));
        t.f.engine.convs.insert(kBen, conversation(kBen, 2000));
        t.f.engine.convs.insert(kCarl, conversation(kCarl, 500));
        t.show();
        QCOMPARE(t.keys(), QStringList({key(kBen), key(kAnna), key(kCarl)}));
        QPointer<ui::ConversationListItem> asked = t.row(kAnna);
        swipeAway(asked);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())));
        QPointer<QDialog> open(dialog);

        if (change == s("typing")) {
            t.f.engine.convs[kAnna] = t.f.engine.convs[kAnna].copyWith({.isTyping = true});
        } else if (change == s("online")) {
            t.f.engine.onlineJids << kAnna;
        } else if (change == s("message")) {
            Message m(MessageFields{.id = s("m1"),
                                    .fromJid = kAnna,
                                    .toJid = s("me@korvelin.local"),
                                    .body = s("bist du da?"),
                                    .timestamp = Timestamp::fromMillis(3000),
                                    .status = MessageStatus::delivered});
            t.f.engine.convs[kAnna] = t.f.engine.convs[kAnna].copyWith(
                {.lastActivity = Timestamp::fromMillis(3000), .messages = QList<Message>{m}, .unreadCount = 1});
        }
        t.f.engine.notify();
        if (change == s("online")) {
            // The row asked from is gone; a new one stands for anna.
            QTRY_VERIFY(!asked);
            QVERIFY(t.row(kAnna));
        } else {
            // The row asked from shows the change itself.
            QCOMPARE(t.row(kAnna), asked.data());
            QCOMPARE(asked->params().conversation, t.f.engine.convs[kAnna]);
        }
        if (change == s("message"))
            QCOMPARE(t.keys(), QStringList({key(kAnna), key(kBen), key(kCarl)}));
        QVERIFY(open && open->isVisible());

        dialogButton(open, confirm ? s("Löschen") : s("Abbrechen"))->click();
        QTRY_VERIFY(!open);
        QCoreApplication::processEvents();
        QCOMPARE(t.f.engine.deleted, confirm ? QStringList({kAnna}) : QStringList());
        QCOMPARE(t.keys(), confirm ? QStringList({key(kBen), key(kCarl)})
                                   : (change == s("message") ? QStringList({key(kAnna), key(kBen), key(kCarl)})
                                                             : QStringList({key(kBen), key(kAnna), key(kCarl)})));
        // No second answer comes later.
        QCoreApplication::processEvents();
        QCOMPARE(t.f.engine.deleted.size(), confirm ? 1 : 0);
        if (!confirm)
            QTRY_COMPARE(t.row(kAnna)->swipeOffset(), 0);
        ui::ConversationListItem::animationTime = std::chrono::milliseconds(200);
    }

    // The flags are pruned once per list, and only once the service's conversation list is
    // known: before that, the stored conversations may be all there is.
    void pruneWaitsForTheConversationList()
    {
        ListFixture t;
        t.f.engine.convs.insert(kAnna, conversation(kAnna, 1000));
        t.f.flags.togglePin(kAnna);
        t.f.flags.togglePin(kBen); // a conversation the engine does not hold yet
        t.show();
        QTest::qWait(20);
        QVERIFY(!t.list->pruned());
        QVERIFY(t.f.flags.of(kBen).pinned());
        // The list arrives with ben in it; the prune then keeps both.
        t.f.engine.convs.insert(kBen, conversation(kBen, 2000));
        t.f.engine.convs.insert(kCarl, conversation(kCarl, 3000));
        t.f.flags.togglePin(kCarl);
        t.f.engine.convs.remove(kCarl);
        t.f.engine.arriveList();
        QVERIFY(t.list->pruned());
        QVERIFY(t.f.flags.of(kAnna).pinned());
        QVERIFY(t.f.flags.of(kBen).pinned());
        QVERIFY(!t.f.flags.of(kCarl).pinned());
        // A new list, with the conversation list known, prunes after its first frame.
        t.f.flags.togglePin(kCarl);
        ChatList again(t.f.services, {});
        QVERIFY(!again.pruned());
        QTRY_VERIFY(again.pruned());
        QVERIFY(!t.f.flags.of(kCarl).pinned());
    }

    // A thousand conversations cost the rows of a screenful; one change touches one row, which
    // shows a new message in place and is made anew only for what it cannot show so.
    void rowsFollowTheViewport()
    {
        ListFixture t;
        for (int i = 0; i < 1000; ++i) {
            const QString jid = QStringLiteral("user%1@korvelin.local").arg(i, 4, 10, QLatin1Char('0'));
            t.f.engine.convs.insert(jid, conversation(jid, 1'000'000 + i));
        }
        t.show(700);
        const int screenful = 700 / 75 + 1 + 2 * ConversationListView::overscan;
        QVERIFY2(t.list->view()->rowsMade() <= screenful,
                 qPrintable(QString::number(t.list->view()->rowsMade())));
        QCOMPARE(t.list->view()->rows().size(), 1000);
        const QString newest = s("user0999@korvelin.local");
        const QString second = s("user0998@korvelin.local");
        QVERIFY(t.row(newest));
        QVERIFY(!t.row(s("user0000@korvelin.local")));

        // A message for the second row: that row shows it in place, painted as a row made for it
        // anew would be; the others keep theirs untouched.
        QPointer<QWidget> first = t.row(newest);
        QPointer<QWidget> secondRow = t.row(second);
        const int made = t.list->view()->rowsMade();
        const int updated = t.list->view()->rowsUpdated();
        Message m(MessageFields{.id = s("x1"),
                                .fromJid = second,
                                .toJid = s("me@korvelin.local"),
                                .body = s("neu"),
                                .timestamp = Timestamp::fromMillis(999),
                                .status = MessageStatus::delivered});
        t.f.engine.convs[second] =
            t.f.engine.convs[second].copyWith({.messages = QList<Message>{m}, .unreadCount = 1});
        t.f.engine.notify();
        QCOMPARE(t.list->view()->rowsMade(), made);
        QCOMPARE(t.list->view()->rowsUpdated(), updated + 1);
        QCOMPARE(t.row(newest), first.data());
        QCOMPARE(t.row(second), secondRow.data());
        QCOMPARE(t.row(second)->params().conversation.unreadCount(), 1);
        QCOMPARE(t.row(second)->property("unreadCount").toInt(), 1);
        {
            // The same list made anew from the same conversations.
            ListFixture fresh;
            fresh.f.engine.convs = t.f.engine.convs;
            fresh.show(700);
            QCOMPARE(t.row(second)->grab().toImage(), fresh.row(second)->grab().toImage());
        }
        // A notification that changes nothing makes and updates nothing.
        t.f.engine.notify();
        QCOMPARE(t.list->view()->rowsMade(), made);
        QCOMPARE(t.list->view()->rowsUpdated(), updated + 1);
        // Coming online changes the row's avatar: that row is made anew.
        t.f.engine.onlineJids << second;
        t.f.engine.notify();
        QCOMPARE(t.list->view()->rowsMade(), made + 1);
        QVERIFY(t.row(second)->params().online);
        QCOMPARE(t.row(newest), first.data());

        // Scrolled to the end: the oldest rows are made, the newest let go.
        QScrollBar *bar = t.list->view()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QVERIFY(t.row(s("user0000@korvelin.local")));
        QTRY_VERIFY(!first);
        QVERIFY(t.list->view()->madeRows().size() <= screenful);
        // Rows never make the list wider than its column.
        QCOMPARE(t.list->view()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(t.row(s("user0000@korvelin.local"))->width(), t.list->view()->viewport()->width());
    }

    // A long preview is cut inside the row; the row keeps the column's width and its badge.
    void aLongPreviewStaysInTheRow()
    {
        ListFixture t;
        Message m(MessageFields{.id = s("x1"),
                                .fromJid = kAnna,
                                .toJid = s("me@korvelin.local"),
                                .body = QString(300, QLatin1Char('w')),
                                .timestamp = Timestamp::fromMillis(5),
                                .status = MessageStatus::delivered});
        t.f.engine.convs.insert(kAnna, conversation(kAnna, 5, 3, {m}));
        t.show();
        ui::ConversationListItem *row = t.row(kAnna);
        QCOMPARE(row->width(), t.list->view()->viewport()->width());
        QVERIFY(row->width() <= 320);
        QCOMPARE(row->badgeText(), std::optional<QString>(s("3")));
        QVERIFY(row->deleteSlot()->geometry().right() < row->body()->width());
    }
};

KORVELIN_TEST(ConversationListTest)
#include "conversation_list_test.moc"
