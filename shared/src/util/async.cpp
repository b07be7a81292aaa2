/*
 * Defines the logging category that the detached-task guard writes to.
 */
#include "async.h"

namespace korvelin {
Q_LOGGING_CATEGORY(lcAsync, "korvelin.async")
}
