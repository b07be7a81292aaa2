#pragma once
// A grid of emoji to pick one from: square cells in rows, the current one on an orange tint in an
// orange frame. Each cell is a button named "MoodEmojiCell" with the properties "emoji" and
// "selected"; a click on one says which through chosen().

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace korvelin::ui {

class EmojiGrid final : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QStringList choices;
        // The cell marked as chosen (none when no choice matches).
        QString current;
        int columns = 5;
        int width = 320;
        int spacing = 8;
        int cellSize = 56;
        qreal emojiSize = 28;
        // How strongly the orange shows behind the current emoji (0 to 1).
        qreal currentTint = 0.2;
        // The other cells' fill and frame.
        QColor cellColor = Qt::transparent;
        QColor cellBorder = Qt::transparent;
    };

    explicit EmojiGrid(const Params &params, QWidget *parent = nullptr);

    [[nodiscard]] const QList<QPushButton *> &cells() const { return _cells; }

signals:
    void chosen(const QString &emoji);

private:
    QList<QPushButton *> _cells;
};

} // namespace korvelin::ui
