#pragma once
// A label for texts that may come from peers: always plain text, in the given font and colour on
// a transparent background.

#include "theme/app_theme.h"

#include <QLabel>

namespace korvelin::ui {

[[nodiscard]] inline QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color,
                                        QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(color)));
    return label;
}

} // namespace korvelin::ui
