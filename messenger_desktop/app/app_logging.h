#pragma once
// The application shell's log category ("korvelin.app"); its lines start with "DesktopApp: ".

#include <QLoggingCategory>

namespace korvelin {
Q_DECLARE_LOGGING_CATEGORY(lcApp)
}
