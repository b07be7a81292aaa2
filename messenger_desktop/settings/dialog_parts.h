#pragma once
// What the settings page's dialogs share: the kit's dialog made over the page, their buttons, and
// the info row of the account and app-info dialogs. GUI thread.

#include <QColor>
#include <QList>
#include <QString>

class QPushButton;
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

// The label in a grey column 120 px wide, the value beside it.
[[nodiscard]] QWidget *infoRow(const QString &label, const QString &value);

// The content of a dialog: a column `width` pixels wide (0: as wide as it needs), its rows
// `spacing` apart; its layout is a QVBoxLayout.
[[nodiscard]] QWidget *dialogColumn(int width, int spacing);

} // namespace korvelin
