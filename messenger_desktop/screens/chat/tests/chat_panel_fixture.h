#pragma once
// What the chat panel's tests share: a recording chat engine with the real conversation-flags
// service, a panel shown tall enough to scroll, and messages made to order.

#include "app/app_fakes.h"
#include "fakes/fake_calls.h"
#include "korvelin_test.h"
#include "scoped_time_zone.h"

#include "calls/webrtc_engine_loader.h"
#include "chat/bubble_bodies.h"
#include "chat/chat_composer.h"
#include "chat/chat_jump.h"
#include "chat/contact_info_panel.h"
#include "chat/message_selection.h"
#include "chat/timeline_markers.h"
#include "common/avatar_tile.h"
#include "common/notice_bar.h"
#include "common/windowed_list.h"
#include "model/jid.h"
#include "screens/chat/chat_panel.h"
#include "screens/main_screen.h"
#include "services/platform/memory_preference_store.h"
#include "shell/conversation_flags_service.h"
#include "shell/conversation_list.h"
#include "util/async.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
// QCOMPARE on Json values: Qt Test's qfloat16 overload must see the whole type.
#include <qfloat16.h>

#include <memory>

namespace korvelin::chat_test {

inline QString s(const char *text)
{
    return QString::fromUtf8(text);
}
inline const QString kAnna = QStringLiteral("anna@korvelin.local");
inline const QString kBen = QStringLiteral("ben@korvelin.local");

inline Message incoming(const QString &id, const QString &from, const QString &body)
{
    return Message(MessageFields{.id = id,
                                 .fromJid = from,
                                 .toJid = s("me@korvelin.local"),
                                 .body = body,
                                 .timestamp = Timestamp::fromMillis(1'700'000'000'000LL),
                                 .status = MessageStatus::delivered});
}

struct Fixture {
    test::FakeChatEngine engine;
    MemoryPreferenceStore store;
    ManualClock clock{Timestamp::fromMillis(1'700'000'000'000LL)};
    ConversationFlagsService flags{store, clock};
    AppServices services;
    Fixture()
    {
        services.chat = &engine;
        services.flags = &flags;
        engine.userJid = s("me@korvelin.local");
    }
};

// Types as a user does, so the composer reports the change.
inline void type(ChatDetailPanel &panel, const QString &text)
{
    panel.composer()->field()->setFocus();
    panel.composer()->field()->insertPlainText(text);
}

inline const QString kMe = QStringLiteral("me@korvelin.local");

// A message `minute` minutes into the same local day, from `from`.
inline Message at(const QString &id, const QString &from, int minute, const QString &body = QString(),
                  MessageStatus status = MessageStatus::delivered)
{
    return Message(MessageFields{.id = id,
                                 .fromJid = from,
                                 .toJid = from == kMe ? kAnna : kMe,
                                 .body = body.isEmpty() ? QStringLiteral("Nachricht ") + id : body,
                                 .timestamp = Timestamp::fromMillis(1700000000000LL + minute * 60000LL),
                                 .status = status});
}

inline QList<Message> many(int n, const QString &from = kAnna)
{
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out << at(QStringLiteral("p") + QString::number(i), from, i * 10);
    return out;
}

inline QScrollBar *bar(ChatDetailPanel &panel)
{
    return panel.scrollArea()->verticalScrollBar();
}

// A panel tall enough that a viewport lies well beyond the follow distance of 150 px.
struct Shown {
    Fixture f;
    std::unique_ptr<ChatDetailPanel> panel;
    explicit Shown(QList<Message> messages, int unread = 0)
    {
        f.engine.messages[kAnna] = std::move(messages);
        f.engine.convs.insert(kAnna, Conversation(ConversationFields{.jid = kAnna,
                                                                     .name = s("anna"),
                                                                     .lastActivity = Timestamp::fromMillis(1),
                                                                     .unreadCount = unread}));
        panel = std::make_unique<ChatDetailPanel>(f.services, kAnna, std::function<void()>{});
        panel->setScrollAnimationDuration(std::chrono::milliseconds(10));
        panel->chatJump().scrollDuration = std::chrono::milliseconds(10);
        panel->resize(700, 900);
        panel->show();
    }
    void add(const Message &m)
    {
        f.engine.messages[kAnna].append(m);
        f.engine.notify();
    }
    bool atEnd() { return bar(*panel)->maximum() > 0 && bar(*panel)->value() == bar(*panel)->maximum(); }
    // The row of a message, when it exists.
    MessageRow *rowOf(const QString &id)
    {
        for (MessageRow *row : panel->rows())
            if (row->messageId() == id)
                return row;
        return nullptr;
    }
    // The events of this turn (layout, the rows that went), and the rows around the screen that
    // come a few per turn.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QTRY_VERIFY(!panel->timelineList()->rowsPending());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace korvelin::chat_test
