#pragma once
// The host camera service "messenger/camera": the facility of the host that takes a photo for
// the image picker's camera source. It answers the method "takePhoto" (argument "cameraDevice":
// "front" or "rear") with the path of a readable photo file, or with nothing when no photo was
// taken; it reports its own failures (a camera that cannot start) as HostCallError. Any other
// exception is a failure of the call itself (an unknown method). GUI thread.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <stdexcept>

namespace korvelin {

class HostCallError : public std::runtime_error {
public:
    HostCallError(QString code, const QString &message)
        : std::runtime_error(message.toStdString()), _code(std::move(code))
    {
    }
    [[nodiscard]] const QString &code() const { return _code; }

private:
    QString _code;
};

class HostCameraService {
public:
    static constexpr char channel[] = "messenger/camera";

    virtual ~HostCameraService() = default;
    // The answer: a text (the photo's path) or an invalid value (no photo).
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) = 0;
};

} // namespace korvelin
