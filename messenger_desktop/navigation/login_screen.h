#pragma once
// The sign-in page at "/login": user name and password, signed in through the session service.
// What a successful sign-in sets up is the root's; the page only moves to "/".
//
// The session service is not owned and must outlive the page; a page destroyed while the
// sign-in waits does nothing afterwards. GUI thread only.

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace korvelin {

class SessionService;

namespace ui {
class AuthErrorText;
class AuthScaffold;
class AuthLink;
class AuthPrimaryButton;
class AuthTextField;
} // namespace ui

// Signs in through the session service, as the sign-in pages do: nothing when it succeeded,
// otherwise the text they show (the service's refusal or the connection's failure, as the session
// service tells it, or the reason an error gave).
QCoro::Task<std::optional<QString>> signInFailure(SessionService &session, QString username, QString password);

class LoginScreen : public QWidget {
    Q_OBJECT
public:
    // go: the router's "go" (a path and its extra value).
    LoginScreen(SessionService &session, std::function<void(const QString &, const QVariant &)> go,
                QWidget *parent = nullptr);
    ~LoginScreen() override;

    // The sign-in action of the button and of Enter in the password field.
    void handleLogin();

    [[nodiscard]] bool isLoading() const { return _isLoading; }
    [[nodiscard]] bool obscurePassword() const { return _obscurePassword; }
    [[nodiscard]] const std::optional<QString> &errorText() const { return _errorText; }

    // For the tests.
    [[nodiscard]] ui::AuthTextField *usernameField() const { return _username; }
    [[nodiscard]] ui::AuthTextField *passwordField() const { return _password; }
    [[nodiscard]] ui::AuthPrimaryButton *loginButton() const { return _button; }
    [[nodiscard]] ui::AuthErrorText *errorLine() const { return _error; }
    [[nodiscard]] ui::AuthLink *forgotLink() const { return _forgot; }
    [[nodiscard]] ui::AuthLink *registerLink() const { return _register; }
    [[nodiscard]] QToolButton *eyeButton() const { return _eye; }

private:
    QCoro::Task<void> runLogin(QString username, QString password);
    void refresh();
    void rebuildButton();

    SessionService &_session;
    std::function<void(const QString &, const QVariant &)> _go;
    bool _isLoading = false;
    bool _obscurePassword = true;
    std::optional<QString> _errorText;

    ui::AuthScaffold *_scaffold = nullptr;
    ui::AuthTextField *_username = nullptr;
    ui::AuthTextField *_password = nullptr;
    QToolButton *_eye = nullptr;
    ui::AuthErrorText *_error = nullptr;
    QWidget *_errorSlot = nullptr;
    QWidget *_buttonSlot = nullptr;
    ui::AuthPrimaryButton *_button = nullptr;
    ui::AuthLink *_forgot = nullptr;
    ui::AuthLink *_register = nullptr;
};

} // namespace korvelin
