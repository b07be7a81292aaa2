/*
 * Builds the panels, titles, inputs and main button that form pages are put together from. The
 * one-line and the multi-line field share fieldStyle() and greyHint(), so a change to either shows
 * in both. formTextArea() also computes its height from the padding written in fieldStyle(), which
 * ties those two together.
 */
#include "page_parts/page_sections.h"

#include "common/plain_label.h"
#include "theme/app_theme.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace korvelin {

using namespace ui;

namespace {

// `type` is the widget class used as selector: "QLineEdit" yields one rule for the field and one
// for QLineEdit:focus. The frame is 1 pixel wide in both, so the text does not shift when the
// focus comes or goes.
QString fieldStyle(const char *type)
{
    return QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 10px;"
                          " padding: 8px 12px; selection-background-color: %3; selection-color: #000000; }"
                          "%1:focus { border: 1px solid %3; }")
        .arg(QLatin1String(type), AppColors::css(AppColors::surface), AppColors::css(AppColors::accentOrange),
             AppColors::css(AppColors::lineGrey));
}

// The hint's colour is a palette role, which the style sheet above does not name. The palette is
// copied first so that the field's other roles stay as they were.
void greyHint(QWidget *field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, AppColors::textGrey);
    field->setPalette(palette);
}

} // namespace

// `look` is a copy, and its padding is overwritten whatever the caller put there.
QWidget *panelAround(QWidget *content, GlassPanel::Params look)
{
    look.padding = QMargins(16, 16, 16, 16);
    return new GlassPanel(content, look);
}

QLabel *sectionTitle(const QString &title)
{
    QLabel *label = plainLabel(QStringLiteral("// ") + title, AppTheme::textStyle(12, QFont::Bold, 1.5),
                               AppColors::accentOrange);
    label->setObjectName(QStringLiteral("SectionTitle"));
    return label;
}

QLineEdit *formField(const QString &hint, const QString &objectName)
{
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setFont(AppTheme::textStyle(14));
    field->setStyleSheet(fieldStyle("QLineEdit"));
    greyHint(field);
    return field;
}

// The height is measured with the field's own font, so the font has to be set first. With a line
// spacing of 17 and 3 lines it is 51 + 16 + 10 = 77 pixels. The 16 is the 8-pixel padding of
// fieldStyle() above and below, and must follow a change there.
QPlainTextEdit *formTextArea(const QString &hint, const QString &objectName, int lines)
{
    auto *field = new QPlainTextEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setFont(AppTheme::textStyle(14));
    field->setStyleSheet(fieldStyle("QPlainTextEdit"));
    // By default Tab types a tab character in this widget, and the keyboard could not move on to
    // the next field.
    field->setTabChangesFocus(true);
    greyHint(field);
    // Room for `lines` lines inside the padding and the frame; more scroll.
    field->setFixedHeight(QFontMetrics(field->font()).lineSpacing() * lines + 2 * 8 + 2 * 5);
    return field;
}

QPushButton *wideButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFont(AppTheme::textStyle(14, QFont::Bold));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(48);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The colours of a style sheet also hold for a disabled button, so the grey look needs its own
    // :disabled rule.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: #000000; border: none; border-radius: 10px;"
                       " padding: 12px 16px; font-weight: bold; }"
                       "QPushButton:disabled { background: %2; color: %3; }")
            .arg(AppColors::css(AppColors::accentOrange), AppColors::css(AppColors::raisedGrey),
                 AppColors::css(AppColors::textGrey)));
    return button;
}

} // namespace korvelin
