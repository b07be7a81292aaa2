#include "services/platform/image_picker.h"

#include "common/dialog_result.h"

#include <QFileDialog>
#include <QPointer>

namespace korvelin {

const QStringList &ImagePicker::imageExtensions()
{
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("bmp"), QStringLiteral("webp"), QStringLiteral("gif"),
                                        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("apng")};
    return extensions;
}

QCoro::Task<std::optional<QString>> ImagePicker::pickImage(ImageSource source, CameraDevice preferred,
                                                           QWidget *parent)
{
    if (source == ImageSource::gallery)
        co_return co_await chooseFile(parent);
    // Held for the whole capture: a delegate replaced meanwhile finishes its own.
    const std::shared_ptr<CameraDelegate> delegate = _cameraDelegate;
    if (!delegate)
        throw PlatformError(QStringLiteral("no camera delegate is installed"));
    co_return co_await delegate->takePhoto(preferred);
}

QCoro::Task<std::optional<QString>> DesktopImagePicker::chooseFile(QWidget *parent)
{
    QStringList patterns;
    for (const QString &extension : imageExtensions())
        patterns << QStringLiteral("*.") + extension;
    auto *dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("ImageFileChooser"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QFileDialog> guard(dialog);
    // The chosen file is read when the dialog accepts, before it goes.
    auto chosen = std::make_shared<QString>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &file) { *chosen = file; });
    dialog->open();
    const std::optional<int> code = co_await ui::dialogResult(dialog);
    if (code != QDialog::Accepted || chosen->isEmpty())
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace korvelin
