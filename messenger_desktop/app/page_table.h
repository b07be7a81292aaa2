#pragma once
// Every route's page: one table, one entry per route, from the sign-in page to the feature
// folders' pages. Each entry makes its page from the application's services alone; a page whose
// service this build lacks is not made (the root shows its placeholder instead). Every close of
// a page is the router's close: the page below, or "/settings" when nothing is below. GUI thread.

#include "navigation/app_router.h"

#include <QLatin1StringView>
#include <span>

class QWidget;

namespace korvelin {

struct AppServices;

struct PageRoute {
    QLatin1StringView location;
    // The page inside `parent`, or null when a service it needs is missing.
    QWidget *(*make)(const Router::Entry &entry, const AppServices &services, QWidget *parent);
};

// The whole table, in the order of the router's routes.
[[nodiscard]] std::span<const PageRoute> pageTable();

// The page of `entry` inside `parent`, or none when the table has no page for its location.
[[nodiscard]] QWidget *buildRoutePage(const Router::Entry &entry, const AppServices &services, QWidget *parent);

} // namespace korvelin
