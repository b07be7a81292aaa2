/*
 * Reads a local picture at once but hands the result over later, through the event loop.
 */
#include "profile/local_picture_loader.h"

#include <QImageReader>
#include <QPointer>
#include <QTimer>

namespace korvelin {

void LocalPictureLoader::load(const QUrl &url, QObject *context, Callback done)
{
    std::optional<QImage> picture;
    if (accepts(url)) {
        QImageReader reader(url.toLocalFile());
        // The limit is static in Qt: it applies to every QImageReader of the process, not just
        // this one.
        reader.setAllocationLimit(allocationLimitMb);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        if (!image.isNull())
            picture = std::move(image);
    }
    QTimer::singleShot(0, context, [done = std::move(done), picture = std::move(picture)] { done(picture); });
}

} // namespace korvelin
