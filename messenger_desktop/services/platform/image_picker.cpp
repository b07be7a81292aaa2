/*
 * Routes a request for one picture either to a file chooser or to the installed camera delegate,
 * and passes the resulting path, or none, back to the awaiting caller. The list of extensions here
 * determines which files the chooser offers.
 */
#include "services/platform/image_picker.h"

#include "services/platform/file_picker.h"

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
    // Only the camera needs a delegate; the gallery source has already returned above.
    if (!delegate)
        throw PlatformError(QStringLiteral("no camera delegate is installed"));
    co_return co_await delegate->takePhoto(preferred);
}

QCoro::Task<std::optional<QString>> DesktopImagePicker::chooseFile(QWidget *parent)
{
    // Each extension becomes a wildcard, joined by spaces in list order, so the filter begins
    // "Images (*.jpg *.jpeg *.png".
    QStringList patterns;
    for (const QString &extension : imageExtensions())
        patterns << QStringLiteral("*.") + extension;
    co_return co_await chooseExistingFile(parent, QStringLiteral("ImageFileChooser"),
                                          QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
}

} // namespace korvelin
