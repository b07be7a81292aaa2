#include "screens/main_screen.h"

#include "auth/auth_scaffold.h"

#include "common/glass_dialog.h"
#include "common/icons.h"
#include "model/jid.h"
#include "screens/chat_panel.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin {

using namespace ui;

namespace {
QPointer<MainScreen> g_live;
std::optional<QString> g_lastSelected;
const QColor kOrange(0xFF, 0x66, 0x00);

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

MainScreen *MainScreenController::live() { return g_live; }
const std::optional<QString> &MainScreenController::lastSelectedJid() { return g_lastSelected; }
void MainScreenController::clearLastSelection() { g_lastSelected.reset(); }
void MainScreenController::setLive(MainScreen *screen) { g_live = screen; }
void MainScreenController::setLastSelected(std::optional<QString> jid) { g_lastSelected = std::move(jid); }

// ---- ConversationRow ------------------------------------------------------------------------

ConversationRow::ConversationRow(const Conversation &conversation, bool selected, std::function<void()> onTap,
                                 QWidget *parent)
    : QWidget(parent), _jid(conversation.jid()), _unread(conversation.unreadCount()), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("ConversationRow"));
    // Readers of the widget tree (the test driver) find a row by its peer and read its count.
    setProperty("peerJid", conversation.jid());
    setProperty("unreadCount", conversation.unreadCount());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(selected ? QStringLiteral("#ConversationRow { background: rgba(255,102,0,0.12); border-left: 3px solid #FF6600; }")
                           : QStringLiteral("#ConversationRow { background: transparent; border-left: 3px solid transparent; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString name = conversation.name().isEmpty() ? conversation.jid().section(QLatin1Char('@'), 0, 0)
                                                       : conversation.name();
    auto *nameLabel = new QLabel(name);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setFont(AppTheme::textStyle(14, QFont::DemiBold));
    nameLabel->setStyleSheet(QStringLiteral("color: #FF6600; background: transparent;"));
    texts->addWidget(nameLabel);
    const QString preview = conversation.messages().isEmpty() ? QString()
                                                              : conversation.messages().last().forDisplay().previewText();
    _preview = new QLabel(preview.left(60));
    _preview->setTextFormat(Qt::PlainText);
    _preview->setFont(AppTheme::textStyle(12));
    _preview->setStyleSheet(QStringLiteral("color: #888888; background: transparent;"));
    texts->addWidget(_preview);
    row->addLayout(texts, 1);
    if (_unread > 0) {
        auto *badge = new QLabel(QString::number(_unread));
        badge->setObjectName(QStringLiteral("UnreadBadge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumSize(22, 22);
        badge->setStyleSheet(QStringLiteral("background: #FF6600; color: #000000; border-radius: 11px; font-weight: bold; padding: 0 6px;"));
        row->addWidget(badge);
    }
}

QString ConversationRow::preview() const { return _preview->text(); }

void ConversationRow::mousePressEvent(QMouseEvent *event)
{
    if (_onTap)
        _onTap();
    QWidget::mousePressEvent(event);
}

// ---- MainScreen ----------------------------------------------------------------------------

MainScreen::MainScreen(const AppServices &services, QWidget *parent) : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("MainScreen"));
    MainScreenController::setLive(this);
    _modes = new QStackedLayout(this);

    auto *work = new QWidget;
    auto *row = new QHBoxLayout(work);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Sidebar.
    auto *sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("Sidebar"));
    sidebar->setFixedWidth(320);
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setStyleSheet(QStringLiteral("#Sidebar { background: #0A0A0A; }"));
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(12, 12, 12, 12);
    head->setSpacing(8);
    _accountLabel = new QLabel;
    _accountLabel->setTextFormat(Qt::PlainText);
    _accountLabel->setFont(AppTheme::textStyle(14, QFont::Bold));
    _accountLabel->setStyleSheet(QStringLiteral("color: #FF6600;"));
    head->addWidget(_accountLabel, 1);
    const auto headButton = [&](const QString &text, const QString &tip) {
        auto *b = new QPushButton(text);
        b->setToolTip(tip);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #FF6600; background: transparent; border: 1px solid #3A3A3A; border-radius: 6px; padding: 4px 10px; } QPushButton:hover { border-color: #FF6600; }"));
        head->addWidget(b);
        return b;
    };
    _newChat = headButton(QStringLiteral("+"), QStringLiteral("Neuer Chat"));
    _newChat->setObjectName(QStringLiteral("NewChatButton"));
    _logout = headButton(QStringLiteral("⏻"), QStringLiteral("Abmelden"));
    _logout->setObjectName(QStringLiteral("LogoutButton"));
    connect(_newChat, &QPushButton::clicked, this, &MainScreen::showNewChatDialog);
    connect(_logout, &QPushButton::clicked, this, &MainScreen::confirmLogout);
    side->addLayout(head);
    auto *title = new QLabel(QStringLiteral("// CHATS"));
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(12, 0, 12, 6);
    title->setStyleSheet(QStringLiteral("color: #888888;"));
    side->addWidget(title);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _rowsBox = new QWidget;
    _rowsBox->setStyleSheet(QStringLiteral("background: #0A0A0A;"));
    _rowsLayout = new QVBoxLayout(_rowsBox);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);
    _rowsLayout->addStretch();
    scroll->setWidget(_rowsBox);
    side->addWidget(scroll, 1);
    row->addWidget(sidebar);

    auto *divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: #3A3A3A;"));
    row->addWidget(divider);

    auto *rightBox = new QWidget;
    _right = new QStackedLayout(rightBox);
    _placeholder = new EmptyChatPanel;
    _right->addWidget(_placeholder);
    row->addWidget(rightBox, 1);
    _modes->addWidget(work);

    auto *progress = new QWidget;
    auto *pc = new QVBoxLayout(progress);
    auto *bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setFixedWidth(200);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #1A1A1A; height: 4px; } QProgressBar::chunk { background: #FF6600; }"));
    pc->addWidget(bar, 0, Qt::AlignCenter);
    _modes->addWidget(progress);

    if (_services.chat)
        connect(_services.chat, &ChatEngine::changed, this, &MainScreen::rebuildSidebar);
    rebuildSidebar();

    _selectedJid = MainScreenController::lastSelectedJid();
    showSelection();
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
    if (_panel)
        _panel->flushDraft();
    if (MainScreenController::live() == this)
        MainScreenController::setLive(nullptr);
}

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

QList<ConversationRow *> MainScreen::conversationRows() const
{
    return _rowsBox->findChildren<ConversationRow *>(QString(), Qt::FindDirectChildrenOnly);
}

void MainScreen::rebuildSidebar()
{
    const QString own = _services.chat ? _services.chat->currentUserJid().value_or(QString()) : QString();
    _accountLabel->setText(own.isEmpty() ? QStringLiteral("korvelin") : own.section(QLatin1Char('@'), 0, 0));
    // A row may be rebuilt from its own click: it leaves the list now and is deleted later.
    for (ConversationRow *row : conversationRows()) {
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    for (const Conversation &c : byActivity()) {
        const QString jid = c.jid();
        auto *row = new ConversationRow(c, _selectedJid == jid, [this, jid] { selectChat(jid); }, _rowsBox);
        _rowsLayout->insertWidget(_rowsLayout->count() - 1, row);
    }
}

void MainScreen::showSelection()
{
    if (!_selectedJid) {
        _right->setCurrentWidget(_placeholder);
        return;
    }
    if (!_panel) {
        _panel = new ChatDetailPanel(_services, *_selectedJid, [this] { closeChat(); });
        _panel->setLightboxHandlers([this](const QString &url) { setLightboxUrl(url); },
                                    [this] { setLightboxUrl(std::nullopt); });
        _right->addWidget(_panel);
    } else {
        _panel->setPeerJid(*_selectedJid);
    }
    _panel->setLightboxUrl(_lightboxUrl);
    _right->setCurrentWidget(_panel);
}

void MainScreen::selectChat(const QString &jid)
{
    const QString j = normalizeJid(jid);
    MainScreenController::setLastSelected(j);
    _selectedJid = j;
    showSelection();
    rebuildSidebar();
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
    qsizetype i = -1;
    for (qsizetype k = 0; k < list.size(); ++k)
        if (_selectedJid && list[k].jid() == *_selectedJid)
            i = k;
    const qsizetype next = std::clamp<qsizetype>(i + delta, 0, list.size() - 1);
    _selectedJid = list[next].jid();
    showSelection();
    rebuildSidebar();
}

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
    rebuildSidebar();
    QTimer::singleShot(0, this, [this] {
        if (_panel)
            _panel->focusComposer();
    });
}

void MainScreen::setLightboxUrl(std::optional<QString> url)
{
    _lightboxUrl = std::move(url);
    if (_panel)
        _panel->setLightboxUrl(_lightboxUrl);
}

void MainScreen::closeChat()
{
    _selectedJid.reset();
    showSelection();
    rebuildSidebar();
}

void MainScreen::showNewChatDialog()
{
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("NewChatField"));
    field->setPlaceholderText(QStringLiteral("Benutzername"));
    field->addAction(makeIcon(IconKind::person, kOrange, 18), QLineEdit::LeadingPosition);
    field->setStyleSheet(QStringLiteral("QLineEdit { color: #FF6600; background: #0D0D0D; border: 1px solid #3A3A3A; border-radius: 10px; padding: 8px; }"));
    auto *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    auto *start = new QPushButton(QStringLiteral("Starten"));
    start->setObjectName(QStringLiteral("NewChatStart"));
    start->setStyleSheet(QStringLiteral("QPushButton { background: #FF6600; color: #000000; border-radius: 8px; padding: 6px 16px; font-weight: bold; }"));
    auto *dialog = new GlassDialog(QStringLiteral("Neuer Chat"), field, QList<QWidget *>{cancel, start}, kOrange, std::nullopt, this);
    dialog->setObjectName(QStringLiteral("NewChatDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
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
                                   GlassDialog::textContent(QStringLiteral("Bist du sicher, dass du dich abmelden möchtest?"), kOrange, 14),
                                   QList<QWidget *>{cancel, confirm}, kOrange, std::nullopt, this);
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
    if (_loggingOut)
        return;
    _loggingOut = true;
    if (_panel)
        _panel->flushDraft();
    _modes->setCurrentIndex(1);
    MainScreenController::clearLastSelection();
    if (_services.session)
        startDetached(_services.session->logout());
}

} // namespace korvelin
