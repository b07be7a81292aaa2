#pragma once
// The root's desktop notifications: some frames of the real-time connection become a desktop
// notification. Service broadcasts, support replies and the end of the session always do; a new
// message (unless its conversation is muted) and a call invitation only while the application is
// not in the foreground and the user's switch "Push-Benachrichtigungen" is on. No notification
// carries message text. A click on any of them shows the main window and gives it the focus; it
// opens neither the conversation nor the call.
//
// The wiring changes no other state. The services are not owned and outlive it. GUI thread only.

#include "util/json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace korvelin {

class ConversationFlagsService;
class DesktopNotificationService;
class PreferencesService;
class WebSocketBridgeService;
class WindowManagerService;

struct DesktopNotice {
    QString title;
    QString body;
    friend bool operator==(const DesktopNotice &, const DesktopNotice &) = default;
};

// What the choice of a notice reads besides the frame, at the moment the frame is handled.
struct NoticeContext {
    bool inForeground = true;
    // The switch "Push-Benachrichtigungen": when off, messages and calls stay silent.
    bool pushEnabled = true;
    // Whether the conversation with this user name is muted now; asked only for new messages.
    std::function<bool(const QString &senderName)> isMuted;
};

// The notice for one frame ({"type", "payload"}), or none. A frame without an object payload,
// or whose "title", "message", "reason" or "from" is there but not text, gives none (null counts
// as missing).
[[nodiscard]] std::optional<DesktopNotice> noticeForFrame(const Json &frame, const NoticeContext &context);

class NotificationWiring final : public QObject {
    Q_OBJECT
public:
    // Subscribes to the bridge's frames at once. window: what a click shows (none: a click does
    // nothing); inForeground: whether the application is in the foreground now.
    NotificationWiring(WebSocketBridgeService &bridge, DesktopNotificationService &notifications,
                       const ConversationFlagsService &flags, const PreferencesService &preferences,
                       WindowManagerService *window, std::function<bool()> inForeground,
                       QObject *parent = nullptr);

private:
    void onFrame(const Json &frame);

    DesktopNotificationService &_notifications;
    const ConversationFlagsService &_flags;
    const PreferencesService &_preferences;
    WindowManagerService *_window;
    std::function<bool()> _inForeground;
};

} // namespace korvelin
