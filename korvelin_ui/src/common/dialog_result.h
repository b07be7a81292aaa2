#pragma once
// Waiting for a dialog that was opened without blocking (open() or show()): the result code once
// it finishes, or none when it is destroyed first (its page went). The wait never outlives the
// dialog, so nothing is left hanging when the dialog goes with its parent. GUI thread.

#include <QCoro/QCoroTask>

#include <optional>

class QDialog;

namespace korvelin::ui {

[[nodiscard]] QCoro::Task<std::optional<int>> dialogResult(QDialog *dialog);

} // namespace korvelin::ui
