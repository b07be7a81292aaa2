#include "screens/chat/chat_panel.h"

#include "common/glass_dialog.h"
#include "screens/chat/chat_panel_support.h"
#include "util/async.h"

#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// The search over all devices ("/suche"): its notice, and the dialog with what was found.

namespace korvelin {

using namespace ui;
using namespace chat_panel;

void ChatDetailPanel::sucheUeberGeraete(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        zeigeHinweis(QStringLiteral("Wonach denn? `/suche wohnung`"));
        return;
    }
    zeigeHinweis(QStringLiteral("Suche über alle Geräte …"));
    startDetached(runSearch(text));
}

QCoro::Task<void> ChatDetailPanel::runSearch(QString text)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const QList<SearchHit> hits = co_await _services.chat->sucheUeberGeraete(text);
    if (!self)
        co_return;
    const QString title = hits.isEmpty() ? QStringLiteral("Nichts gefunden")
                                         : QString::number(hits.size()) + QStringLiteral(" Treffer für „") +
                                               text + QLatin1Char('"');
    auto *content = new QWidget;
    content->setFixedWidth(520);
    auto *column = new QVBoxLayout(content);
    if (hits.isEmpty()) {
        column->addWidget(
            GlassDialog::textContent(QStringLiteral("Weder hier noch auf einem anderen Gerät."), kGrey, 14));
    } else {
        for (const SearchHit &hit : hits) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(hit.timestamp.micros() / 1000);
            QString head = hit.peerUsername + QStringLiteral(" · ") + QString::number(at.date().day()) +
                           QLatin1Char('.') + QString::number(at.date().month()) + QLatin1Char('.') +
                           QString::number(at.date().year());
            if (hit.onlyOnOtherDevice)
                head += QStringLiteral(" · nur auf einem anderen Gerät");
            column->addWidget(GlassDialog::textContent(head, kGrey, 12));
            column->addWidget(GlassDialog::textContent(hit.text, kOrange, 14));
        }
    }
    auto *close = GlassDialog::cancelButton(QStringLiteral("Schließen"));
    auto *dialog = new GlassDialog(title, content, QList<QWidget *>{close}, kOrange, std::nullopt, this);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace korvelin
