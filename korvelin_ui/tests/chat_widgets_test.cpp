/*
 * Drives the chat widgets with real and hand-built Qt events and checks their German labels,
 * colours and callbacks. Table-driven slots feed fixed UTC instants through a scoped time zone and
 * a manual clock, so date results don't depend on the machine. Interactive slots put a widget in a
 * window, send it pointer or key input, and then count what its callbacks recorded. Dialogs opened
 * by a swipe are not returned to the test, so they are found among the application's top-level
 * widgets. Several slots also take a screenshot of what they built.
 */
#include "chat/conversation_list.h"
#include "chat/timeline_markers.h"
#include "common/glass_dialog.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {

// The user part equals the default display name "anna", so tests that leave the name out expect
// the same visible text.
const QString anna = QStringLiteral("anna@korvelin.local");

// Builds a conversation around one fixed instant, 07:05 UTC on 10 May 2024, which reads as 09:05
// in Europe/Berlin because of summer time.
Conversation conversation(int unread, bool typing = false, QList<Message> messages = {},
                          const QString &name = QStringLiteral("anna"))
{
    // An empty list means "use the default message", so a conversation without messages can't be
    // made here; such tests construct Conversation directly.
    if (messages.isEmpty())
        messages << textMessage("m1", anna, utcAt(2024, 5, 10, 7, 5), QStringLiteral("Hallo"));
    return Conversation({.jid = anna,
                         .name = name,
                         .messages = messages,
                         .lastActivity = utcAt(2024, 5, 10, 7, 5),
                         .unreadCount = unread,
                         .isTyping = typing});
}

// The open GlassDialog, if any.
GlassDialog *openDialog()
{
    // The visibility check skips dialogs that were closed but still exist, so an earlier dialog in
    // the same test isn't mistaken for a new one. With several open, the first in Qt's list wins.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<GlassDialog *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Searches the whole widget tree under the given widget for an exact text match. The result is
// null when nothing matches, which also happens if a button's wording changes.
QPushButton *button(QWidget *in, const QString &text)
{
    for (auto *b : in->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Sends one left-button event straight to the widget, skipping the window system. The last
// argument is the set of buttons held after the event, which is why callers pass NoButton for a
// release.
void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A pointer event at a point of the row (which stays put) delivered to the body (which moves).
void sendToBody(ConversationListItem *row, QEvent::Type type, QPoint atRow, Qt::MouseButtons buttons)
{
    // The global point is worked out from the row and then mapped back into the body for each
    // event. Had body coordinates been reused, the body's own movement during a drag would shift
    // the pointer with it and distort the distance.
    const QPoint global = row->mapToGlobal(atRow);
    QMouseEvent e(type, QPointF(row->body()->mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(row->body(), &e);
}

// Drags the row's body from its right part by dx (negative: to the left) and lets go.
void swipe(ConversationListItem *row, int dx)
{
    // Starts 20 pixels from the right edge at mid-height, leaving room for a long drag to the
    // left. In a row 420 wide, a dx of -300 runs from x = 400 to x = 100.
    const QPoint start(row->width() - 20, row->height() / 2);
    sendToBody(row, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Four moves split the distance evenly, so the row sees a gradual drag instead of one jump:
    // -300 gives -75, -150, -225 and -300.
    for (int step = 1; step <= 4; ++step)
        sendToBody(row, QEvent::MouseMove, start + QPoint(dx * step / 4, 0), Qt::LeftButton);
    // The release lands on the same point as the last move, so letting go adds no distance.
    sendToBody(row, QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
}

} // namespace

// Covers the markers between messages. Qt Test runs a slot once for each row that the slot of the
// same name ending in _data adds to its table.
class TimelineMarkersTest : public QObject {
    Q_OBJECT
private slots:
    void dayLabels_data()
    {
        QTest::addColumn<QString>("tz");
        QTest::addColumn<Timestamp>("day");
        QTest::addColumn<Timestamp>("now");
        QTest::addColumn<QString>("label");
        // In Berlin summer time these are 08:00 and 22:00 on the same date.
        QTest::newRow("today") << "Europe/Berlin" << utcAt(2024, 5, 10, 6) << utcAt(2024, 5, 10, 20) << "Heute";
        // 21:59 UTC is 23:59 on the 9th in Berlin and 22:01 UTC is 00:01 on the 10th. Two minutes
        // are enough for "Gestern", because calendar days count and not elapsed hours.
        QTest::newRow("yesterday, a minute apart across midnight")
            << "Europe/Berlin" << utcAt(2024, 5, 9, 21, 59) << utcAt(2024, 5, 9, 22, 1) << "Gestern";
        // 23:30 UTC on 30 March is 00:30 on the 31st at UTC+1, and 21:30 UTC is 23:30 that evening
        // at UTC+2. Both ends of the 23-hour day must give the same date, so one offset can't
        // serve for both.
        QTest::newRow("today across the spring change")
            << "Europe/Berlin" << utcAt(2024, 3, 30, 23, 30) << utcAt(2024, 3, 31, 21, 30) << "Heute";
        // The local times are 00:30 on 27 October at UTC+2 and 00:00 on the 28th at UTC+1. They
        // lie 24.5 hours apart but only one date apart.
        QTest::newRow("yesterday across the autumn change")
            << "Europe/Berlin" << utcAt(2024, 10, 26, 22, 30) << utcAt(2024, 10, 27, 23, 0) << "Gestern";
        // From two days back the label is a full date, here also across a change of year.
        QTest::newRow("two days back") << "UTC" << utcAt(2023, 12, 31, 12) << utcAt(2024, 1, 2, 12) << "31.12.2023";
        // A day later than the clock's gets its date too, not "Heute" or a word for tomorrow.
        QTest::newRow("after today") << "UTC" << utcAt(2024, 1, 1, 12) << utcAt(2023, 12, 31, 12) << "01.01.2024";
        QTest::newRow("leading zeros") << "UTC" << utcAt(2024, 3, 5) << utcAt(2024, 6, 1) << "05.03.2024";
        // In May Auckland is 12 hours ahead, so 13:00 UTC on the 9th is 01:00 on the 10th and
        // midnight UTC is noon on the 10th. Comparing UTC dates would wrongly give "Gestern".
        QTest::newRow("utc day in a zone ahead")
            << "Pacific/Auckland" << utcAt(2024, 5, 9, 13) << utcAt(2024, 5, 10, 0) << "Heute";
    }
    void dayLabels()
    {
        QFETCH(QString, tz);
        QFETCH(Timestamp, day);
        QFETCH(Timestamp, now);
        QFETCH(QString, label);
        // The zone has to be in force before any label is made, since the same two instants can
        // fall on different local dates elsewhere.
        ScopedTimeZone zone(tz.toUtf8().constData());
        ManualClock clock(now);
        QCOMPARE(DateSeparator::labelFor(day, clock), label);
        DateSeparator separator(day, clock);
        QCOMPARE(separator.accessibleName(), label);
    }

    void dividerLabels_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        // Zero and negative counts drop the number instead of printing it, and only exactly one
        // takes the singular. Large counts appear without a thousands separator.
        QTest::newRow("negative") << -3 << "Ungelesene Nachrichten";
        QTest::newRow("zero") << 0 << "Ungelesene Nachrichten";
        QTest::newRow("one") << 1 << "1 ungelesene Nachricht";
        QTest::newRow("two") << 2 << "2 ungelesene Nachrichten";
        QTest::newRow("many") << 1200 << "1200 ungelesene Nachrichten";
    }
    void dividerLabels()
    {
        QFETCH(int, count);
        QFETCH(QString, label);
        QCOMPARE(UnreadDivider::labelFor(count), label);
        QCOMPARE(UnreadDivider(count).accessibleName(), label);
    }

    void noticeLooks_data()
    {
        QTest::addColumn<QString>("kind");
        // A string column can't say "no kind at all", so this flag tells the test to pass nullopt
        // in place of the text.
        QTest::addColumn<bool>("absent");
        QTest::addColumn<int>("look");
        QTest::newRow("device") << "device_added" << false << int(SystemNotice::Look::device);
        QTest::newRow("knock") << "knock" << false << int(SystemNotice::Look::knock);
        // The kind is matched with case, so "Knock" falls back to the info look like an unknown
        // kind does.
        QTest::newRow("Knock is exact") << "Knock" << false << int(SystemNotice::Look::info);
        QTest::newRow("other") << "mood" << false << int(SystemNotice::Look::info);
        QTest::newRow("none") << "" << true << int(SystemNotice::Look::info);
    }
    void noticeLooks()
    {
        QFETCH(QString, kind);
        QFETCH(bool, absent);
        QFETCH(int, look);
        const auto k = absent ? std::nullopt : std::optional<QString>(kind);
        SystemNotice notice(QStringLiteral("x"), k);
        QCOMPARE(int(notice.look()), look);
        // Only the device look is orange; knock and info share the grey, so colour alone doesn't
        // tell those two apart.
        QCOMPARE(notice.color(), look == int(SystemNotice::Look::device) ? AppColors::accentOrange : AppColors::textGrey);
    }

    void markersDrawn()
    {
        ScopedTimeZone zone("UTC");
        // With the clock at noon on 10 May, the first separator in the column falls on today and
        // the last one, 5 March, shows a full date.
        ManualClock clock(utcAt(2024, 5, 10, 12));
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(0);
        layout->addWidget(new DateSeparator(utcAt(2024, 5, 10), clock));
        layout->addWidget(new UnreadDivider(3));
        // The markup in this text is deliberate: it has to reach the label and the accessible name
        // as literal characters.
        auto *peerText = new SystemNotice(QStringLiteral("<b>anna</b> hat ein neues Gerät hinzugefügt"),
                                          QStringLiteral("device_added"));
        layout->addWidget(peerText);
        layout->addWidget(new SystemNotice(QStringLiteral("anna klopft an"), QStringLiteral("knock")));
        layout->addWidget(new SystemNotice(QStringLiteral("Ein ziemlich langer Hinweis, der über mehr als eine Zeile "
                                                          "laufen muss, damit man das Umbrechen sieht"),
                                           std::nullopt));
        layout->addWidget(new DateSeparator(utcAt(2024, 3, 5), clock));
        QWidget *window = showInWindow(column, 420, 0);
        shoot(window, QStringLiteral("timeline_markers"));
        // Peer text is never rich text.
        QCOMPARE(peerText->textLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(peerText->accessibleName(), QStringLiteral("<b>anna</b> hat ein neues Gerät hinzugefügt"));
        window->close();
    }
};

class ConversationRowTest : public QObject {
    Q_OBJECT
private slots:
    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("shown");
        QTest::newRow("name") << "Anna K." << "anna@x" << "Anna K.";
        QTest::newRow("no name: user part") << "" << "anna@x" << "anna";
        QTest::newRow("no name, no @: whole jid") << "" << "anna" << "anna";
    }
    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, jid);
        QFETCH(QString, shown);
        const Conversation c({.jid = jid, .name = name});
        QCOMPARE(conversationDisplayName(c), shown);
        ConversationListItem row({.conversation = c});
        QCOMPARE(row.displayName(), shown);
        // The key is built from the jid and not from the shown name, so the row for "Anna K." has
        // "dismiss_anna@x" and two chats with equal names keep different keys.
        QCOMPARE(row.dismissKey(), QStringLiteral("dismiss_") + jid);
    }

    void previews_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("preview");
        const Timestamp t = utcAt(2024, 5, 10, 12);
        // Makes a message whose kind and reply come from its fields and whose file name comes from
        // the metadata. Without a file name the key is left out entirely, which is a different
        // case from a key holding an empty string.
        auto with = [&](MessageType type, std::optional<QString> replyTo, std::optional<QString> fileName,
                        const QString &body = QStringLiteral("{}")) {
            Json meta = Json::object();
            if (fileName)
                meta["fileName"] = fileName->toStdString();
            return Message({.id = QStringLiteral("x"), .fromJid = anna, .body = body, .type = type, .timestamp = t,
                            .replyToId = replyTo, .metadata = meta});
        };
        // The reply arrow comes before the media symbol. An image shows its file name if it has
        // one and "Foto" otherwise.
        QTest::newRow("reply to an image with a name") << with(MessageType::image, QStringLiteral("7"), QStringLiteral("a.png"))
                                                       << "↩ 📷 a.png";
        QTest::newRow("image without a name") << with(MessageType::image, std::nullopt, std::nullopt) << "📷 Foto";
        QTest::newRow("image with an empty name") << with(MessageType::image, std::nullopt, QString()) << "📷 Foto";
        // Video and audio keep their fixed word even when a file name is present; image and file
        // previews use the name.
        QTest::newRow("video ignores the name") << with(MessageType::video, std::nullopt, QStringLiteral("v.mp4"))
                                                << "🎥 Video";
        QTest::newRow("audio") << with(MessageType::audio, std::nullopt, QStringLiteral("r.wav")) << "🎤 Sprachnachricht";
        QTest::newRow("file with a name") << with(MessageType::file, std::nullopt, QStringLiteral("plan.pdf"))
                                          << "📎 plan.pdf";
        QTest::newRow("text") << textMessage("t", anna, t, QStringLiteral("Hallo")) << "Hallo";
        // Here the reply is known only from the JSON in the body. The preview has to unpack it and
        // show "ok", not the raw JSON.
        QTest::newRow("reply body") << textMessage("t", anna, t, QStringLiteral(R"({"text":"ok","replyTo":"42"})"))
                                    << "↩ ok";
        QTest::newRow("vapor") << textMessage("t", anna, t, Message::encodeVaporBody(QStringLiteral("psst"), 30))
                               << "💨 psst";
        // With both marks, the reply arrow stands before the vapor symbol.
        QTest::newRow("vapor reply")
            << textMessage("t", anna, t, Message::encodeVaporBody(QStringLiteral("psst"), -1, QStringLiteral("9")))
            << "↩ 💨 psst";
        // The message is built as text, yet the type and file name inside its body decide the
        // preview, as they would for a real image message.
        QTest::newRow("media body") << textMessage("t", anna, t,
                                                   QStringLiteral(R"({"fileUrl":"u","type":"image","fileName":"b.png"})"))
                                    << "📷 b.png";
    }
    void previews()
    {
        QFETCH(Message, message);
        QFETCH(QString, preview);
        QCOMPARE(conversationPreviewText(message), preview);
    }

    void typingUnreadAndMuted()
    {
        ScopedTimeZone zone("Europe/Berlin");
        // Typing: the preview and the label say so.
        const Conversation typing = conversation(2, true);
        QCOMPARE(ConversationListItem::previewFor(typing), QStringLiteral("tippt..."));
        // The label's parts run in a fixed order: name, online, typing or preview, time, unread
        // count. A part that doesn't apply is dropped together with its comma, as the offline and
        // read case below shows.
        QCOMPARE(ConversationListItem::semanticsLabelFor(typing, true),
                 QStringLiteral("anna, online, tippt, 09:05, 2 ungelesen"));
        QCOMPARE(ConversationListItem::semanticsLabelFor(conversation(2), true),
                 QStringLiteral("anna, online, Hallo, 09:05, 2 ungelesen"));
        QCOMPARE(ConversationListItem::semanticsLabelFor(conversation(0), false), QStringLiteral("anna, Hallo, 09:05"));
        // Neither name nor messages: the name falls back to the user part of the jid, and the
        // missing preview leaves no gap between name and time.
        const Conversation empty({.jid = anna, .name = QString(), .lastActivity = utcAt(2024, 5, 10, 7, 5)});
        QCOMPARE(ConversationListItem::previewFor(empty), QString());
        QCOMPARE(ConversationListItem::semanticsLabelFor(empty, false), QStringLiteral("anna, 09:05"));

        auto *rows = new QWidget;
        auto *layout = new QVBoxLayout(rows);
        layout->setSpacing(0);
        auto *typingRow = new ConversationListItem({.conversation = typing, .online = true});
        // A count of 250 checks that the badge shows the full number and isn't cut to something
        // like "99+".
        auto *many = new ConversationListItem(
            {.conversation = conversation(250), .badges = {.trustEmoji = QStringLiteral("🛡"),
                                                            .moodSongLabel = QStringLiteral("Song"),
                                                            .availability = QStringLiteral("bis 18 Uhr")},
             .pinned = true});
        auto *muted = new ConversationListItem({.conversation = conversation(3), .muted = true});
        // The availability "always" is the unremarkable case and stays hidden, while "bis 18 Uhr"
        // in the row above is shown.
        auto *read = new ConversationListItem({.conversation = conversation(0), .selected = true,
                                               .badges = {.availability = QStringLiteral("always")}});
        for (auto *r : {typingRow, many, muted, read})
            layout->addWidget(r);
        QWidget *window = showInWindow(rows, 420, 0);
        shoot(window, QStringLiteral("conversation_rows"));

        QCOMPARE(typingRow->textColumn()->accessibleName(), QStringLiteral("anna, online, tippt, 09:05, 2 ungelesen"));
        QCOMPARE(many->badgeText(), std::optional<QString>(QStringLiteral("250")));
        QCOMPARE(many->badgeColor(), AppColors::accentOrange);
        QCOMPARE(many->nameWeight(), QFont::ExtraBold);
        QVERIFY(many->showsNoteMark());
        QVERIFY(many->showsAvailability());
        // Muting changes only the badge's colour here; the count of 3 is still shown.
        QCOMPARE(muted->badgeColor(), AppColors::lineGrey);
        QCOMPARE(muted->badgeText(), std::optional<QString>(QStringLiteral("3")));
        // With nothing unread there is no badge at all, not a badge reading 0, and the name drops
        // from extra bold to demi-bold.
        QVERIFY(!read->badgeText());
        QCOMPARE(read->nameWeight(), QFont::DemiBold);
        QCOMPARE(read->timeColor(), AppColors::textGrey);
        QCOMPARE(read->previewColor(), AppColors::textGrey);
        QCOMPARE(read->previewWeight(), QFont::Normal);
        QVERIFY(!read->showsAvailability());
        QCOMPARE(read->backgroundColor(), AppColors::raisedGrey);
        // The muted row's badge is drawn line grey.
        const QImage shot = muted->grab().toImage();
        // One exact match anywhere in the scanned area is enough. This proves that the colour
        // reaches the painting, which badgeColor() alone can't show.
        bool grey = false;
        // Only the second line: the mute mark on the first line is line grey too.
        for (int x = 0; x < muted->width(); ++x)
            for (int y = muted->height() / 2 + 2; y < muted->height(); ++y)
                grey |= QColor(shot.pixel(x, y)).rgb() == AppColors::lineGrey.rgb();
        QVERIFY(grey);
        window->close();
    }

    void deleteButtonOnHoverAndSelection()
    {
        int deletes = 0;
        int taps = 0;
        int menus = 0;
        auto *row = new ConversationListItem({.conversation = conversation(0),
                                              .onTap = [&] { ++taps; },
                                              .onDelete = [&] { ++deletes; },
                                              .onContextMenu = [&] { ++menus; }});
        QWidget *window = showInWindow(row, 420, 0);
        // isHidden() reads the button's own state. Unlike isVisible(), it doesn't depend on
        // whether the parents are on screen, which matters for the selected row at the end that is
        // never shown.
        QVERIFY(row->deleteButton()->isHidden());
        // The slot keeps its 32 pixels whether the button is shown or hidden, so hovering doesn't
        // shift the row's text. The same width is checked again after the pointer leaves.
        QCOMPARE(row->deleteSlot()->width(), 32);
        QCOMPARE(row->deleteButton()->toolTip(), QStringLiteral("Chat mit anna löschen"));
        // Enter and Leave are sent by hand, so the result doesn't depend on where the real pointer
        // is.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(row->body(), &enter);
        QVERIFY(row->hovered());
        QVERIFY(!row->deleteButton()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(row->backgroundColor(), AppColors::surface, 30000);
        QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
        QCOMPARE(deletes, 1);
        // The button sits in a row that reacts to taps, so its click must not also open the chat.
        QCOMPARE(taps, 0);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row->body(), &leave);
        QVERIFY(row->deleteButton()->isHidden());
        QCOMPARE(row->deleteSlot()->width(), 32);

        // A tap opens; a secondary click asks for the menu.
        send(row->body(), QEvent::MouseButtonPress, QPoint(100, 30), Qt::LeftButton);
        send(row->body(), QEvent::MouseButtonRelease, QPoint(100, 30), Qt::NoButton);
        QCOMPARE(taps, 1);
        QTest::mouseClick(row->body(), Qt::RightButton, {}, QPoint(100, 30));
        QCOMPARE(menus, 1);
        window->close();

        // A selected row shows the button without any hover.
        ConversationListItem selected({.conversation = conversation(0), .selected = true});
        QVERIFY(!selected.deleteButton()->isHidden());
    }

    void swipedAndConfirmedDismissesOnce()
    {
        // The duration is shared by all rows. At zero a row springs back within the swipe call,
        // which lets the offsets below be compared at once; the last statement sets 200 ms for the
        // tests that follow.
        ConversationListItem::animationTime = std::chrono::milliseconds(0);
        int dismissed = 0;
        int taps = 0;
        auto *row = new ConversationListItem(
            {.conversation = conversation(1), .onTap = [&] { ++taps; }, .onDismissed = [&] { ++dismissed; }});
        QWidget *window = showInWindow(row, 420, 0);
        QCOMPARE(row->swipeBackground()->accessibleName(), QStringLiteral("Chat mit anna löschen"));

        // Left to right does nothing.
        swipe(row, 300);
        QCOMPARE(row->swipeOffset(), 0);
        QVERIFY(!openDialog());

        // A short swipe springs back without asking.
        swipe(row, -60);
        QCOMPARE(row->swipeOffset(), 0);
        QVERIFY(!openDialog());

        // Cancelled: the row comes back and nothing is called.
        swipe(row, -300);
        // The dialog may appear only after the event loop has run, so the test waits for it
        // instead of looking once.
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(), 30000);
        GlassDialog *dialog = openDialog();
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Chat löschen?"));
        QVERIFY(dialog->findChild<QLabel *>() != nullptr);
        shoot(dialog, QStringLiteral("conversation_swipe_dialog"));
        QTest::mouseClick(button(dialog, QStringLiteral("Abbrechen")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(row->swipeOffset(), 0, 30000);
        QVERIFY(row->isVisible());
        QCOMPARE(dismissed, 0);

        // Closed without an answer (Escape) counts as no.
        swipe(row, -300);
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(), 30000);
        QTest::keyClick(openDialog(), Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(row->swipeOffset(), 0, 30000);
        QCOMPARE(dismissed, 0);

        // Confirmed: the row goes and the screen hears it once.
        swipe(row, -300);
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(), 30000);
        QTest::mouseClick(button(openDialog(), QStringLiteral("Löschen")), Qt::LeftButton);
        // The callback runs within the click itself, so the count is read without waiting.
        QCOMPARE(dismissed, 1);
        QVERIFY(!row->isVisible());
        // Lets queued events run so that a late second call would show up in the next comparison.
        QCoreApplication::processEvents();
        QCOMPARE(dismissed, 1);
        // None of the swipes above, in either direction, may also count as a tap.
        QCOMPARE(taps, 0);
        window->close();
        ConversationListItem::animationTime = std::chrono::milliseconds(200);
    }

    // The screen rebuilds its rows while the question is open: the answer still reaches the
    // callback the row was made with, once, and a "no" touches nothing that is gone.
    void aSwipeAnswerOutlivesItsRow_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Löschen") << true;
        QTest::newRow("Abbrechen") << false;
    }
    void aSwipeAnswerOutlivesItsRow()
    {
        QFETCH(bool, confirm);
        ConversationListItem::animationTime = std::chrono::milliseconds(0);
        int dismissed = 0;
        // Guarded pointers turn null when their object is destroyed, so neither the row nor the
        // dialog can be left dangling after the deletions below.
        QPointer<ConversationListItem> row =
            new ConversationListItem({.conversation = conversation(1), .onDismissed = [&] { ++dismissed; }});
        QWidget *window = showInWindow(row, 420, 0);
        swipe(row, -300);
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(), 2000);
        QPointer<GlassDialog> dialog = openDialog();
        // Deletes the row while its question is still open. The dialog must survive this, so it
        // can't be owned by the row, and its answer must not reach back into the row.
        delete row.data();
        QVERIFY(dialog && dialog->isVisible());
        QTest::mouseClick(button(dialog, confirm ? QStringLiteral("Löschen") : QStringLiteral("Abbrechen")),
                          Qt::LeftButton);
        // Waits for the dialog to be destroyed, not just closed: a guarded pointer stays set while
        // a closed dialog still exists.
        QTRY_VERIFY(!dialog);
        QCOMPARE(dismissed, confirm ? 1 : 0);
        window->close();
        ConversationListItem::animationTime = std::chrono::milliseconds(200);
    }

    void archiveRow()
    {
        int taps = 0;
        // The tile's number is the unread count if there is one and the number of archived chats
        // otherwise: 3 and 0 show "3", 3 and 5 show "5". The accessible name gives both.
        auto *quiet = new ArchivedShelfTile(3, 0, [&] { ++taps; });
        auto *loud = new ArchivedShelfTile(3, 5, {});
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->addWidget(quiet);
        layout->addWidget(loud);
        QWidget *window = showInWindow(column, 420, 0);
        shoot(window, QStringLiteral("archived_shelf_tiles"));
        QCOMPARE(quiet->numberText(), QStringLiteral("3"));
        QCOMPARE(quiet->accessibleName(), QStringLiteral("Archiviert, 3 Unterhaltungen"));
        QCOMPARE(loud->numberText(), QStringLiteral("5"));
        QCOMPARE(loud->accessibleName(), QStringLiteral("Archiviert, 3 Unterhaltungen, 5 ungelesen"));
        QTest::mouseClick(quiet, Qt::LeftButton);
        QCOMPARE(taps, 1);
        window->close();
    }
};

// Covers the actions sheet and the delete question. Each test makes its own host widget and waits
// until it is exposed before opening anything on it.
class ConversationSheetTest : public QObject {
    Q_OBJECT
private slots:
    void entriesFollowTheFlags()
    {
        const Timestamp now = utcAt(2026, 5, 1, 12);
        ManualClock clock(now);
        QWidget host;
        host.resize(480, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        // Muted until a past time: the three mute entries, not the unmute one.
        auto *past = ConversationActionsSheet::show(&host, ConversationFlags(false, now.addSeconds(-60)),
                                                    QStringLiteral("anna"), {}, clock);
        QCOMPARE(past->entryTexts(), (QStringList{QStringLiteral("Anheften"), QStringLiteral("Stumm: 8 Stunden"),
                                                 QStringLiteral("Stumm: 1 Woche"), QStringLiteral("Stumm: Immer"),
                                                 QStringLiteral("Anklopfen (einmal am Tag)"),
                                                 QStringLiteral("Archivieren")}));
        shoot(past, QStringLiteral("conversation_actions_sheet"));
        past->close();

        // Pinned, muted without end and archived: each flag flips its entry to the opposite
        // action, and a single unmute entry replaces the three mute choices.
        auto *muted = ConversationActionsSheet::show(
            &host, ConversationFlags(true, ConversationFlags::foreverEnd(), true), QStringLiteral("anna"), {}, clock);
        QCOMPARE(muted->entryTexts(), (QStringList{QStringLiteral("Nicht mehr anheften"),
                                                  QStringLiteral("Stummschaltung aufheben"),
                                                  QStringLiteral("Anklopfen (einmal am Tag)"),
                                                  QStringLiteral("Aus dem Archiv holen")}));
        muted->close();
    }

    void actionsCloseFirstThenCallBack_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected");
        // "Immer" is stored as a fixed far-off end, not as a missing value, because a missing end
        // means unmuted. The other ends count from 12:00 UTC on 1 May: eight hours give 20:00, one
        // week gives 8 May at 12:00.
        QTest::newRow("Immer") << "Stumm: Immer" << "mute 9999-01-01T00:00:00.000Z";
        QTest::newRow("8 Stunden") << "Stumm: 8 Stunden" << "mute 2026-05-01T20:00:00.000Z";
        QTest::newRow("1 Woche") << "Stumm: 1 Woche" << "mute 2026-05-08T12:00:00.000Z";
        QTest::newRow("unmute") << "Stummschaltung aufheben" << "mute none";
        QTest::newRow("pin") << "Anheften" << "pin";
        QTest::newRow("knock") << "Anklopfen (einmal am Tag)" << "knock";
        QTest::newRow("archive") << "Archivieren" << "archive";
    }
    void actionsCloseFirstThenCallBack()
    {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        ScopedTimeZone zone("Europe/Berlin");
        // The clock hands out local time, 14:00 in Berlin, while the expected ends are in UTC. An
        // end written out without conversion would be two hours off.
        const Timestamp now = utcAt(2026, 5, 1, 12).toLocal();
        ManualClock clock(now);
        QWidget host;
        host.resize(480, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QStringList calls;
        // Declared before the recorder, which captures it by reference, and null until the sheet
        // has been opened.
        QPointer<ConversationActionsSheet> sheet;
        // A failed check in here leaves only the lambda, before the call is noted, so the
        // comparison of the call list fails as well.
        auto record = [&](const QString &what) {
            // The sheet is closed before any callback runs.
            QVERIFY(!sheet || !sheet->isVisible());
            calls << what;
        };
        // The unmute entry exists only on a muted chat, so that case starts with a mute ending in
        // an hour; the others start from default flags.
        const bool unmute = entry == QLatin1String("Stummschaltung aufheben");
        sheet = ConversationActionsSheet::show(
            &host, unmute ? ConversationFlags(false, now.addSeconds(3600)) : ConversationFlags(),
            QStringLiteral("anna"),
            {.onKnock = [&] { record(QStringLiteral("knock")); },
             .onMute =
                 [&](std::optional<Timestamp> until) {
                     record(QStringLiteral("mute ")
                            + (until ? QString::fromStdString(until->toIso8601()) : QStringLiteral("none")));
                 },
             .onToggleArchive = [&] { record(QStringLiteral("archive")); },
             .onTogglePin = [&] { record(QStringLiteral("pin")); }},
            clock);
        // The sheet's "now" is fixed when it is built.
        clock.advance(std::chrono::hours(5));
        QVERIFY(sheet->entry(entry));
        QTest::mouseClick(sheet->entry(entry), Qt::LeftButton);
        // Comparing with a list of one entry checks the kind of call, its argument and that
        // nothing else was called.
        QCOMPARE(calls, QStringList{expected});
        QTRY_VERIFY_WITH_TIMEOUT(!sheet, 30000);
    }

    void closingOtherwiseCallsNothing()
    {
        QWidget host;
        host.resize(480, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        int calls = 0;
        auto *sheet = ConversationActionsSheet::show(&host, ConversationFlags(), QStringLiteral("anna"),
                                                     {.onKnock = [&] { ++calls; },
                                                      .onMute = [&](std::optional<Timestamp>) { ++calls; },
                                                      .onToggleArchive = [&] { ++calls; },
                                                      .onTogglePin = [&] { ++calls; }});
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Runs queued events so that a callback delayed until after closing would still be
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void confirmDelete()
    {
        QWidget host;
        host.resize(480, 700);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        int confirmed = 0;
        const Conversation c({.jid = anna, .name = QString()});
        // The call returns while the question is still open, so the answer arrives only through
        // the callback.
        GlassDialog *dialog = confirmDeleteConversation(&host, c, [&] { ++confirmed; });
        QVERIFY(dialog->isVisible());
        QCOMPARE(confirmed, 0);
        const auto labels = dialog->findChildren<QLabel *>();
        bool body = false;
        // The body text isn't reached by an accessor, so all labels are searched for it. The
        // nameless chat must appear as "anna", the user part of its jid.
        for (auto *l : labels)
            body |= l->text() == QStringLiteral("Möchtest du den Chat mit anna wirklich löschen?\nDie Nachrichten werden "
                                                "unwiderruflich entfernt.");
        QVERIFY(body);
        shoot(dialog, QStringLiteral("confirm_delete_conversation"));
        QTest::mouseClick(button(dialog, QStringLiteral("Abbrechen")), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(confirmed, 0);

        // The dialog has to be gone before the callback runs. If it weren't, the check would leave
        // the lambda before counting, and the comparison with 1 would fail too.
        GlassDialog *again = confirmDeleteConversation(&host, c, [&] {
            QVERIFY(!openDialog());
            ++confirmed;
        });
        QTest::mouseClick(button(again, QStringLiteral("Löschen")), Qt::LeftButton);
        QCOMPARE(confirmed, 1);
    }
};

// The classes using Q_OBJECT are defined in a .cpp file, so their generated meta-object code has
// to be included at the end, after the class definitions.
KORVELIN_TEST(TimelineMarkersTest)
KORVELIN_TEST(ConversationRowTest)
KORVELIN_TEST(ConversationSheetTest)
#include "chat_widgets_test.moc"
