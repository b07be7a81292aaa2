// What a peer may send in volume, as the chat's components show it: short peer texts (a quote, a
// name, a file's name and type, a reaction) shown cut; and long message texts, which leave the
// label for the long text's view, which looks as the label does, shows every character of a long
// text, wraps a long word anywhere inside the bubble, and stays selectable as a label's text is.

#include "chat/bubble_bodies.h"
#include "chat/conversation_list.h"
#include "chat/message_bubble.h"
#include "chat/message_text.h"
#include "chat/reaction_row.h"
#include "chat/reply_preview.h"
#include "common/glass_dialog.h"
#include "common/plain_label.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <memory>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {

const QString peer = QStringLiteral("anna@korvelin.local");

// `length` characters: words of `word` letters between blanks, or one word when `word` is 0.
QString textOf(qsizetype length, int word)
{
    QString text;
    text.reserve(length);
    while (text.size() < length)
        text += word > 0 && text.size() % (word + 1) == word ? QChar(u' ') : QChar(char16_t(u'a' + text.size() % 26));
    return text;
}

// The lines of a text laid out whole, paragraph by paragraph, as a wrapped label does.
struct Breaks {
    QList<std::pair<qsizetype, qsizetype>> lines;
    qreal height = 0;
};
Breaks wholeLayout(const QString &text, const QFont &font, qreal width)
{
    Breaks out;
    qsizetype start = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout reference(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        reference.setTextOption(option);
        reference.beginLayout();
        for (QTextLine line = reference.createLine(); line.isValid(); line = reference.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            out.lines.append({start + line.textStart(), line.textLength()});
            out.height += line.height();
        }
        reference.endLayout();
        start += paragraph.size() + 1;
    }
    return out;
}
QList<std::pair<qsizetype, qsizetype>> startsAndLengths(const MessageText::Layout &layout)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    for (const MessageText::Line &line : layout.lines)
        out.append({line.start, line.length});
    return out;
}

QImage picture(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(AppColors::deepBlack);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class PeerVolumeTest : public QObject {
    Q_OBJECT

private slots:
    // A peer's short texts are measured at every paint: each shows cut, however long it came.
    void shortPeerTextsShowCut()
    {
        const QString mega(1024 * 1024, u'x');
        const QString ellipsis(QChar(0x2026));
        // The quote of a received reply whose message is not at hand: as a quote is made.
        Json meta = Json::object();
        meta["replyFallbackSender"] = QString(1024 * 1024, u'n').toStdString();
        meta["replyFallbackText"] = QString(1024 * 1024, u'q').toStdString();
        Message reply(MessageFields{.id = QStringLiteral("r"),
                                    .fromJid = peer,
                                    .toJid = QStringLiteral("me@korvelin.local"),
                                    .body = QStringLiteral("antwort"),
                                    .timestamp = utcAt(2026, 3, 1, 11),
                                    .status = MessageStatus::delivered,
                                    .replyToId = QStringLiteral("weg"),
                                    .metadata = meta});
        auto *bubble = new MessageBubble(MessageBubble::Params{.message = reply, .ownJid = QStringLiteral("me@korvelin.local")});
        std::unique_ptr<QWidget> window(showInWindow(bubble, 520, 200));
        auto *block = bubble->replyPreview()->findChild<ReplyPreviewBlock *>();
        if (!block)
            block = qobject_cast<ReplyPreviewBlock *>(bubble->replyPreview());
        QVERIFY(block);
        QCOMPARE(block->shownLines(), QStringList({QString(24, u'n') + ellipsis, QString(80, u'q') + ellipsis}));
        // A display name, a file's name and type, a reaction.
        QCOMPARE(conversationDisplayName(Conversation({.jid = peer, .name = mega})), QString(256, u'x') + ellipsis);
        Json file = Json::object();
        file["fileUrl"] = "/media/f";
        file["fileName"] = mega.toStdString();
        file["fileType"] = mega.toStdString();
        file["fileSize"] = 3;
        const Message attachment = Message(MessageFields{.id = QStringLiteral("f"), .fromJid = peer,
                                                         .body = QString::fromStdString(json::compact(file))})
                                       .forDisplay();
        FileBubble card(FileBubble::Params{.message = attachment, .isOutgoing = false});
        QCOMPARE(card.fileName(), mega); // kept as it came
        QVERIFY(card.detailLine().size() < 300);
        ReactionChip chip(mega, 1, false, {});
        QCOMPARE(chip.emoji(), QString(32, u'x') + ellipsis);
    }

    void whichTextsNeedTheView_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("a short message") << QStringLiteral("Hast du morgen Zeit?") << false;
        QTest::newRow("2,000 characters in words") << textOf(2000, 7) << false;
        QTest::newRow("2,001 characters in words") << textOf(2001, 7) << true;
        QTest::newRow("a word of 30 characters") << (QStringLiteral("siehe ") + textOf(30, 0)) << false;
        QTest::newRow("a word of 31 characters") << (QStringLiteral("siehe ") + textOf(31, 0) + QStringLiteral(" da"))
                                                 << true;
    }
    void whichTextsNeedTheView()
    {
        QFETCH(QString, text);
        QTEST(MessageText::wanted(text), "wanted");
    }

    // The view stands in for the label: the same text at the same width shows the same pixels,
    // lines and line breaks included.
    void looksAsTheLabel()
    {
        const QString text = QStringLiteral("Dann bis morgen beim Bahnhof, ich bringe die Unterlagen mit, und wenn es "
                                            "regnet, treffen wir uns drinnen am Kiosk.\nZweite Zeile — mit Ümlauten, "
                                            "Zahlen 12345 und einem 🔥.\n\nNach einer leeren Zeile.");
        const QFont font = AppTheme::textStyle(14);
        std::unique_ptr<QLabel> label(wrappedPlainLabel(text, font, AppColors::accentOrange));
        MessageText view(text, font, AppColors::accentOrange);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        view.setTextInteractionFlags(Qt::TextSelectableByMouse);
        for (const int width : {260, 340}) {
            QCOMPARE(view.heightForWidth(width), label->heightForWidth(width));
            label->resize(width, label->heightForWidth(width));
            view.resize(width, view.heightForWidth(width));
            const QImage a = picture(label.get());
            const QImage b = picture(&view);
            if (a != b) {
                a.save(QDir::temp().filePath(QStringLiteral("long-text-label.png")));
                b.save(QDir::temp().filePath(QStringLiteral("long-text-view.png")));
            }
            QVERIFY2(a == b, qPrintable(QStringLiteral("width ") + QString::number(width)));
        }
        // One line when it fits, as the label asks.
        QCOMPARE(view.sizeHint().width(), label->sizeHint().width());
    }

    // A bubble of a long text shows all of it: every character has its place on a line, no line
    // is wider than the text's place in the bubble, a word longer than a line is broken inside
    // it, and the text is as tall as its lines.
    void aBubbleShowsALongTextWhole_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<int>("word");
        QTest::newRow("100,000 characters") << qsizetype(100'000) << 7;
        QTest::newRow("a word of 20,000 characters") << qsizetype(20'000) << 0;
        QTest::newRow("a megabyte") << qsizetype(1024 * 1024) << 9;
    }
    void aBubbleShowsALongTextWhole()
    {
        QFETCH(qsizetype, length);
        QFETCH(int, word);
        const QString text = textOf(length, word);
        auto *bubble = new MessageBubble(MessageBubble::Params{
            .message = textMessage("lang", peer, utcAt(2026, 3, 1, 11), text), .ownJid = QStringLiteral("me@korvelin.local")});
        std::unique_ptr<QWidget> window(showInWindow(bubble, 520, 400));
        QVERIFY(!bubble->textLabel());
        MessageText *view = bubble->longText();
        QVERIFY(view);
        QCOMPARE(view->text(), text);
        QTRY_VERIFY(view->width() > 0);
        QCOMPARE(view->shownLength(), length);
        QVERIFY2(view->widestLine() <= view->width(),
                 qPrintable(QString::number(view->widestLine()) + QStringLiteral(" > ") + QString::number(view->width())));
        QVERIFY(view->width() <= bubble->width() * 0.65);
        const int lineHeight = view->fontMetrics().height();
        QVERIFY(view->lineCount() >= length * view->fontMetrics().averageCharWidth() / view->width() / 2);
        // The bubble asks the timeline for the room of every line (its window here is smaller).
        const QLayout *layout = bubble->layout();
        const int asked = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(bubble->width())
                                                                : bubble->heightForWidth(bubble->width());
        QVERIFY2(asked >= view->lineCount() * lineHeight, qPrintable(QString::number(asked)));
        if (word == 0)
            shoot(window.get(), QStringLiteral("chat2_bubble_long_word"));
    }

    // A paragraph of a few thousand characters breaks where the toolkit breaks it laid out whole
    // (the view shapes it in pieces): words, one long word, and characters of two code units across
    // the pieces' seams.
    void paragraphsBreakAsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("words") << textOf(9'500, 7);
        QTest::newRow("one word") << textOf(9'500, 0);
        QString emoji;
        while (emoji.size() < 9'500)
            emoji += QStringLiteral("ab🔥 c🔥🔥d ");
        QTest::newRow("emoji between words") << emoji;
        QTest::newRow("emoji alone") << QString::fromUtf8("🔥").repeated(4'700);
        QTest::newRow("two paragraphs") << textOf(9'000, 5) + QLatin1Char('\n') + textOf(9'000, 0);
    }
    void paragraphsBreakAsWhole()
    {
        QFETCH(QString, text);
        const QFont font = AppTheme::textStyle(14);
        for (const qreal width : {173.0, 331.0}) {
            const MessageText::Layout layout = MessageText::layOut(text, font, width);
            const Breaks whole = wholeLayout(text, font, width);
            QCOMPARE(startsAndLengths(layout), whole.lines);
            QCOMPARE(layout.height, whole.height);
        }
    }

    // A paragraph longer than that is broken by its characters' advances: every character on one
    // line, in order; no line wider than the view when it is drawn; a line ends after a blank
    // unless a word alone is wider; and plain words break where the toolkit would break them.
    void longParagraphsBreakWithin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asWhole");
        QTest::newRow("words") << textOf(60'000, 7) << true;
        QTest::newRow("one word") << textOf(60'000, 0) << true;
        QString mixed;
        while (mixed.size() < 60'000)
            mixed += QStringLiteral("Grüße, 🔥 e\u0301t\u00e9 👩\u200d💻 straße. ");
        QTest::newRow("emoji, marks and joiners") << mixed << false;
    }
    void longParagraphsBreakWithin()
    {
        QFETCH(QString, text);
        QFETCH(bool, asWhole);
        const QFont font = AppTheme::textStyle(14);
        for (const qreal width : {173.0, 331.0}) {
            const MessageText::Layout layout = MessageText::layOut(text, font, width);
            QVERIFY(layout.lines.size() > 100);
            qsizetype next = 0;
            for (const MessageText::Line &line : layout.lines) {
                QCOMPARE(line.start, next);
                QVERIFY(line.length > 0);
                next = line.start + line.length;
                const QString shown = text.mid(line.start, line.length);
                QTextLayout alone(shown, font);
                alone.beginLayout();
                QTextLine drawn = alone.createLine();
                drawn.setLineWidth(1e7);
                alone.endLayout();
                QVERIFY2(drawn.naturalTextWidth() <= width + 0.5,
                         qPrintable(QString::number(drawn.naturalTextWidth()) + QStringLiteral(" for ") + shown));
                if (next < text.size() && !shown.endsWith(QLatin1Char(' ')))
                    QVERIFY2(!shown.contains(QLatin1Char(' ')), qPrintable(shown));
                QVERIFY(!QChar(text.at(line.start)).isLowSurrogate());
            }
            QCOMPARE(next, text.size());
            if (asWhole) {
                const Breaks whole = wholeLayout(text, font, width);
                QCOMPARE(startsAndLengths(layout), whole.lines);
                QCOMPARE(layout.height, whole.height);
            }
        }
    }

    // A bubble far taller than its viewport paints the lines that show, in a timeline's scroll
    // area as in the program: neither the bubble's shadow nor its frame asks for all of them.
    void paintsOnlyWhatShows()
    {
        const QString text = textOf(200'000, 7);
        auto *bubble = new MessageBubble(MessageBubble::Params{
            .message = textMessage("lang", peer, utcAt(2026, 3, 1, 11), text), .ownJid = QStringLiteral("me@korvelin.local")});
        auto *area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setWidget(bubble);
        std::unique_ptr<QWidget> window(showInWindow(area, 520, 400));
        MessageText *view = bubble->longText();
        QVERIFY(view);
        const int lineHeight = view->fontMetrics().height();
        QTRY_VERIFY(bubble->height() > view->lineCount() * lineHeight);
        QVERIFY(view->lineCount() > 1000);
        const int shown = area->viewport()->height() / lineHeight + 2;
        for (const double at : {0.0, 0.5, 1.0}) {
            QScrollBar *bar = area->verticalScrollBar();
            bar->setValue(int(bar->maximum() * at));
            window->repaint();
            QVERIFY(view->paintedLines() > 0);
            QVERIFY2(view->paintedLines() <= shown, qPrintable(QString::number(view->paintedLines())));
        }
    }

    // Selected as a label's text is: a drag selects, a double click takes a word, Ctrl+C copies;
    // in selection mode the text is not selectable and the press is the bubble's.
    void selectableAsALabel()
    {
        const QString text = textOf(3000, 5);
        auto *bubble = new MessageBubble(MessageBubble::Params{
            .message = textMessage("lang", peer, utcAt(2026, 3, 1, 11), text), .ownJid = QStringLiteral("me@korvelin.local")});
        std::unique_ptr<QWidget> window(showInWindow(bubble, 520, 400));
        MessageText *view = bubble->longText();
        QVERIFY(view);
        QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(view->textFormat(), Qt::PlainText);
        const int line = view->fontMetrics().height();
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(0, line / 2));
        QTest::mouseMove(view, QPoint(view->width() - 1, line * 2 + line / 2));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 1, line * 2 + line / 2));
        QVERIFY(view->hasSelectedText());
        QVERIFY(text.startsWith(view->selectedText()));
        QVERIFY(view->selectedText().size() > 20);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), view->selectedText());
        QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(2, line / 2));
        QCOMPARE(view->selectedText(), text.left(5));

        MessageBubble::Params p = bubble->params();
        int toggles = 0;
        p.selectionMode = true;
        p.onToggleSelect = [&toggles] { ++toggles; };
        bubble->setParams(p);
        view = bubble->longText();
        QVERIFY(view);
        QVERIFY(!(view->textInteractionFlags() & Qt::TextSelectableByMouse));
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(4, line / 2));
        QVERIFY(!view->hasSelectedText());
        QCOMPARE(toggles, 1);
    }
};

KORVELIN_TEST(PeerVolumeTest)
#include "chat2_peer_volume_test.moc"
