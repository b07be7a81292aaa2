// The dialogs behind the account rows of the settings page: the account information, the password
// change and the sign-out confirmation.
#include "settings/settings_screen.h"

#include "chat/bubble_bodies.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "model/jid.h"
#include "page_parts/page_frame.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/dialog_parts.h"
#include "settings/password_service.h"
#include "settings/settings_texts.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// One labelled password input with its eye button; the input's object name is `name`.
QWidget *passwordField(const QString &label, const QString &name)
{
    // The caller owns the returned box. The eye button is named after the input, so "PasswordOld"
    // gets "PasswordOldEye".
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(
        plainLabel(label.toUpper(), AppTheme::textStyle(11, QFont::Bold, 1.0), AppColors::textGrey));
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    auto *input = new QLineEdit;
    input->setObjectName(name);
    input->setEchoMode(QLineEdit::Password);
    input->setFont(AppTheme::textStyle(14));
    input->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: "
                       "8px; padding: 6px 8px; lineedit-password-character: 8226; }"
                       "QLineEdit:focus { border-color: %2; }")
            .arg(AppColors::css(AppColors::pageBlack), AppColors::css(AppColors::accentOrange),
                 AppColors::css(AppColors::lineGrey)));
    line->addWidget(input, 1);
    // An open eye while the text is hidden, a crossed-out one while it is shown.
    QToolButton *eye = iconButton(IconKind::visibility, AppColors::textGrey, name + QStringLiteral("Eye"));
    eye->setProperty("hidden", true);
    // The input is the context object, so the connection ends with it. Input and eye sit in the
    // same box, which keeps the captured pointers valid together.
    QObject::connect(eye, &QToolButton::clicked, input, [input, eye] {
        // `hide` is the state after the click. Starting hidden, the echo mode is Password, so
        // `hide` is false: the text becomes readable, the icon turns to the crossed-out eye and
        // the `hidden` property follows.
        const bool hide = input->echoMode() != QLineEdit::Password;
        input->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
        eye->setIcon(
            makeIcon(hide ? IconKind::visibility : IconKind::visibilityOff, AppColors::textGrey, 22));
        eye->setProperty("hidden", hide);
    });
    line->addWidget(eye);
    column->addLayout(line);
    return box;
}

// Pointers to the parts of an open password dialog, found by object name. It owns nothing and is
// valid only while the dialog lives, so it is built afresh where needed and not kept. The methods
// do not check for null: each name must match the one given in showChangePasswordDialog().
struct PasswordForm {
    QLineEdit *oldPassword = nullptr;
    QLineEdit *newPassword = nullptr;
    QLineEdit *confirmation = nullptr;
    QLabel *error = nullptr;
    QPushButton *save = nullptr;
    QPushButton *cancel = nullptr;
    LoadingSpinner *ring = nullptr;

    static PasswordForm of(QWidget *dialog)
    {
        // The values are matched to the fields by position. The three inputs have the same type,
        // so swapping two of them would still compile.
        return {dialog->findChild<QLineEdit *>(QStringLiteral("PasswordOld")),
                dialog->findChild<QLineEdit *>(QStringLiteral("PasswordNew")),
                dialog->findChild<QLineEdit *>(QStringLiteral("PasswordConfirm")),
                dialog->findChild<QLabel *>(QStringLiteral("PasswordError")),
                dialog->findChild<QPushButton *>(QStringLiteral("PasswordSave")),
                dialog->findChild<QPushButton *>(QStringLiteral("PasswordCancel")),
                dialog->findChild<LoadingSpinner *>(QStringLiteral("PasswordBusy"))};
    }
    // No text means no error: the label is emptied and hidden, so it takes no space in the dialog.
    void showError(const std::optional<QString> &text) const
    {
        error->setText(text ? QStringLiteral("! ") + *text : QString());
        error->setVisible(text.has_value());
    }
    // Disabling Save keeps a second click from starting another change while one runs. The caption
    // is emptied to make room for the ring and set again afterwards.
    void setBusy(bool busy) const
    {
        save->setEnabled(!busy);
        cancel->setEnabled(!busy);
        save->setText(busy ? QString() : QStringLiteral("Speichern"));
        ring->setVisible(busy);
    }
};

} // namespace

void SettingsScreen::showAccountInfoDialog()
{
    QWidget *content = dialogColumn(0, 0);
    // The cast is unchecked and relies on dialogColumn() installing a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    // User name and server are read when the dialog opens; the other two rows are fixed texts.
    addInfoRows(column, {{QStringLiteral("Benutzername"), signedInUser()},
                         {QStringLiteral("Server"), jidDomain()},
                         {QStringLiteral("Status"), QStringLiteral("Aktiv")},
                         {QStringLiteral("Verschlüsselung"), QStringLiteral("E2E (Signal Protocol)")}});
    QPushButton *ok = plainButton(QStringLiteral("OK"), QStringLiteral("AccountInfoOk"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("AccountInfoDialog"), QStringLiteral("Konto-Info"), content,
                           {ok}, AppColors::accentOrange, true);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
}

// Builds the form and leaves the work to changePassword(). The object names given here are the
// ones PasswordForm::of() searches for, so both must change together.
void SettingsScreen::showChangePasswordDialog()
{
    QWidget *content = dialogColumn(360, 12);
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    column->addWidget(passwordField(QStringLiteral("Altes Passwort"), QStringLiteral("PasswordOld")));
    column->addWidget(passwordField(QStringLiteral("Neues Passwort"), QStringLiteral("PasswordNew")));
    column->addWidget(
        passwordField(QStringLiteral("Passwort bestätigen"), QStringLiteral("PasswordConfirm")));
    // Created empty and hidden; showError() fills and shows it.
    QLabel *error = wrappedPlainLabel(QString(), AppTheme::textStyle(12), AppColors::alertRed);
    error->setObjectName(QStringLiteral("PasswordError"));
    error->hide();
    column->addWidget(error);

    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("PasswordCancel"));
    QPushButton *save = filledButton(QStringLiteral("Speichern"), AppColors::accentOrange,
                                     AppColors::deepBlack, QStringLiteral("PasswordSave"));
    // The progress ring stands in the button in place of its text while the change runs.
    auto *ring = new LoadingSpinner(16, AppColors::deepBlack, save);
    ring->setObjectName(QStringLiteral("PasswordBusy"));
    auto *ringPlace = new QHBoxLayout(save);
    ringPlace->setContentsMargins(0, 0, 0, 0);
    ringPlace->addWidget(ring, 0, Qt::AlignCenter);
    ring->hide();
    // Measured while the caption is still there. setBusy() empties it later, and without this
    // minimum the button could shrink around the ring.
    save->setMinimumWidth(save->sizeHint().width());

    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("PasswordDialog"), QStringLiteral("Passwort ändern"), content,
                           {cancel, save}, AppColors::accentOrange, false);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog is held through a QPointer because it may be gone before the page is; the page as
    // context object ends the connection with itself.
    connect(save, &QPushButton::clicked, this, [this, dialog = QPointer<GlassDialog>(dialog)] {
        if (!dialog)
            return;
        const PasswordForm form = PasswordForm::of(dialog);
        // Exactly as typed: nothing is trimmed.
        const QString oldPassword = form.oldPassword->text();
        const QString newPassword = form.newPassword->text();
        // Input errors are shown at once and nothing is started. The confirmation is used only in
        // this check and goes no further.
        if (const auto error = passwordInputError(oldPassword, newPassword, form.confirmation->text())) {
            form.showError(error);
            return;
        }
        form.showError(std::nullopt);
        // Has to come before the call below. A QCoro task runs at once up to its first suspension,
        // and without a password service it finishes right there, setting busy back to false;
        // setting it to true afterwards would leave the buttons locked.
        form.setBusy(true);
        startDetached(changePassword(dialog, oldPassword, newPassword));
    });
}

// Runs the change and, on success, signs the user out. The parameters are taken by value because
// the coroutine outlives the click handler whose variables they come from.
QCoro::Task<void> SettingsScreen::changePassword(QPointer<GlassDialog> dialog, QString oldPassword,
                                                 QString newPassword)
{
    // Either the page or the dialog can be destroyed during a co_await, so both are checked again
    // before use.
    QPointer<SettingsScreen> self(this);
    // Without a password service this result stands and takes the same failure path as an error
    // from the service.
    PasswordChangeResult result{.error = QStringLiteral("NO_SERVER")};
    if (_services.password)
        result = co_await _services.password->changePassword(oldPassword, newPassword);
    // A dialog closed meanwhile takes the rest with it.
    if (!self || !dialog)
        co_return;
    if (!result.success) {
        // On failure the dialog stays open with what was typed, so the user can correct it and
        // save again. The form is looked up anew, not carried across the wait.
        const PasswordForm form = PasswordForm::of(dialog);
        form.setBusy(false);
        form.showError(passwordErrorText(result.error));
        co_return;
    }
    // Closed before the notice is shown, since the notice belongs to the page underneath.
    dialog->accept();
    // When this is no longer the shown page, everything below is left out: the notice, the
    // disconnect and the sign-out.
    if (!isShownPage())
        co_return;
    NoticeBar::showOn(this, QStringLiteral("Passwort geändert. Bitte neu anmelden."), AppColors::onlineGreen,
                      AppColors::deepBlack);
    // Disconnected first, so the sign-out's presence frame finds no connection.
    if (_services.bridge)
        _services.bridge->disconnect();
    // Awaited, so the login page is opened only once the sign-out has finished; signOut() does not
    // wait.
    if (_services.session)
        co_await _services.session->logout();
    // The page may have gone during the sign-out. `self` is tested first, so isShownPage() is not
    // called on a destroyed page.
    if (self && isShownPage())
        go(QStringLiteral("/login"));
}

void SettingsScreen::showLogoutDialog()
{
    QLabel *text = GlassDialog::textContent(QStringLiteral("Möchtest du dich wirklich abmelden?"),
                                            AppColors::accentOrange, 14);
    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("LogoutCancel"));
    QPushButton *confirm = GlassDialog::destructiveButton(QStringLiteral("Abmelden"));
    confirm->setObjectName(QStringLiteral("LogoutConfirm"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("LogoutDialog"), QStringLiteral("Abmelden?"), text,
                           {cancel, confirm}, AppColors::alertRed, false);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The plain pointer is enough here because the clicked button belongs to the dialog. The
    // dialog is closed first, as signOut() leaves the page.
    connect(confirm, &QPushButton::clicked, this, [this, dialog] {
        dialog->accept();
        signOut();
    });
}

void SettingsScreen::signOut()
{
    // Disconnected first, so the sign-out's presence frame finds no connection.
    if (_services.bridge)
        _services.bridge->disconnect();
    // Not awaited: the sign-out continues by itself while the login page opens. It is the
    // session's own coroutine, so it does not depend on this page staying alive.
    if (_services.session)
        startDetached(_services.session->logout());
    // Reached even without a bridge or a session, so a confirmed sign-out leads to the login page
    // in each case.
    go(QStringLiteral("/login"));
}

} // namespace korvelin
