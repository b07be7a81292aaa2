#include "audio/audio_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace korvelin {

Q_LOGGING_CATEGORY(lcAudio, "korvelin.audio")

AudioLoader::AudioLoader(QString modulePath) : _path(std::move(modulePath)) {}

AudioLoader::AudioLoader(AudioSystem &system) : _state(State::Loaded), _system(&system) {}

AudioLoader::~AudioLoader() = default;

AudioLoader &AudioLoader::program()
{
    // Never destroyed: players made from the module may live until the process ends.
    static AudioLoader *const loader = [] {
        // Without an application object its folder is unknown; an empty path makes no guess.
        const QString folder =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        return new AudioLoader(folder.isEmpty() ? QString() : folder + QLatin1Char('/') + moduleFileName());
    }();
    return *loader;
}

QString AudioLoader::moduleFileName()
{
    return QStringLiteral(KORVELIN_AUDIO_MODULE_NAME);
}

AudioSystem *AudioLoader::system()
{
    if (_state == State::NotLoaded)
        load();
    return _system;
}

void AudioLoader::load()
{
    const auto unavailable = [this](const QString &reason) {
        _state = State::Unavailable;
        _error = reason;
        qCWarning(lcAudio).noquote() << "Sound is unavailable: the sound module does not load:" << reason;
    };
    if (_path.isEmpty())
        return unavailable(QStringLiteral("the program's folder is unknown"));
    if (!QDir::isAbsolutePath(_path))
        return unavailable(QStringLiteral("%1 is not an absolute path").arg(_path));
    auto library = std::make_unique<QLibrary>(_path);
    if (!library->load())
        return unavailable(library->errorString());
    const auto entry = reinterpret_cast<AudioSystemEntry>(library->resolve(kAudioSystemEntry));
    if (!entry) {
        library->unload();
        return unavailable(QStringLiteral("%1 has no entry %2").arg(_path, QLatin1String(kAudioSystemEntry)));
    }
    AudioSystem *system = entry();
    if (!system)
        return unavailable(QStringLiteral("%1 answers no sound system").arg(_path));
    _library = std::move(library);
    _system = system;
    _state = State::Loaded;
}

} // namespace korvelin
