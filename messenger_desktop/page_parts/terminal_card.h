#pragma once
// The card of the settings and profile pages: the kit's panel in its plain, unblurred form (the
// opaque dark panel with radius 12 and its thin default border, no glow, no inner spacing)
// around `child`, with an optional outer margin. GUI thread; the caller's layout owns the result.

#include <QMargins>

class QWidget;

namespace korvelin {

[[nodiscard]] QWidget *buildTerminalCard(QWidget *child, QMargins margin = {});

} // namespace korvelin
