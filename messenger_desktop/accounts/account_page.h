#pragma once
// What the registration and recovery pages share: the form in the sign-in frame under a back
// arrow to the sign-in page, its error line and its orange button; the request to the service
// with the form busy; and, once the service has issued a recovery code, that code's card in
// place of the form, under a page label of its own and without the arrow. Also the eye button
// of their password fields.
//
// GUI thread only; every widget here belongs to its page. A page destroyed while its request
// waits does nothing afterwards.

#include <QCoro/QCoroTask>

#include "accounts/auth_api.h"
#include "auth/recovery_code_card.h"

#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

namespace korvelin {

namespace ui {
class AuthErrorText;
class AuthPrimaryButton;
} // namespace ui

// Shows or hides the characters of its password fields; the fields start hidden.
class PasswordEyeButton final : public QToolButton {
    Q_OBJECT
public:
    explicit PasswordEyeButton(QWidget *parent = nullptr);
    // A field whose characters this button shows and hides (not owned).
    void addField(QLineEdit *field);
    [[nodiscard]] bool obscured() const { return _obscured; }

private:
    void refresh();

    bool _obscured = true;
    QList<QPointer<QLineEdit>> _fields;
};

// The slot of a page's orange button. The kit's button takes its busy state and its action when
// it is made, so a change of the busy state makes a new one.
class BusyButtonSlot final : public QWidget {
    Q_OBJECT
public:
    BusyButtonSlot(QString label, QString busyLabel, QString objectName, std::function<void()> onPressed,
                   QWidget *parent = nullptr);
    void setBusy(bool busy);
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] ui::AuthPrimaryButton *button() const { return _button; }

private:
    void rebuild();

    QString _label;
    QString _busyLabel;
    QString _buttonName;
    std::function<void()> _onPressed;
    bool _busy = false;
    ui::AuthPrimaryButton *_button = nullptr;
};

class AccountPage : public QWidget {
    Q_OBJECT
public:
    // What the page says about itself.
    struct Texts {
        QString name;        // "Register": the page is "RegisterScreen", its controls "Register..."
        QString formLabel;   // the page label while the form is shown
        QString buttonLabel; // the form's button
        QString busyLabel;   // what the button reads while the request runs
        QString codeLabel;   // the page label once the code is shown
        QString cardButton;  // the card's button
        QString cardBusy;    // what that button reads while busy
    };

    // The form's action, run by its button and by Enter in its last field.
    virtual void submit() = 0;

    [[nodiscard]] bool isLoading() const { return _isLoading; }
    [[nodiscard]] const std::optional<QString> &errorText() const { return _errorText; }
    // The code the service issued; none until then.
    [[nodiscard]] const std::optional<QString> &recoveryCode() const { return _recoveryCode; }
    // The recovery-code card once it is shown; none while the form is.
    [[nodiscard]] ui::RecoveryCodeCard *codeCard() const { return _card; }
    [[nodiscard]] QToolButton *backButton() const { return _back; }
    [[nodiscard]] ui::AuthErrorText *errorLine() const { return _error; }
    [[nodiscard]] BusyButtonSlot *submitButton() const { return _button; }
    // The page label that screen readers read (the frame's name).
    [[nodiscard]] QString pageLabel() const;

protected:
    // back: the arrow's action; onContinue: the card's button.
    AccountPage(Texts texts, std::function<void()> back, std::function<void()> onContinue, QWidget *parent);

    // The column inside the frame that the page fills with its form card; the error line and the
    // button are the page's to place in it.
    [[nodiscard]] QVBoxLayout *formColumn() const { return _formColumn; }
    // Enables or disables the page's own controls (all disabled while the request runs).
    virtual void setFormEnabled(bool enabled) = 0;

    // A check of the form failed: its text under the form; nothing is sent.
    void refuse(const QString &error);
    // Runs the request with the form busy: a failure shows its text under the form, a success
    // the card of the code it issued (an empty one when the answer holds none).
    void startRequest(QCoro::Task<AuthApiResult> request);

private:
    QCoro::Task<void> runRequest(QCoro::Task<AuthApiResult> request);
    void refresh();

    Texts _texts;
    std::function<void()> _onContinue;
    bool _isLoading = false;
    std::optional<QString> _errorText;
    std::optional<QString> _recoveryCode;

    QStackedLayout *_frames = nullptr;
    QVBoxLayout *_formColumn = nullptr;
    QToolButton *_back = nullptr;
    ui::AuthErrorText *_error = nullptr;
    BusyButtonSlot *_button = nullptr;
    ui::RecoveryCodeCard *_card = nullptr;
};

} // namespace korvelin
