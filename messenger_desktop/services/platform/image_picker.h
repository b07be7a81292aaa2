#pragma once
// The platform's image-picking facility: one picture from the file system or from the camera.
//
// The file-system source opens the file chooser with the one filter "Images"; the camera source
// goes to the camera delegate that the application installs (global to the facility, it stays
// installed until another replaces it). Without a delegate the camera source fails.
//
// GUI thread. A pick answers the picture's local path, none when nothing came back (the chooser
// was cancelled, the camera gave no photo), and throws PlatformError (or what the delegate
// throws) when the facility fails.

#include "services/platform/platform_error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace korvelin {

enum class ImageSource { gallery, camera };
enum class CameraDevice { rear, front };

class CameraDelegate {
public:
    virtual ~CameraDelegate() = default;
    // The photo's file, or none when no photo was taken.
    virtual QCoro::Task<std::optional<QString>> takePhoto(CameraDevice preferred) = 0;
};

class ImagePicker {
public:
    virtual ~ImagePicker() = default;

    // `parent`: the window the chooser stands over.
    QCoro::Task<std::optional<QString>> pickImage(ImageSource source, CameraDevice preferred, QWidget *parent);

    // Whether this facility is the desktop's, for which the application installs its camera
    // delegate (the only one this program has).
    [[nodiscard]] virtual bool isDesktopImplementation() const { return true; }
    void setCameraDelegate(std::shared_ptr<CameraDelegate> delegate) { _cameraDelegate = std::move(delegate); }
    [[nodiscard]] CameraDelegate *cameraDelegate() const { return _cameraDelegate.get(); }

    // The file chooser's extensions, in its filter's order.
    [[nodiscard]] static const QStringList &imageExtensions();

protected:
    // The file-system source.
    virtual QCoro::Task<std::optional<QString>> chooseFile(QWidget *parent) = 0;

private:
    std::shared_ptr<CameraDelegate> _cameraDelegate;
};

// The file chooser is the toolkit's own dialog (it follows the application's look and can be
// driven in tests), opened without blocking the event loop.
class DesktopImagePicker final : public ImagePicker {
protected:
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *parent) override;
};

} // namespace korvelin
