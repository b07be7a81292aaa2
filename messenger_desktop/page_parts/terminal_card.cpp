/*
 * Wraps a widget in an unfrosted panel; a margin with a nonzero side adds an outer box, so the
 * result is either the panel or that box.
 */
#include "page_parts/terminal_card.h"

#include "common/glass_panel.h"

#include <QVBoxLayout>

namespace korvelin {

QWidget *buildTerminalCard(QWidget *child, QMargins margin)
{
    auto *panel = new ui::GlassPanel(child, {.frosted = false});
    if (margin.isNull())
        return panel;
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margin);
    layout->setSpacing(0);
    layout->addWidget(panel);
    return box;
}

} // namespace korvelin
