#pragma once
// The application's camera delegate for the image-picking facility: a photo is taken through the
// host camera service "messenger/camera" ("takePhoto" with "cameraDevice" "front" when the front
// camera is preferred, else "rear"). A path as answer is the photo; no answer, or an error the
// host reports, is no photo; any other failure (no host camera service at all) goes on to the
// caller. Holds no state. GUI thread.

#include "services/platform/image_picker.h"

namespace korvelin {

class HostCameraService;

class MacOSCameraDelegate final : public CameraDelegate {
public:
    // `host` is not owned and outlives the delegate; none: the host has no camera service.
    explicit MacOSCameraDelegate(HostCameraService *host) : _host(host) {}

    QCoro::Task<std::optional<QString>> takePhoto(CameraDevice preferred) override;

private:
    HostCameraService *_host;
};

} // namespace korvelin
