/*
 * Builds the column from plain Qt widgets, each owned by its parent. Buttons and menu entries end
 * in the callbacks of SidebarActions; the menu's choices carry a string value, which
 * chooseMenuEntry maps to its callback. Return in the code field runs onMoodCodeSearch, which
 * turns the spinner on and starts the coroutine lookUp; that one resumes after the service's
 * answer and turns the spinner off. The header can be destroyed while a lookup waits, so lookUp
 * checks for that before it touches a member again. Sidebar itself only stacks header, line and
 * list and hands the callbacks on.
 */
#include "shell/sidebar.h"

#include "chat/bubble_bodies.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "profile/profile_service.h"
#include "shell/conversation_list.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace korvelin {

using namespace ui;

namespace {

// One entry of the header's menu: an optional icon and the text in the entry's colour.
class MenuEntry final : public QWidget {
public:
    MenuEntry(const QString &text, const QColor &color, std::optional<std::pair<IconKind, QColor>> icon,
              std::function<void()> onChoose, QWidget *parent)
        : QWidget(parent), _text(text), _color(color), _icon(icon), _onChoose(std::move(onChoose))
    {
        setObjectName(QStringLiteral("SidebarMenuEntry"));
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(40);
        setMinimumWidth(220);
        setAccessibleName(text);
    }

protected:
    // The hover tint depends on underMouse() at the time of painting, so enterEvent and leaveEvent
    // must each ask for a repaint; without them the tint would lag behind the pointer.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            p.fillRect(rect(), AppColors::withOpacity(AppColors::accentOrange, 0.08));
        // The text starts at 16 without an icon and at 16 + 20 + 12 = 48 with one, and ends 16
        // before the right edge. An entry 220 wide with an icon thus leaves 220 - 48 - 16 = 156
        // for its text.
        qreal x = 16;
        if (_icon) {
            paintIcon(p, QRectF(x, (height() - 20) / 2.0, 20, 20), _icon->first, _icon->second);
            x += 20 + 12;
        }
        p.setFont(AppTheme::textStyle(14));
        p.setPen(_color);
        p.drawText(QRectF(x, 0, width() - x - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it, so the position is tested: dragging off the entry cancels the choice. The base
        // handler is not called, so the event stays accepted and does not travel on to the QMenu;
        // the callback has to close the menu itself.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onChoose)
            _onChoose();
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QString _text;
    QColor _color;
    std::optional<std::pair<IconKind, QColor>> _icon;
    std::function<void()> _onChoose;
};

// The product emblem: ">_" in a small rounded square.
class Emblem final : public QWidget {
public:
    explicit Emblem(QWidget *parent) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::withOpacity(AppColors::accentOrange, 0.5), 1));
        p.setBrush(AppColors::withOpacity(AppColors::accentOrange, 0.15));
        // A 1 px pen is centred on its path. Inset by half a pixel, the outline covers the
        // outermost pixels of the 36 x 36 square; on the bare rect its outer half would be cut
        // off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppShape::controlRadius,
                          AppShape::controlRadius);
        p.setFont(AppTheme::textStyle(14, QFont::Bold, 0));
        p.setPen(AppColors::accentOrange);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral(">_"));
    }
};

// "korvelin", cut with an ellipsis when the column is too narrow.
class ProductWord final : public QWidget {
public:
    explicit ProductWord(QWidget *parent) : QWidget(parent)
    {
        // The word is the only part of the header row that gives way. In a 320 px column the
        // margins leave 292; the emblem and two buttons take 108 and three gaps 30, so 154 remain
        // for it.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }
    QSize sizeHint() const override { return {120, 24}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The same font has to measure and draw, or the ellipsis would be set for the wrong width.
        const QFont f = AppTheme::textStyle(18, QFont::Bold);
        p.setFont(f);
        p.setPen(AppColors::accentOrange);
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(QStringLiteral("korvelin"), Qt::ElideRight, width()));
    }
};

// The button shows only an icon, so its tooltip text doubles as the accessible name.
QToolButton *headerButton(IconKind icon, const QColor &color, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(makeIcon(icon, color, 20));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setFixedSize(36, 36);
    b->setStyleSheet(
        QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 10px; }"
                       "QToolButton:hover { background: rgba(255,102,0,0.08); }"));
    return b;
}

} // namespace

SidebarHeader::SidebarHeader(ProfileService *profile, SidebarActions actions, QWidget *parent)
    : QWidget(parent), _profile(profile), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("SidebarHeader"));
    // A QWidget subclass paints a style sheet background only with this attribute. The selector
    // names the object, which keeps the colour off the child widgets and ties it to the object
    // name set above.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#SidebarHeader { background: #1A1A1A; }"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 12, 14);
    col->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new Emblem(this));
    row->addWidget(new ProductWord(this), 1);
    _newChat =
        headerButton(IconKind::edit, AppColors::accentOrange, QStringLiteral("Neuer Chat (Ctrl+N)"), this);
    _newChat->setObjectName(QStringLiteral("NewChatButton"));
    connect(_newChat, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so an action left unset makes the button do
        // nothing.
        if (_actions.newChat)
            _actions.newChat();
    });
    row->addWidget(_newChat);
    _menuButton = headerButton(IconKind::moreVert, AppColors::textGrey, QStringLiteral("Menü"), this);
    _menuButton->setObjectName(QStringLiteral("SidebarMenuButton"));
    row->addWidget(_menuButton);
    col->addLayout(row);

    _menu = new QMenu(this);
    _menu->setObjectName(QStringLiteral("SidebarMenu"));
    _menu->setStyleSheet(
        QStringLiteral("QMenu { background: #1A1A1A; border: 1px solid #3A3A3A; padding: 4px 0; }"));
    // Each value must match a string tested in chooseMenuEntry; one that is unknown there has no
    // effect.
    const struct {
        const char *text;
        const char *value;
        QColor color;
        std::optional<std::pair<IconKind, QColor>> icon;
    } entries[] = {
        {"// Mood-Code", "moodcode", AppColors::accentOrange,
         std::pair{IconKind::qrCode, AppColors::infoCyan}},
        {"// Realer Kontakt", "realcontact", AppColors::accentOrange,
         std::pair{IconKind::handshake, AppColors::onlineGreen}},
        {"// Einstellungen", "settings", AppColors::accentOrange, std::nullopt},
        {"Abmelden", "logout", AppColors::alertRed, std::nullopt},
    };
    for (const auto &e : entries) {
        // The lambdas outlive this loop and the table, so they capture their own copy of the
        // value.
        const QString value = QString::fromLatin1(e.value);
        auto *action = new QWidgetAction(_menu);
        action->setData(value);
        auto *entry = new MenuEntry(
            QString::fromUtf8(e.text), e.color, e.icon,
            [this, value] {
                // An open popup holds mouse and keyboard, so it is closed before the action runs.
                _menu->close();
                chooseMenuEntry(value);
            },
            _menu);
        entry->setProperty("value", value);
        // The action takes ownership of the entry widget.
        action->setDefaultWidget(entry);
        // Serves choices QMenu makes itself, such as by keyboard; a mouse click arrives through
        // the entry's callback.
        connect(action, &QAction::triggered, this, [this, value] { chooseMenuEntry(value); });
        _menu->addAction(action);
    }
    // Opened without a loop of its own, so nothing waits while it is up.
    connect(_menuButton, &QToolButton::clicked, this,
            [this] { _menu->popup(_menuButton->mapToGlobal(QPoint(0, _menuButton->height()))); });

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("MoodCodeField"));
    _field->setPlaceholderText(QStringLiteral("Mood-Code eingeben..."));
    _field->addAction(makeIcon(IconKind::search, AppColors::textGrey, 16), QLineEdit::LeadingPosition);
    _field->setInputMethodHints(Qt::ImhPreferNumbers);
    // Round ends: the radius is half the height.
    _field->setFixedHeight(36);
    // The right padding of 34 keeps typed text clear of the spinner: 18 px of spinner and a 12 px
    // gap take 30.
    _field->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #0A0A0A; color: #FF6600; border: 1px solid #2A2A2A; border-radius: 18px;"
        " padding: 0 34px 0 8px; }"
        "QLineEdit:focus { border: 1px solid #2A2A2A; }"));
    QPalette hint = _field->palette();
    hint.setColor(QPalette::PlaceholderText, AppColors::lineGrey);
    _field->setPalette(hint);
    connect(_field, &QLineEdit::returnPressed, this, [this] { onMoodCodeSearch(_field->text()); });
    col->addWidget(_field);
    // A child of the field, so setSearching places it in the field's coordinates.
    _spinner = new LoadingSpinner(18, AppColors::infoCyan, _field);
    _spinner->setObjectName(QStringLiteral("MoodCodeSearching"));
    _spinner->hide();
}

SidebarHeader::~SidebarHeader() = default;

void SidebarHeader::chooseMenuEntry(const QString &value)
{
    const std::function<void()> *action = nullptr;
    if (value == QLatin1String("moodcode"))
        action = &_actions.openMoodCode;
    else if (value == QLatin1String("realcontact"))
        action = &_actions.openRealContact;
    else if (value == QLatin1String("settings"))
        action = &_actions.openSettings;
    else if (value == QLatin1String("logout"))
        action = &_actions.logout;
    // The pointer is null for an unknown value, and the callback behind it may be empty; both do
    // nothing.
    if (action && *action)
        (*action)();
}

void SidebarHeader::setSearching(bool on)
{
    _searching = on;
    // Placed at each call and not in the constructor, since the field gets its width only from the
    // layout. For a field of 292 x 36 and a spinner of 18 x 18 this gives x = 292 - 18 - 12 = 262
    // and y = 9.
    _spinner->move(_field->width() - _spinner->width() - 12, (_field->height() - _spinner->height()) / 2);
    _spinner->setVisible(on);
}

void SidebarHeader::onMoodCodeSearch(const QString &text)
{
    // Blank input ends here, with no spinner and no notice.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return;
    // Must come before the lookup starts: without a service lookUp has nothing to wait for and can
    // finish at once, and a later call would leave the spinner on.
    setSearching(true);
    startDetached(lookUp(t));
}

// The code is taken by value, so the coroutine keeps its own copy across the wait; the caller's
// string is gone by then.
QCoro::Task<void> SidebarHeader::lookUp(QString code)
{
    QPointer<SidebarHeader> self(this);
    QPointer<ProfileService> profile = _profile;
    // A found profile goes into the service's cache, also when the header is gone meanwhile.
    const std::optional<UserProfile> found = profile ? co_await profile->lookupByCode(code) : std::nullopt;
    // While the lookup waited the header may have been deleted, so no member may be used between
    // the await and this check.
    if (!self)
        co_return;
    setSearching(false);
    // A missing service also ends here, as an empty result. The typed code stays in the field, so
    // it can be corrected.
    if (!found) {
        NoticeBar::show(this, QStringLiteral("Mood-Code nicht gefunden"), AppColors::accentOrange);
        co_return;
    }
    _field->clear();
}

Sidebar::Sidebar(const AppServices &services, SidebarActions actions,
                 std::function<void(const QString &)> onSelect, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Sidebar"));
    setFixedWidth(columnWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#Sidebar { background: #0A0A0A; }"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _header = new SidebarHeader(services.profile, std::move(actions), this);
    col->addWidget(_header);
    auto *line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: #3A3A3A;"));
    col->addWidget(line);
    _list = new ChatList(services, std::move(onSelect), this);
    // With the only stretch factor in the column, the list takes the height that header and line
    // leave over.
    col->addWidget(_list, 1);
}

} // namespace korvelin
