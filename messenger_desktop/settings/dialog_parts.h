#pragma once
// What the settings page's dialogs share: the kit's dialog made over the page, their buttons, and
// the info row of the account and app-info dialogs. GUI thread.

#include <QColor>
#include <QList>
#include <QString>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvelin {

namespace ui {
class GlassDialog;
}

// A GlassDialog over `page`, deleted when it closes, opened now. With `dismissOnOutsideClick` a
// click beside it closes it; else only its buttons do.
ui::GlassDialog *openSettingsDialog(QWidget *page, const QString &objectName, const QString &title,
                                    QWidget *content, const QList<QWidget *> &actions, const QColor &accent,
                                    bool dismissOnOutsideClick);

// A button filled with `background`, its bold label in `textColor`.
[[nodiscard]] QPushButton *filledButton(const QString &text, const QColor &background,
                                        const QColor &textColor, const QString &objectName);
// The dialogs' plain grey button ("Abbrechen", "Schließen", "OK").
[[nodiscard]] QPushButton *plainButton(const QString &text, const QString &objectName);

// The info rows of the account and app-info dialogs, added to `column`: each label in a grey
// column 120 px wide, or as wide as the longest label needs, the value beside it (wrapped at its
// blanks when the dialog is narrower than it). Returns the width that shows every row on one line.
struct InfoLine {
    QString label;
    QString value;
};
int addInfoRows(QVBoxLayout *column, const QList<InfoLine> &lines);

// The content of a dialog: a column `width` pixels wide (0: as wide as it needs), its rows
// `spacing` apart; its layout is a QVBoxLayout.
[[nodiscard]] QWidget *dialogColumn(int width, int spacing);

} // namespace korvelin
