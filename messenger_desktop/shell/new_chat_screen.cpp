/*
 * Takes a name, has the chat engine check it and opens the chat unless the answer is no. Enter and
 * the button both lead to startChat, which marks the page busy and starts check as a detached
 * coroutine. The busy flag admits one check at a time and also drives the disabled controls and
 * the spinner. Since the page can be destroyed during the wait, check looks at a guarded pointer
 * before it touches the page again.
 */
#include "shell/new_chat_screen.h"

#include "chat/bubble_bodies.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "model/jid.h"
#include "page_parts/page_frame.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

NewChatScreen::NewChatScreen(const AppServices &services, QWidget *parent)
    : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("NewChatScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#NewChatScreen { background: #0D0D0D; }"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    Router *router = _services.router;
    col->addWidget(pageTitleBar(
        QStringLiteral("Neuer Chat"), QStringLiteral("PageBackButton"),
        [router] {
            if (router)
                router->go(QStringLiteral("/"));
        },
        AppColors::surface));

    auto *body = new QWidget(this);
    auto *bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(16, 16, 16, 16);
    bodyCol->setSpacing(6);
    auto *label = new QLabel(QStringLiteral("Benutzername"), body);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::textStyle(12));
    label->setStyleSheet(QStringLiteral("color: #00FF41;"));
    bodyCol->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _field = new QLineEdit(body);
    _field->setObjectName(QStringLiteral("NewChatName"));
    _field->setPlaceholderText(QStringLiteral("JID eingeben (z.B. anna@") + jidDomain() +
                               QStringLiteral(")"));
    _field->addAction(makeIcon(IconKind::person, AppColors::accentOrange, 18), QLineEdit::LeadingPosition);
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: #0A0A0A; color: #FF6600; border: 1px solid "
                                         "#3A3A3A; border-radius: 12px; padding: 10px; }"
                                         "QLineEdit:focus { border: 1px solid #FF6600; }"
                                         "QLineEdit:disabled { color: #888888; }"));
    connect(_field, &QLineEdit::returnPressed, this, &NewChatScreen::startChat);
    row->addWidget(_field, 1);
    _start = new QPushButton(QStringLiteral("Starten"), body);
    _start->setObjectName(QStringLiteral("NewChatStartButton"));
    _start->setMinimumSize(110, 44);
    _start->setCursor(Qt::PointingHandCursor);
    _start->setStyleSheet(
        QStringLiteral("QPushButton { background: #FF6600; color: #000000; font-weight: bold; border: none; "
                       "border-radius: 12px; }"
                       "QPushButton:disabled { background: #FF6600; color: transparent; }"));
    connect(_start, &QPushButton::clicked, this, &NewChatScreen::startChat);
    row->addWidget(_start);
    bodyCol->addLayout(row);
    bodyCol->addStretch();
    col->addWidget(body, 1);

    // Stands on the button in place of its text while a check runs.
    _spinner = new LoadingSpinner(18, QColor(Qt::black), _start);
    // The spinner is a child of the button but in no layout, so setBusy places it by hand.
    _spinner->setObjectName(QStringLiteral("NewChatChecking"));
    _spinner->hide();
}

void NewChatScreen::setBusy(bool on)
{
    _busy = on;
    _field->setEnabled(!on);
    _start->setEnabled(!on);
    // Centred on each change, because the layout may have resized the button since. An 18 px
    // spinner on a 110 x 44 button stands at 46, 13.
    _spinner->move((_start->width() - _spinner->width()) / 2, (_start->height() - _spinner->height()) / 2);
    _spinner->setVisible(on);
}

void NewChatScreen::startChat()
{
    const QString name = _field->text().trimmed();
    // The flag is tested as well as the controls being disabled, because this method is public and
    // can be called directly.
    if (name.isEmpty() || _busy)
        return;
    // Busy is set before the check starts: check clears it on a negative answer, and setting it
    // afterwards could undo that.
    setBusy(true);
    startDetached(check(name));
}

// The name is taken by value, so the coroutine keeps its own copy after startChat has returned.
QCoro::Task<void> NewChatScreen::check(QString name)
{
    QPointer<NewChatScreen> self(this);
    QPointer<ChatEngine> chat = _services.chat;
    // Without a chat engine nothing can be asked, and the name is taken as existing.
    const bool exists = chat ? co_await chat->checkUserExists(name) : true;
    // The page may have been deleted during the wait; from here on its members are used only if it
    // still lives.
    if (!self)
        co_return;
    if (exists) {
        // The page is left; it stays busy until it goes.
        if (_services.router)
            _services.router->openChat(name);
        co_return;
    }
    // The controls come back before the notice, with the typed name still in the field to be
    // corrected.
    setBusy(false);
    NoticeBar::show(this, QStringLiteral("Benutzer nicht gefunden"), AppColors::accentOrange);
}

} // namespace korvelin
