#pragma once
// The small building blocks that the feature pages share: the bar at a page's top with its back
// arrow and title, the page's ground, the scrolling column below the bar, the swap of a body that
// a page rebuilds from its service, the icon label, the icon-and-heading row that opens a panel,
// and the icon button and orange button of their rows and dialogs. GUI thread; each returns a new
// widget (or row) for the caller's layout to own.

#include "common/icons.h"
#include "theme/app_theme.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace korvelin {

// The bar on `ground`: a back arrow (`backName` its object name) that runs `onBack`, and the title
// ("PageTitle") in orange.
[[nodiscard]] QWidget *pageTitleBar(const QString &title, const QString &backName, std::function<void()> onBack,
                                    const QColor &ground = ui::AppColors::deepBlack);

// A page's own ground, page black, under everything it shows.
void setPageGround(QWidget *page);

// A vertically scrolling, transparent column around `content`, in `scroll` when given (a plain
// scroll area otherwise).
[[nodiscard]] QScrollArea *scrollingColumn(QWidget *content, QScrollArea *scroll = nullptr);

// Puts `next` into `host` in place of `shown`. The old body may be running the handler that led
// here (a click on one of its buttons): it is hidden at once and goes once that has returned.
void swapShown(QVBoxLayout *host, QPointer<QWidget> &shown, QWidget *next);

// An icon as a label of `size` pixels.
[[nodiscard]] QLabel *iconLabel(ui::IconKind icon, const QColor &color, int size);

// The row of a 20-pixel icon and, `gap` pixels on, its heading or text taking the rest: the row
// that opens a panel, and the feature pages' info, error and tile rows. `iconAlignment` Qt::AlignTop
// keeps the icon at a wrapping text's first line.
[[nodiscard]] QHBoxLayout *iconHeading(ui::IconKind icon, const QColor &iconColor, QLabel *heading, int gap = 8,
                                       Qt::Alignment iconAlignment = {});

// An orange button with a black bold label (the dialogs' confirmations, "PIN EINGEBEN").
[[nodiscard]] QPushButton *primaryButton(const QString &text, const QString &objectName);

// A small icon button of the given colour (plus, pencil, eye, the back arrow).
[[nodiscard]] QToolButton *iconButton(ui::IconKind icon, const QColor &color, const QString &objectName,
                                      int size = 22);

} // namespace korvelin
