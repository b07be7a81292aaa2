#pragma once
// The page of "/calendar": the shared calendar is not enabled, so the page says so and shows
// nothing of the calendar service; for readers of the widget tree (the test driver) it tells
// how many events the service holds and their titles.
//
// GUI thread. The service is not owned and outlives the page.

#include <QStringList>
#include <QWidget>

#include <functional>

namespace korvelin {

class CalendarService;

class CalendarScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int eventCount READ eventCount)
    Q_PROPERTY(QStringList eventTitles READ eventTitles)
public:
    // onClose: the back arrow (the router's close).
    CalendarScreen(CalendarService &service, std::function<void()> onClose, QWidget *parent = nullptr);

    [[nodiscard]] int eventCount() const;
    [[nodiscard]] QStringList eventTitles() const;

private:
    CalendarService &_service;
    std::function<void()> _onClose;
};

} // namespace korvelin
