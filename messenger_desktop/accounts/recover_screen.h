#pragma once
// The recovery page at "/recover": with the user name, the account's recovery code and a new
// password the service resets the password and issues a new recovery code, which the page shows
// once; "Zur Anmeldung" then leads to the sign-in page. The page signs nobody in.
//
// The new code lives only in the page; leaving the page loses it. GUI thread only.

#include "accounts/account_page.h"
#include "net/service_endpoint.h"

#include <QVariant>

#include <functional>
#include <optional>

namespace korvelin {

namespace ui {
class AuthTextField;
} // namespace ui

class RecoverScreen final : public AccountPage {
    Q_OBJECT
public:
    // initialUsername: the route's extra value (the name typed on the sign-in page), "" when none;
    // endpoint: where the recovery goes (no token); go: the router's "go".
    RecoverScreen(ServiceEndpoint endpoint, const QString &initialUsername,
                  std::function<void(const QString &, const QVariant &)> go, QWidget *parent = nullptr);
    ~RecoverScreen() override;

    // The recovery of the button and of Enter in the confirmation field.
    void submit() override;

    // For the tests.
    [[nodiscard]] ui::AuthTextField *usernameField() const { return _username; }
    [[nodiscard]] ui::AuthTextField *codeField() const { return _code; }
    [[nodiscard]] ui::AuthTextField *passwordField() const { return _password; }
    [[nodiscard]] ui::AuthTextField *confirmationField() const { return _confirmation; }
    [[nodiscard]] PasswordEyeButton *eyeButton() const { return _eye; }

protected:
    void setFormEnabled(bool enabled) override;

private:
    ServiceEndpoint _endpoint;
    std::function<void(const QString &, const QVariant &)> _go;

    ui::AuthTextField *_username = nullptr;
    ui::AuthTextField *_code = nullptr;
    ui::AuthTextField *_password = nullptr;
    ui::AuthTextField *_confirmation = nullptr;
    PasswordEyeButton *_eye = nullptr;
};

} // namespace korvelin
