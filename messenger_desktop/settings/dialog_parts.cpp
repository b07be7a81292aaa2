/*
 * Builds the shared pieces of the settings dialogs: the opened dialog itself, its buttons, and a
 * column that can hold label and value rows. A caller makes the column, fills its layout, makes
 * the buttons and hands both to openSettingsDialog, which shows the dialog before it returns. The
 * caller therefore connects the buttons afterwards, and has to adjust the dialog's size itself if
 * it adds rows later.
 */
#include "settings/dialog_parts.h"

#include "common/glass_dialog.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin {

using namespace ui;

GlassDialog *openSettingsDialog(QWidget *page, const QString &objectName, const QString &title,
                                QWidget *content, const QList<QWidget *> &actions, const QColor &accent,
                                bool dismissOnOutsideClick)
{
    auto *dialog = new GlassDialog(title, content, actions, accent, std::nullopt, page);
    dialog->setObjectName(objectName);
    // The returned pointer is good until the dialog closes. A handler that runs later than that,
    // such as one resuming after a co_await, needs a QPointer instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Enter in a field of the dialog presses none of its buttons.
    for (QWidget *action : actions)
        if (auto *button = qobject_cast<QPushButton *>(action))
            button->setAutoDefault(false);
    // Both branches return at once without waiting for an answer. QDialog::open() makes the dialog
    // window modal, which show() does not do by itself.
    if (dismissOnOutsideClick) {
        dialog->setDismissOnOutsideClick(true);
        dialog->show();
    } else {
        dialog->open();
    }
    return dialog;
}

QPushButton *filledButton(const QString &text, const QColor &background, const QColor &textColor,
                          const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppTheme::textStyle(14, QFont::Bold));
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                       " padding: 8px 16px; font-weight: bold; }"
                       "QPushButton:disabled { background: %3; }")
            .arg(AppColors::css(background), AppColors::css(textColor),
                 AppColors::css(AppColors::withOpacity(background, 0.4))));
    return button;
}

QPushButton *plainButton(const QString &text, const QString &objectName)
{
    QPushButton *button = GlassDialog::cancelButton(text);
    button->setObjectName(objectName);
    return button;
}

int addInfoRows(QVBoxLayout *column, const QList<InfoLine> &lines)
{
    const QFont font = AppTheme::textStyle(13);
    const QFontMetrics metrics(font);
    constexpr int spacing = 8;
    // The first pass measures, the second builds, because the labels share one width. With a
    // widest label of 140 px and a widest value of 200 px, labelWidth becomes 141 and valueWidth
    // 201, and the result is 141 + 8 + 201 = 350. An empty list adds no rows and returns 128.
    int labelWidth = 120;
    int valueWidth = 0;
    for (const InfoLine &line : lines) {
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(line.label) + 1);
        valueWidth = std::max(valueWidth, metrics.horizontalAdvance(line.value) + 1);
    }
    for (const InfoLine &line : lines) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(spacing);
        QLabel *name = plainLabel(line.label, font, AppColors::textGrey);
        name->setFixedWidth(labelWidth);
        layout->addWidget(name, 0, Qt::AlignTop);
        QLabel *text = wrappedPlainLabel(line.value, font, AppColors::accentOrange);
        text->setObjectName(QStringLiteral("InfoValue"));
        text->setProperty("label", line.label);
        layout->addWidget(text, 1);
        column->addWidget(row);
    }
    return labelWidth + spacing + valueWidth;
}

QWidget *dialogColumn(int width, int spacing)
{
    auto *content = new QWidget;
    // With 0 the width stays free, so a caller can fix it after measuring its rows, as
    // showAppInfoDialog does.
    if (width > 0)
        content->setFixedWidth(width);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return content;
}

} // namespace korvelin
