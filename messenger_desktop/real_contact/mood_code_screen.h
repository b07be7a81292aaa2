#pragma once
// The page of "/mood-code": the user's own mood code (emoji, hyphen, code) with its QR code, a
// copy and an emoji change; the own trust level; and the search for another user by mood code,
// whose result opens a conversation with that user.
//
// GUI thread. Works through ProfileService, which holds the own code and trust level and makes
// the lookups; it is the root's and outlives the page. The page rebuilds its own panels at
// every notification of the service; the search lives as long as the page.

#include "services/profile_service_base.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvelin {

class ProfileService;

namespace ui {
class GlassDialog;
}

// The twenty emoji a mood code can begin with, in the picker's order.
[[nodiscard]] const QStringList &moodEmojiChoices();
// The sign of a found user's trust level: "🌱" below 2, "🌿" at 2, "🌳" from 3; none without a level.
[[nodiscard]] QString trustEmojiForLevel(std::optional<int> level);
// "Stufe N: LABEL", the label left out when there is none.
[[nodiscard]] QString trustTooltip(int level, const std::optional<QString> &label);

class MoodCodeScreen : public QWidget {
    Q_OBJECT
public:
    // onClose: the back arrow (the router's close). onChat: the result's "Chat", with the found
    // user's name (the caller selects the conversation and shows the main window).
    MoodCodeScreen(ProfileService &profile, std::function<void()> onClose,
                   std::function<void(const QString &username)> onChat, QWidget *parent = nullptr);

    [[nodiscard]] bool isSearching() const { return _isSearching; }
    [[nodiscard]] const std::optional<UserProfile> &foundProfile() const { return _foundProfile; }
    [[nodiscard]] const std::optional<QString> &searchError() const { return _searchError; }
    [[nodiscard]] QLineEdit *searchField() const { return _searchField; }
    // The picker while it is open.
    [[nodiscard]] ui::GlassDialog *emojiPicker() const { return _picker; }

    // A trimmed, non-blank text is looked up; every earlier outcome goes first.
    QCoro::Task<void> searchByCode(QString text);
    void copyMoodCode();
    void showEmojiPicker();

private:
    void rebuildOwnPanels();
    void showSearchState();
    QCoro::Task<void> chooseEmoji(QString emoji);
    [[nodiscard]] QWidget *buildOwnCodePanel();
    [[nodiscard]] QWidget *buildTrustPanel();
    [[nodiscard]] QWidget *buildResultCard(const UserProfile &profile);

    ProfileService &_profile;
    std::function<void()> _onClose;
    std::function<void(const QString &)> _onChat;
    bool _isSearching = false;
    std::optional<UserProfile> _foundProfile;
    std::optional<QString> _searchError;

    QVBoxLayout *_ownHost = nullptr;
    QPointer<QWidget> _ownPanels;
    QLineEdit *_searchField = nullptr;
    QPushButton *_searchButton = nullptr;
    QWidget *_searchSpinner = nullptr;
    QLabel *_errorLine = nullptr;
    QVBoxLayout *_resultHost = nullptr;
    QPointer<QWidget> _resultCard;
    QPointer<ui::GlassDialog> _picker;
};

} // namespace korvelin
