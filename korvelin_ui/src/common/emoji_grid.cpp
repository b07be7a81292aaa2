/*
 * Lays out one button per choice in a grid, filled row by row from the left. Everything is decided
 * in the constructor: a click only emits chosen() and leaves the marking as it was, so showing a
 * new current emoji takes a new grid.
 */
#include "common/emoji_grid.h"

#include "theme/app_theme.h"

#include <QGridLayout>
#include <QPushButton>

#include <algorithm>

namespace korvelin::ui {

EmojiGrid::EmojiGrid(const Params &params, QWidget *parent) : QWidget(parent)
{
    // With the default sizes five cells and four gaps take 5 * 56 + 4 * 8 = 312 px, which fits the
    // 320.
    setFixedWidth(params.width);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(params.spacing);
    // At least one column, as the cell's place is found by dividing by this number.
    const int columns = std::max(1, params.columns);
    for (qsizetype i = 0; i < params.choices.size(); ++i) {
        const QString emoji = params.choices[i];
        const bool selected = emoji == params.current;
        auto *cell = new QPushButton(emoji, this);
        cell->setObjectName(QStringLiteral("MoodEmojiCell"));
        cell->setProperty("emoji", emoji);
        cell->setProperty("selected", selected);
        // Keeps Enter in a surrounding dialog from pressing a cell as its default button.
        cell->setAutoDefault(false);
        cell->setCursor(Qt::PointingHandCursor);
        cell->setFont(AppTheme::emojiStyle(params.emojiSize));
        cell->setFixedSize(params.cellSize, params.cellSize);
        cell->setStyleSheet(
            // No padding: the application's button padding would leave a cell's glyph a sliver of
            // its square.
            QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px; padding: 0; }")
                .arg(AppColors::css(selected
                                        ? AppColors::withOpacity(AppColors::accentOrange, params.currentTint)
                                        : params.cellColor),
                     AppColors::css(selected ? AppColors::accentOrange : params.cellBorder)));
        connect(cell, &QPushButton::clicked, this, [this, emoji] { emit chosen(emoji); });
        // With 5 columns, index 7 lands in row 1, column 2.
        layout->addWidget(cell, int(i / columns), int(i % columns));
        _cells << cell;
    }
}

} // namespace korvelin::ui
