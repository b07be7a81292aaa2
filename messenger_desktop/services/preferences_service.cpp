/*
 * Maps the members of a preferences model to keys in a store through one table, which the load,
 * the save and the key list all walk in the same order. Construction schedules a load that runs
 * from the event loop and fills the model; after that each setter changes one member, writes the
 * whole table back and notifies. A preference takes part in loading and saving only if it has a
 * row in the table. Store exceptions end the load or save in progress and do not reach the caller.
 */
#include "services/preferences_service.h"

#include "services/platform/json_preference_store.h"

#include "util/async.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <functional>

namespace korvelin {

namespace {

// One stored field: its key, how the load assigns it from the store and what the save writes.
struct Field {
    // Points at a string literal and is not owned. It is part of the stored key, so renaming it
    // leaves the value saved under the old name unread.
    const char *name;
    // May throw what the store throws; load() relies on that to stop at the first unreadable key.
    std::function<void(PreferenceStore &, PreferencesModel &, const QString &)> load;
    std::function<PreferenceValue(const PreferencesModel &)> value;
};

// Builds a row from a pointer to member, so a single pair of lambdas serves every bool. The
// fallback applies only when the store answers no value: a stored false stays false even where the
// default is true.
Field boolean(const char *name, bool PreferencesModel::*member, bool fallback)
{
    return {name,
            [member, fallback](PreferenceStore &s, PreferencesModel &m, const QString &key) {
                m.*member = s.readBoolean(key).value_or(fallback);
            },
            [member](const PreferencesModel &m) { return PreferenceValue{m.*member}; }};
}

// The same for text. A stored empty string is a value and is kept; the fallback is not used for
// it.
Field text(const char *name, QString PreferencesModel::*member, const QString &fallback)
{
    return {name,
            [member, fallback](PreferenceStore &s, PreferencesModel &m, const QString &key) {
                m.*member = s.readText(key).value_or(fallback);
            },
            [member](const PreferencesModel &m) { return PreferenceValue{m.*member}; }};
}

const std::vector<Field> &fields()
{
    // A default-constructed model is the one source of the defaults. Being static, it can be used
    // by the lambdas below without a capture and lives as long as they do.
    static const PreferencesModel d;
    static const std::vector<Field> all = {
        boolean("notificationsEnabled", &PreferencesModel::notificationsEnabled, d.notificationsEnabled),
        boolean("soundEnabled", &PreferencesModel::soundEnabled, d.soundEnabled),
        boolean("showPreviews", &PreferencesModel::showPreviews, d.showPreviews),
        boolean("readReceipts", &PreferencesModel::readReceipts, d.readReceipts),
        boolean("typingIndicators", &PreferencesModel::typingIndicators, d.typingIndicators),
        boolean("enterSends", &PreferencesModel::enterSends, d.enterSends),
        text("fontSize", &PreferencesModel::fontSize, d.fontSize),
        text("statusMessage", &PreferencesModel::statusMessage, d.statusMessage),
        text("displayName", &PreferencesModel::displayName, d.displayName),
        boolean("highContrast", &PreferencesModel::highContrast, d.highContrast),
        boolean("reducedMotion", &PreferencesModel::reducedMotion, d.reducedMotion),
        boolean("largerTouchTargets", &PreferencesModel::largerTouchTargets, d.largerTouchTargets),
        {"vaporDefaultTimer",
         [](PreferenceStore &s, PreferencesModel &m, const QString &key) {
             // Tested at its stored width before narrowing: 3600 becomes 3600 and -1 passes, but
             // 2147483648, one above INT_MAX, throws, where a plain cast would yield a different
             // number.
             const auto stored = s.readInteger(key);
             // An integer beyond int is of no use as seconds; it counts as another type.
             if (stored && (*stored < INT_MIN || *stored > INT_MAX))
                 throw PreferenceTypeError(QStringLiteral("preference %1 is out of range").arg(key));
             m.vaporDefaultTimer = stored ? int(*stored) : d.vaporDefaultTimer;
         },
         [](const PreferencesModel &m) { return PreferenceValue{qint64(m.vaporDefaultTimer)}; }},
        boolean("proximityEnabled", &PreferencesModel::proximityEnabled, d.proximityEnabled),
        text("availabilityRhythm", &PreferencesModel::availabilityRhythm, d.availabilityRhythm),
        text("availabilityNote", &PreferencesModel::availabilityNote, d.availabilityNote),
        text("moodSongLabel", &PreferencesModel::moodSongLabel, d.moodSongLabel),
        {"interests",
         [](PreferenceStore &s, PreferencesModel &m, const QString &key) {
             // Without a stored list the interests become empty; the model's default is not
             // consulted here.
             m.interests = s.readTextList(key).value_or(QStringList{});
         },
         [](const PreferencesModel &m) { return PreferenceValue{m.interests}; }},
    };
    return all;
}

// Forms the full store key: "soundEnabled" gives "korvelin_prefs.soundEnabled". Load, save and
// keys() all go through here, so they cannot disagree on the prefix.
QString keyOf(const Field &field)
{
    return QStringLiteral("korvelin_prefs.") + QLatin1String(field.name);
}

} // namespace

PreferencesService::PreferencesService(QObject *parent) : PreferencesService(JsonPreferenceStore::desktop(), parent) {}

PreferencesService::PreferencesService(PreferenceStore &store, QObject *parent) : QObject(parent), _store(store)
{
    // The reference to the store is bound before load() starts, and the task runs on detached,
    // with nobody waiting for it.
    startDetached(load());
}

QStringList PreferencesService::keys()
{
    QStringList all;
    for (const Field &field : fields())
        all << keyOf(field);
    return all;
}

QCoro::Task<> PreferencesService::load()
{
    // Guards the wait below: the service may be destroyed before the event loop resumes the task,
    // and members must not be touched then. Nothing suspends after the check, so one check is
    // enough.
    QPointer<PreferencesService> self(this);
    // Started by the constructor but not run in it: the creator connects to changed() first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    try {
        for (const Field &field : fields())
            field.load(_store, _model, keyOf(field));
    } catch (const std::exception &) {
        // Fields read so far keep their stored values, the rest what they held; no notice.
        co_return;
    }
    // Reached only when every row was read, so receivers see the complete set and not a
    // half-loaded model.
    emit changed();
}

QCoro::Task<> PreferencesService::save()
{
    try {
        // Writes every row, not just the changed one, in table order. If the fifth write throws,
        // the first four are already made and the rest are skipped.
        for (const Field &field : fields())
            _store.write(keyOf(field), field.value(_model));
    } catch (const std::exception &) {
        // Keys after the failed one keep what an earlier save wrote.
    }
    // Makes this function a coroutine although it awaits nothing; without it there would be no
    // task to return.
    co_return;
}

void PreferencesService::saveAndNotify()
{
    // save() never suspends, so its writes have been attempted by the time changed() goes out. A
    // failed write does not hold back the notice, as the model has changed either way.
    startDetached(save());
    emit changed();
}

// Like the setters below, this does not compare with the old value: setting the same value again
// saves and notifies once more.
void PreferencesService::setNotificationsEnabled(bool on)
{
    _model.notificationsEnabled = on;
    saveAndNotify();
}
void PreferencesService::setSoundEnabled(bool on)
{
    _model.soundEnabled = on;
    saveAndNotify();
}
void PreferencesService::setShowPreviews(bool on)
{
    _model.showPreviews = on;
    saveAndNotify();
}
void PreferencesService::setReadReceipts(bool on)
{
    _model.readReceipts = on;
    saveAndNotify();
}
void PreferencesService::setTypingIndicators(bool on)
{
    _model.typingIndicators = on;
    saveAndNotify();
}
void PreferencesService::setEnterSends(bool on)
{
    _model.enterSends = on;
    saveAndNotify();
}
void PreferencesService::setHighContrast(bool on)
{
    _model.highContrast = on;
    saveAndNotify();
}
void PreferencesService::setReducedMotion(bool on)
{
    _model.reducedMotion = on;
    saveAndNotify();
}
void PreferencesService::setLargerTouchTargets(bool on)
{
    _model.largerTouchTargets = on;
    saveAndNotify();
}
void PreferencesService::setProximityEnabled(bool on)
{
    _model.proximityEnabled = on;
    saveAndNotify();
}
void PreferencesService::setFontSize(const QString &size)
{
    _model.fontSize = size;
    saveAndNotify();
}
void PreferencesService::setVaporDefaultTimer(int seconds)
{
    // Kept in seconds as an int; the table widens it to qint64 when it is written.
    _model.vaporDefaultTimer = seconds;
    saveAndNotify();
}

} // namespace korvelin
