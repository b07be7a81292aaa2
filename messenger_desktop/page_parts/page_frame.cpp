/*
 * Builds the widgets that frame a page and the small controls placed in it. The builders set font,
 * colours and object name in one place, and some rest on others: the title bar takes its arrow
 * from iconButton(), and iconHeading() its icon from iconLabel(). Results are made without a
 * parent, so they belong to nobody until a layout or parent takes them. swapShown() and
 * setPageGround() work on widgets that already exist.
 */
#include "page_parts/page_frame.h"

#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

QWidget *pageTitleBar(const QString &title, const QString &backName, std::function<void()> onBack,
                      const QColor &ground)
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("PageTitleBar"));
    bar->setFixedHeight(56);
    // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would
    // give the title label the bottom line too.
    bar->setStyleSheet(QStringLiteral("QFrame#PageTitleBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(AppColors::css(ground), AppColors::css(AppColors::lineGrey)));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 16, 0);
    row->setSpacing(8);
    QToolButton *back = iconButton(IconKind::arrowBack, AppColors::accentOrange, backName, 24);
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAccessibleName(QStringLiteral("Zurück"));
    // With the bar as context object the connection ends when the bar is destroyed. An empty
    // onBack is allowed and makes the arrow do nothing.
    QObject::connect(back, &QToolButton::clicked, bar, [onBack = std::move(onBack)] {
        if (onBack)
            onBack();
    });
    row->addWidget(back);
    QLabel *label = plainLabel(title, AppTheme::textStyle(18, QFont::Bold), AppColors::accentOrange);
    label->setObjectName(QStringLiteral("PageTitle"));
    row->addWidget(label, 1);
    return bar;
}

void setPageGround(QWidget *page)
{
    // A plain child widget does not fill its own background; with this flag it is painted in the
    // palette's Window colour, which is the one role changed below.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, AppColors::pageBlack);
    page->setPalette(palette);
}

// The content's object name and style sheet are replaced here, so a name set earlier by the caller
// is lost. The scroll area takes ownership of the content, and a widget it already held is
// deleted.
QScrollArea *scrollingColumn(QWidget *content, QScrollArea *scroll)
{
    content->setObjectName(QStringLiteral("PageColumn"));
    content->setStyleSheet(QStringLiteral("QWidget#PageColumn { background: transparent; }"));
    if (!scroll)
        scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The viewport paints a ground of its own, apart from the scroll area's style, and would cover
    // the page's colour if left filling.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

// `shown` is null on the first call and also when the old body was destroyed elsewhere, since
// QPointer clears itself; then nothing is removed. A hidden widget takes no room in a layout, so
// old and new never share the space while the old one awaits deletion. `next` must not be the
// widget already shown, or it would be deleted as well.
void swapShown(QVBoxLayout *host, QPointer<QWidget> &shown, QWidget *next)
{
    if (shown) {
        shown->hide();
        shown->deleteLater();
    }
    host->addWidget(next);
    shown = next;
}

QLabel *iconLabel(IconKind icon, const QColor &color, int size)
{
    auto *label = new QLabel;
    label->setPixmap(iconPixmap(icon, color, size, 2.0));
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// The heading has the stretch and the icon none, so extra width goes to the text. With the default
// gap of 8 the heading starts 20 + 8 = 28 pixels after the icon's left edge.
QHBoxLayout *iconHeading(IconKind icon, const QColor &iconColor, QLabel *heading, int gap,
                         Qt::Alignment iconAlignment)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(gap);
    row->addWidget(iconLabel(icon, iconColor, 20), 0, iconAlignment);
    row->addWidget(heading, 1);
    return row;
}

QPushButton *primaryButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFont(AppTheme::textStyle(14, QFont::Bold));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: #000000; border: none; border-radius: 8px;"
                       " padding: 8px 16px; font-weight: bold; }")
            .arg(AppColors::css(AppColors::accentOrange)));
    return button;
}

QToolButton *iconButton(IconKind icon, const QColor &color, const QString &objectName, int size)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(makeIcon(icon, color, size));
    // Without this the style's default icon size would apply, whatever size the icon was made for.
    button->setIconSize(QSize(size, size));
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: transparent; border: none; padding: 2px; }"));
    return button;
}

} // namespace korvelin
