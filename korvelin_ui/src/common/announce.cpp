/*
 * Sends an alert and then a name change for a widget, and afterwards passes the widget and its
 * accessible name to the one process-wide observer, if there is one.
 */
#include "common/announce.h"

#include <QAccessible>
#include <QWidget>

namespace korvelin::ui {

namespace {
AnnouncementObserver &observer()
{
    static AnnouncementObserver o;
    return o;
}
} // namespace

void announce(QWidget *widget)
{
    if (!widget)
        return;
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    QAccessibleEvent name(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    if (observer())
        observer()(widget, widget->accessibleName());
}

AnnouncementObserver setAnnouncementObserver(AnnouncementObserver o)
{
    // After the swap the parameter holds the previous observer.
    std::swap(observer(), o);
    return o;
}

} // namespace korvelin::ui
