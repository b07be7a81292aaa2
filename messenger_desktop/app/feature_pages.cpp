/*
 * Maps a page address to a newly made widget, provided the service that page needs is present in
 * AppServices; a parent, when given, owns the widget through Qt. Several pages get the same close
 * callback, which goes to the router.
 */
#include "app/feature_pages.h"

#include "app/messenger_desktop_app.h"
#include "calendar/add_event_screen.h"
#include "calendar/calendar_screen.h"
#include "navigation/app_router.h"
#include "personas/create_persona_screen.h"
#include "personas/manage_personas_screen.h"
#include "profile/profile_screen.h"
#include "session_settings/ghost_mode_screen.h"
#include "session_settings/undo_send_settings_screen.h"
#include "settings/settings_screen.h"

#include <functional>

namespace korvelin {

QWidget *buildFeaturePage(const QString &location, const AppServices &services, QWidget *parent)
{
    Router *router = services.router;
    // Captures the router pointer by value, not the services reference, since a page can call it
    // long after this function returns; without a router it does nothing.
    const std::function<void()> close = [router] {
        if (router)
            router->closePage();
    };
    const Clock &clock = services.clock ? *services.clock : static_cast<const Clock &>(SystemClock::instance());
    if (location == QLatin1String("/create-persona") && services.personas)
        return new CreatePersonaScreen(*services.personas, clock, close, parent);
    if (location == QLatin1String("/manage-personas") && services.personas)
        return new ManagePersonasScreen(*services.personas, close, parent);
    if (location == QLatin1String("/ghost-mode") && services.session)
        return new GhostModeScreen(*services.session, close, parent);
    if (location == QLatin1String("/undo-send-settings") && services.session)
        return new UndoSendSettingsScreen(*services.session, close, parent);
    if (location == QLatin1String("/calendar") && services.calendar)
        return new CalendarScreen(*services.calendar, close, parent);
    if (location == QLatin1String("/add-event") && services.calendar)
        return new AddEventScreen(*services.calendar, clock, close, parent);
    // Only the image picker is required: session and camera are passed as pointers and may be
    // null.
    if (location == QLatin1String("/profile") && services.imagePicker)
        return new ProfileScreen(services.session, *services.imagePicker, services.hostCamera, parent);
    if (location == QLatin1String("/settings"))
        return new SettingsScreen(services, parent);
    // Reached for an unknown address, say "/calendar/", and also for "/calendar" without a
    // calendar service; the caller cannot tell the two apart.
    return nullptr;
}

} // namespace korvelin
