#pragma once
// The dialogs of the parental controls page that hold no service: the list editor of the blocked
// words and the emergency contacts and the message limit dialog (the time picker is the one the
// pages share, page_parts/picker_dialogs.h). Each is a GlassDialog of the kit with the orange
// accent, made over `page` and closed by a click beside it; each answers once it has closed.
//
// A page destroyed while one of them is open takes the dialog with it; the answer is then none.

#include "page_parts/picker_dialogs.h"
#include "parental/parental_rules.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

class QWidget;

namespace korvelin::parental {

struct ListEditorLook {
    QString title;       // "GESPERRTE WÖRTER", "NOTFALLKONTAKTE"
    QString hint;        // "Wort eingeben", "Kontakt hinzufügen"
    EntryCase entryCase; // blocked words in lower case
    QColor chipColor;    // red, cyan
};

// The whole working list on "SPEICHERN" (also unchanged, text left in the field not added);
// none on "ABBRECHEN" or a click beside the dialog.
[[nodiscard]] QCoro::Task<std::optional<QStringList>> editList(QWidget *page, ListEditorLook look,
                                                               QStringList working);

// What to send for the daily limit; none: nothing (a cancel, or "SPEICHERN" on a text that is no
// whole number).
[[nodiscard]] QCoro::Task<std::optional<LimitChange>> editLimit(QWidget *page, std::optional<int> current);

} // namespace korvelin::parental
