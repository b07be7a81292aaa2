#pragma once
// The one exception type of the platform layers.
//
// A platform facility (preference file, microphone, tray, notification server) that fails throws
// PlatformError with an English text. The services above decide per operation whether the
// failure is swallowed with a log line or reaches their caller.

#include <QString>

#include <stdexcept>

namespace korvelin {

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message)
    {
    }
    [[nodiscard]] const QString &message() const { return _message; }

private:
    QString _message;
};

// A stored value of another type than the reader asked for.
class PreferenceTypeError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

} // namespace korvelin
