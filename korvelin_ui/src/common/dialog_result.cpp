#include "common/dialog_result.h"

#include <QCoro/QCoroSignal>
#include <QDialog>

#include <memory>

namespace korvelin::ui {

namespace {

// Tells the end of a dialog once: its result code, or -1 when it went without finishing.
class DialogWait : public QObject {
    Q_OBJECT
public:
    explicit DialogWait(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, [this](int code) { settle(code); });
        connect(dialog, &QObject::destroyed, this, [this] { settle(-1); });
    }

signals:
    void settled(int code);

private:
    void settle(int code)
    {
        if (_done)
            return;
        _done = true;
        emit settled(code);
    }
    bool _done = false;
};

} // namespace

QCoro::Task<std::optional<int>> dialogResult(QDialog *dialog)
{
    const auto wait = std::make_unique<DialogWait>(dialog);
    const int code = co_await qCoro(wait.get(), &DialogWait::settled);
    if (code < 0)
        co_return std::nullopt;
    co_return code;
}

} // namespace korvelin::ui

#include "dialog_result.moc"
