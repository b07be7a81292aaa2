// The reaction row's chips, order, own mark and taps; the reply previews' cuts and fallbacks.

#include "chat/reaction_row.h"
#include "chat/reply_preview.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"

#include <QTest>
#include <QToolButton>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {

// Adds the reactions one by one in the order listed, and each addReaction() result replaces the
// message, so the order of the pairs is the order in which the message has seen its emojis. The
// user is a bare name here, without a domain.
Message withReactions(std::initializer_list<std::pair<const char *, const char *>> reactions)
{
    Message m = textMessage("m1", QStringLiteral("bob@korvelin.local"), utcAt(2026, 1, 1));
    for (const auto &[user, emoji] : reactions)
        m = m.addReaction(QString::fromUtf8(user), QString::fromUtf8(emoji));
    return m;
}

} // namespace

// Builds rows straight from messages and checks the chips they hold. A null own name and an empty
// callback are valid arguments, so cases that need neither leave them out.
class ReactionRowTest : public QObject {
    Q_OBJECT
private slots:
    void chipsInFirstSeenOrder()
    {
        // Three reactions make two chips: carol's skull came first and counts 1, while alice and
        // bob share the flame, which counts 2. The larger count does not move a chip forward.
        ReactionRow row(withReactions({{"carol", "💀"}, {"alice", "🔥"}, {"bob", "🔥"}}), QString(), {});
        QCOMPARE(row.chips().size(), 2);
        QCOMPARE(row.chips()[0]->emoji(), QStringLiteral("💀"));
        QCOMPARE(row.chips()[0]->count(), 1);
        QCOMPARE(row.chips()[1]->emoji(), QStringLiteral("🔥"));
        QCOMPARE(row.chips()[1]->count(), 2);
    }

    void ownMark_data()
    {
        // The reactions are stored under the bare name "alice", so both spellings of the own
        // address must match it.
        QTest::addColumn<QString>("ownJid");
        QTest::newRow("bare name") << QStringLiteral("alice");
        QTest::newRow("with domain") << QStringLiteral("alice@korvelin.local");
    }
    void ownMark()
    {
        QFETCH(QString, ownJid);
        ReactionRow row(withReactions({{"alice", "⚡"}, {"bob", "⚡"}}), ownJid, {});
        QCOMPARE(row.chips().size(), 1);
        QCOMPARE(row.chips()[0]->count(), 2);
        QVERIFY(row.chips()[0]->mine());
    }

    void tapsOnlyQuickReactions()
    {
        // The callback holds this list by reference, so the list must outlive the row. The row
        // goes with the window at the end of the case.
        QList<SignalReaction> tapped;
        auto *row = new ReactionRow(withReactions({{"alice", "🙂"}, {"bob", "👁"}}), QString(),
                                    [&](SignalReaction r) { tapped.append(r); });
        QWidget *window = showInWindow(row, 200, 60);
        shoot(window, QStringLiteral("chat2_reaction_row"));
        QTest::mouseClick(row->chips()[0], Qt::LeftButton);
        // Checked between the two clicks, so the single entry found later can only come from the
        // second chip.
        QVERIFY(tapped.isEmpty());
        QTest::mouseClick(row->chips()[1], Qt::LeftButton);
        QCOMPARE(tapped.size(), 1);
        QCOMPARE(tapped[0], SignalReaction(SignalReaction::seen));
        delete window;
    }

    void noReactionsShowsNothing()
    {
        ReactionRow row(textMessage("m", QStringLiteral("bob@korvelin.local"), utcAt(2026, 1, 1)), QString(), {});
        QVERIFY(row.chips().isEmpty());
        QVERIFY(row.isHidden());
    }
};
KORVELIN_TEST(ReactionRowTest)

class ReplyPreviewTest : public QObject {
    Q_OBJECT
private slots:
    void cuts()
    {
        // Name and text are both over their limits: 30 letters are cut to 24 and 100 to 60. The
        // ellipsis comes on top, which makes 25 and 61 characters.
        const QString name = QString(30, QLatin1Char('n'));
        const Message quoted = textMessage("q", name + QStringLiteral("@korvelin.local"), utcAt(2026, 1, 1),
                                           QString(100, QLatin1Char('x')));
        QCOMPARE(ReplyPreview::senderLabel(quoted), QString(24, QLatin1Char('n')) + QChar(0x2026));
        QCOMPARE(ReplyPreview::previewLine(quoted), QString(60, QLatin1Char('x')) + QChar(0x2026));
    }

    void blockFallback()
    {
        // Without a sender, a text and a tap handler, one fallback line stands in for the usual
        // two.
        ReplyPreviewBlock block(QString(), QString(), {});
        QCOMPARE(block.shownLines(), QStringList{QStringLiteral("Originalnachricht nicht verfügbar")});
        QVERIFY(!block.isTappable());
        QCOMPARE(block.accessibleName(), QString());
    }

    void compactTapsAndBarWithoutCancel()
    {
        int taps = 0;
        const Message quoted = textMessage("q", QStringLiteral("alice@korvelin.local"), utcAt(2026, 1, 1),
                                           QStringLiteral("die Frage"));
        auto *compact = new ReplyPreview({.message = quoted, .onTap = [&] { ++taps; }, .compact = true});
        QWidget *window = showInWindow(compact, 300, 80);
        QVERIFY(compact->block());
        QCOMPARE(compact->block()->shownLines(), (QStringList{QStringLiteral("alice"), QStringLiteral("die Frage")}));
        // The accessible name tells what a tap does, not what the quote says.
        QCOMPARE(compact->block()->accessibleName(), QStringLiteral("Zur zitierten Nachricht springen"));
        QTest::mouseClick(compact->block(), Qt::LeftButton);
        QCOMPARE(taps, 1);
        delete window;
        ReplyPreview bar({.message = quoted, .compact = false});
        // The button is a null pointer here, so a caller has to check it before use.
        QCOMPARE(bar.cancelButton(), nullptr);
    }
};
KORVELIN_TEST(ReplyPreviewTest)

#include "chat2_reactions_test.moc"
