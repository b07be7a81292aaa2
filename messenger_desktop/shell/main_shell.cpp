/*
 * Holds the shell's rail, divider and page stack together and turns key presses into navigation or
 * calls on the open chat. Selecting a rail entry only asks the router; the selection itself
 * changes when showPages arrives with a base location, sets _index and has the rail rebuilt.
 * Session signals lead to the same rebuildRail, which skips the work when neither name nor
 * selection differs. Shortcuts arrive through keyPressEvent, so showPages takes the focus when
 * nothing inside the shell has it.
 */
#include "shell/main_shell.h"

#include "app/window_manager_service.h"
#include "chrome/nav_rail.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "screens/main_screen_controller.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>

namespace korvelin {

using namespace ui;

MainShell::MainShell(Router &router, SessionService *session, WindowManagerService *windowService,
                     QWidget *parent)
    : ShellFrame(parent), _router(router), _session(session), _windowService(windowService)
{
    setObjectName(QStringLiteral("MainShell"));
    // The shortcuts work while nothing inside has the focus.
    setFocusPolicy(Qt::StrongFocus);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("ShellDivider"));
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: #3A3A3A;"));
    // The divider goes in first; rebuildRail later inserts the first rail at position 0, to its
    // left.
    _row->addWidget(divider);
    _pageArea = new QWidget(this);
    _pageArea->setObjectName(QStringLiteral("ShellPage"));
    _pages = new QStackedLayout(_pageArea);
    _pages->setContentsMargins(0, 0, 0, 0);
    _row->addWidget(_pageArea, 1);

    if (_session) {
        connect(_session, &SessionService::currentUser, this, [this] { rebuildRail(); });
        connect(_session, &SessionService::isLoggedIn, this, [this] { rebuildRail(); });
    }
    // The first rail is built here without waiting for a session signal, and also when there is no
    // session.
    rebuildRail();
}

// Matches by prefix, so a page below "/contacts" keeps the contacts entry marked.
int MainShell::indexFromLocation(const QString &location)
{
    if (location.startsWith(QLatin1String("/contacts")))
        return 1;
    if (location.startsWith(QLatin1String("/settings")))
        return 2;
    return 0;
}

void MainShell::onDestinationSelected(int index)
{
    static const char *const names[] = {"home", "contacts", "settings"};
    if (index < 0 || index > 2)
        return;
    _router.go(QString::fromLatin1(names[index]));
}

void MainShell::rebuildRail()
{
    const std::optional<QString> user = _session ? _session->currentUsername() : std::nullopt;
    const QString account = user && !user->isEmpty() ? *user : QStringLiteral("—");
    // _index may already hold the new selection, so the rail's own property tells what it was
    // built with. An unchanged rail is kept, which spares a rebuild when both session signals
    // report the same name.
    if (_rail && account == _accountName && _rail->property("selectedIndex").toInt() == _index)
        return;
    _accountName = account;
    // The rail holds no state: a new selection or name is a new rail.
    std::vector<NavRailDestination> destinations;
    const struct {
        IconKind icon, selected;
        const char *label;
    } entries[] = {{IconKind::chatOutline, IconKind::chat, "Chats"},
                   {IconKind::peopleOutline, IconKind::people, "Kontakte"},
                   {IconKind::settingsOutline, IconKind::settings, "Einstellungen"}};
    // Each callback captures its index by value, since it runs long after the loop has ended.
    for (int i = 0; i < 3; ++i)
        destinations.push_back({entries[i].icon, entries[i].selected, QString::fromUtf8(entries[i].label),
                                i == _index, [this, i] { onDestinationSelected(i); }});
    auto *rail = new NavRail(std::move(destinations), account, this);
    rail->setObjectName(QStringLiteral("NavRail"));
    rail->setProperty("selectedIndex", _index);
    for (NavRailItem *item : rail->items()) {
        item->setObjectName(QStringLiteral("NavRailItem"));
        item->setProperty("label", item->destination().label);
    }
    if (_rail) {
        _row->replaceWidget(_rail, rail);
        _rail->hide();
        // Its button may be the one that asked for this rail.
        _rail->deleteLater();
    } else {
        _row->insertWidget(0, rail);
    }
    // At once, not from the event loop: the frame is shown already.
    rail->show();
    _rail = rail;
}

void MainShell::showPages(const QList<QWidget *> &pages, const QString &baseLocation)
{
    // A page already in the stack is not added again. The last page of the list is the one shown,
    // and an empty list leaves the current page in front.
    for (QWidget *page : pages)
        if (_pages->indexOf(page) < 0)
            _pages->addWidget(page);
    if (!pages.isEmpty())
        _pages->setCurrentWidget(pages.last());
    _index = indexFromLocation(baseLocation);
    rebuildRail();
    // Focus inside a page, such as a text field being typed in, is left alone. Otherwise the shell
    // takes it, or its shortcuts would receive no keys.
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
}

bool MainShell::handleKeyEvent(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Going back comes before ending the selection mode, so one press does one thing. An Escape
    // that finds neither to do runs on through the tests below and is returned as unhandled.
    if (key == Qt::Key_Escape) {
        if (_router.canPop()) {
            _router.pop();
            return true;
        }
        // With nothing to go back to, it ends the open chat's selection mode.
        if (MainScreenController::endSelection())
            return true;
    }
    // Ctrl, or Meta (the Windows or Command key).
    const bool modifier = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = mods & Qt::ShiftModifier;
    // The combinations with Shift must be tested before the line that turns Shift away. This one
    // counts as handled in any case, while the next two pass on the controller's answer.
    if (modifier && shift && key == Qt::Key_E) {
        MainScreenController::focusChatInput();
        return true;
    }
    // The composer's keys that the shortcut table names, for the open chat.
    if (modifier && shift && key == Qt::Key_M)
        return MainScreenController::toggleVoiceRecording();
    if (modifier && shift && key == Qt::Key_A)
        return MainScreenController::openAttachments();
    if (!modifier || shift)
        return false;
    switch (key) {
    case Qt::Key_K:
    case Qt::Key_F:
        showSearchDialog();
        return true;
    case Qt::Key_N:
        _router.go(QStringLiteral("contacts"));
        return true;
    case Qt::Key_Comma:
        _router.go(QStringLiteral("settings"));
        return true;
    // Counts as handled even without a window service, so the key goes no further.
    case Qt::Key_Q:
        // Hidden, not ended: the connection and the tray stay.
        if (_windowService)
            _windowService->close();
        return true;
    case Qt::Key_Up:
        MainScreenController::navigateConversation(-1);
        return true;
    case Qt::Key_Down:
        MainScreenController::navigateConversation(1);
        return true;
    default:
        return false;
    }
}

void MainShell::keyPressEvent(QKeyEvent *event)
{
    // A key without a shortcut goes on to the base class.
    if (handleKeyEvent(event))
        event->accept();
    else
        ShellFrame::keyPressEvent(event);
}

void MainShell::showSearchDialog()
{
    // The dialog is shown without blocking, so the shortcut can come again while it is open.
    // Closing deletes it, which clears this guarded pointer and lets the next call open a new one.
    if (_search)
        return;
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("SearchField"));
    field->setPlaceholderText(QStringLiteral("Gespräche durchsuchen..."));
    field->addAction(makeIcon(IconKind::search, AppColors::textGrey, 18), QLineEdit::LeadingPosition);
    field->setMinimumWidth(320);
    auto *dialog =
        new GlassDialog(QStringLiteral("Suchen"), field, {}, AppColors::accentOrange, std::nullopt, this);
    dialog->setObjectName(QStringLiteral("SearchDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A click beside it closes it; Escape rejects it as any dialog.
    dialog->setDismissOnOutsideClick(true);
    // The text is not searched for: Enter only closes.
    connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    _search = dialog;
    // The size must be settled before the move, which centres by it. A 400 x 200 dialog over a
    // 1000 x 700 window lands 300 px from the left and 250 px from the top of it: 499 - 199 and
    // 349 - 99.
    dialog->adjustSize();
    const QWidget *frame = window();
    dialog->move(frame->mapToGlobal(frame->rect().center()) - dialog->rect().center());
    dialog->show();
    dialog->activateWindow();
    // The focus is set once the dialog is shown and activated, so typing can start at once.
    field->setFocus(Qt::PopupFocusReason);
}

void MainShell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Paints the ground below the child widgets; it shows wherever they leave a spot uncovered.
    p.fillRect(rect(), AppColors::pageBlack);
}

} // namespace korvelin
