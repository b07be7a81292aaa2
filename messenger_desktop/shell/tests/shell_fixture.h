/*
 * Builds a complete shell for each test and takes it down again. A test constructs ShellFixture,
 * fills engine and flags, then calls show(), which creates the PageStack that turns router entries
 * into pages. Before show() there is no page stack, so shell() and main() must not be called yet;
 * afterwards they look up the current page anew on each call. The signed-in flag and the last
 * selection are static state outside the fixture, which the constructor and destructor set and
 * clear, so two fixtures alive at once would disturb each other.
 */
#pragma once
// The shell as the root builds it, over a recording chat engine and the real conversation-flags
// service: a signed-in router, its page stack with the main shell, the main screen at "/", the
// contacts and new-chat pages, and a placeholder for every other route.

#include "../../tests/app/app_fakes.h"

#include "app/messenger_desktop_app.h"
#include "app/window_manager_service.h"
#include "navigation/app_router.h"
#include "navigation/page_stack.h"
#include "page_parts/placeholder_page.h"
#include "screens/main_screen.h"
#include "services/platform/memory_preference_store.h"
#include "shell/contacts_screen.h"
#include "shell/conversation_flags_service.h"
#include "shell/main_shell.h"
#include "shell/new_chat_screen.h"
#include "util/timestamp.h"

#include <memory>

namespace korvelin::test {

// Decodes as UTF-8 because the tests' literals hold umlauts and emoji, which a Latin-1 conversion
// would garble.
inline QString s(const char *text)
{
    return QString::fromUtf8(text);
}
inline const QString kAnna = QStringLiteral("anna@korvelin.local");
inline const QString kBen = QStringLiteral("ben@korvelin.local");
inline const QString kCarl = QStringLiteral("carl@korvelin.local");

inline Conversation conversation(const QString &jid, qint64 activityMs, int unread = 0,
                                 QList<Message> messages = {})
{
    return Conversation(ConversationFields{.jid = jid,
                                           .name = jid.section(QLatin1Char('@'), 0, 0),
                                           .messages = std::move(messages),
                                           .lastActivity = Timestamp::fromMillis(activityMs),
                                           .unreadCount = unread});
}

// Counts the calls instead of touching a real window, so a test can tell that the shell asked for
// the close.
class FakeWindowService final : public WindowManagerService {
public:
    int shown = 0;
    int closed = 0;
    void show() override { ++shown; }
    void close() override { ++closed; }
    void setAlwaysOnTop(bool) override {}
    [[nodiscard]] bool isAlwaysOnTop() const override { return false; }
    [[nodiscard]] QSize getSize() const override { return {}; }
    [[nodiscard]] QPoint getPosition() const override { return {}; }
};

struct ShellFixture {
    FakeChatEngine engine;
    MemoryPreferenceStore store;
    ManualClock clock{Timestamp::fromMillis(1'700'000'000'000LL)};
    // Holds on to the store and clock above, so it has to stay declared after them.
    ConversationFlagsService flags{store, clock};
    FakeWindowService window;
    std::unique_ptr<Router> router;
    AppServices services;
    std::unique_ptr<PageStack> pages;

    ShellFixture()
    {
        AppRouter::setAuthenticated(true);
        engine.userJid = s("me@korvelin.local");
        router = AppRouter::createRouter();
        services.chat = &engine;
        services.flags = &flags;
        services.router = router.get();
    }
    ~ShellFixture()
    {
        // The pages go first, while the router and the services they were built with still exist.
        pages.reset();
        AppRouter::setAuthenticated(false);
        // Without this, the first main screen of the next test would open the conversation
        // selected here.
        MainScreenController::clearLastSelection();
    }
    ShellFixture(const ShellFixture &) = delete;
    ShellFixture &operator=(const ShellFixture &) = delete;

    // Builds the page stack (after the test filled the engine) and shows it.
    void show()
    {
        pages = std::make_unique<PageStack>(
            *router,
            [this](const Router::Entry &e, QWidget *parent) -> QWidget * {
                if (e.location == QLatin1String("/"))
                    return new MainScreen(services, parent);
                if (e.location == QLatin1String("/contacts"))
                    return new ContactsScreen(services, parent);
                if (e.location == QLatin1String("/new-chat"))
                    return new NewChatScreen(services, parent);
                // The close callback takes the router's plain pointer, which outlives the pages
                // because of the reset in the destructor.
                Router *r = router.get();
                return new PlaceholderPage(
                    e.location, AppRouter::find(e.location).has_value(), [r] { r->closePage(); }, parent);
            },
            [this](QWidget *parent) { return new MainShell(*router, nullptr, &window, parent); });
        pages->resize(1200, 800);
        pages->show();
    }
    [[nodiscard]] MainShell *shell() const { return qobject_cast<MainShell *>(pages->currentShell()); }
    // Null while another page is on top, even if the main screen is still alive underneath.
    [[nodiscard]] MainScreen *main() const { return qobject_cast<MainScreen *>(pages->currentPage()); }
};

} // namespace korvelin::test
