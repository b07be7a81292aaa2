#pragma once
// Shows a newly issued recovery code once and lets the user go on only after confirming that the
// code is saved. The card keeps two marks (copied, confirmed) and never stores the code.

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QPushButton;

namespace korvelin::ui {

class AuthCard;
class AuthPrimaryButton;
class AuthErrorText;

class RecoveryCodeCard : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString code;
        QString buttonLabel;
        QString busyLabel;
        bool busy = false;
        std::optional<QString> errorText;
        std::function<void()> onContinue;
        // Where the code goes; none: the system clipboard.
        std::function<void(const QString &)> copyToClipboard;
    };

    explicit RecoveryCodeCard(Params params, QWidget *parent = nullptr);

    // The page rebuilds the card's parameters while it lives (busy, error); the marks stay.
    void setBusy(bool busy);
    void setErrorText(std::optional<QString> errorText);

    [[nodiscard]] bool copied() const { return _copied; }
    [[nodiscard]] bool confirmed() const { return _confirmed; }
    [[nodiscard]] AuthPrimaryButton *continueButton() const { return _continue; }
    [[nodiscard]] QPushButton *copyButton() const { return _copy; }
    [[nodiscard]] QCheckBox *confirmBox() const { return _box; }
    [[nodiscard]] QWidget *confirmRow() const { return _row; }
    [[nodiscard]] QWidget *codeBox() const { return _codeBox; }
    // "Dein Wiederherstellungs-Code: " and the code's characters separated by blanks.
    [[nodiscard]] static QString codeSemanticsLabel(const QString &code);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void copy();
    void setConfirmed(bool confirmed);
    void rebuildTail();

    Params _params;
    bool _copied = false;
    bool _confirmed = false;
    QWidget *_codeBox = nullptr;
    QPushButton *_copy = nullptr;
    QCheckBox *_box = nullptr;
    QWidget *_row = nullptr;
    QWidget *_tail = nullptr;
    AuthPrimaryButton *_continue = nullptr;
    AuthErrorText *_error = nullptr;
};

} // namespace korvelin::ui
