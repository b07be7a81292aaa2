#pragma once
// Live-region announcements. Qt 6.4 has no live-region role, so a component that must be read
// out as soon as it shows (an error line, a notice) sends an alert and a name change for itself.
// Qt drops these events when no screen reader is attached; an observer sees every announcement
// regardless, which is how the tests check them.

#include <QString>

#include <functional>

class QWidget;

namespace korvelin::ui {

// Announces `widget` with its accessible name.
void announce(QWidget *widget);

using AnnouncementObserver = std::function<void(QWidget *widget, const QString &text)>;
// Replaces the observer (none to remove it) and returns the previous one. GUI thread only.
AnnouncementObserver setAnnouncementObserver(AnnouncementObserver observer);

} // namespace korvelin::ui
