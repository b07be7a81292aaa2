/*
 * Takes one frame from the camera source through the media engine and stores it as a new PNG file.
 * invokeMethod() waits first for the engine and then for the frame, and writePhoto() picks a free
 * name and saves. Failures on the way go through refuse(), which logs and throws, so no code after
 * such a call runs.
 */
#include "profile/module_camera.h"

#include "app/app_logging.h"
#include "calls/engine_await.h"
#include "calls/webrtc_engine_loader.h"
#include "services/platform/platform_error.h"
#include "services/platform/wav_writer.h"
#include "util/timestamp.h"

#include <QFile>
#include <QImage>
#include <QPointer>

namespace korvelin {

ModuleCamera::ModuleCamera(WebRtcEngineLoader &loader, QString source, const Clock &clock,
                           std::function<QString()> folder, QObject *parent)
    : QObject(parent), _loader(loader), _source(std::move(source)), _clock(clock), _folder(std::move(folder))
{
    if (!_folder)
        _folder = &userTempFolder;
}

void ModuleCamera::refuse(const QString &why)
{
    qCWarning(lcApp).noquote() << QStringLiteral("Camera: no photo: ") + why;
    throw HostCallError(QStringLiteral("camera"), why);
}

QCoro::Task<QVariant> ModuleCamera::invokeMethod(QString method, QVariantMap arguments)
{
    Q_UNUSED(arguments);
    if (method != QLatin1String("takePhoto"))
        throw PlatformError(QStringLiteral("No implementation found for method %1 on channel %2")
                                .arg(method, QLatin1String(channel)));
    // The service may be destroyed during either wait, so after each co_await this guard is tested
    // before a member is touched.
    QPointer<ModuleCamera> self(this);
    calls::WebRtcEngine *engine = co_await _loader.engine();
    if (!self)
        co_return QVariant();
    if (!engine)
        refuse(QStringLiteral("the media module does not load: ") + _loader.error());
    auto grab = calls::captureFrame(*engine, _source, pictureWaitMs);
    const calls::Framed framed = co_await grab;
    if (!self)
        co_return QVariant();
    if (!framed.error.isEmpty())
        refuse(framed.error);
    co_return writePhoto(framed.frame);
}

QString ModuleCamera::writePhoto(const QImage &picture) const
{
    QString folder;
    try {
        folder = _folder();
    } catch (const PlatformError &e) {
        // Turned into a HostCallError, which MacOSCameraDelegate takes as no photo; a
        // PlatformError would go on to its caller.
        refuse(e.message());
    }
    const QString stem = folder + QStringLiteral("/selfie_") + QString::number(_clock.now().millis());
    for (int n = 0; n < 100; ++n) {
        // The first try is selfie_5.png at millisecond 5, then selfie_5_1.png and so on up to
        // selfie_5_99.png.
        const QString path = stem + (n ? QStringLiteral("_%1").arg(n) : QString()) + QStringLiteral(".png");
        QFile file(path);
        // NewOnly (O_CREAT|O_EXCL) refuses an existing file and a dangling link alike.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // Only a taken name is worth another try; a missing folder or denied access would fail
            // for each name alike.
            if (file.exists())
                continue;
            refuse(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
        }
        if (!picture.save(&file, "PNG")) {
            // Leaves no half-written picture behind.
            file.remove();
            refuse(QStringLiteral("cannot write %1").arg(path));
        }
        return path;
    }
    refuse(QStringLiteral("no free file name for %1").arg(stem));
}

} // namespace korvelin
