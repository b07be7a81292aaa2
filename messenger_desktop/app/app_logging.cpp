/*
 * Defines the lcApp category once; other sources use the header's declaration.
 */
#include "app/app_logging.h"

namespace korvelin {
Q_LOGGING_CATEGORY(lcApp, "korvelin.app")
}
