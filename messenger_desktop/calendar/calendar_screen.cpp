/*
 * Builds a fixed page, a title bar over a centred icon and two lines of text, whose one action is
 * the back arrow calling the close callback. The event count and titles are read from the service
 * anew at each call. The page does not connect to the service's changed signal, so a reader has to
 * ask again after an event was added.
 */
#include "calendar/calendar_screen.h"

#include "calendar/calendar_service.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

CalendarScreen::CalendarScreen(CalendarService &service, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _service(service), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("CalendarScreen"));
    setPageGround(this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The callback is tested at the click because calling an empty std::function throws.
    page->addWidget(pageTitleBar(QStringLiteral("Kalender"), QStringLiteral("CalendarBack"), [this] {
        if (_onClose)
            _onClose();
    }));
    auto *centre = new QVBoxLayout;
    centre->setSpacing(12);
    // This stretch and the equal one at the end share the spare height, which keeps the block in
    // the vertical middle.
    centre->addStretch(1);
    centre->addWidget(iconLabel(IconKind::calendar, AppColors::textGrey, 80), 0, Qt::AlignHCenter);
    QLabel *off = plainLabel(QStringLiteral("Geteilter Kalender nicht aktiviert"), AppTheme::textStyle(18, QFont::Bold),
                             AppColors::accentOrange);
    off->setObjectName(QStringLiteral("CalendarNotEnabled"));
    centre->addWidget(off, 0, Qt::AlignHCenter);
    centre->addWidget(
        plainLabel(QStringLiteral("In den Einstellungen aktivieren"), AppTheme::textStyle(14), AppColors::textGrey), 0,
        Qt::AlignHCenter);
    centre->addStretch(1);
    page->addLayout(centre, 1);
}

int CalendarScreen::eventCount() const
{
    return int(_service.events().size());
}

QStringList CalendarScreen::eventTitles() const
{
    QStringList titles;
    for (const CalendarEvent &event : _service.events())
        titles << event.title();
    return titles;
}

} // namespace korvelin
