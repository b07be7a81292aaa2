#include "navigation/login_screen.h"

#include "auth/auth_controls.h"
#include "auth/auth_scaffold.h"
#include "common/icons.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {
// The card's gap before the error line.
constexpr int kErrorGap = 16;
} // namespace

LoginScreen::LoginScreen(SessionService &session, std::function<void(const QString &, const QVariant &)> go,
                         QWidget *parent)
    : QWidget(parent), _session(session), _go(std::move(go))
{
    setObjectName(QStringLiteral("LoginScreen"));

    // The frame first, with its still empty body: what goes in is made in its place, or moved
    // once, instead of moving the finished page into its frame.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    _scaffold =
        new AuthScaffold(QStringLiteral("korvelin Anmeldung"), QStringLiteral("// E2E-verschlüsselt"), body, nullptr, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scaffold);

    _eye = new QToolButton;
    _eye->setAutoRaise(true);
    _eye->setCursor(Qt::PointingHandCursor);
    connect(_eye, &QToolButton::clicked, this, [this] {
        _obscurePassword = !_obscurePassword;
        refresh();
    });

    AuthTextField::Params user;
    user.label = QStringLiteral("Benutzername");
    user.icon = IconKind::person;
    user.semanticLabel = QStringLiteral("Benutzername eingeben");
    user.autofillHints = {QStringLiteral("username")};
    user.textInputAction = AuthTextField::InputAction::next;
    user.onSubmitted = [this](const QString &) { _password->lineEdit()->setFocus(); };
    _username = new AuthTextField(std::move(user));
    _username->lineEdit()->setObjectName(QStringLiteral("LoginUsername"));

    AuthTextField::Params pass;
    pass.label = QStringLiteral("Passwort");
    pass.icon = IconKind::lock;
    pass.semanticLabel = QStringLiteral("Passwort eingeben");
    pass.obscureText = true;
    pass.suffix = _eye;
    pass.autofillHints = {QStringLiteral("password")};
    pass.textInputAction = AuthTextField::InputAction::done;
    pass.onSubmitted = [this](const QString &) { handleLogin(); };
    _password = new AuthTextField(std::move(pass));
    _password->lineEdit()->setObjectName(QStringLiteral("LoginPassword"));

    _error = new AuthErrorText(QString());
    _error->setObjectName(QStringLiteral("LoginError"));
    _error->hide();

    // The card's rhythm: 16 px between the fields and before the error line, 24 px before the
    // button. The error's slot carries its gap, so without an error no gap is left for it.
    auto *fieldGap = new QWidget;
    fieldGap->setFixedHeight(16);
    _errorSlot = new QWidget;
    auto *errorLayout = new QVBoxLayout(_errorSlot);
    errorLayout->setContentsMargins(0, kErrorGap, 0, 0);
    errorLayout->addWidget(_error);
    _errorSlot->hide();
    _buttonSlot = new QWidget;
    auto *slotLayout = new QVBoxLayout(_buttonSlot);
    slotLayout->setContentsMargins(0, 24, 0, 0);

    auto *card = new AuthCard(QStringLiteral("// Anmeldung"),
                              {_username, fieldGap, _password, _errorSlot, _buttonSlot}, body);

    _forgot = new AuthLink(
        QStringLiteral("Passwort vergessen?"),
        [this] { _go(QStringLiteral("/recover"), _username->lineEdit()->text().trimmed()); }, body);
    _register = new AuthLink(QStringLiteral("Registrieren"), [this] { _go(QStringLiteral("/register"), {}); }, body);
    _forgot->setObjectName(QStringLiteral("LoginForgot"));
    _register->setObjectName(QStringLiteral("LoginRegister"));

    column->addWidget(card);
    column->addWidget(_forgot, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *question = new QLabel(QStringLiteral("Konto erstellen? "), body);
    question->setTextFormat(Qt::PlainText);
    question->setFont(AppTheme::textStyle(13));
    question->setStyleSheet(QStringLiteral("color: #888888;"));
    row->addWidget(question);
    row->addWidget(_register);
    row->addStretch();
    column->addLayout(row);

    rebuildButton();
    refresh();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::rebuildButton()
{
    // The kit's button takes its busy state and action at construction. The old one may be the
    // one whose click runs this: it leaves the page now and is deleted once its event is done.
    if (_button) {
        _button->hide();
        _button->setObjectName(QString());
        _buttonSlot->layout()->removeWidget(_button);
        _button->deleteLater();
    }
    _button = new AuthPrimaryButton(QStringLiteral("Anmelden"), QStringLiteral("Anmeldung läuft"), _isLoading,
                                    _isLoading ? std::function<void()>{} : std::function<void()>([this] { handleLogin(); }));
    _button->setObjectName(QStringLiteral("LoginButton"));
    _buttonSlot->layout()->addWidget(_button);
}

void LoginScreen::refresh()
{
    const bool enabled = !_isLoading;
    _username->setEnabled(enabled);
    _password->setEnabled(enabled);
    _forgot->setEnabled(enabled);
    _register->setEnabled(enabled);
    _password->lineEdit()->setEchoMode(_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    const QString eyeText = _obscurePassword ? QStringLiteral("Passwort anzeigen") : QStringLiteral("Passwort verbergen");
    _eye->setToolTip(eyeText);
    _eye->setAccessibleName(eyeText);
    _eye->setIcon(makeIcon(_obscurePassword ? IconKind::visibility : IconKind::visibilityOff, QColor(0x88, 0x88, 0x88), 18));
    if (_errorText) {
        _error->setMessage(*_errorText);
        _error->show();
        _errorSlot->show();
    } else {
        _error->hide();
        _errorSlot->hide();
    }
    // The page keeps the room of an error of up to two lines under its footer while there is
    // none, so the card stays where it is when the error comes.
    const int room = kErrorGap + _error->heightForLines(2);
    _scaffold->setReservedHeight(_errorText ? room - kErrorGap - _error->heightForWidth(_username->width()) : room);
}

void LoginScreen::handleLogin()
{
    if (_isLoading)
        return;
    const QString username = _username->lineEdit()->text().trimmed();
    const QString password = _password->lineEdit()->text();
    if (username.isEmpty() || password.isEmpty()) {
        _errorText = QStringLiteral("Benutzername und Passwort sind erforderlich");
        refresh();
        return;
    }
    _isLoading = true;
    _errorText.reset();
    rebuildButton();
    refresh();
    startDetached(runLogin(username, password));
}

QCoro::Task<std::optional<QString>> signInFailure(SessionService &session, QString username, QString password)
{
    bool ok = false;
    std::optional<QString> failure;
    try {
        ok = co_await session.login(username, password);
    } catch (const std::exception &e) {
        failure = QStringLiteral("Anmeldung fehlgeschlagen: ") + QString::fromUtf8(e.what());
    }
    if (ok && !failure)
        co_return std::nullopt;
    co_return failure ? failure : session.lastError().value_or(QStringLiteral("Anmeldung fehlgeschlagen"));
}

QCoro::Task<void> LoginScreen::runLogin(QString username, QString password)
{
    QPointer<LoginScreen> self(this);
    SessionService &session = _session;
    const std::optional<QString> failure = co_await signInFailure(session, username, password);
    if (!self)
        co_return;
    if (!failure) {
        // The page is left for "/"; its busy state is not reset.
        _go(QStringLiteral("/"), {});
        co_return;
    }
    _errorText = failure;
    _isLoading = false;
    rebuildButton();
    refresh();
    _username->lineEdit()->setFocus();
}

} // namespace korvelin
