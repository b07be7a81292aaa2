#pragma once
// Every end-to-end message the service relayed, kept as the sender handed it over: the base64
// envelope is opaque here, so the service holds ciphertext only.
//
// One log serves the live relay (which adds), the catch-up, the history and the conversation
// list (which read), and the per-user changes: a user's deletions hide messages from that user
// only, a read mark ends the unread count of one conversation, and a recall by the sender takes
// the message away for both sides. Users are lower-case user names. Times are microseconds
// since the epoch and strictly increasing across the log, so that a "since" taken from the
// newest message seen splits the log exactly and a second catch-up with it adds nothing.
//
// The log is indexed by id, by recipient and by conversation, so that no request costs time
// that grows with everything kept: a catch-up reads what reached the user after its mark, a
// history the conversation's newest messages. With a state folder the log, the hides, read marks
// and deletions of conversations are kept there. Plain C++, one event loop.

#include "state_file.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace korvelin::devservice {

struct KeptMessage {
    QString id;       // the sender's frame id: what acknowledgements, receipts and recalls name
    QString serverId; // the service's own id, unique in the log
    QString from;     // user names
    QString to;
    QString envelope; // base64, as received
    QString messageType;
    qint64 timeMicros = 0;
    QString ackStatus; // what the sender was told: "delivered" or "sent"
};

struct ConversationSummary {
    QString peer;
    KeptMessage last;
    int unread = 0;
};

class MessageLog {
public:
    explicit MessageLog(StateFile &state = StateFile::none());

    // The time for a message added now: the clock, but always later than the previous one.
    [[nodiscard]] qint64 stamp();

    void add(KeptMessage message);
    // The kept message under that id, if any (ids are unique in the log).
    [[nodiscard]] std::optional<KeptMessage> findById(const QString &id) const;

    // What the user still sees of one conversation, oldest first; at most the newest `limit`.
    [[nodiscard]] QList<KeptMessage> conversation(const QString &user, const QString &peer, int limit) const;
    // Messages to the user later than `afterMicros` that the user still sees, oldest first.
    [[nodiscard]] QList<KeptMessage> receivedAfter(const QString &user, qint64 afterMicros) const;
    // The same up to `untilMicros`, one by one, until `f` answers false.
    void forEachReceived(const QString &user, qint64 afterMicros, qint64 untilMicros,
                         const std::function<bool(const KeptMessage &)> &f) const;
    // The time of the newest message or mark.
    [[nodiscard]] qint64 lastStamp() const { return _lastStamp; }
    // The user's conversations with a visible message, latest activity first.
    [[nodiscard]] QList<ConversationSummary> conversationsOf(const QString &user) const;
    [[nodiscard]] int unread(const QString &user, const QString &peer) const;
    // Everybody who exchanged a message with the user, whatever the user deleted since.
    [[nodiscard]] QSet<QString> peersOf(const QString &user) const;

    // Hides every message with that id from the user's view; false when none was visible.
    bool hideMessage(const QString &user, const QString &id);
    // Hides the whole conversation as it stands now; later messages show again.
    void hideConversation(const QString &user, const QString &peer);
    // Everything the peer sent so far counts as read by the user.
    void markRead(const QString &user, const QString &peer);
    // Takes the message out of the log when `from` sent it to `to` under that id, at most
    // recallWindowMicros before `atMicros` (the largest undo-send window a client offers).
    std::optional<KeptMessage> recall(const QString &from, const QString &to, const QString &id, qint64 atMicros);
    static constexpr qint64 recallWindowMicros = 60'000'000;

    // Every kept message, in time order.
    [[nodiscard]] QList<KeptMessage> all() const;

private:
    using Pair = std::pair<QString, QString>; // (user, peer)
    using Times = std::vector<qint64>;        // ascending
    // The key of the conversation of two users, whoever is named first.
    [[nodiscard]] static Pair between(const QString &a, const QString &b);
    [[nodiscard]] bool visibleTo(const KeptMessage &m, const QString &user) const;
    [[nodiscard]] bool hiddenFrom(const KeptMessage &m, const QString &user) const;
    [[nodiscard]] static QString peerOf(const KeptMessage &m, const QString &user);
    [[nodiscard]] const KeptMessage &at(qint64 time) const { return _byTime.at(time); }
    // The newest message of the conversation that the user still sees, or null.
    [[nodiscard]] const KeptMessage *lastVisible(const QString &user, const QString &peer) const;
    void index(KeptMessage message);
    void load();

    StateFile &_state;
    std::map<qint64, KeptMessage> _byTime;
    QHash<QString, qint64> _timeOfId;
    QHash<QString, Times> _receivedBy; // user -> the messages to the user
    QHash<Pair, Times> _between;       // between(a, b) -> the messages between them
    QHash<QString, QSet<QString>> _peers; // user -> everybody the user ever had a message with
    QHash<QString, QSet<QString>> _hidden; // user -> server ids
    QHash<Pair, qint64> _clearedUntil;
    QHash<Pair, qint64> _readUntil;
    qint64 _lastStamp = 0;
};

} // namespace korvelin::devservice
