#include "audio/audio_loader.h"

#include "platform/program_module.h"

#include <QLibrary>

namespace korvelin {

Q_LOGGING_CATEGORY(lcAudio, "korvelin.audio")

AudioLoader::AudioLoader(QString modulePath) : _path(std::move(modulePath)) {}

// Starts as Loaded, so load() never runs; the given system must outlive its use through this
// loader.
AudioLoader::AudioLoader(AudioSystem &system) : _state(State::Loaded), _system(&system) {}

AudioLoader::~AudioLoader() = default;

AudioLoader &AudioLoader::program()
{
    // Never destroyed: players made from the module may live until the process ends.
    static AudioLoader *const loader = new AudioLoader(besideProgram(moduleFileName()));
    return *loader;
}

QString AudioLoader::moduleFileName()
{
    return QStringLiteral(KORVELIN_AUDIO_MODULE_NAME);
}

void AudioLoader::setStandIns(AudioStandIns standIns)
{
    _standIns = std::move(standIns);
    if (_system)
        _system->setStandIns(_standIns);
}

AudioSystem *AudioLoader::system()
{
    if (_state == State::NotLoaded)
        load();
    return _system;
}

void AudioLoader::load()
{
    OpenedModule module = openProgramModule(_path, kAudioSystemEntry);
    // Two failures meet in a null system: no entry was found, or the entry returned null. The
    // error text below tells them apart.
    AudioSystem *system = module.entry ? reinterpret_cast<AudioSystemEntry>(module.entry)() : nullptr;
    if (!system) {
        _state = State::Unavailable;
        _error = module.entry ? QStringLiteral("%1 answers no sound system").arg(_path) : module.error;
        qCWarning(lcAudio).noquote() << "Sound is unavailable: the sound module does not load:" << _error;
        return;
    }
    _library = std::move(module.library);
    _system = system;
    _state = State::Loaded;
    _system->setStandIns(_standIns);
}

} // namespace korvelin
