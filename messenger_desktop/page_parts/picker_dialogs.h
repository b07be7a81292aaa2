#pragma once
// The toolkit's time and date pickers that the feature pages share, in the application's dark
// look with orange as their primary colour. Each picker is a GlassDialog of the kit made over
// `page`, closed by a click beside it, and answers once it has closed. Their texts are the
// toolkit's own, in English (the application's only locale is en-US). Object names start with
// `objectPrefix`: "…Picker" (the dialog), "…Edit" (the time editor or the calendar), "…Ok" and
// "…Cancel".
//
// A page destroyed while a picker is open takes the dialog with it; the answer is then none.

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

class QWidget;

namespace korvelin {

// Buttons of a dialog that Enter in one of its fields must not press.
void makeNonDefault(const QList<QWidget *> &buttons);

// The chosen time; none when cancelled.
[[nodiscard]] QCoro::Task<std::optional<QTime>> pickTime(QWidget *page, QTime initial, QString objectPrefix);

// The chosen day, from `first` to `last` inclusive; none when cancelled.
[[nodiscard]] QCoro::Task<std::optional<QDate>> pickDate(QWidget *page, QDate initial, QDate first, QDate last,
                                                         QString objectPrefix);

} // namespace korvelin
