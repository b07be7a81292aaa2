/*
 * Runs the search over all devices and shows what it found in a dialog. A blank text is turned
 * away with a hint; any other starts a detached coroutine that waits for the chat service and
 * then, if the panel still exists, builds the dialog. The hits go into a windowed list whose texts
 * are cut to a few lines beforehand. Those lines and the fonts serve both the drawing of a row and
 * the reckoning of its height, so a change to one side must be made on the other.
 */
#include "screens/chat/chat_panel.h"

#include "common/glass_dialog.h"
#include "common/windowed_list.h"
#include "screens/chat/chat_panel_support.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// The search over all devices ("/suche"): its notice, and the dialog with what was found.

namespace korvelin {

using namespace ui;
using namespace chat_panel;

namespace {

constexpr int kListWidth = 520;
constexpr int kListMaxHeight = 440;
constexpr int kRowPadding = 12;
constexpr int kTextLines = 3;
// The result dialog is rounder than the other dialogs.
constexpr qreal kDialogRadius = 20;

// Used both to measure and to draw, so the heights reckoned ahead match the labels; the same holds
// for hitFont.
QFont headFont()
{
    return AppTheme::textStyle(12);
}
QFont hitFont()
{
    return AppTheme::textStyle(14);
}

// The room a hit's text has: the list's width less the scroll bar and the row's padding.
int textWidth(const WindowedList &list)
{
    // With a 14 px scroll bar this gives 520 - 14 - 24 = 482 px.
    return kListWidth - list.verticalScrollBar()->sizeHint().width() - 2 * kRowPadding;
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Message text and user names may contain markup; as plain text it is shown literally instead
    // of being rendered.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(color)));
    return l;
}

QString dateText(const Timestamp &at)
{
    // The timestamp is in microseconds and Qt wants milliseconds. The day is that of the local
    // time zone, written without leading zeros, such as 5.3.2024.
    const QDate d = QDateTime::fromMSecsSinceEpoch(at.micros() / 1000).date();
    return QString::number(d.day()) + QLatin1Char('.') + QString::number(d.month()) + QLatin1Char('.') +
           QString::number(d.year());
}

} // namespace

// Expects maxLines of at least 1, since the cut is made on reaching line maxLines - 1. With
// maxLines 3 and a text of five lines, the first two are taken as they are and the third is
// replaced by everything from its start on, elided to the width.
QStringList ChatDetailPanel::clampedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QString flowing = text;
    // QTextLayout breaks at a line separator, not at a newline. One character replaces one, so
    // positions in the text stay the same.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString part = flowing.mid(line.textStart(), line.textLength());
        // The separator counts as part of the line it ends; left in, it would add a break when the
        // lines are joined.
        if (part.endsWith(QChar::LineSeparator))
            part.chop(1);
        if (lines.size() == maxLines - 1) {
            // The last line shown: when more follows, it takes the rest of the text, cut with an
            // ellipsis.
            if (layout.createLine().isValid()) {
                QString rest = flowing.mid(line.textStart());
                // elidedText has to yield a single line, so the remaining breaks become spaces.
                rest.replace(QChar::LineSeparator, QLatin1Char(' '));
                part = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            }
            lines << part;
            break;
        }
        lines << part;
    }
    layout.endLayout();
    return lines;
}

void ChatDetailPanel::sucheUeberGeraete(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        zeigeHinweis(QStringLiteral("Wonach denn? `/suche wohnung`"));
        return;
    }
    zeigeHinweis(QStringLiteral("Suche über alle Geräte …"));
    startDetached(runSearch(text));
}

QWidget *ChatDetailPanel::searchResultList(const QList<SearchHit> &hits)
{
    auto *list = new WindowedList;
    list->setObjectName(QStringLiteral("SearchHits"));
    list->setFixedWidth(kListWidth);
    list->setFrameShape(QFrame::NoFrame);
    // Always there, so the text's width is known before any row is made.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int width = textWidth(*list);
    const int headHeight = QFontMetrics(headFont()).height();
    const int lineHeight = QFontMetrics(hitFont()).lineSpacing();
    // Each hit's lines, worked out once: they give both the row and its height.
    auto lines = std::make_shared<QList<QStringList>>();
    // Kept in the order of the hits, because rows and heights look their lines up by the hit's
    // index.
    for (const SearchHit &hit : hits)
        lines->append(clampedLines(hit.text, hitFont(), width, kTextLines));
    // Mirrors the layout built in make: divider, 10 px above and below, head, 4 px gap, text. With
    // a head of 15 and lines of 18, a first hit of two lines takes 20 + 15 + 4 + 36 = 75 px, a
    // later one 76. A hit without lines still gets the height of one.
    const auto rowHeight = [lines, headHeight, lineHeight](int index) {
        const int divider = index > 0 ? 1 : 0;
        return divider + 2 * 10 + headHeight + 4 +
               int(std::max<qsizetype>(1, (*lines)[index].size())) * lineHeight;
    };

    WindowedList::Delegate delegate;
    // Rows are made while scrolling, long after this function has returned, so the hits are
    // captured by value and the lines through the shared pointer.
    delegate.make = [hits, lines, headHeight, lineHeight](int index) -> QWidget * {
        const SearchHit &hit = hits[index];
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("SearchHit"));
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (index > 0) {
            // The thin divider between two hits.
            auto *divider = new QWidget(row);
            divider->setFixedHeight(1);
            divider->setAttribute(Qt::WA_StyledBackground);
            divider->setStyleSheet(
                QStringLiteral("background: %1;").arg(AppColors::css(AppColors::lineGrey)));
            column->addWidget(divider);
        }
        auto *body = new QVBoxLayout;
        body->setContentsMargins(kRowPadding, 10, kRowPadding, 10);
        body->setSpacing(4);
        auto *headRow = new QHBoxLayout;
        headRow->setSpacing(0);
        auto *head = plainLabel(hit.peerUsername + QStringLiteral(" · ") + dateText(hit.timestamp),
                                headFont(), AppColors::textGrey, row);
        head->setObjectName(QStringLiteral("SearchHitHead"));
        head->setFixedHeight(headHeight);
        headRow->addWidget(head);
        if (hit.onlyOnOtherDevice) {
            auto *other = plainLabel(QStringLiteral(" · nur auf einem anderen Gerät"), headFont(),
                                     AppColors::accentOrange, row);
            other->setObjectName(QStringLiteral("SearchHitOtherDevice"));
            other->setFixedHeight(headHeight);
            headRow->addWidget(other);
        }
        headRow->addStretch();
        body->addLayout(headRow);
        const QStringList shown = (*lines)[index];
        auto *text = plainLabel(shown.join(QLatin1Char('\n')), hitFont(), AppColors::accentOrange, row);
        text->setObjectName(QStringLiteral("SearchHitText"));
        // The label may show a shortened text; assistive tools get the whole one.
        text->setAccessibleName(hit.text);
        text->setFixedHeight(int(std::max<qsizetype>(1, shown.size())) * lineHeight);
        body->addWidget(text);
        column->addLayout(body);
        return row;
    };
    // The width is ignored because the list's is fixed and the lines were already broken for it.
    // The estimate equals the built row's height, so nothing shifts when a row is made.
    delegate.estimate = [rowHeight](int index, int) { return rowHeight(index); };
    list->setDelegate(std::move(delegate));
    QList<WindowedList::Item> items;
    int total = 0;
    for (int i = 0; i < hits.size(); ++i) {
        // All hits share one key and the index tells them apart, so hits with equal content remain
        // separate items.
        items.append(WindowedList::Item{.key = QStringLiteral("hit"), .number = i});
        total += rowHeight(i);
    }
    list->setItems(items);
    // Few hits make a short dialog: 300 px of rows give a list of 300, while 900 give 440 and
    // scroll.
    list->setFixedHeight(std::min(kListMaxHeight, total));
    return list;
}

// Takes the text by value, as the coroutine outlives its caller's reference.
QCoro::Task<void> ChatDetailPanel::runSearch(QString text)
{
    // The panel may be destroyed during the wait. The pointer is taken before it and checked
    // before any member is touched again.
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const DeviceSearchResult result = co_await _services.chat->sucheUeberGeraete(text);
    if (!self)
        co_return;
    const QList<SearchHit> &hits = result.hits;
    // Only what was searched is reported: without the other devices, an empty result speaks of
    // this device alone.
    const bool everywhere = result.otherDevices == OtherDevices::searched;
    const QString title = !hits.isEmpty() ? QString::number(hits.size()) + QStringLiteral(" Treffer für „") + text +
                                                QLatin1Char('"')
                          : everywhere ? QStringLiteral("Nichts gefunden")
                                       : QStringLiteral("Auf diesem Gerät nichts gefunden");
    auto *content = new QWidget;
    content->setFixedWidth(kListWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Independent of the hits: results from this device alone also carry the note, with the reason
    // the others were left out.
    if (!everywhere) {
        auto *notSearched = GlassDialog::textContent(
            result.otherDevices == OtherDevices::noBackupKey
                ? QStringLiteral("Die anderen Geräte wurden nicht durchsucht: kein Schlüssel für das Backup.")
                : QStringLiteral("Die anderen Geräte wurden nicht durchsucht: keine Antwort vom Dienst."),
            AppColors::textGrey, 14);
        notSearched->setObjectName(QStringLiteral("SearchNotEverywhere"));
        column->addWidget(notSearched);
    }
    // With no hits and the other devices not searched, neither branch applies; the title and the
    // note above already say it.
    if (hits.isEmpty() && everywhere)
        column->addWidget(GlassDialog::textContent(QStringLiteral("Weder hier noch auf einem anderen Gerät."),
                                                   AppColors::textGrey, 14));
    else if (!hits.isEmpty())
        column->addWidget(searchResultList(hits));
    auto *close = GlassDialog::cancelButton(QStringLiteral("Schließen"));
    close->setObjectName(QStringLiteral("SearchResultClose"));
    auto *dialog =
        new GlassDialog(title, content, QList<QWidget *>{close}, AppColors::accentOrange, std::nullopt, this);
    dialog->setObjectName(QStringLiteral("SearchResultDialog"));
    dialog->setCornerRadius(kDialogRadius);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // open() returns at once and the coroutine ends, so the dialog has to delete itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace korvelin
