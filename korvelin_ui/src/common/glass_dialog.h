#pragma once
// The frame of every dialog: surface background, radius 12 (a dialog may ask for rounder corners),
// a 1 px orange border, the title in the accent colour, the content and a row of actions.

#include "theme/app_theme.h"

#include <QColor>
#include <QDialog>
#include <QList>

#include <optional>

class QPushButton;
class QLabel;

namespace korvelin::ui {

class GlassDialog : public QDialog {
    Q_OBJECT
public:
    // Takes ownership of `content` and the `actions`. `actionsAlignment` none places the buttons
    // at the end (right).
    GlassDialog(const QString &title, QWidget *content, const QList<QWidget *> &actions, const QColor &accentColor,
                std::optional<Qt::Alignment> actionsAlignment = std::nullopt, QWidget *parent = nullptr);

    [[nodiscard]] QColor accentColor() const { return _accent; }
    [[nodiscard]] static QColor borderColor();
    [[nodiscard]] QLabel *titleLabel() const { return _title; }
    // The radius of the frame's corners; AppShape::surfaceRadius unless set.
    void setCornerRadius(qreal radius);
    [[nodiscard]] qreal cornerRadius() const { return _radius; }

    // Whether a click beside the dialog closes it without a result (a rejection). Off by default:
    // a dialog that must be answered stays. On, the dialog is a popup window, which receives the
    // clicks beside it; show it with show() rather than open() then.
    void setDismissOnOutsideClick(bool dismiss);
    [[nodiscard]] bool dismissesOnOutsideClick() const { return windowType() == Qt::Popup; }

    // Style sheets for the two kinds of button that go with the dialog.
    [[nodiscard]] static QString cancelButtonStyle();
    [[nodiscard]] static QString destructiveButtonStyle();
    [[nodiscard]] static QPushButton *cancelButton(const QString &text, QWidget *parent = nullptr);
    [[nodiscard]] static QPushButton *destructiveButton(const QString &text, QWidget *parent = nullptr);
    // A plain text body in the dialog's content style (14 px accent orange), shown as plain text.
    [[nodiscard]] static QLabel *textContent(const QString &text, const QColor &color, qreal pixelSize);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _accent;
    QLabel *_title;
    qreal _radius = AppShape::surfaceRadius;
};

} // namespace korvelin::ui
