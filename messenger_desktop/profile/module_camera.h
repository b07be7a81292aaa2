#pragma once
// The host camera service of this program: "takePhoto" takes one picture from the camera source
// (a setting: the platform's camera, a test picture in tests) through the media module, which is
// loaded at the first photo or call, and writes it as a PNG file of this user's own, created new
// in the user's temporary folder ("selfie_" + milliseconds + ".png"). Its answer is that file's
// path. A source that is missing or does not start, a module that does not load and a file that
// cannot be written are the host's own errors (HostCallError), each with one log line "Camera:
// no photo: " and the reason; another method is no call this service knows. Both cameras, front
// and rear, are the one source.
//
// GUI thread. The loader is not owned and outlives the service; a service destroyed while a
// picture is on its way answers nothing.

#include "services/platform/host_camera.h"

#include <QObject>
#include <QString>

#include <functional>

namespace korvelin {

class Clock;
class WebRtcEngineLoader;

class ModuleCamera final : public QObject, public HostCameraService {
    Q_OBJECT
public:
    // `folder` gives the folder of the photo files (throws PlatformError); none: userTempFolder().
    ModuleCamera(WebRtcEngineLoader &loader, QString source, const Clock &clock,
                 std::function<QString()> folder = {}, QObject *parent = nullptr);

    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override;

    [[nodiscard]] const QString &source() const { return _source; }
    // How long the source may take for its first picture (10 s).
    int pictureWaitMs = 10000;

private:
    [[nodiscard]] QString writePhoto(const QImage &picture) const;
    [[noreturn]] static void refuse(const QString &why);

    WebRtcEngineLoader &_loader;
    QString _source;
    const Clock &_clock;
    std::function<QString()> _folder;
};

} // namespace korvelin
