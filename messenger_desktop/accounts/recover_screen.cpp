/*
 * Fills the shared account page with four fields for resetting a password and checks them before a
 * request goes out. Enter moves the focus from field to field and submits in the last one, through
 * the same submit() as the button. The base class does the rest: it shows a refusal or failure,
 * locks the form through setFormEnabled() while waiting, and brings up the new code.
 */
#include "accounts/recover_screen.h"

#include "auth/auth_controls.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

// The base class is built before _go, so the two lambdas capture the page and read _go only when
// they run, after construction. Calling either from the base constructor would use a member that
// does not exist yet.
RecoverScreen::RecoverScreen(ServiceEndpoint endpoint, const QString &initialUsername,
                             std::function<void(const QString &, const QVariant &)> go, QWidget *parent)
    : AccountPage(
          {.name = QStringLiteral("Recover"),
           .formLabel = QStringLiteral("korvelin Passwort-Wiederherstellung"),
           .buttonLabel = QStringLiteral("Passwort zurücksetzen"),
           .busyLabel = QStringLiteral("Wiederherstellung läuft"),
           .codeLabel = QStringLiteral("korvelin neuer Wiederherstellungs-Code"),
           .cardButton = QStringLiteral("Zur Anmeldung"),
           .cardBusy = QStringLiteral("Weiterleiten")},
          // The new code's card leads only on, to the sign-in page; the user name is not
          // carried back.
          [this] { _go(QStringLiteral("/login"), {}); }, [this] { _go(QStringLiteral("/login"), {}); },
          parent),
      _endpoint(std::move(endpoint)), _go(std::move(go))
{
    // Made first because the password field takes it as its suffix; the fields it controls are
    // added once they exist.
    _eye = new PasswordEyeButton;

    AuthTextField::Params user;
    user.label = QStringLiteral("Benutzername");
    user.icon = IconKind::person;
    user.semanticLabel = QStringLiteral("Benutzername eingeben");
    user.autofillHints = {QStringLiteral("username")};
    // _code is still null at this point. The lambda reads it when Enter is pressed, by which time
    // the constructor has set it.
    user.onSubmitted = [this](const QString &) { _code->lineEdit()->setFocus(); };
    _username = new AuthTextField(std::move(user));
    _username->lineEdit()->setObjectName(QStringLiteral("RecoverUsername"));
    _username->lineEdit()->setText(initialUsername);

    AuthTextField::Params code;
    code.label = QStringLiteral("Wiederherstellungs-Code");
    code.icon = IconKind::key;
    code.semanticLabel = QStringLiteral("Wiederherstellungs-Code eingeben");
    // This concerns typing only: submit() trims the code but does not change its case.
    code.textCapitalization = AuthTextField::Capitalization::characters;
    code.onSubmitted = [this](const QString &) { _password->lineEdit()->setFocus(); };
    _code = new AuthTextField(std::move(code));
    _code->lineEdit()->setObjectName(QStringLiteral("RecoverCode"));

    AuthTextField::Params pass;
    pass.label = QStringLiteral("Neues Passwort");
    pass.icon = IconKind::lock;
    pass.semanticLabel = QStringLiteral("Neues Passwort eingeben");
    pass.obscureText = true;
    pass.suffix = _eye;
    pass.autofillHints = {QStringLiteral("newPassword")};
    pass.onSubmitted = [this](const QString &) { _confirmation->lineEdit()->setFocus(); };
    _password = new AuthTextField(std::move(pass));
    _password->lineEdit()->setObjectName(QStringLiteral("RecoverPassword"));

    AuthTextField::Params confirm;
    confirm.label = QStringLiteral("Neues Passwort bestätigen");
    confirm.icon = IconKind::lock; // the kit draws its lock in outline
    confirm.semanticLabel = QStringLiteral("Neues Passwort bestätigen");
    confirm.obscureText = true;
    confirm.autofillHints = {QStringLiteral("newPassword")};
    confirm.textInputAction = AuthTextField::InputAction::done;
    confirm.onSubmitted = [this](const QString &) { submit(); };
    _confirmation = new AuthTextField(std::move(confirm));
    _confirmation->lineEdit()->setObjectName(QStringLiteral("RecoverConfirmation"));
    // One eye serves both fields, so password and confirmation are shown or hidden together.
    _eye->addField(_password->lineEdit());
    _eye->addField(_confirmation->lineEdit());

    // The error line and button come from the base constructor and get their place in the form
    // here, below the fields.
    formColumn()->addWidget(
        new AuthCard(QStringLiteral("// Passwort vergessen"),
                     {_username, _code, _password, _confirmation, errorLine(), submitButton()}));
}

RecoverScreen::~RecoverScreen() = default;

void RecoverScreen::setFormEnabled(bool enabled)
{
    // The button is not in this list because refresh() switches it through setBusy(). The back
    // arrow stays usable, so the page can be left during a request.
    for (AuthTextField *field : {_username, _code, _password, _confirmation})
        field->setEnabled(enabled);
}

void RecoverScreen::submit()
{
    // The form still exists behind the code card with its fields enabled, so a finished page has
    // to be refused as well as a busy one.
    if (isLoading() || codeCard())
        return;
    // Name and code lose outer spaces, so a name of three spaces counts as empty. The password is
    // taken as typed, since a space may belong to it.
    const QString username = _username->lineEdit()->text().trimmed();
    const QString recoveryCode = _code->lineEdit()->text().trimmed();
    const QString newPassword = _password->lineEdit()->text();
    // The first failing check is reported, and nothing is sent.
    if (username.isEmpty() || recoveryCode.isEmpty() || newPassword.isEmpty())
        return refuse(QStringLiteral("Alle Felder sind erforderlich"));
    // Only equality is checked here, not length: a password the service finds too short comes back
    // as "WEAK_PASSWORD" and is worded by recoveryError().
    if (newPassword != _confirmation->lineEdit()->text()) {
        _confirmation->lineEdit()->setFocus();
        return refuse(QStringLiteral("Passwörter stimmen nicht überein"));
    }
    // _endpoint is copied, so it remains for another attempt after a failure.
    startRequest(AuthApi::recover(
        _endpoint, {.username = username, .recoveryCode = recoveryCode, .newPassword = newPassword}));
}

} // namespace korvelin
