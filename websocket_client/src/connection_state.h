#pragma once
// The states of the real-time connection.

#include <QMetaType>
#include <QString>

namespace korvelin {

enum class ConnectionState {
    disconnected,   // no usable connection
    connecting,     // connect() has begun, the channel is being opened
    authenticating, // "auth" sent, its answer awaited
    authenticated,  // "auth_ok" received; the only state in which ordinary frames leave
    error,          // opening, authentication or the stream failed before authentication
};

// The value name alone ("authenticated").
[[nodiscard]] QString valueName(ConnectionState state);
// The form log lines use: "ConnectionState." and the value name.
[[nodiscard]] QString logName(ConnectionState state);
// The same for Qt Test's failure messages (found by argument lookup; the caller frees it).
[[nodiscard]] char *toString(ConnectionState state);

} // namespace korvelin

Q_DECLARE_METATYPE(korvelin::ConnectionState)
