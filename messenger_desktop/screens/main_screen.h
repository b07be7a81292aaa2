#pragma once
// The main window's working area at "/": the conversation sidebar on the left and, to its right,
// the chat panel of the selected conversation or the placeholder. A chat panel exists only while
// a conversation is shown: closing the chat removes it, and the next selection makes a new one
// (a change of selection hands the panel the new peer).
//
// The conversation shown is the chat engine's open chat; closing it, or leaving the main screen,
// leaves the engine with no open chat, so what arrives meanwhile counts as unread and the panel
// made for it next shows the unread divider. The open chat counts as seen only while the chat
// panel shows, the main screen is the page on top and its window is active and not minimised;
// the screen tells the engine at every change of these, so what arrives while the user looks
// elsewhere stays unread until the chat is seen again. MainScreenController (main_screen_controller.h)
// reaches the live main screen. The services are the root's and outlive the screen. GUI thread
// only.

#include "app/messenger_desktop_app.h"
#include "screens/chat/chat_panel.h"
#include "screens/main_screen_controller.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QStackedLayout;

namespace korvelin {

class ChatDetailPanel;
class ChatList;
class Sidebar;

class MainScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainScreen(const AppServices &services, QWidget *parent = nullptr);
    ~MainScreen() override;

    // Selecting a conversation: shown at once; after the frame the history is asked for, it
    // becomes the engine's open chat and the composer takes the focus.
    void selectChat(const QString &jid);
    void navigateConversation(int delta);
    void focusChatInput();
    // Closes the chat (the panel's back action): the selection and the panel go, and the engine
    // has no open chat; the remembered selection stays.
    void closeChat();

    // The quick new-chat dialog; "Starten" and Enter open the trimmed name.
    void showNewChatDialog();
    // The sign-out confirmation; "Abmelden" signs out.
    void confirmLogout();
    void logout();

    [[nodiscard]] const std::optional<QString> &selectedJid() const { return _selectedJid; }
    // The picture the chat panel shows full-size; it stays across a change of selection.
    [[nodiscard]] const std::optional<QString> &lightboxUrl() const { return _lightboxUrl; }
    void setLightboxUrl(std::optional<QString> url);
    [[nodiscard]] bool loggingOut() const { return _loggingOut; }
    [[nodiscard]] ChatDetailPanel *chatPanel() const { return _panel; }
    [[nodiscard]] Sidebar *sidebar() const { return _sidebar; }
    [[nodiscard]] ChatList *chatList() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showSelection();
    // Whether the user sees the chat panel, and telling the engine so.
    [[nodiscard]] bool chatSeen() const;
    void tellChatSeen();
    [[nodiscard]] QList<Conversation> byActivity() const;

    AppServices _services;
    std::optional<QString> _selectedJid;
    std::optional<QString> _lightboxUrl;
    bool _loggingOut = false;

    QStackedLayout *_modes = nullptr; // the working area, or the sign-out progress
    Sidebar *_sidebar = nullptr;
    QStackedLayout *_right = nullptr;
    QWidget *_placeholder = nullptr;
    QPointer<ChatDetailPanel> _panel;
    // The window whose activation and state count; watched while this screen is in it.
    QPointer<QWidget> _watchedWindow;
};

} // namespace korvelin
