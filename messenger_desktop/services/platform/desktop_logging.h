#pragma once
// Log category of the desktop services (preferences, flags, recording, tray, window,
// notifications).

#include <QLoggingCategory>

namespace korvelin {
Q_DECLARE_LOGGING_CATEGORY(lcDesktopServices)
}
