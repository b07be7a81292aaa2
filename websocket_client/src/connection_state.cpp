/*
 * Builds a state's text in layers, each function extending the one before: bare name, prefixed
 * name, heap copy.
 */
#include "connection_state.h"

#include <QByteArray>

namespace korvelin {

QString valueName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case ConnectionState::connecting:
        return QStringLiteral("connecting");
    case ConnectionState::authenticating:
        return QStringLiteral("authenticating");
    case ConnectionState::authenticated:
        return QStringLiteral("authenticated");
    case ConnectionState::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("unknown");
}

QString logName(ConnectionState state) { return QStringLiteral("ConnectionState.") + valueName(state); }

// qstrdup copies before the temporary byte array dies; release the result with delete[].
char *toString(ConnectionState state) { return qstrdup(logName(state).toLatin1().constData()); }

} // namespace korvelin
