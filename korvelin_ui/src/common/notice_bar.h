#pragma once
// A short notice at the bottom of the window (a snack bar): surface background, radius 12,
// floating above the content, gone after a while or when the next notice comes.

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>

namespace korvelin::ui {

class NoticeBar : public QWidget {
    Q_OBJECT
    // What it says, for readers of the widget tree (the test driver).
    Q_PROPERTY(QString text READ text CONSTANT)
public:
    // How long a notice stays; tests shorten it.
    static inline std::chrono::milliseconds displayTime{4000};

    // Shows `text` (plain text) at the bottom of `anyWidget`'s window and returns the notice.
    static NoticeBar *show(QWidget *anyWidget, const QString &text, const QColor &color);
    // The same for a notice that stays `duration` instead of displayTime.
    static NoticeBar *show(QWidget *anyWidget, const QString &text, const QColor &color,
                           std::chrono::milliseconds duration);
    // A notice on a coloured background (a refusal on red, a confirmation on a green tint), its
    // text in `textColor`; it stays displayTime.
    static NoticeBar *showOn(QWidget *anyWidget, const QString &text, const QColor &background,
                             const QColor &textColor);
    // The notice now shown in that window, or none.
    [[nodiscard]] static NoticeBar *current(QWidget *anyWidget);

    [[nodiscard]] QString text() const { return _text; }
    [[nodiscard]] QColor textColor() const { return _color; }
    [[nodiscard]] QColor background() const { return _background; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NoticeBar(QWidget *window, QString text, QColor color, QColor background, std::chrono::milliseconds duration);
    static NoticeBar *present(QWidget *anyWidget, const QString &text, const QColor &color, const QColor &background,
                              std::chrono::milliseconds duration);
    void place();

    QString _text;
    QColor _color;
    QColor _background;
};

} // namespace korvelin::ui
