#pragma once
// A short notice at the bottom of the window (a snack bar): surface background, radius 12,
// floating above the content, gone after a while or when the next notice comes.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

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
    // The same, placed over `area` rather than the whole window: centred on it, no wider than
    // it, its lower edge `bottomClearance` above the area's bottom (so it leaves what lies
    // there, such as an input row, uncovered); on `background` where one is given.
    static NoticeBar *showIn(QWidget *area, const QString &text, const QColor &color, int bottomClearance,
                             std::optional<QColor> background = std::nullopt);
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
    NoticeBar(QWidget *window, QString text, QColor color, QColor background,
              std::chrono::milliseconds duration, QWidget *area, int bottomClearance);
    static NoticeBar *present(QWidget *anyWidget, const QString &text, const QColor &color,
                              const QColor &background, std::chrono::milliseconds duration,
                              QWidget *area = nullptr, int bottomClearance = 0);
    void place();

    QString _text;
    QColor _color;
    QColor _background;
    // The widget the notice is placed over (the whole window when none) and the room it leaves
    // free at that widget's bottom.
    QPointer<QWidget> _area;
    int _bottomClearance = 0;
};

} // namespace korvelin::ui
