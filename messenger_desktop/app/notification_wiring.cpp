/*
 * Turns frames from the bridge into desktop notices. Each frame is first judged together with a
 * context of foreground, preference and mute state, which yields either a title and body or
 * nothing; a notice is then presented by a detached coroutine whose click handler shows the
 * window. The context is built anew per frame, so a changed setting counts from the next frame on.
 * Broadcasts, support replies and ended sessions ignore the context, while messages and calls obey
 * it.
 */
#include "app/notification_wiring.h"

#include "app/app_logging.h"
#include "app/window_manager_service.h"
#include "notifications/desktop_notification_service.h"
#include "services/preferences_service.h"
#include "services/websocket_bridge_service.h"
#include "shell/conversation_flags_service.h"
#include "util/async.h"

namespace korvelin {

namespace {

// A payload member that must be text when it is there.
struct TextMember {
    // Kept apart from a missing text: callers fall back to a default for missing text but drop the
    // whole frame for a wrong type.
    bool wrongType = false;
    std::optional<QString> text; // none when missing or null
};

TextMember textMember(const Json &payload, const char *key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null())
        return {};
    if (!it->is_string())
        return {.wrongType = true};
    return {.text = QString::fromStdString(it->get<std::string>())};
}

QString terminationText(const QString &reason)
{
    // A missing reason arrives as an empty string and reads like "kicked"; a reason without a case
    // here is shown to the user word for word.
    if (reason.isEmpty() || reason == QLatin1String("kicked"))
        return QStringLiteral("Deine Sitzung wurde von einem Administrator beendet.");
    if (reason == QLatin1String("banned"))
        return QStringLiteral("Dein Konto wurde gesperrt.");
    return reason;
}

// The notice is taken by value because the caller's copy may be gone once the coroutine suspends;
// the service is held by reference and must outlive it.
QCoro::Task<> present(DesktopNotificationService &notifications, DesktopNotice notice,
                      std::function<void()> onClick)
{
    // Nobody awaits the result, so a failure ends here in the log and the notice is not retried.
    try {
        co_await notifications.showNotification(notice.title, notice.body, std::move(onClick));
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("DesktopApp: Notification error: ") +
                                          QString::fromUtf8(e.what());
    }
}

} // namespace

std::optional<DesktopNotice> noticeForFrame(const Json &frame, const NoticeContext &context)
{
    const auto type = json::stringMember(frame, "type");
    const Json *payload = json::objectMember(frame, "payload");
    // This also holds for "support_reply", although its payload is never read.
    if (!type || !payload)
        return std::nullopt;

    if (*type == "system_broadcast") {
        const TextMember title = textMember(*payload, "title");
        const TextMember message = textMember(*payload, "message");
        if (title.wrongType || message.wrongType)
            return std::nullopt;
        return DesktopNotice{title.text.value_or(QStringLiteral("korvelin")),
                             message.text.value_or(QString())};
    }
    if (*type == "support_reply")
        return DesktopNotice{QStringLiteral("korvelin Support"),
                             QStringLiteral("Neue Antwort auf deine Support-Anfrage")};
    if (*type == "session_terminated") {
        const TextMember reason = textMember(*payload, "reason");
        if (reason.wrongType)
            return std::nullopt;
        return DesktopNotice{QStringLiteral("Sitzung beendet"),
                             terminationText(reason.text.value_or(QString()))};
    }

    const bool message = *type == "encrypted_message";
    const bool call = *type == "call_invite";
    if (!message && !call)
        return std::nullopt;
    const TextMember from = textMember(*payload, "from");
    if (from.wrongType || context.inForeground || !context.pushEnabled)
        return std::nullopt;
    // Keeps the part before the first @: "anna@x" gives "anna", while "@x" or a missing sender
    // gives an empty name and no notice.
    const QString sender = from.text.value_or(QString()).section(QLatin1Char('@'), 0, 0);
    if (sender.isEmpty())
        return std::nullopt;
    const QString body = QStringLiteral("Von ") + sender;
    if (message) {
        // Muting is looked up by the shortened name and silences messages only; a call from a
        // muted sender is still announced. Without a callback nobody counts as muted.
        if (context.isMuted && context.isMuted(sender))
            return std::nullopt;
        return DesktopNotice{QStringLiteral("Neue Nachricht"), body};
    }
    const bool video = json::boolMember(*payload, "isVideo").value_or(false);
    return DesktopNotice{
        video ? QStringLiteral("Eingehender Videoanruf") : QStringLiteral("Eingehender Anruf"), body};
}

NotificationWiring::NotificationWiring(WebSocketBridgeService &bridge,
                                       DesktopNotificationService &notifications,
                                       const ConversationFlagsService &flags,
                                       const PreferencesService &preferences, WindowManagerService *window,
                                       std::function<bool()> inForeground, QObject *parent)
    : QObject(parent), _notifications(notifications), _flags(flags), _preferences(preferences),
      _window(window), _inForeground(std::move(inForeground))
{
    connect(&bridge, &WebSocketBridgeService::messageStream, this, &NotificationWiring::onFrame);
}

void NotificationWiring::onFrame(const Json &frame)
{
    // Without a foreground callback the application counts as being in the background, so notices
    // appear.
    const NoticeContext context{
        .inForeground = _inForeground && _inForeground(),
        .pushEnabled = _preferences.model().notificationsEnabled,
        .isMuted = [this](const QString &sender) { return _flags.isMuted(sender); },
    };
    const std::optional<DesktopNotice> notice = noticeForFrame(frame, context);
    if (!notice)
        return;
    // Copied so that the click handler does not capture this, as a click may come after the wiring
    // is gone.
    WindowManagerService *window = _window;
    startDetached(present(_notifications, *notice, [window] {
        if (window)
            window->show();
    }));
}

} // namespace korvelin
