/*
 * Shows three tabs under a title bar and keeps just one tab's content alive at a time. The
 * constructor builds the bar, the tab buttons and the empty host layout, opens the first tab and
 * queues one loading of the contacts for the next turn of the event loop. From then on a click on
 * a button leads to showTab(), which destroys the old content and makes the new one with the
 * shared service.
 */
#include "real_contact/real_contact_screen.h"

#include "page_parts/page_frame.h"
#include "real_contact/real_contact_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

RealContactScreen::RealContactScreen(RealContactService &service, std::function<void()> onClose,
                                     RealContactTimings timings, QWidget *parent)
    : QWidget(parent), _service(service), _onClose(std::move(onClose)), _timings(timings)
{
    setObjectName(QStringLiteral("RealContactScreen"));
    setPageGround(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        pageTitleBar(QStringLiteral("Realer Kontakt"), QStringLiteral("RealContactBack"), [this] {
            if (_onClose)
                _onClose();
        }));

    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("RealContactTabBar"));
    bar->setStyleSheet(
        QStringLiteral("QFrame#RealContactTabBar { background: %1; border-bottom: 1px solid %2; }")
            .arg(AppColors::css(AppColors::deepBlack), AppColors::css(AppColors::lineGrey)));
    auto *tabs = new QHBoxLayout(bar);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    // The unchecked state has a transparent border of the same 2px, so the label does not move
    // when the orange line appears. One argument fills both places marked %2.
    const QString style =
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                       " border-bottom: 2px solid transparent; border-radius: 0px; padding: 14px 8px; }"
                       " QPushButton:checked { color: %2; border-bottom: 2px solid %2; }")
            .arg(AppColors::css(AppColors::textGrey), AppColors::css(AppColors::accentOrange));
    // The position in this list is the index given to showTab(), so the order must match the Tab
    // enum.
    const QStringList labels{QStringLiteral("QR-Code"), QStringLiteral("Schütteln"),
                             QStringLiteral("Meine Kontakte")};
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QPushButton(labels[i]);
        button->setObjectName(QStringLiteral("RealContactTab"));
        // The three buttons share one object name; this property tells them apart.
        button->setProperty("label", labels[i]);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(AppTheme::textStyle(14, QFont::Bold));
        button->setStyleSheet(style);
        connect(button, &QPushButton::clicked, this, [this, i] { showTab(i); });
        tabs->addWidget(button, 1);
        _tabButtons.append(button);
    }
    column->addWidget(bar);
    _host = new QVBoxLayout;
    _host->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_host, 1);

    // Needs the buttons and _host, so it comes after both. _current is still -1, which lets index
    // 0 pass the check for the current tab.
    showTab(codeTab);
    // Once the page stands, the list is loaded once; the list tab shows how it went.
    QTimer::singleShot(0, this, [this] { startDetached(_service.loadContacts()); });
}

// The current index and one outside 0 to 2 return before anything is touched, so the open tab
// keeps its state. Otherwise the old tab is destroyed at once, so a tab must not call this from
// its own signal handlers.
void RealContactScreen::showTab(int index)
{
    if (index == _current || index < 0 || index >= _tabButtons.size())
        return;
    _current = index;
    for (int i = 0; i < _tabButtons.size(); ++i)
        _tabButtons[i]->setChecked(i == index);
    // The tab that leaves takes its state with it: a pending refresh, the typed code, a result;
    // an answer to one of its requests then finds no tab.
    delete _content;
    // The destroyed widget has left _host by itself and _content is null again. On the first call
    // there was nothing to delete, which is harmless for a null pointer.
    QWidget *content = nullptr;
    switch (index) {
    case codeTab:
        content = new PairingCodeTab(_service, _timings);
        break;
    case shakeTab:
        content = new ShakeTab(_service, _timings);
        break;
    default:
        content = new ContactsListTab(_service);
        break;
    }
    _host->addWidget(content);
    _content = content;
}

} // namespace korvelin
