#include "app/font_warm_up.h"

#ifdef KORVELIN_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace korvelin {

FontConfigWarmUp::FontConfigWarmUp()
{
    std::promise<void> done;
    _done = done.get_future().share();
#ifdef KORVELIN_HAVE_FONTCONFIG
    // FcInit is safe beside other threads: one that asks for the configuration meanwhile waits
    // for it or reads its own, and the library keeps one.
    _worker = std::make_unique<BesideThread>([done = std::make_shared<std::promise<void>>(std::move(done))] {
        (void)FcInit();
        done->set_value();
    });
#else
    done.set_value();
#endif
}

FontConfigWarmUp::~FontConfigWarmUp() = default;

void FontConfigWarmUp::wait() const
{
    _done.wait();
}

} // namespace korvelin
