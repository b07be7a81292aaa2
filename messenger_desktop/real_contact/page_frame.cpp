/*
 * Builds the parts that pages put around their content: a title bar of fixed height, the black
 * ground and a scrolling column, plus the way from a page to a chat. The page paints the ground
 * itself, while the column and its viewport stay transparent so that it shows through. The
 * functions keep no state; only the bar holds on to something, the back callback.
 */
#include "real_contact/page_frame.h"

#include "common/icons.h"
#include "common/plain_label.h"
#include "navigation/app_router.h"
#include "parental/parental_widgets.h"
#include "screens/main_screen.h"
#include "theme/app_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>

namespace korvelin {

using namespace ui;

QWidget *pageTitleBar(const QString &title, const QString &backName, std::function<void()> onBack)
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("PageTitleBar"));
    bar->setFixedHeight(56);
    bar->setStyleSheet(QStringLiteral("QFrame#PageTitleBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(AppColors::css(AppColors::deepBlack), AppColors::css(AppColors::lineGrey)));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 16, 0);
    row->setSpacing(8);
    QToolButton *back = parental::iconButton(IconKind::arrowBack, AppColors::accentOrange, backName, 24);
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAccessibleName(QStringLiteral("Zurück"));
    // The callback moves into the connection and goes when the button or the bar does; an empty
    // one makes the arrow do nothing.
    QObject::connect(back, &QToolButton::clicked, bar, [onBack = std::move(onBack)] {
        if (onBack)
            onBack();
    });
    row->addWidget(back);
    row->addWidget(plainLabel(title, AppTheme::textStyle(18, QFont::Bold), AppColors::accentOrange), 1);
    return bar;
}

void setPageGround(QWidget *page)
{
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, AppColors::pageBlack);
    page->setPalette(palette);
}

QScrollArea *scrollingColumn(QWidget *content)
{
    // The style rule matches by this name, so widgets inside the column keep their own
    // backgrounds. A name the caller set earlier is replaced.
    content->setObjectName(QStringLiteral("PageColumn"));
    content->setStyleSheet(QStringLiteral("QWidget#PageColumn { background: transparent; }"));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

void openChatFromPage(Router &router, const QString &jid)
{
    // Selected first, so that the choice is already made when the route changes.
    MainScreenController::selectConversation(jid);
    router.go(QStringLiteral("/"));
}

} // namespace korvelin
