/*
 * Builds the registration form, checks it locally and turns a good one into a request for a new
 * account. The base page shows the error line, the busy state and the recovery-code card; this
 * class supplies the fields, the checks and the step after the card. Data flows from the form
 * through submit() to startRequest(), and once a code card exists, continueAfterRegister() reads
 * the same fields again to sign in. The form must therefore keep its texts while the card is
 * shown. The sign-in is a coroutine that can outlast the page, so it checks that the page still
 * exists before touching it.
 */
#include "accounts/register_screen.h"

#include "auth/auth_controls.h"
#include "navigation/login_screen.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {
// One text for the visible label and for the accessible names of the row and the box, so what is
// read aloud matches what is shown.
const QString kAgeText =
    QStringLiteral("Ich bestätige, dass ich das Mindestalter gemäß den Nutzungsbedingungen erfülle.");
}

// The base is constructed before _go, _session and _endpoint. The two callbacks handed to it
// capture this and look at the members when they are called, so they must not run before this
// constructor's initialisers are done.
RegisterScreen::RegisterScreen(SessionService &session, ServiceEndpoint endpoint,
                               std::function<void(const QString &, const QVariant &)> go, QWidget *parent)
    : AccountPage(
          {.name = QStringLiteral("Register"),
           .formLabel = QStringLiteral("korvelin Registrierung"),
           .buttonLabel = QStringLiteral("Konto erstellen"),
           .busyLabel = QStringLiteral("Registrierung läuft"),
           .codeLabel = QStringLiteral("korvelin Wiederherstellungs-Code"),
           .cardButton = QStringLiteral("Weiter"),
           .cardBusy = QStringLiteral("Anmeldung läuft")},
          [this] { _go(QStringLiteral("/login"), {}); }, [this] { continueAfterRegister(); }, parent),
      _session(session), _endpoint(std::move(endpoint)), _go(std::move(go))
{
    // Made before the password field, which takes it as its suffix. The line edits it controls are
    // added further down, once both exist, so one eye switches both password fields.
    _eye = new PasswordEyeButton;

    AuthTextField::Params user;
    user.label = QStringLiteral("Benutzername");
    user.icon = IconKind::person;
    user.semanticLabel = QStringLiteral("Benutzername eingeben");
    user.autofillHints = {QStringLiteral("newUsername")};
    // _password is still null here; the lambda reads the member when Enter is pressed, so the
    // fields can be chained in the order in which they are built.
    user.onSubmitted = [this](const QString &) { _password->lineEdit()->setFocus(); };
    _username = new AuthTextField(std::move(user));
    _username->lineEdit()->setObjectName(QStringLiteral("RegisterUsername"));

    AuthTextField::Params pass;
    pass.label = QStringLiteral("Passwort");
    pass.icon = IconKind::lock;
    pass.semanticLabel = QStringLiteral("Passwort eingeben");
    pass.obscureText = true;
    pass.suffix = _eye;
    pass.autofillHints = {QStringLiteral("newPassword")};
    pass.onSubmitted = [this](const QString &) { _confirmation->lineEdit()->setFocus(); };
    _password = new AuthTextField(std::move(pass));
    _password->lineEdit()->setObjectName(QStringLiteral("RegisterPassword"));

    AuthTextField::Params confirm;
    confirm.label = QStringLiteral("Passwort bestätigen");
    confirm.icon = IconKind::lock; // the kit draws its lock in outline
    confirm.semanticLabel = QStringLiteral("Passwort bestätigen");
    confirm.obscureText = true;
    confirm.autofillHints = {QStringLiteral("newPassword")};
    confirm.onSubmitted = [this](const QString &) { _invite->lineEdit()->setFocus(); };
    _confirmation = new AuthTextField(std::move(confirm));
    _confirmation->lineEdit()->setObjectName(QStringLiteral("RegisterConfirmation"));
    _eye->addField(_password->lineEdit());
    _eye->addField(_confirmation->lineEdit());

    AuthTextField::Params invite;
    invite.label = QStringLiteral("Einladungscode");
    invite.icon = IconKind::key;
    invite.semanticLabel = QStringLiteral("Einladungscode eingeben");
    invite.textInputAction = AuthTextField::InputAction::done;
    invite.textCapitalization = AuthTextField::Capitalization::characters;
    invite.onSubmitted = [this](const QString &) { submit(); };
    _invite = new AuthTextField(std::move(invite));
    _invite->lineEdit()->setObjectName(QStringLiteral("RegisterInvite"));

    // The age confirmation: a click on the box or on its text flips it.
    _ageRow = new QWidget;
    _ageRow->setCursor(Qt::PointingHandCursor);
    _ageRow->setAccessibleName(kAgeText);
    auto *ageLayout = new QHBoxLayout(_ageRow);
    ageLayout->setContentsMargins(0, 4, 0, 12);
    ageLayout->setSpacing(8);
    _ageBox = new AuthCheckBox(_ageRow);
    _ageBox->setObjectName(QStringLiteral("RegisterAge"));
    _ageBox->setAccessibleName(kAgeText);
    // submit() looks at _ageConfirmed and not at the box, so every way of flipping the box has to
    // pass through this signal.
    connect(_ageBox, &QCheckBox::toggled, this, [this](bool on) { _ageConfirmed = on; });
    ageLayout->addWidget(_ageBox, 0, Qt::AlignTop);
    _ageText = new QLabel(kAgeText, _ageRow);
    _ageText->setObjectName(QStringLiteral("RegisterAgeText"));
    _ageText->setTextFormat(Qt::PlainText);
    _ageText->setWordWrap(true);
    _ageText->setFont(AppTheme::textStyle(13));
    _ageText->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::textGrey)));
    // A QLabel has no click signal, so the page watches the label's mouse events in eventFilter().
    _ageText->installEventFilter(this);
    ageLayout->addWidget(_ageText, 1);

    // The age row's own 12 px count towards the card's gaps before the error line and the button.
    errorLine()->setContentsMargins(0, 4, 0, 0);
    submitButton()->setContentsMargins(0, 12, 0, 0);
    formColumn()->addWidget(
        new AuthCard(QStringLiteral("// Registrieren"),
                     {_username, _password, _confirmation, _invite, _ageRow, errorLine(), submitButton()}));
}

RegisterScreen::~RegisterScreen() = default;

// Makes the age text act like the label of the box. The flip happens on release and inside the
// label, so pressing and then dragging off it changes nothing.
bool RegisterScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _ageText && event->type() == QEvent::MouseButtonRelease) {
        const auto *me = static_cast<QMouseEvent *>(event);
        // An event filter sees mouse events of a disabled label too, so the box's state is asked
        // here; otherwise a click could change the confirmation while a request runs.
        if (me->button() == Qt::LeftButton && _ageText->rect().contains(me->position().toPoint()) &&
            _ageBox->isEnabled())
            _ageBox->toggle();
        // The release is consumed for the other mouse buttons as well, though they flip nothing.
        return true;
    }
    return AccountPage::eventFilter(watched, event);
}

// Disabling _ageRow also disables the box and the text, which are its children.
void RegisterScreen::setFormEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(_username), static_cast<QWidget *>(_password),
                       static_cast<QWidget *>(_confirmation), static_cast<QWidget *>(_invite), _ageRow})
        w->setEnabled(enabled);
}

void RegisterScreen::submit()
{
    // Enter in the invitation field comes here directly, without the button, so a running request
    // or a shown card has to be caught here to prevent a second registration.
    if (isLoading() || codeCard())
        return;
    const QString username = _username->lineEdit()->text().trimmed();
    // Not trimmed, unlike the name and the code: blanks are part of a password, so "geheim123 "
    // does not match "geheim123".
    const QString password = _password->lineEdit()->text();
    const QString inviteCode = _invite->lineEdit()->text().trimmed();
    // The first failing check is reported, and nothing is sent.
    if (username.isEmpty() || password.isEmpty())
        return refuse(QStringLiteral("Benutzername und Passwort sind erforderlich"));
    if (inviteCode.isEmpty())
        return refuse(QStringLiteral("Einladungscode ist erforderlich"));
    if (password != _confirmation->lineEdit()->text()) {
        // The one check that moves the focus, to the field that has to be typed again.
        _confirmation->lineEdit()->setFocus();
        return refuse(QStringLiteral("Passwörter stimmen nicht überein"));
    }
    if (!_ageConfirmed)
        return refuse(QStringLiteral("Bitte Altersbestätigung setzen"));
    startRequest(AuthApi::registerAccount(
        _endpoint, {.username = username, .password = password, .inviteCode = inviteCode}));
}

void RegisterScreen::continueAfterRegister()
{
    if (_isContinuing || !codeCard())
        return;
    // Set before the coroutine starts, because its failure path clears the flag and the busy state
    // again. A second press in between ends at the check above.
    _isContinuing = true;
    _continueError.reset();
    codeCard()->setErrorText(std::nullopt);
    codeCard()->setBusy(true);
    // The name and the password as the form holds them.
    startDetached(runContinue(_username->lineEdit()->text().trimmed(), _password->lineEdit()->text()));
}

// Name and password are taken by value, so the coroutine owns them while it is suspended and does
// not depend on the form.
QCoro::Task<void> RegisterScreen::runContinue(QString username, QString password)
{
    QPointer<RegisterScreen> self(this);
    SessionService &session = _session;
    const std::optional<QString> failure = co_await signInFailure(session, username, password);
    // The page may have been destroyed during the wait; from here on the members may be used only
    // if it still exists.
    if (!self)
        co_return;
    if (!failure) {
        // The page is left for "/"; its busy state is not reset.
        _go(QStringLiteral("/"), {});
        co_return;
    }
    // Clearing the flag lets "Weiter" be pressed again. The card and its code stay, now with the
    // reason under them.
    _isContinuing = false;
    _continueError = failure;
    codeCard()->setBusy(false);
    codeCard()->setErrorText(_continueError);
}

} // namespace korvelin
