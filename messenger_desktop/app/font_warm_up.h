#pragma once
// The system's font configuration, read on a worker from the first line of main().
//
// Where the platform finds its fonts through fontconfig, reading its configuration files and
// font caches takes several milliseconds, and the first text the sign-in page lays out would wait
// for it. The worker starts before the application object exists (fontconfig needs none), so it
// runs beside the application's own set-up; Qt's font database, filled after it, then only lists
// what is already loaded. Without fontconfig there is nothing to prepare.

#include "app/beside_thread.h"

#include <future>
#include <memory>

namespace korvelin {

class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

    // Blocks until the configuration has been read (at once without fontconfig). Any thread.
    void wait() const;

private:
    std::shared_future<void> _done;
    std::unique_ptr<BesideThread> _worker;
};

} // namespace korvelin
