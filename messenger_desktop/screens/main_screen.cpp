/*
 * Builds the working area from the sidebar and a right side that holds either the chat panel or a
 * placeholder, and tells the chat engine which conversation is open and whether it is in sight.
 * The selection lives in _selectedJid, and every path that changes it calls showSelection()
 * afterwards, which brings the sidebar, the panel and the placeholder into line. Window, focus and
 * visibility events all end in tellChatSeen(), which works the answer out afresh instead of
 * tracking each change. The static controller reaches the screen through a weak pointer and keeps
 * the last selection outside it, so that a successor can reopen the same chat.
 */
#include "screens/main_screen.h"

#include "auth/auth_scaffold.h"

#include "calls/incoming_call_overlay.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "model/jid.h"
#include "navigation/app_router.h"
#include "screens/chat/chat_panel.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "shell/conversation_list.h"
#include "shell/sidebar.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace korvelin {

using namespace ui;

namespace {
// Weak, so it turns null by itself if the screen is destroyed; the controller's calls test it and
// do nothing without a screen.
QPointer<MainScreen> g_live;
// Kept apart from the screen because it has to survive it: the constructor of the next main screen
// reads it.
std::optional<QString> g_lastSelected;

// The placeholder while no conversation is selected, on the terminal grid.
class EmptyChatPanel : public QWidget {
public:
    EmptyChatPanel()
    {
        setObjectName(QStringLiteral("EmptyChatPanel"));
        auto *column = new QVBoxLayout(this);
        column->addStretch();
        auto *emblem = new QLabel(QStringLiteral(">_"));
        emblem->setFixedSize(120, 120);
        emblem->setAlignment(Qt::AlignCenter);
        emblem->setFont(AppTheme::textStyle(32, QFont::Bold));
        emblem->setStyleSheet(QStringLiteral("color: #FF6600; background: rgba(255,102,0,0.08); border: 1.5px solid rgba(255,102,0,0.25); border-radius: 20px;"));
        column->addWidget(emblem, 0, Qt::AlignHCenter);
        const auto line = [&](const QString &text, const char *style, qreal size) {
            auto *l = new QLabel(text);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignCenter);
            // The area beside the sidebar is some 400 px wide in a window of the smallest width:
            // the lines wrap there rather than run off both its edges.
            l->setWordWrap(true);
            l->setFont(AppTheme::textStyle(size));
            l->setStyleSheet(QString::fromLatin1(style));
            column->addWidget(l);
        };
        line(QStringLiteral("Wähle einen Chat"), "color: #FF6600;", 18);
        line(QStringLiteral("// Wähle links eine Unterhaltung oder starte einen neuen Chat"), "color: #888888;", 13);
        line(QStringLiteral("Ctrl+N: Neuer Chat | Ctrl+,: Einstellungen | Ctrl+↑↓: Chat wechseln"), "color: #3A3A3A;", 11);
        column->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        ui::AuthGridPainter::paintPage(p, size());
    }
};
} // namespace

// ---- MainScreenController -------------------------------------------------------------------

void MainScreenController::selectConversation(const QString &jid)
{
    // Stored before the screen is asked for, so the choice is kept even when none is live.
    // selectChat() normalizes the raw jid again and stores the same value.
    g_lastSelected = normalizeJid(jid);
    if (g_live)
        g_live->selectChat(jid);
}

void MainScreenController::navigateConversation(int delta)
{
    if (g_live)
        g_live->navigateConversation(delta);
}

void MainScreenController::focusChatInput()
{
    if (g_live)
        g_live->focusChatInput();
}

namespace {
// The chat panel of the live main screen while a person sees it (not under a page pushed over it).
ChatDetailPanel *shownPanel()
{
    // isVisible() also turns false when a parent is hidden, so a screen that still exists below
    // another page yields no panel.
    if (!g_live || !g_live->isVisible())
        return nullptr;
    ChatDetailPanel *panel = g_live->chatPanel();
    return panel && panel->isVisible() ? panel : nullptr;
}
} // namespace

bool MainScreenController::toggleVoiceRecording()
{
    ChatDetailPanel *panel = shownPanel();
    return panel && panel->toggleVoiceRecording();
}

bool MainScreenController::openAttachments()
{
    ChatDetailPanel *panel = shownPanel();
    return panel && panel->openAttachments();
}

bool MainScreenController::endSelection()
{
    // Without an active selection the answer is false, which leaves the key free for another use;
    // true means that a selection was really ended here.
    ChatDetailPanel *panel = shownPanel();
    if (!panel || !panel->selection().isActive())
        return false;
    panel->clearSelection();
    return true;
}

MainScreen *MainScreenController::live() { return g_live; }
const std::optional<QString> &MainScreenController::lastSelectedJid() { return g_lastSelected; }
void MainScreenController::clearLastSelection() { g_lastSelected.reset(); }
void MainScreenController::setLive(MainScreen *screen) { g_live = screen; }
void MainScreenController::setLastSelected(std::optional<QString> jid) { g_lastSelected = std::move(jid); }

// ---- MainScreen ----------------------------------------------------------------------------

MainScreen::MainScreen(const AppServices &services, QWidget *parent) : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("MainScreen"));
    // Comes first because tellChatSeen() further down speaks to the engine only for the live
    // screen. It also takes the role from an older screen that has not been destroyed yet.
    MainScreenController::setLive(this);
    // The order of the pages matters: the working area is added first (index 0) and the progress
    // page second (index 1), the number logout() switches to.
    _modes = new QStackedLayout(this);

    // Made in place: a finished tree moved into a new parent is styled all over again.
    auto *work = new QWidget(this);
    auto *row = new QHBoxLayout(work);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    SidebarActions actions;
    actions.newChat = [this] { showNewChatDialog(); };
    // The menu's pages lie over the main screen inside the shell; it stays alive below them.
    actions.openMoodCode = [this] {
        if (_services.router)
            _services.router->pushInShell(QStringLiteral("/mood-code"));
    };
    actions.openRealContact = [this] {
        if (_services.router)
            _services.router->pushInShell(QStringLiteral("/real-contact"));
    };
    actions.openSettings = [this] {
        if (_services.router)
            _services.router->go(QStringLiteral("/settings"));
    };
    actions.logout = [this] { confirmLogout(); };
    // A click in the list takes the same path as the controller and the new-chat dialog: all of
    // them end in selectChat().
    _sidebar = new Sidebar(
        _services, std::move(actions), [this](const QString &jid) { selectChat(jid); }, work);
    row->addWidget(_sidebar);

    auto *divider = new QWidget(work);
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: #3A3A3A;"));
    row->addWidget(divider);

    auto *rightBox = new QWidget(work);
    _right = new QStackedLayout(rightBox);
    _placeholder = new EmptyChatPanel;
    _right->addWidget(_placeholder);
    row->addWidget(rightBox, 1);
    _modes->addWidget(work);

    auto *progress = new QWidget;
    auto *pc = new QVBoxLayout(progress);
    auto *bar = new QProgressBar;
    // An empty range turns the bar into a busy indicator without a percentage, as the length of
    // the sign-out is not known.
    bar->setRange(0, 0);
    bar->setFixedWidth(200);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #1A1A1A; height: 4px; } QProgressBar::chunk { background: #FF6600; }"));
    pc->addWidget(bar, 0, Qt::AlignCenter);
    _modes->addWidget(progress);
    // Over everything, while an invitation is announced.
    if (_services.calls)
        new IncomingCallOverlay(*_services.calls, _services.router, this);

    // Not yet shown: nothing is seen until it is. Every change of the focused window may change it.
    tellChatSeen();
    // Queued, so the check runs after the focus change has been dealt with and not in the middle
    // of it, when the active window may still be the old one.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MainScreen::tellChatSeen, Qt::QueuedConnection);
    _selectedJid = MainScreenController::lastSelectedJid();
    showSelection();
    // The panel is already built; the history and the focus wait for the event loop. The jid is
    // captured and compared again because the selection may have changed by then, and the history
    // of a chat that is no longer selected is not wanted. With this as context the call is dropped
    // if the screen goes first.
    if (_selectedJid)
        QTimer::singleShot(0, this, [this, jid = *_selectedJid] {
            if (_services.chat && _selectedJid == jid) {
                _services.chat->loadHistory(jid);
                _services.chat->setCurrentChatJid(jid);
            }
            if (_panel)
                _panel->focusComposer();
        });
}

MainScreen::~MainScreen()
{
    // The panel is a child widget and still alive here; the base class deletes it only after this
    // body.
    if (_panel)
        _panel->flushDraft();
    // A new screen may have been made before this one was destroyed. The live pointer and the
    // engine's open chat then belong to the new one, and clearing them here would close the chat
    // it has just opened.
    if (MainScreenController::live() != this)
        return;
    MainScreenController::setLive(nullptr);
    // Nothing shows the conversation any more: what arrives for it is unread.
    if (_services.chat && _selectedJid && _services.chat->currentChatJid() == _selectedJid)
        _services.chat->setCurrentChatJid(std::nullopt);
}

// True only if the panel is visible, the window is not minimised and the focus lies in this window
// or in one that belongs to it. Both loops climb from the focused window to its owners: for a
// picker opened from a dialog of this window they pass picker, dialog, main window and stop there
// with true.
bool MainScreen::chatSeen() const
{
    const QWidget *w = window();
    if (!_panel || !_panel->isVisible() || !isVisible() || !w || (w->windowState() & Qt::WindowMinimized))
        return false;
    // A dialog of the window (a picker, a confirmation) lies over part of the chat, which stays
    // in sight; another program's window or none does not. The platform's focus window may be
    // ahead of the application's active widget, so either counts.
    const QWindow *own = w->windowHandle();
    // Before the window has a native handle, own is null and this loop is skipped; only the active
    // widget below can then decide.
    for (const QWindow *f = QGuiApplication::focusWindow(); f && own; f = f->transientParent())
        if (f == own)
            return true;
    for (const QWidget *a = QApplication::activeWindow(); a;
         a = a->parentWidget() ? a->parentWidget()->window() : nullptr)
        if (a == w)
            return true;
    return false;
}

void MainScreen::tellChatSeen()
{
    // Another main screen may already be the live one while this one is on its way out.
    if (_services.chat && MainScreenController::live() == this)
        _services.chat->setOpenChatSeen(chatSeen());
}

void MainScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *w = window();
    // The filter sits on the top-level window and has to move along if the screen is placed in
    // another one; the comparison keeps repeated show events from installing it again. If the
    // screen is itself the window, event() sees the activation directly.
    if (w != this && w != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = w;
        w->installEventFilter(this);
    }
    tellChatSeen();
}

void MainScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    tellChatSeen();
}

bool MainScreen::event(QEvent *event)
{
    // The base class handles the event first and its result is returned unchanged; the check only
    // looks on.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        tellChatSeen();
    return handled;
}

bool MainScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow.data()) {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
        case QEvent::ActivationChange:
        case QEvent::Show:
        case QEvent::Hide:
            // The window's own event comes before its children learn of it: look once it is done.
            QMetaObject::invokeMethod(this, &MainScreen::tellChatSeen, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    // The window's events are observed, not consumed: the base filter returns false, so the window
    // still gets each of them.
    return QWidget::eventFilter(watched, event);
}

ChatList *MainScreen::chatList() const
{
    return _sidebar->list();
}

// Newest activity first. The stable sort leaves conversations with the same time in the order the
// engine gave, so stepping through them does not jump about. Without a chat service the list is
// empty.
QList<Conversation> MainScreen::byActivity() const
{
    QList<Conversation> list;
    if (_services.chat)
        list = _services.chat->conversations().values();
    std::stable_sort(list.begin(), list.end(), [](const Conversation &a, const Conversation &b) {
        return a.lastActivity().micros() > b.lastActivity().micros();
    });
    return list;
}

// Applies _selectedJid to the widgets and can be called again at any time. No selection removes
// the panel, a first selection makes one, and a further one hands the existing panel its new peer.
// It does not touch the engine's open chat; callers do that.
void MainScreen::showSelection()
{
    _sidebar->list()->setSelectedJid(_selectedJid);
    if (!_selectedJid) {
        _right->setCurrentWidget(_placeholder);
        if (_panel) {
            // Its own back button may be what closed it.
            _right->removeWidget(_panel);
            _panel->hide();
            // Deleted later because a handler of the panel may still be running further up the
            // call stack. The pointer is cleared at once, so a selection made before the deletion
            // builds a new panel and does not revive this one.
            _panel->deleteLater();
            _panel = nullptr;
        }
        tellChatSeen();
        return;
    }
    if (!_panel) {
        // The back action leads through closeChat() to showSelection() above, which removes this
        // very panel.
        _panel = new ChatDetailPanel(_services, *_selectedJid, [this] { closeChat(); });
        _panel->setLightboxHandlers([this](const QString &url) { setLightboxUrl(url); },
                                    [this] { setLightboxUrl(std::nullopt); });
        _right->addWidget(_panel);
    } else {
        _panel->setPeerJid(*_selectedJid);
    }
    // Set on both paths, since a newly made panel knows nothing of the picture the screen
    // remembers.
    _panel->setLightboxUrl(_lightboxUrl);
    _right->setCurrentWidget(_panel);
    tellChatSeen();
}

void MainScreen::selectChat(const QString &jid)
{
    const QString j = normalizeJid(jid);
    MainScreenController::setLastSelected(j);
    _selectedJid = j;
    showSelection();
    // Runs after the panel has been switched, so the change shows before the history is asked for.
    // The jid is captured by value, as the parameter is gone by then.
    QTimer::singleShot(0, this, [this, j] {
        if (_services.chat) {
            _services.chat->loadHistory(j);
            _services.chat->setCurrentChatJid(j);
        }
        if (_panel)
            _panel->focusComposer();
    });
}

void MainScreen::navigateConversation(int delta)
{
    const QList<Conversation> list = byActivity();
    if (list.isEmpty())
        return;
    // Stays -1 if nothing is selected or the selected chat is not in the list; a step of +1 then
    // lands on the first entry.
    qsizetype i = -1;
    for (qsizetype k = 0; k < list.size(); ++k)
        if (_selectedJid && list[k].jid() == *_selectedJid)
            i = k;
    // The ends hold and do not wrap. With three conversations and index 2, +1 gives 3, clamped to
    // 2; with no selection, -1 gives -2, clamped to 0.
    const qsizetype next = std::clamp<qsizetype>(i + delta, 0, list.size() - 1);
    _selectedJid = list[next].jid();
    showSelection();
}

// With a chat selected only the focus moves. Otherwise the conversation with the latest activity
// is opened, and the focus waits for the event loop because the panel has only just been made.
void MainScreen::focusChatInput()
{
    if (_selectedJid) {
        if (_panel)
            _panel->focusComposer();
        return;
    }
    const QList<Conversation> list = byActivity();
    if (list.isEmpty())
        return;
    _selectedJid = list.first().jid();
    showSelection();
    QTimer::singleShot(0, this, [this] {
        if (_panel)
            _panel->focusComposer();
    });
}

// The screen holds the value and the panel shows it: the panel's open and close handlers call this
// too, and std::nullopt means no picture.
void MainScreen::setLightboxUrl(std::optional<QString> url)
{
    _lightboxUrl = std::move(url);
    if (_panel)
        _panel->setLightboxUrl(_lightboxUrl);
}

void MainScreen::closeChat()
{
    // The order matters: the draft is saved while the panel exists, and the engine's open chat is
    // compared while _selectedJid still names it. Only then is the selection cleared and the panel
    // removed.
    if (_panel)
        _panel->flushDraft();
    if (_services.chat && _selectedJid && _services.chat->currentChatJid() == _selectedJid)
        _services.chat->setCurrentChatJid(std::nullopt);
    _selectedJid.reset();
    showSelection();
}

void MainScreen::showNewChatDialog()
{
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("NewChatField"));
    field->setPlaceholderText(QStringLiteral("Benutzername"));
    field->addAction(makeIcon(IconKind::person, AppColors::accentOrange, 18), QLineEdit::LeadingPosition);
    field->setStyleSheet(QStringLiteral("QLineEdit { color: #FF6600; background: #0D0D0D; border: 1px solid #3A3A3A; border-radius: 10px; padding: 8px; }"));
    auto *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    auto *start = new QPushButton(QStringLiteral("Starten"));
    start->setObjectName(QStringLiteral("NewChatStart"));
    start->setStyleSheet(QStringLiteral("QPushButton { background: #FF6600; color: #000000; border-radius: 8px; padding: 6px 16px; font-weight: bold; }"));
    auto *dialog = new GlassDialog(QStringLiteral("Neuer Chat"), field, QList<QWidget *>{cancel, start}, AppColors::accentOrange, std::nullopt, this);
    dialog->setObjectName(QStringLiteral("NewChatDialog"));
    // The dialog is opened without blocking, so it outlives this function and frees itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Shared by the button and Enter. An input of spaces only trims to nothing and leaves the
    // dialog open. The name is copied before accept(), after which the dialog and its field are on
    // their way out.
    const auto go = [this, dialog, field] {
        const QString name = field->text().trimmed();
        if (name.isEmpty())
            return;
        dialog->accept();
        selectChat(name);
    };
    connect(start, &QPushButton::clicked, dialog, go);
    connect(field, &QLineEdit::returnPressed, dialog, go);
    dialog->open();
    field->setFocus();
}

void MainScreen::confirmLogout()
{
    auto *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    auto *confirm = new QPushButton(QStringLiteral("Abmelden"));
    confirm->setObjectName(QStringLiteral("LogoutConfirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: #FF0040; color: #FFFFFF; font-weight: bold; border-radius: 8px; padding: 6px 16px; }"));
    auto *dialog = new GlassDialog(QStringLiteral("Abmelden?"),
                                   GlassDialog::textContent(QStringLiteral("Bist du sicher, dass du dich abmelden möchtest?"), AppColors::accentOrange, 14),
                                   QList<QWidget *>{cancel, confirm}, AppColors::accentOrange, std::nullopt, this);
    dialog->setObjectName(QStringLiteral("LogoutDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog] {
        dialog->accept();
        logout();
    });
    dialog->open();
}

void MainScreen::logout()
{
    // The flag is not reset here, so a second request on the same screen does nothing.
    if (_loggingOut)
        return;
    _loggingOut = true;
    // Saved before the sign-out is started, while the session has not been ended from here.
    if (_panel)
        _panel->flushDraft();
    _modes->setCurrentIndex(1);
    // Otherwise the next main screen would open the chat selected before the sign-out.
    MainScreenController::clearLastSelection();
    if (_services.session)
        startDetached(_services.session->logout());
}

} // namespace korvelin
