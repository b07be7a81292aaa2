/*
 * Lets the user choose one existing file in a dialog that does not block the event loop, and
 * resumes the waiting coroutine with the path or with none. The attachment picker only selects the
 * dialog's name and filter; one shared function builds the dialog and awaits its result.
 */
#include "services/platform/file_picker.h"

#include "common/dialog_result.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace korvelin {

QCoro::Task<std::optional<QString>> chooseExistingFile(QWidget *parent, QString objectName,
                                                       QString nameFilter)
{
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(objectName);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!nameFilter.isEmpty())
        dialog->setNameFilter(nameFilter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The chosen file is read when the dialog accepts, before it goes.
    auto chosen = std::make_shared<QString>();
    // The string is shared between this handler and the coroutine, because the dialog deletes
    // itself on closing and the path must outlive it.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString &file) { *chosen = file; });
    dialog->open();
    const std::optional<int> code = co_await ui::dialogResult(dialog);
    // A missing code also differs from Accepted, so it counts as cancelled.
    if (code != QDialog::Accepted || chosen->isEmpty())
        co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFile(FileKind kind, QWidget *parent)
{
    if (kind == FileKind::video)
        co_return co_await chooseExistingFile(
            parent, QStringLiteral("VideoFileChooser"),
            QStringLiteral("Videos (*.mp4 *.m4v *.mov *.webm *.mkv *.avi)"));
    co_return co_await chooseExistingFile(parent, QStringLiteral("FileChooser"), QString());
}

} // namespace korvelin
