#pragma once
// The bar at the top of a page: surface background, an orange back arrow and the title (18 px,
// bold, orange). GUI thread only.

#include <QString>

#include <functional>

class QToolButton;
class QWidget;

namespace korvelin {

// The bar; its back arrow ("PageBackButton", tooltip "Zurück") calls onBack.
[[nodiscard]] QWidget *makePageTopBar(const QString &title, std::function<void()> onBack, QWidget *parent);

} // namespace korvelin
