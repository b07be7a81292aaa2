#pragma once
// The page of "/settings": the own name and status line, seventeen sections of rows in terminal
// cards (mood code, interests, availability, soundtrack, proximity radar, trust level,
// notifications, privacy, vapor, parental controls, verification, real contacts, appearance,
// accessibility, account, help and support, info) and the version line.
//
// The page keeps no values of its own: every row is drawn from its service at each rebuild, and
// it rebuilds whenever one of them notifies. Switches write through their service; the presence
// switch asks the service to share presence and moves only when its answer has come. The
// dialogs behind the rows are made over the page and go with it.
//
// GUI thread. The services belong to the root and outlive the page; a missing one (a test that
// hands in fewer) leaves its rows at what they show before anything has loaded.

#include "app/messenger_desktop_app.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvelin {

namespace ui {
class GlassDialog;
}

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(const AppServices &services, QWidget *parent = nullptr);

    // The dialogs behind the rows; each opening makes a fresh one over the page.
    void showAccountInfoDialog();
    void showChangePasswordDialog();
    void showLogoutDialog();
    void showShareMoodCodeDialog();
    void showEmojiPickerDialog();
    void showInterestsDialog();
    void showAvailabilityDialog();
    void showMoodSongDialog();
    void showFontSizeDialog();
    void showVaporTimerDialog();
    void showShortcutsDialog();
    void showTrustInfoDialog();
    void showAppInfoDialog();
    void showLicenseDialog();
    // "Support kontaktieren": with the session token of the moment, the support dialog; without
    // one, a notice.
    void showSupportDialog();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    // Redraws only when the engine's presence flag differs from the one drawn; the engine
    // notifies for every message.
    void onChatChanged();

    QWidget *buildProfileHeader();
    QWidget *buildSections();
    QWidget *section(const QString &title, const QList<QWidget *> &rows);
    QList<QWidget *> moodCodeRows();
    QList<QWidget *> interestRows();
    QList<QWidget *> soundtrackRows();
    QList<QWidget *> proximityRows();
    QWidget *trustRow();
    QList<QWidget *> notificationRows();
    QList<QWidget *> privacyRows();
    QList<QWidget *> realContactRows();
    QList<QWidget *> appearanceRows();
    QList<QWidget *> accessibilityRows();
    QList<QWidget *> accountRows();
    // The block of the account's verification state, in the "VERIFIZIERUNG" section.
    QWidget *buildVerificationSection();
    // The request dialog of the verification block, over the page.
    void showVerificationRequestDialog();
    // Opens the support dialog for a signed-in session whose token is `token`.
    void openSupportDialog(const QString &token);

    // A switch row bound to a stored value: tapping the row or its switch calls `onChange` with
    // the opposite of `on`.
    QWidget *switchRow(const QString &key, const QString &title, QWidget *icon, bool on,
                       std::function<void(bool)> onChange);
    void go(const QString &path);
    // The page is on screen (a notice or a navigation after a wait needs it).
    [[nodiscard]] bool isShownPage() const;
    [[nodiscard]] QString signedInUser() const;

    QCoro::Task<void> changePassword(QPointer<ui::GlassDialog> dialog, QString oldPassword,
                                     QString newPassword);
    QCoro::Task<void> chooseMoodEmoji(QPointer<ui::GlassDialog> dialog, QString emoji);
    void signOut();

    AppServices _services;
    QVBoxLayout *_bodyHost = nullptr;
    QPointer<QWidget> _body;
    QScrollArea *_scroll = nullptr;
    bool _drawnPresence = true;
    bool _loadsStarted = false;
};

} // namespace korvelin
