// A loadable module without the sound module's entry: it exports an entry of another version,
// as a module left from an older build would.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int korvelin_audio_system_v0()
{
    return 0;
}
