#pragma once
// Pictures from local files for the profile page's avatars (the chosen photo). Only file
// addresses are read, nothing from the network; a file that is no picture, or larger than the
// allocation limit, answers none. The answer comes later from the event loop, exactly once,
// unless the context went first. GUI thread.

#include "common/image_loader.h"

namespace korvelin {

class LocalPictureLoader final : public ui::ImageLoader {
public:
    void load(const QUrl &url, QObject *context, Callback done) override;
    [[nodiscard]] bool accepts(const QUrl &url) const override { return url.isLocalFile(); }

    // Largest decoded picture, in MiB.
    int allocationLimitMb = 64;
};

} // namespace korvelin
