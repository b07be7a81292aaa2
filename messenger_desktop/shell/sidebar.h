#pragma once
// The main screen's left column, 320 px wide: the header (emblem, "korvelin", new chat, the menu
// and the mood-code field), a 1 px line and the conversation list.
//
// The mood-code field looks a user up through the profile service; a found profile lands in the
// service's cache, whose notification gives the matching conversation row its badges, and the
// field is cleared. Any failed lookup shows "Mood-Code nicht gefunden" for 4 s. The header does
// nothing more with a found user.
//
// The services are the root's and outlive the sidebar. GUI thread only.

#include <QCoro/QCoroTask>

#include "app/messenger_desktop_app.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QMenu;
class QToolButton;

namespace korvelin {

class ChatList;

// What the header's controls do; the main screen supplies them.
struct SidebarActions {
    std::function<void()> newChat;
    std::function<void()> openMoodCode;
    std::function<void()> openRealContact;
    std::function<void()> openSettings;
    std::function<void()> logout;
};

class SidebarHeader final : public QWidget {
    Q_OBJECT
public:
    SidebarHeader(ProfileService *profile, SidebarActions actions, QWidget *parent = nullptr);
    ~SidebarHeader() override;

    // The menu entry with this value: "moodcode", "realcontact", "settings" or "logout".
    void chooseMenuEntry(const QString &value);
    void onMoodCodeSearch(const QString &text);

    [[nodiscard]] QLineEdit *moodCodeField() const { return _field; }
    [[nodiscard]] bool searching() const { return _searching; }
    [[nodiscard]] QToolButton *newChatButton() const { return _newChat; }
    [[nodiscard]] QToolButton *menuButton() const { return _menuButton; }
    [[nodiscard]] QMenu *menu() const { return _menu; }

private:
    QCoro::Task<void> lookUp(QString code);
    void setSearching(bool on);

    QPointer<ProfileService> _profile;
    SidebarActions _actions;
    QLineEdit *_field = nullptr;
    QWidget *_spinner = nullptr;
    QToolButton *_newChat = nullptr;
    QToolButton *_menuButton = nullptr;
    QMenu *_menu = nullptr;
    // A lookup runs; a second submission starts another one, and the first to end clears it.
    bool _searching = false;
};

class Sidebar final : public QWidget {
    Q_OBJECT
public:
    Sidebar(const AppServices &services, SidebarActions actions,
            std::function<void(const QString &jid)> onSelect, QWidget *parent = nullptr);

    static constexpr int columnWidth = 320;

    [[nodiscard]] SidebarHeader *header() const { return _header; }
    [[nodiscard]] ChatList *list() const { return _list; }

private:
    SidebarHeader *_header;
    ChatList *_list;
};

} // namespace korvelin
