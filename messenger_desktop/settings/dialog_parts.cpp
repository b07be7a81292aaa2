#include "settings/dialog_parts.h"

#include "common/glass_dialog.h"
#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

GlassDialog *openSettingsDialog(QWidget *page, const QString &objectName, const QString &title,
                                QWidget *content, const QList<QWidget *> &actions, const QColor &accent,
                                bool dismissOnOutsideClick)
{
    auto *dialog = new GlassDialog(title, content, actions, accent, std::nullopt, page);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Enter in a field of the dialog presses none of its buttons.
    for (QWidget *action : actions)
        if (auto *button = qobject_cast<QPushButton *>(action))
            button->setAutoDefault(false);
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

QWidget *infoRow(const QString &label, const QString &value)
{
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    QLabel *name = plainLabel(label, AppTheme::textStyle(13), AppColors::textGrey);
    name->setFixedWidth(120);
    layout->addWidget(name);
    QLabel *text = plainLabel(value, AppTheme::textStyle(13), AppColors::accentOrange);
    text->setObjectName(QStringLiteral("InfoValue"));
    text->setProperty("label", label);
    layout->addWidget(text, 1);
    return line;
}

QWidget *dialogColumn(int width, int spacing)
{
    auto *content = new QWidget;
    if (width > 0)
        content->setFixedWidth(width);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return content;
}

} // namespace korvelin
