#pragma once
// Pictures of the components the widget tests build, for a person to look at: set
// KORVELIN_UI_SHOTS to a folder and each call writes <name>.png there. Nothing when unset.

#include <QString>

class QWidget;

namespace korvelin::ui::testing {

void shoot(QWidget *widget, const QString &name);
// Puts the widget into a page-coloured window of the given size, shows it and waits until exposed.
QWidget *showInWindow(QWidget *widget, int width = 0, int height = 0);

} // namespace korvelin::ui::testing
