/*
 * Holds the flags as one book value that is replaced, not edited. The operations normalise the
 * JID, ask the book for a changed copy and pass it to apply(), the single way in for user changes;
 * load() brings in the stored book separately.
 */
#include "shell/conversation_flags_service.h"

#include "services/platform/json_preference_store.h"

#include "model/jid.h"
#include "util/async.h"
#include "util/timestamp.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

namespace korvelin {

namespace {
QString key()
{
    return QLatin1String(ConversationFlagsService::storeKey);
}
} // namespace

ConversationFlagsService::ConversationFlagsService(QObject *parent)
    : ConversationFlagsService(JsonPreferenceStore::desktop(), SystemClock::instance(), parent)
{
}

ConversationFlagsService::ConversationFlagsService(PreferenceStore &store, const Clock &clock, QObject *parent)
    : QObject(parent), _store(store), _clock(clock)
{
    startDetached(load());
}

ui::ConversationFlags ConversationFlagsService::of(const QString &jid) const
{
    return _book.of(normalizeJid(jid));
}

bool ConversationFlagsService::isMuted(const QString &jid) const
{
    // The clock is read at each call, so a mute that runs out ends without a changed() signal.
    return of(jid).isMuted(_clock.now());
}

void ConversationFlagsService::togglePin(const QString &jid)
{
    apply(_book.togglePin(normalizeJid(jid)));
}

void ConversationFlagsService::toggleArchive(const QString &jid)
{
    apply(_book.toggleArchive(normalizeJid(jid)));
}

void ConversationFlagsService::mute(const QString &jid, std::optional<Timestamp> until)
{
    apply(_book.muteUntil(normalizeJid(jid), until));
}

void ConversationFlagsService::prune(const QStringList &knownJids)
{
    // The book is asked under normalised JIDs, so an unnormalised entry here would not match and
    // its conversation would lose its flags.
    QList<QString> keep;
    keep.reserve(knownJids.size());
    for (const QString &jid : knownJids)
        keep << normalizeJid(jid);
    apply(_book.prune(keep, _clock.now()));
}

void ConversationFlagsService::apply(ui::ConversationFlagsBook next)
{
    if (next == _book)
        return;
    // The book is replaced before the signal so that listeners read the new flags. It is encoded
    // after the signal, so if a listener makes a further change, the outer write stores that newer
    // book too and not the older one.
    _book = std::move(next);
    emit changed();
    startDetached(write(_book.encode()));
}

QCoro::Task<> ConversationFlagsService::write(QString encoded)
{
    try {
        _store.write(key(), encoded);
    } catch (const std::exception &) {
        // The book in memory keeps the change; the next change writes it.
    }
    // Makes the function a coroutine; there is nothing in it to wait for.
    co_return;
}

QCoro::Task<> ConversationFlagsService::load()
{
    QPointer<ConversationFlagsService> self(this);
    // Lets the event loop run once, so the creator can connect to changed() before the stored book
    // arrives. The service may be deleted in that pause, hence the check after it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    try {
        ui::ConversationFlagsBook stored = ui::ConversationFlagsBook::decode(_store.readText(key()));
        if (stored == _book)
            co_return;
        // Set directly, since apply() would write back the text that was just read. A failed read
        // or decode throws before this line.
        _book = std::move(stored);
        emit changed();
    } catch (const std::exception &) {
        // The current book stays.
    }
}

} // namespace korvelin
