#pragma once
// Opens the sound module at the first sound and keeps its AudioSystem.
//
// The program's loader (program()) looks for the module in the program's own folder only, never
// in the current folder, on the library search path or at a path from the environment: any of
// those would run code from a place the user does not control. A loader for another path is for
// tests, and takes absolute paths only (a bare name would make the system search for it).
//
// A module that is missing, does not load or has no entry leaves sound unavailable: one warning
// line in the log, and system() answers none, so each play or record fails the way it fails
// without an audio device. The module is never unloaded: the streams it made run its code.
// A loader can also hand out a sound system at hand instead of a module's (test doubles).
// GUI thread only.

#include "audio/audio_system.h"

#include <QLoggingCategory>
#include <QString>

#include <memory>

class QLibrary;

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

class AudioLoader {
public:
    enum class State { NotLoaded, Loaded, Unavailable };

    explicit AudioLoader(QString modulePath);
    // Loaded from the start with `system`, which stays owned by the caller and outlives this.
    explicit AudioLoader(AudioSystem &system);
    ~AudioLoader();
    AudioLoader(const AudioLoader &) = delete;
    AudioLoader &operator=(const AudioLoader &) = delete;

    // The program's one loader, for the module beside the program's executable. Made at its
    // first use, which needs the application object; it loads nothing until system().
    [[nodiscard]] static AudioLoader &program();
    // The module's file name.
    [[nodiscard]] static QString moduleFileName();

    // The module's sound system, loaded at the first call; none when sound is unavailable.
    [[nodiscard]] AudioSystem *system();
    // Handed to the sound system once it is there (AudioSystem::setStandIns).
    void setStandIns(AudioStandIns standIns);

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] const QString &modulePath() const { return _path; }
    // Why sound is unavailable; empty otherwise.
    [[nodiscard]] const QString &error() const { return _error; }

private:
    void load();

    QString _path;
    State _state = State::NotLoaded;
    QString _error;
    std::unique_ptr<QLibrary> _library;
    AudioSystem *_system = nullptr;
    AudioStandIns _standIns;
};

} // namespace korvelin
