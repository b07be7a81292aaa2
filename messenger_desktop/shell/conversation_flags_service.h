#pragma once
// The user's conversation flags (pinned, archived, muted until), stored as one JSON text under
// "korvelin_conversation_flags" and shared by every account on this computer.
//
// Every operation normalises the JID first. A change that leaves the book equal to the one held
// does nothing; a real change replaces the book, notifies (changed()) before the operation
// returns and starts the write without waiting for it. The store and the clock are not owned and
// outlive the service. GUI thread only.

#include "chat/conversation_flags.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <optional>

namespace korvelin {

class Clock;
class PreferenceStore;

class ConversationFlagsService final : public QObject {
    Q_OBJECT
public:
    // On the desktop's preference file and the system clock.
    explicit ConversationFlagsService(QObject *parent = nullptr);
    ConversationFlagsService(PreferenceStore &store, const Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] const ui::ConversationFlagsBook &book() const { return _book; }
    // The clock mutes are measured on.
    [[nodiscard]] const Clock &clock() const { return _clock; }

    [[nodiscard]] ui::ConversationFlags of(const QString &jid) const;
    [[nodiscard]] bool isMuted(const QString &jid) const;
    void togglePin(const QString &jid);
    void toggleArchive(const QString &jid);
    // A time mutes until then (ConversationFlags::foreverEnd() for no end); none unmutes.
    void mute(const QString &jid, std::optional<Timestamp> until);
    // Keeps only the flags of these conversations and drops ended mutes.
    void prune(const QStringList &knownJids);

    static constexpr const char *storeKey = "korvelin_conversation_flags";

signals:
    void changed();

private:
    void apply(ui::ConversationFlagsBook next);
    QCoro::Task<> load();
    QCoro::Task<> write(QString encoded);

    PreferenceStore &_store;
    const Clock &_clock;
    ui::ConversationFlagsBook _book;
};

} // namespace korvelin
