// The root's desktop notifications: which frame gives which notice, and the wiring on the real
// bridge, flag, preference, notification and window services over recording platform layers.

#include "fakes/desktop_fakes.h"
#include "korvelin_test.h"

#include "app/notification_wiring.h"
#include "app/window_manager_service_impl.h"
#include "notifications/desktop_notification_service.h"
#include "services/platform/memory_preference_store.h"
#include "services/preferences_service.h"
#include "services/websocket_bridge_service.h"
#include "shell/conversation_flags_service.h"
#include "util/timestamp.h"

#include <QRegularExpression>
#include <QTest>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

Json frame(const char *type, Json payload)
{
    return Json{{"type", type}, {"payload", std::move(payload)}};
}

const QString kMuted = s("stumm");

} // namespace

Q_DECLARE_METATYPE(korvelin::Json)

class NotificationWiringTest : public QObject {
    Q_OBJECT
private slots:
    void noticeForFrame_data()
    {
        QTest::addColumn<Json>("frame");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("push");
        // "title|body", or empty for no notification.
        QTest::addColumn<QString>("notice");

        const auto row = [](const char *name, Json f, bool foreground, bool push, const char *notice) {
            QTest::addRow("%s", name) << f << foreground << push << s(notice);
        };
        // Always, in the foreground too and with the switch off.
        row("broadcast", frame("system_broadcast", {{"title", "Wartung"}, {"message", "Heute 22 Uhr"}}), true,
            false, "Wartung|Heute 22 Uhr");
        row("broadcast without title or message", frame("system_broadcast", Json::object()), true, true,
            "korvelin|");
        row("broadcast with null title", frame("system_broadcast", {{"title", nullptr}, {"message", "m"}}),
            true, true, "korvelin|m");
        row("broadcast whose title is no text", frame("system_broadcast", {{"title", 7}, {"message", "m"}}),
            false, true, "");
        row("broadcast whose message is no text", frame("system_broadcast", {{"message", Json::array()}}),
            false, true, "");
        row("support reply", frame("support_reply", {{"ticketId", "t1"}}), true, false,
            "korvelin Support|Neue Antwort auf deine Support-Anfrage");
        const char *admin = "Sitzung beendet|Deine Sitzung wurde von einem Administrator beendet.";
        row("terminated without reason", frame("session_terminated", Json::object()), true, false, admin);
        row("terminated, empty reason", frame("session_terminated", {{"reason", ""}}), true, true, admin);
        row("terminated, kicked", frame("session_terminated", {{"reason", "kicked"}}), true, true, admin);
        row("terminated, banned", frame("session_terminated", {{"reason", "banned"}}), true, false,
            "Sitzung beendet|Dein Konto wurde gesperrt.");
        row("terminated, another reason", frame("session_terminated", {{"reason", "Neues Gerät angemeldet"}}),
            true, true, "Sitzung beendet|Neues Gerät angemeldet");
        row("terminated, reason no text", frame("session_terminated", {{"reason", 3}}), false, true, "");

        // Messages: only in the background, with the switch on, from a named sender, not muted;
        // never their text.
        const Json message =
            frame("encrypted_message", {{"from", "anna@korvelin.local"}, {"message", "geheim"}});
        row("message in the background", message, false, true, "Neue Nachricht|Von anna");
        row("message in the foreground", message, true, true, "");
        row("message with push off", message, false, false, "");
        row("message from a muted conversation",
            frame("encrypted_message", {{"from", "stumm@korvelin.local"}, {"message", "x"}}), false, true,
            "");
        row("message from a name without domain", frame("encrypted_message", {{"from", "ben"}}), false, true,
            "Neue Nachricht|Von ben");
        row("message without sender", frame("encrypted_message", {{"message", "x"}}), false, true, "");
        row("message from an empty name", frame("encrypted_message", {{"from", "@korvelin.local"}}), false,
            true, "");
        row("message whose sender is no text", frame("encrypted_message", {{"from", 12}}), false, true, "");

        // Calls, like messages but never muted.
        row("video call", frame("call_invite", {{"from", "anna@korvelin.local"}, {"isVideo", true}}), false,
            true, "Eingehender Videoanruf|Von anna");
        row("voice call", frame("call_invite", {{"from", "anna@korvelin.local"}, {"isVideo", false}}), false,
            true, "Eingehender Anruf|Von anna");
        row("call without isVideo", frame("call_invite", {{"from", "anna"}}), false, true,
            "Eingehender Anruf|Von anna");
        row("call with a text isVideo", frame("call_invite", {{"from", "anna"}, {"isVideo", "true"}}), false,
            true, "Eingehender Anruf|Von anna");
        row("call from a muted conversation", frame("call_invite", {{"from", "stumm"}}), false, true,
            "Eingehender Anruf|Von stumm");
        row("call in the foreground", frame("call_invite", {{"from", "anna"}}), true, true, "");
        row("call with push off", frame("call_invite", {{"from", "anna"}}), false, false, "");

        // Frames that are no notice, or malformed.
        row("other type", frame("typing", {{"from", "anna"}}), false, true, "");
        row("payload not an object", Json{{"type", "support_reply"}, {"payload", "x"}}, false, true, "");
        row("no payload", Json{{"type", "session_terminated"}}, false, true, "");
        row("type not text", Json{{"type", 1}, {"payload", Json::object()}}, false, true, "");
    }
    void noticeForFrame()
    {
        QFETCH(Json, frame);
        QFETCH(bool, foreground);
        QFETCH(bool, push);
        QFETCH(QString, notice);
        QStringList asked;
        const NoticeContext context{
            .inForeground = foreground, .pushEnabled = push, .isMuted = [&](const QString &sender) {
                asked << sender;
                return sender == kMuted;
            }};
        const auto got = korvelin::noticeForFrame(frame, context);
        QCOMPARE(got ? got->title + u'|' + got->body : QString(), notice);
        // The mute is asked only for messages, with the user name before the "@".
        for (const QString &name : asked)
            QVERIFY2(!name.contains(u'@'), qPrintable(name));
    }

    // The wiring on the real services: the bridge's frames, the flags with their clock, the
    // switch, the click that brings the window forward, a failing server.
    void wiringRaisesAndClicksThrough()
    {
        testing::FakeWindowBackend windowBackend;
        WindowManagerServiceImpl window(windowBackend);
        auto *backend = new testing::FakeNotificationBackend;
        DesktopNotificationService notifications{std::unique_ptr<NotificationBackend>(backend)};
        MemoryPreferenceStore store;
        ManualClock clock(Timestamp::fromMillis(1'765'000'000'000));
        ConversationFlagsService flags(store, clock);
        PreferencesService preferences(store);
        WebSocketBridgeService bridge{ServiceEndpoint(s("127.0.0.1:1"))};
        bool foreground = false;
        NotificationWiring wiring(bridge, notifications, flags, preferences, &window,
                                  [&] { return foreground; });

        const Json fromAnna =
            frame("encrypted_message", {{"from", "anna@korvelin.local"}, {"message", "hallo"}});
        emit bridge.messageStream(fromAnna);
        // Set up on first use, then shown.
        QCOMPARE(backend->initializeCount, 1);
        QCOMPARE(backend->shown, QStringList{s("Neue Nachricht|Von anna")});

        // The click shows the window and gives it the focus.
        windowBackend.visible = false;
        backend->click();
        QCOMPARE(windowBackend.calls, QStringList({s("show"), s("focus")}));
        QVERIFY(windowBackend.visible && windowBackend.focused);

        // Muted for an hour: silent; once the hour is over, heard again.
        flags.mute(s("anna"), clock.now().addMicros(std::chrono::microseconds(1h).count()));
        emit bridge.messageStream(fromAnna);
        QCOMPARE(backend->shown.size(), 1);
        clock.advance(1h + 1s);
        emit bridge.messageStream(fromAnna);
        QCOMPARE(backend->shown.size(), 2);

        // In the foreground a message is silent, the end of the session is not.
        foreground = true;
        emit bridge.messageStream(fromAnna);
        emit bridge.messageStream(frame("session_terminated", {{"reason", "kicked"}}));
        QCOMPARE(backend->shown.size(), 3);
        QCOMPARE(backend->shown.last(),
                 s("Sitzung beendet|Deine Sitzung wurde von einem Administrator beendet."));

        // "Push-Benachrichtigungen" off: messages and calls stay silent, the account's notices show.
        foreground = false;
        preferences.setNotificationsEnabled(false);
        emit bridge.messageStream(fromAnna);
        emit bridge.messageStream(frame("call_invite", {{"from", "anna"}, {"isVideo", true}}));
        emit bridge.messageStream(frame("session_terminated", {{"reason", "banned"}}));
        QCOMPARE(backend->shown.size(), 4);
        QCOMPARE(backend->shown.last(), s("Sitzung beendet|Dein Konto wurde gesperrt."));

        // A server that fails is logged; the next frame is handled all the same.
        backend->failShow = true;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(s("^DesktopApp: Notification error: notification not shown$")));
        emit bridge.messageStream(frame("support_reply", Json::object()));
        backend->failShow = false;
        emit bridge.messageStream(frame("support_reply", Json::object()));
        QCOMPARE(backend->shown.last(), s("korvelin Support|Neue Antwort auf deine Support-Anfrage"));
    }

    // Without a window service a click does nothing, and nothing is raised once the wiring is gone.
    void clickWithoutWindowAndEndOfTheWiring()
    {
        auto *backend = new testing::FakeNotificationBackend;
        DesktopNotificationService notifications{std::unique_ptr<NotificationBackend>(backend)};
        MemoryPreferenceStore store;
        ManualClock clock;
        ConversationFlagsService flags(store, clock);
        PreferencesService preferences(store);
        WebSocketBridgeService bridge{ServiceEndpoint(s("127.0.0.1:1"))};
        auto wiring = std::make_unique<NotificationWiring>(bridge, notifications, flags, preferences, nullptr,
                                                           std::function<bool()>{});
        emit bridge.messageStream(frame("support_reply", Json::object()));
        QCOMPARE(backend->shown.size(), 1);
        backend->click();
        wiring.reset();
        emit bridge.messageStream(frame("support_reply", Json::object()));
        QCOMPARE(backend->shown.size(), 1);
    }
};

KORVELIN_TEST(NotificationWiringTest)
#include "notification_wiring_test.moc"
