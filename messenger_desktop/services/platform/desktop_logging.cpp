/*
 * Defines the log category that the desktop services share.
 */
#include "services/platform/desktop_logging.h"

namespace korvelin {
Q_LOGGING_CATEGORY(lcDesktopServices, "korvelin.desktop.services")
}
