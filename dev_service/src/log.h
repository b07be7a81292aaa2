/*
 * Declares the service's logging category, so several sources can log through it.
 */
#pragma once
#include <QLoggingCategory>

namespace korvelin::devservice {
Q_DECLARE_LOGGING_CATEGORY(lcDev)
}
