#pragma once
// The controls of the sign-in, registration and recovery pages. Input, sign-in and navigation
// belong to the pages: they read the fields and pass callbacks in.

#include "common/icons.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

namespace korvelin::ui {

class GlassPanel;

// A frosted, glowing panel with a heading and the page's controls below it.
class AuthCard : public QWidget {
    Q_OBJECT
public:
    AuthCard(const QString &title, const QList<QWidget *> &children, QWidget *parent = nullptr);
    [[nodiscard]] QLabel *titleLabel() const { return _title; }
    [[nodiscard]] GlassPanel *panel() const { return _panel; }

private:
    QLabel *_title;
    GlassPanel *_panel;
};

class AuthTextField : public QWidget {
    Q_OBJECT
public:
    enum class InputAction { next, done };
    enum class Capitalization { none, characters };
    struct Params {
        QString label;
        IconKind icon = IconKind::person;
        QString semanticLabel;
        bool obscureText = false;
        bool enabled = true;
        QWidget *suffix = nullptr; // ownership passes to the field
        QStringList autofillHints;
        InputAction textInputAction = InputAction::next;
        std::function<void(const QString &)> onSubmitted;
        Capitalization textCapitalization = Capitalization::none;
    };

    explicit AuthTextField(Params params, QWidget *parent = nullptr);

    // The text controller and focus target of the field; the page reads and focuses it.
    [[nodiscard]] QLineEdit *lineEdit() const { return _edit; }
    [[nodiscard]] const Params &params() const { return _params; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Params _params;
    QLineEdit *_edit;
    QLabel *_label;
};

// The full-width orange button; a spinner replaces the label while busy.
class AuthPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    AuthPrimaryButton(const QString &label, const QString &busyLabel, bool busy, std::function<void()> onPressed,
                      QWidget *parent = nullptr);

    // What screen readers read: the busy label while busy, else the label without its first "> ".
    [[nodiscard]] static QString semanticsLabelFor(const QString &label, const QString &busyLabel, bool busy);
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool hasGlow() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {96, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
    QString _busyLabel;
    bool _busy;
    std::function<void()> _onPressed;
    QTimer *_spin = nullptr;
    int _angle = 0;
};

// "! " and the message in alert red; announced to screen readers as "Fehler: " and the message.
class AuthErrorText : public QLabel {
    Q_OBJECT
public:
    explicit AuthErrorText(const QString &message, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    [[nodiscard]] QString message() const { return _message; }
    // The height of `lines` lines of the error, its margins included: the room a page keeps for
    // it while it is hidden.
    [[nodiscard]] int heightForLines(int lines) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void announce();
    QString _message;
};

// The check box of these pages: accent orange with a black check when ticked, a 1.5 px line-grey
// edge otherwise; 24 x 24, the whole square reacts.
class AuthCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit AuthCheckBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    [[nodiscard]] bool hitButton(const QPoint &pos) const override;
};

class AuthLink : public QAbstractButton {
    Q_OBJECT
public:
    AuthLink(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QColor textColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> _onTap;
};

} // namespace korvelin::ui
