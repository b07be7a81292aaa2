#pragma once
// The registration page at "/register": user name, password twice, an invitation code and the
// confirmation of the minimum age create an account; the service's answer carries the account's
// recovery code, which the page then shows once. Its card's "Weiter" signs the new account in with
// the name and password of the form and moves to "/"; what a sign-in sets up is the root's.
//
// The code lives only in the page; leaving the page loses it. The session service is not owned
// and must outlive the page; a page destroyed while a request waits does nothing afterwards. GUI
// thread only.

#include <QCoro/QCoroTask>

#include "accounts/account_page.h"
#include "net/service_endpoint.h"

#include <QVariant>

#include <functional>
#include <optional>

class QLabel;

namespace korvelin {

class SessionService;

namespace ui {
class AuthCheckBox;
class AuthTextField;
} // namespace ui

class RegisterScreen final : public AccountPage {
    Q_OBJECT
public:
    // endpoint: where the registration goes (no token); go: the router's "go".
    RegisterScreen(SessionService &session, ServiceEndpoint endpoint,
                   std::function<void(const QString &, const QVariant &)> go, QWidget *parent = nullptr);
    ~RegisterScreen() override;

    // The registration of the button and of Enter in the invitation-code field.
    void submit() override;
    // "Weiter" on the recovery-code card.
    void continueAfterRegister();

    [[nodiscard]] bool isContinuing() const { return _isContinuing; }
    [[nodiscard]] bool ageConfirmed() const { return _ageConfirmed; }
    [[nodiscard]] const std::optional<QString> &continueError() const { return _continueError; }

    // For the tests.
    [[nodiscard]] ui::AuthTextField *usernameField() const { return _username; }
    [[nodiscard]] ui::AuthTextField *passwordField() const { return _password; }
    [[nodiscard]] ui::AuthTextField *confirmationField() const { return _confirmation; }
    [[nodiscard]] ui::AuthTextField *inviteField() const { return _invite; }
    [[nodiscard]] ui::AuthCheckBox *ageBox() const { return _ageBox; }
    [[nodiscard]] QLabel *ageText() const { return _ageText; }
    [[nodiscard]] PasswordEyeButton *eyeButton() const { return _eye; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void setFormEnabled(bool enabled) override;

private:
    QCoro::Task<void> runContinue(QString username, QString password);

    SessionService &_session;
    ServiceEndpoint _endpoint;
    std::function<void(const QString &, const QVariant &)> _go;
    bool _ageConfirmed = false;
    bool _isContinuing = false;
    std::optional<QString> _continueError;

    ui::AuthTextField *_username = nullptr;
    ui::AuthTextField *_password = nullptr;
    ui::AuthTextField *_confirmation = nullptr;
    ui::AuthTextField *_invite = nullptr;
    PasswordEyeButton *_eye = nullptr;
    QWidget *_ageRow = nullptr;
    ui::AuthCheckBox *_ageBox = nullptr;
    QLabel *_ageText = nullptr;
};

} // namespace korvelin
