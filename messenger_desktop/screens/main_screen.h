#pragma once
// The main window's working area at "/": the conversation sidebar on the left and, to its right,
// the chat panel of the selected conversation or the placeholder.
//
// MainScreenController reaches the live main screen (at most one exists) and remembers the last
// selection across its destruction and re-creation; sign-out clears it. The services are the
// root's and outlive the screen. GUI thread only.

#include "app/messenger_desktop_app.h"
#include "screens/chat_panel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace korvelin {

class ChatDetailPanel;
class MainScreen;

class MainScreenController {
public:
    // Opens the conversation on the live main screen, or on the next one created.
    static void selectConversation(const QString &jid);
    // delta -1 or +1; only the selection changes.
    static void navigateConversation(int delta);
    static void focusChatInput();

    [[nodiscard]] static MainScreen *live();
    [[nodiscard]] static const std::optional<QString> &lastSelectedJid();
    static void clearLastSelection();

private:
    friend class MainScreen;
    static void setLive(MainScreen *screen);
    static void setLastSelected(std::optional<QString> jid);
};

// One sidebar row: name, preview of the last message, unread count.
class ConversationRow : public QWidget {
    Q_OBJECT
public:
    ConversationRow(const Conversation &conversation, bool selected, std::function<void()> onTap,
                    QWidget *parent = nullptr);
    [[nodiscard]] const QString &jid() const { return _jid; }
    [[nodiscard]] int unreadCount() const { return _unread; }
    [[nodiscard]] QString preview() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString _jid;
    int _unread;
    QLabel *_preview;
    std::function<void()> _onTap;
};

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
    // Closes the chat (the panel's back action): only the selection is cleared.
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
    [[nodiscard]] QList<ConversationRow *> conversationRows() const;
    [[nodiscard]] QPushButton *newChatButton() const { return _newChat; }
    [[nodiscard]] QPushButton *logoutButton() const { return _logout; }

private:
    void rebuildSidebar();
    void showSelection();
    [[nodiscard]] QList<Conversation> byActivity() const;

    AppServices _services;
    std::optional<QString> _selectedJid;
    std::optional<QString> _lightboxUrl;
    bool _loggingOut = false;

    QStackedLayout *_modes = nullptr; // the working area, or the sign-out progress
    QVBoxLayout *_rowsLayout = nullptr;
    QWidget *_rowsBox = nullptr;
    QLabel *_accountLabel = nullptr;
    QPushButton *_newChat = nullptr;
    QPushButton *_logout = nullptr;
    QStackedLayout *_right = nullptr;
    QWidget *_placeholder = nullptr;
    QPointer<ChatDetailPanel> _panel;
};

} // namespace korvelin
