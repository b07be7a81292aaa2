/*
 * Shows a centred notice with a button to leave the page, in one of two forms chosen by
 * `knownRoute`. For a known route "/events" the title is "// /events" above the sentence that the
 * page is not available yet. For an unknown one the title says that the page was not found and the
 * path stands below it.
 */
#include "page_parts/placeholder_page.h"

#include "theme/app_theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin {

PlaceholderPage::PlaceholderPage(const QString &location, bool knownRoute, std::function<void()> onBack,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PlaceholderPage"));
    // The theme's page background: it follows the system's light or dark choice.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->addStretch();
    auto *title = new QLabel(knownRoute ? QStringLiteral("// ") + location : QStringLiteral("// Seite nicht gefunden"));
    // The title can contain the path, and plain text shows characters such as "<" as they are
    // instead of reading them as markup.
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(ui::AppTheme::textStyle(16, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #FF6600;"));
    column->addWidget(title);
    auto *line = new QLabel(knownRoute ? QStringLiteral("Diese Seite ist in dieser Version noch nicht verfügbar.")
                                       : location);
    line->setTextFormat(Qt::PlainText);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #888888;"));
    column->addWidget(line);
    auto *back = new QPushButton(QStringLiteral("Zurück"));
    back->setStyleSheet(QStringLiteral("color: #FF6600; background: transparent; border: 1px solid #FF6600; padding: 6px 16px;"));
    // `onBack` is called without a check, so the caller must pass a function that is not empty.
    connect(back, &QPushButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
    column->addWidget(back, 0, Qt::AlignHCenter);
    column->addStretch();
}

} // namespace korvelin
