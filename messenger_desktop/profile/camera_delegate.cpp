/*
 * Asks the host camera service for a photo and turns its answer into a path or nothing, while a
 * missing service ends in an exception.
 */
#include "profile/camera_delegate.h"

#include "services/platform/host_camera.h"

namespace korvelin {

QCoro::Task<std::optional<QString>> MacOSCameraDelegate::takePhoto(CameraDevice preferred)
{
    if (!_host)
        throw PlatformError(QStringLiteral("No implementation found for method takePhoto on channel ") +
                            QLatin1String(HostCameraService::channel));
    const QVariantMap arguments{
        {QStringLiteral("cameraDevice"),
         preferred == CameraDevice::front ? QStringLiteral("front") : QStringLiteral("rear")}};
    QVariant answer;
    try {
        answer = co_await _host->invokeMethod(QStringLiteral("takePhoto"), arguments);
    } catch (const HostCallError &) {
        // What the host reports of its own counts as no photo.
        co_return std::nullopt;
    }
    // An invalid QVariant, as ModuleCamera answers when it is destroyed during the wait, fails the
    // type test and so counts as no photo too.
    if (answer.typeId() != QMetaType::QString || answer.toString().isEmpty())
        co_return std::nullopt;
    co_return answer.toString();
}

} // namespace korvelin
