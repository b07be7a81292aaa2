#pragma once
// The pages of the feature folders that the root's page factory makes: "/create-persona",
// "/manage-personas", "/ghost-mode", "/undo-send-settings", "/calendar", "/add-event", "/profile"
// and "/settings". Every close of these pages is the router's close: the page below, or "/settings"
// when nothing is below. GUI thread.

#include <QString>

class QWidget;

namespace korvelin {

struct AppServices;

// The page for `location` inside `parent`, or none when it is not one of these.
[[nodiscard]] QWidget *buildFeaturePage(const QString &location, const AppServices &services, QWidget *parent);

} // namespace korvelin
