/*
 * Turns a route's location into its page. buildRoutePage looks the location up in one constant
 * table and calls that row's maker, which takes what it needs from the Entry and AppServices and
 * returns a new widget or null. Makers keep no state, so building the same route twice gives two
 * separate pages. Rows that dereference a service test it first and return null without it. Where
 * a page takes a callback to leave or move on, closer, goer or the row's own lambda supplies it,
 * and each of them leads back to the router.
 */
#include "app/page_table.h"

#include "accounts/recover_screen.h"
#include "accounts/register_screen.h"
#include "app/messenger_desktop_app.h"
#include "calendar/add_event_screen.h"
#include "calendar/calendar_screen.h"
#include "calls/call_screen.h"
#include "navigation/login_screen.h"
#include "parental/parental_controls_screen.h"
#include "personas/create_persona_screen.h"
#include "personas/manage_personas_screen.h"
#include "profile/profile_screen.h"
#include "real_contact/mood_code_screen.h"
#include "real_contact/qr_share_screen.h"
#include "real_contact/real_contact_screen.h"
#include "screens/main_screen.h"
#include "services/platform/share_sheet.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "session_settings/ghost_mode_screen.h"
#include "session_settings/undo_send_settings_screen.h"
#include "settings/settings_screen.h"
#include "shell/contacts_screen.h"
#include "shell/new_chat_screen.h"

#include <array>
#include <functional>

namespace korvelin {

namespace {

// The lambda keeps its own copy of the router handle instead of a reference to `services`, so it
// doesn't depend on how long that object lives. Without a router the page still gets a callable
// close, which does nothing.
std::function<void()> closer(const AppServices &services)
{
    return [router = services.router] {
        if (router)
            router->closePage();
    };
}

// Built like closer, but path and extra come from the page at the time of the call. The extra
// travels with the path and is what a maker later finds in entry.extra.
std::function<void(const QString &, const QVariant &)> goer(const AppServices &services)
{
    return [router = services.router](const QString &path, const QVariant &extra) {
        if (router)
            router->go(path, extra);
    };
}

// Returns a reference, not a copy: a clock set in the services must outlive the pages that are
// given it. Without one, the system clock's shared instance steps in, so callers need no null
// check.
const Clock &clockOf(const AppServices &services)
{
    return services.clock ? *services.clock : static_cast<const Clock &>(SystemClock::instance());
}

using Entry = Router::Entry;
using Services = AppServices;

// The makers are stored as plain function pointers, which only lambdas without captures convert
// to. A new row must therefore get everything through its three parameters; captures are fine only
// in callbacks made inside a maker.
const std::array kPages{
    PageRoute{QLatin1StringView("/login"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.session)
                      return nullptr;
                  return new LoginScreen(*s.session, goer(s), parent);
              }},
    PageRoute{QLatin1StringView("/register"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  // Both are needed: the page takes the session by reference, and the endpoint is
                  // read from the bridge once, while the page is being made.
                  if (!s.session || !s.bridge)
                      return nullptr;
                  return new RegisterScreen(*s.session, s.bridge->endpoint(), goer(s), parent);
              }},
    PageRoute{QLatin1StringView("/recover"),
              [](const Entry &entry, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.bridge)
                      return nullptr;
                  // The user name typed on the sign-in page, when it passed one.
                  const QString username =
                      entry.extra.typeId() == QMetaType::QString ? entry.extra.toString() : QString();
                  // Only an extra that really holds a QString counts. An extra holding the number
                  // 5 leaves the name empty, although toString() alone would have given "5".
                  return new RecoverScreen(s.bridge->endpoint(), username, goer(s), parent);
              }},
    PageRoute{QLatin1StringView("/"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  // Gets the whole service set without a check here, so this row never returns
                  // null; the contacts, settings and new-chat rows work the same way.
                  return new MainScreen(s, parent);
              }},
    PageRoute{QLatin1StringView("/contacts"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  return new ContactsScreen(s, parent);
              }},
    PageRoute{QLatin1StringView("/profile"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.imagePicker)
                      return nullptr;
                  // Only the image picker is required. Session and camera are handed on as they
                  // are, so the page must cope when either is null.
                  return new ProfileScreen(s.session, *s.imagePicker, s.hostCamera, parent);
              }},
    PageRoute{QLatin1StringView("/settings"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  return new SettingsScreen(s, parent);
              }},
    PageRoute{QLatin1StringView("/new-chat"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  return new NewChatScreen(s, parent);
              }},
    PageRoute{QLatin1StringView("/qr-share"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.share || !s.session)
                      return nullptr;
                  // With nobody signed in, the page is made with an empty user name rather than
                  // refused.
                  return new QrShareScreen(s.session->currentUsername().value_or(QString()), *s.share, closer(s),
                                           parent);
              }},
    PageRoute{QLatin1StringView("/parental-controls"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.parental)
                      return nullptr;
                  return new ParentalControlsScreen(*s.parental, closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/ghost-mode"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.session)
                      return nullptr;
                  return new GhostModeScreen(*s.session, closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/undo-send-settings"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.session)
                      return nullptr;
                  return new UndoSendSettingsScreen(*s.session, closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/create-persona"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.personas)
                      return nullptr;
                  // The clock is passed in, so a clock set in the services also governs this page;
                  // the add-event row does the same.
                  return new CreatePersonaScreen(*s.personas, clockOf(s), closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/manage-personas"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.personas)
                      return nullptr;
                  return new ManagePersonasScreen(*s.personas, closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/calendar"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.calendar)
                      return nullptr;
                  return new CalendarScreen(*s.calendar, closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/add-event"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.calendar)
                      return nullptr;
                  return new AddEventScreen(*s.calendar, clockOf(s), closer(s), parent);
              }},
    PageRoute{QLatin1StringView("/mood-code"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.profile)
                      return nullptr;
                  // Besides its close, this page gets a second callback that takes a user name and
                  // has the router open that chat.
                  return new MoodCodeScreen(
                      *s.profile, closer(s),
                      [router = s.router](const QString &username) {
                          if (router)
                              router->openChat(username);
                      },
                      parent);
              }},
    PageRoute{QLatin1StringView("/real-contact"),
              [](const Entry &, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.realContacts)
                      return nullptr;
                  return new RealContactScreen(*s.realContacts, closer(s), {}, parent);
              }},
    PageRoute{QLatin1StringView("/call"),
              [](const Entry &entry, const Services &s, QWidget *parent) -> QWidget * {
                  if (!s.calls)
                      return nullptr;
                  // The page closes only itself: its close does nothing once another page lies
                  // over it.
                  auto close = [router = s.router, id = entry.id] {
                      // The id is that of the entry this page was made for. If it is 7 and the top
                      // entry is 9, the call does nothing; the plain closer would close page 9
                      // instead.
                      if (router && router->stack().last().id == id)
                          router->closePage();
                  };
                  return new CallScreen(*s.calls, CallRouteArgs::fromExtra(entry.extra), close, parent);
              }},
};

} // namespace

// A view of the constant table, not a copy; it stays valid for as long as the program runs.
std::span<const PageRoute> pageTable()
{
    return kPages;
}

QWidget *buildRoutePage(const Router::Entry &entry, const AppServices &services, QWidget *parent)
{
    // The match is exact and the first one wins: "/call/" finds nothing, and a second row with the
    // same location would never be reached.
    for (const PageRoute &route : kPages)
        if (route.location == entry.location)
            return route.make(entry, services, parent);
    // An unknown location and a maker lacking its service both end in null, so the caller can't
    // tell the two apart.
    return nullptr;
}

} // namespace korvelin
