/*
 * Answers the frames that read, mark, delete and recall kept messages, using the message log for
 * the data and the hub for accounts, sessions and sending. A handler checks the payload and finds
 * the contact before it touches the log, and a failed check has already been answered when it
 * returns. A history answer is a single page of the newest messages, while a catch-up runs over as
 * many pages as it needs. The catch-up is paced by the session's unsent output and keeps its place
 * in an object owned by that session. Both share a page size that a control route can change.
 */
#include "conversation_frames.h"

#include "iso_time.h"
#include "json_text.h"
#include "log.h"
#include "ws_hub.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace korvelin::devservice {

namespace {
// The entries of one page as compact JSON texts, within the page's bounds.
class Page {
public:
    // `roomBytes` covers the entries and the commas between them; the brackets and the rest of the
    // payload are for the caller to subtract. It may even be negative with a tiny page size: each
    // page then holds one entry.
    explicit Page(qsizetype roomBytes) : _room(roomBytes) {}

    // Takes the message's entry (`text` makes it) when it fits; the first one always fits, so a
    // message larger than a page goes alone. False when the page is full.
    template <typename Text>
    bool take(const KeptMessage &m, const Text &text)
    {
        // Taken without a size check, because a message too large for any page would otherwise be
        // refused by each new page and a catch-up would never get past it.
        if (_entries.isEmpty()) {
            add(text(m));
            return true;
        }
        // The envelope alone may tell that the entry cannot fit, before it is written out.
        if (_entries.size() >= ConversationFrames::maxPageEntries || !hasRoomFor(m.envelope.size()))
            return false;
        // Escapes and characters of several bytes can make the entry longer than the envelope's
        // count of characters, so the finished text is measured again. A refused entry is dropped,
        // and the caller has to offer the message to the next page.
        QByteArray entry = text(m);
        if (!hasRoomFor(entry.size()))
            return false;
        add(std::move(entry));
        return true;
    }
    [[nodiscard]] qsizetype size() const { return _entries.size(); }
    // "[entry,...]" in the order taken, or the other way round.
    [[nodiscard]] QByteArray array(bool reversed = false) const
    {
        QByteArray out;
        // The exact length: `_bytes` already counts the commas, and the two brackets come on top.
        out.reserve(_bytes + 2);
        out.append('[');
        for (qsizetype i = 0; i < _entries.size(); ++i) {
            if (i > 0)
                out.append(',');
            // With three entries the reversed order reads the indexes 2, 1, 0.
            out.append(_entries.at(reversed ? _entries.size() - 1 - i : i));
        }
        out.append(']');
        return out;
    }

private:
    // The added 1 is the comma before the entry. With room for 100 bytes and 60 used, an entry of
    // 39 still fits and one of 40 does not.
    [[nodiscard]] bool hasRoomFor(qsizetype entryBytes) const { return _bytes + 1 + entryBytes <= _room; }
    void add(QByteArray entry)
    {
        // Counted before the append: an empty list is how the first entry is told apart, which has
        // no comma in front of it.
        _bytes += entry.size() + (_entries.isEmpty() ? 0 : 1);
        _entries.append(std::move(entry));
    }

    qsizetype _room;
    qsizetype _bytes = 0;
    QByteArrayList _entries;
};

// A value as JSON text.
QByteArray jsonText(const QJsonValue &value)
{
    // A QJsonDocument holds only an object or an array at its top, so the value is wrapped in an
    // array and the brackets are cut off again: ["a"] gives "a" with its quotes.
    QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
} // namespace

// What is left of one "messages_since" answer: the kept messages after `after` up to `until`.
// It lives with its session.
class ConversationFrames::CatchUp : public QObject {
public:
    // The session becomes the QObject parent, so a catch-up still waiting for output is destroyed
    // along with it.
    CatchUp(Session &session, qint64 afterMicros, qint64 untilMicros, QByteArray since)
        : QObject(&session), after(afterMicros), until(untilMicros), sinceText(std::move(since))
    {
    }
    // The time of the last message sent, from which the next page goes on; at first the time the
    // client asked for.
    qint64 after;
    // Fixed when the request arrives. Messages kept later are outside the answer, so the catch-up
    // comes to an end even while new ones keep arriving.
    const qint64 until;
    // Already JSON text, quotes included, and repeated in each page as the client sent it.
    const QByteArray sinceText;
    int pages = 0;
    int entries = 0;
    // Set once the catch-up listens for written output, so that it connects a single time.
    bool waiting = false;
};

ConversationFrames::ConversationFrames(WebSocketHub &hub, MessageLog &log, QHttpServer *control, QObject *parent)
    : QObject(parent), _hub(hub), _log(log)
{
    // Covers the handlers that need the frame's payload; the two registered directly below take
    // only the session.
    const auto add = [this](const char *type, void (ConversationFrames::*handler)(Session &, const QJsonObject &)) {
        _hub.setAuthenticatedHandler(QString::fromLatin1(type),
                                     [this, handler](Session &s, const QJsonObject &f) { (this->*handler)(s, f); });
    };
    _hub.setAuthenticatedHandler(QStringLiteral("conversations"),
                                 [this](Session &s, const QJsonObject &) { onConversations(s); });
    _hub.setAuthenticatedHandler(QStringLiteral("conversation_reads"),
                                 [this](Session &s, const QJsonObject &) { onConversationReads(s); });
    add("history", &ConversationFrames::onHistory);
    add("messages_since", &ConversationFrames::onMessagesSince);
    add("conversation_read", &ConversationFrames::onConversationRead);
    add("delete_message", &ConversationFrames::onDeleteMessage);
    add("delete_conversation", &ConversationFrames::onDeleteConversation);
    add("recall_message", &ConversationFrames::onRecall);

    if (!control)
        return;
    control->route(QStringLiteral("/_control/pages"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &request) {
                       if (!request.remoteAddress().isLoopback())
                           return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
                       const qint64 bytes = QJsonDocument::fromJson(request.body())
                                                .object()
                                                .value(QStringLiteral("bytes"))
                                                .toInteger(0);
                       // A missing, zero or negative size brings back the maximum, and a larger
                       // one is cut down to it, so the route can only shrink the pages. A catch-up
                       // already under way uses the new size from its next round on.
                       _pageBytes = bytes > 0 ? std::min<qint64>(bytes, maxPageBytes) : maxPageBytes;
                       return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}});
                   });
    // A GET under /_control/ that answers the loopback only.
    const auto inspect = [control](const char *path,
                                   std::function<QJsonObject(const QHttpServerRequest &)> read) {
        // `control` is captured as a plain pointer and used only while the constructor runs; the
        // reading function is moved into the route and stays with it.
        control->route(
            QString::fromLatin1(path), QHttpServerRequest::Method::Get,
            [read = std::move(read)](const QHttpServerRequest &request) {
                if (!request.remoteAddress().isLoopback())
                    return QHttpServerResponse(
                        QJsonObject{{QStringLiteral("error"), QStringLiteral("control is loopback only")}},
                        QHttpServerResponse::StatusCode::Forbidden);
                return QHttpServerResponse(read(request));
            });
    };
    inspect("/_control/messages", [this](const QHttpServerRequest &) {
        QJsonArray out;
        for (const KeptMessage &m : _log.all())
            out.append(entry(m));
        return QJsonObject{{QStringLiteral("messages"), out}};
    });
    // What "conversation_reads" would answer the user now.
    inspect("/_control/unread", [this](const QHttpServerRequest &request) {
        // Without a user the name is empty and the log is asked for the conversations of an empty
        // name; there is no fallback to all users here.
        const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
        QJsonObject unread;
        for (const ConversationSummary &c : _log.conversationsOf(user))
            unread.insert(c.peer, c.unread);
        return QJsonObject{{QStringLiteral("unread"), unread}};
    });
}

// The members follow in alphabetical order, the order in which a QJsonObject writes its own. A
// member added or renamed here has to be changed in entry() too, which serves the control route.
QByteArray ConversationFrames::entryText(const KeptMessage &m) const
{
    // What entry() holds, written out directly: its body is the text of a JSON object of its own.
    const QByteArray envelope = m.envelope.toUtf8();
    QByteArray body;
    body.reserve(envelope.size() + 64);
    body.append("{\"message\":");
    // The envelope is escaped here as a text within the body, and the body is escaped again as a
    // text within the entry: a quote in the envelope becomes \" in the body and \\\" in the entry.
    appendJsonString(body, envelope);
    body.append(",\"messageType\":");
    appendJsonString(body, m.messageType.toUtf8());
    body.append('}');
    QByteArray out;
    // An estimate that saves regrowing, not a limit: a body of 16000 bytes reserves 16000 + 1000 +
    // 256 = 17256, and the array still grows if the escapes need more.
    out.reserve(body.size() + body.size() / 16 + 256);
    const auto member = [&out](const char *name, QByteArrayView value) {
        // Empty output means the first member, which opens the object; each later one starts with
        // a comma.
        out.append(out.isEmpty() ? "{\"" : ",\"");
        out.append(name);
        out.append("\":");
        appendJsonString(out, value);
    };
    member("body", body);
    member("from", _hub.accounts().addressOf(m.from).toUtf8());
    member("id", m.id.toUtf8());
    member("serverId", m.serverId.toUtf8());
    member("timestamp", isoFromMicros(m.timeMicros).toUtf8());
    member("to", _hub.accounts().addressOf(m.to).toUtf8());
    out.append('}');
    return out;
}

QJsonObject ConversationFrames::entry(const KeptMessage &m) const
{
    // The body is sent as a text holding JSON, not as a nested object, so a reader has to parse it
    // a second time.
    const QJsonObject body{{QStringLiteral("message"), m.envelope}, {QStringLiteral("messageType"), m.messageType}};
    return {{QStringLiteral("id"), m.id},
            {QStringLiteral("serverId"), m.serverId},
            {QStringLiteral("from"), _hub.accounts().addressOf(m.from)},
            {QStringLiteral("to"), _hub.accounts().addressOf(m.to)},
            {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))},
            {QStringLiteral("timestamp"), isoFromMicros(m.timeMicros)}};
}

// Turns a contact's address in the payload into a user with an account. An empty result means the
// client has already been sent its error, so the caller just returns and must not answer again.
std::optional<QString> ConversationFrames::userMember(Session &s, const QJsonObject &frame, const QJsonObject &payload,
                                                      const QString &key)
{
    const QJsonValue value = payload.value(key);
    // Trimming serves only to catch a blank text; the lookup below gets the value as it was sent.
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, key + QStringLiteral(" must be a text"));
        return std::nullopt;
    }
    const auto user = _hub.accounts().userOfAddress(value.toString());
    if (!user || !_hub.accounts().exists(*user)) {
        WebSocketHub::sendError(s, QStringLiteral("Unknown contact"));
        return std::nullopt;
    }
    return user;
}

void ConversationFrames::onConversations(Session &s)
{
    QJsonArray list;
    for (const ConversationSummary &c : _log.conversationsOf(s.user())) {
        // The last message goes out without its envelope: the list tells who wrote it and when,
        // and the content has to be fetched with "history".
        const QJsonObject last{{QStringLiteral("id"), c.last.id},
                               {QStringLiteral("from"), _hub.accounts().addressOf(c.last.from)},
                               {QStringLiteral("to"), _hub.accounts().addressOf(c.last.to)},
                               {QStringLiteral("timestamp"), isoFromMicros(c.last.timeMicros)}};
        list.append(QJsonObject{{QStringLiteral("jid"), _hub.accounts().addressOf(c.peer)},
                                {QStringLiteral("lastActivity"), isoFromMicros(c.last.timeMicros)},
                                {QStringLiteral("unreadCount"), c.unread},
                                {QStringLiteral("lastMessage"), last}});
    }
    WebSocketHub::sendFrame(s, QStringLiteral("conversations"), {{QStringLiteral("conversations"), list}});
}

void ConversationFrames::onHistory(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    // A limit that is missing or null keeps this default; any other value has to pass the checks
    // below.
    int limit = defaultHistoryLimit;
    const QJsonValue limitValue = p->value(QStringLiteral("limit"));
    if (!limitValue.isUndefined() && !limitValue.isNull()) {
        // A value that is not a number becomes -1 and fails. So do 0 and 2.5, while 1e300 is a
        // whole number and is cut down to the maximum.
        const double asked = limitValue.toDouble(-1);
        // Whole-number test and bound on the double: converting one beyond the integer's range
        // first would be undefined.
        if (!limitValue.isDouble() || !(asked >= 1) || std::trunc(asked) != asked) {
            WebSocketHub::sendInvalid(s, frame, QStringLiteral("limit must be a positive integer"));
            return;
        }
        limit = asked > maxHistoryLimit ? maxHistoryLimit : static_cast<int>(asked);
    }
    const auto peer = userMember(s, frame, *p, QStringLiteral("contactJid"));
    if (!peer)
        return;
    // The newest that fit in one page.
    const QByteArray contact = jsonText(_hub.accounts().addressOf(*peer));
    // The 32 bytes cover the fixed text of the payload built below: 14 for {"contactJid":, 12 for
    // ,"messages":, 1 for the closing brace and 2 for the brackets make 29. A longer member name
    // there would need more.
    Page page(_pageBytes - WebSocketHub::envelopeBytes - contact.size() - 32);
    const QList<KeptMessage> newest = _log.conversation(s.user(), *peer, limit);
    // Walks from the newest back and stops at the first message that does not fit, so the page has
    // no gap. Of messages 1 to 5 with room for three, it takes 5, 4, 3, and the reversed array
    // sends 3, 4, 5.
    for (auto it = newest.crbegin(); it != newest.crend(); ++it) {
        if (!page.take(*it, [this](const KeptMessage &m) { return entryText(m); }))
            break;
    }
    const QByteArray payload = "{\"contactJid\":" + contact + ",\"messages\":" + page.array(true) + '}';
    WebSocketHub::sendFrameText(s, QStringLiteral("history"), payload);
    // A user's conversation with itself has no other side to tell, so the signal is left out for
    // it.
    if (*peer != s.user())
        emit conversationOpened(s.user(), *peer);
}

void ConversationFrames::onMessagesSince(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const QJsonValue sinceValue = p->value(QStringLiteral("since"));
    // A value that is not a text takes the same way out as a text that is no time: no result, and
    // one error for both.
    const auto since = sinceValue.isString() ? microsFromIso(sinceValue.toString()) : std::nullopt;
    if (!since) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("since must be an ISO-8601 time"));
        return;
    }
    // No pointer is kept here: the catch-up belongs to the session and removes itself after its
    // last page. The log's last stamp is read now, before the first page, and sets the end.
    continueCatchUp(s, new CatchUp(s, *since, _log.lastStamp(), jsonText(sinceValue)));
}

// Sends pages until the catch-up is done or enough output is waiting. It is called once for the
// request and again whenever the session has written enough, and it picks up at `after`. Once the
// last page is out `c` is due for deletion, so a caller must not use it afterwards.
void ConversationFrames::continueCatchUp(Session &s, CatchUp *c)
{
    const qsizetype room = _pageBytes - WebSocketHub::envelopeBytes - c->sinceText.size() - 32;
    // At least one page goes out, so a client with nothing to catch up on still gets an empty
    // list. Another follows only while less than a page's worth is unsent, which keeps a slow
    // client from piling up the whole answer in memory.
    do {
        Page page(room);
        qint64 last = c->after;
        bool more = false;
        // Returning false ends the walk. The refused message is not counted in `last`, so the next
        // page begins with it: with stamps 10, 20, 30 and room for two, the first page moves
        // `after` to 20 and the second sends 30. This relies on messages coming in rising order
        // with distinct stamps, since one sharing the stamp of a page's last message would be
        // passed over.
        _log.forEachReceived(s.user(), c->after, c->until, [&](const KeptMessage &m) {
            if (!page.take(m, [this](const KeptMessage &k) { return entryText(k); })) {
                more = true;
                return false;
            }
            last = m.timeMicros;
            return true;
        });
        const QByteArray payload = "{\"messages\":" + page.array() + ",\"since\":" + c->sinceText + '}';
        WebSocketHub::sendFrameText(s, QStringLiteral("messages_since"), payload);
        c->after = last;
        c->entries += int(page.size());
        ++c->pages;
        // An ended session stops the catch-up as well, even with messages left, since nobody would
        // read them.
        if (!more || s.hasEnded()) {
            qCInfo(lcDev).noquote() << QStringLiteral("messages_since for ") + s.user() + QStringLiteral(": ") +
                                           QString::number(c->entries) + QStringLiteral(" kept messages in ") +
                                           QString::number(c->pages) + QStringLiteral(" pages");
            // deleteLater() leaves the object alive until control is back in the event loop.
            // Without the disconnect, a signal arriving before that would start the finished
            // catch-up again and send one more page.
            QObject::disconnect(&s, nullptr, c, nullptr);
            c->deleteLater();
            return;
        }
    } while (s.pendingOutput() < _pageBytes);
    // exchange() returns the old value, so only the first pause connects. A second connection
    // would run the catch-up twice for each signal.
    if (std::exchange(c->waiting, true))
        return;
    // `c` is the context object, so Qt drops the connection when it is destroyed and the captured
    // pointer is not used after that.
    connect(&s, &Session::outputWritten, c, [this, c](Session *session) {
        if (session->pendingOutput() < _pageBytes)
            continueCatchUp(*session, c);
    });
}

void ConversationFrames::onConversationRead(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const auto peer = userMember(s, frame, *p, QStringLiteral("contactJid"));
    if (!peer)
        return;
    // Marked in the log before the other sessions hear of it, so one that asks for its counts in
    // reply already gets the new state.
    _log.markRead(s.user(), *peer);
    // Built from the account found, so the other devices get the service's own form of the address
    // rather than the text this client sent.
    const QJsonObject echo{{QStringLiteral("contactJid"), _hub.accounts().addressOf(*peer)}};
    for (Session *other : _hub.sessions().ofUser(s.user())) {
        if (other != &s)
            WebSocketHub::sendFrame(*other, QStringLiteral("conversation_read"), echo);
    }
}

void ConversationFrames::onConversationReads(Session &s)
{
    // Keyed by the user name, unlike "conversations", which gives addresses. The control route for
    // unread counts builds the same object, so the two have to change together.
    QJsonObject unread;
    for (const ConversationSummary &c : _log.conversationsOf(s.user()))
        unread.insert(c.peer, c.unread);
    WebSocketHub::sendFrame(s, QStringLiteral("conversation_reads"), {{QStringLiteral("unread"), unread}});
}

// Hides the message for this user alone. Success is silent: the client hears back only when the
// frame is malformed.
void ConversationFrames::onDeleteMessage(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const QJsonValue id = p->value(QStringLiteral("messageId"));
    if (!id.isString() || id.toString().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("messageId must be a text"));
        return;
    }
    // A message the service never kept (one still in the client's outbox) is no fault.
    _log.hideMessage(s.user(), id.toString());
}

void ConversationFrames::onDeleteConversation(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const auto peer = userMember(s, frame, *p, QStringLiteral("contactJid"));
    if (!peer)
        return;
    // The other side keeps its copy, as the log is told whose view to change. No frame confirms
    // it, and the user's other sessions are not told.
    _log.hideConversation(s.user(), *peer);
    qCInfo(lcDev).noquote() << QStringLiteral("conversation of ") + s.user() + QStringLiteral(" with ") + *peer +
                                   QStringLiteral(" deleted for ") + s.user();
}

void ConversationFrames::onRecall(Session &s, const QJsonObject &frame)
{
    const auto p = WebSocketHub::payloadOrInvalid(s, frame);
    if (!p)
        return;
    const QJsonValue id = p->value(QStringLiteral("messageId"));
    // A malformed id is the one case besides a bad payload that gets an error instead of the
    // acknowledgement, which could not name the message.
    if (!id.isString() || id.toString().isEmpty()) {
        WebSocketHub::sendInvalid(s, frame, QStringLiteral("messageId must be a text"));
        return;
    }
    // The client waits for "recall_message_ack" alone: a recall it cannot place is a failed one,
    // answered once.
    const QJsonValue to = p->value(QStringLiteral("to"));
    // userMember() is not used here because it would send an error of its own, and the client
    // would be left without the acknowledgement it waits for.
    const auto peer = to.isString() ? _hub.accounts().userOfAddress(to.toString()) : std::nullopt;
    if (!peer || !_hub.accounts().exists(*peer)) {
        WebSocketHub::sendFrame(s, QStringLiteral("recall_message_ack"),
                                {{QStringLiteral("messageId"), id}, {QStringLiteral("success"), false}});
        return;
    }
    // Only the sender can recall, only what it sent to that recipient, and only within a minute.
    const auto recalled = _log.recall(s.user(), *peer, id.toString(), nowMicros());
    qCInfo(lcDev).noquote() << QStringLiteral("recall by ") + s.user() + QStringLiteral(": ") +
                                   (recalled ? QStringLiteral("done") : QStringLiteral("no such message or too late"));
    // An empty result covers an unknown message, another sender's and one that is too old; the
    // client sees the same "success": false for each.
    WebSocketHub::sendFrame(s, QStringLiteral("recall_message_ack"),
                            {{QStringLiteral("messageId"), id}, {QStringLiteral("success"), recalled.has_value()}});
    if (!recalled)
        return;
    // Sent only after a recall that worked, to the recipient's sessions. Both members carry the
    // same id, the one the message was kept under, not its serverId.
    const QJsonObject notice{{QStringLiteral("from"), _hub.accounts().addressOf(s.user())},
                             {QStringLiteral("messageId"), recalled->id},
                             {QStringLiteral("clientId"), recalled->id}};
    for (Session *to : _hub.sessions().ofUser(*peer))
        WebSocketHub::sendFrame(*to, QStringLiteral("message_recalled"), notice);
}

} // namespace korvelin::devservice
