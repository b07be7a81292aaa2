/*
 * Builds the bar on top of a page, with a back button that runs the caller's callback and a title
 * that takes the remaining width.
 */
#include "shell/page_top_bar.h"

#include "common/icons.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace korvelin {

using namespace ui;

QWidget *makePageTopBar(const QString &title, std::function<void()> onBack, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("PageTopBar"));
    bar->setFixedHeight(56);
    bar->setAttribute(Qt::WA_StyledBackground);
    // The selector names the bar, so the fill is not inherited by the button and the label in it.
    bar->setStyleSheet(QStringLiteral("#PageTopBar { background: #1A1A1A; }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 16, 0);
    row->setSpacing(8);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("PageBackButton"));
    back->setIcon(makeIcon(IconKind::arrowBack, AppColors::accentOrange, 24));
    back->setIconSize(QSize(24, 24));
    back->setFixedSize(40, 40);
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAccessibleName(QStringLiteral("Zurück"));
    back->setCursor(Qt::PointingHandCursor);
    // A radius of 20 px on the 40 px button makes the hover fill a circle.
    back->setStyleSheet(
        QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 20px; }"
                       "QToolButton:hover { background: rgba(255,102,0,0.08); }"));
    // The callback is moved into the connection and lives as long as the bar and the button do. It
    // may be empty, and calling an empty std::function would throw.
    QObject::connect(back, &QToolButton::clicked, bar, [onBack = std::move(onBack)] {
        if (onBack)
            onBack();
    });
    row->addWidget(back);
    auto *label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("PageTitle"));
    // A title with markup characters is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::textStyle(18, QFont::Bold));
    label->setStyleSheet(QStringLiteral("color: #FF6600; background: transparent;"));
    row->addWidget(label, 1);
    return bar;
}

} // namespace korvelin
