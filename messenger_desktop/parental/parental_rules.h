#pragma once
// The small rules of the parental controls page, apart from its widgets: how the limit text and
// a stored time are read, how times are written, what the rows and tiles say, and what the
// list editors accept.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace korvelin::parental {

// A whole number: an optional sign, then decimal digits, or "0x" (any case) and hexadecimal
// digits. None for any other text, and for a number that the limit field (an int) cannot hold,
// so such a text sends nothing rather than some other number.
[[nodiscard]] std::optional<int> parseWholeNumber(const QString &text);

// The time the picker opens at for a stored bound: none, a text that is not two parts joined by
// ":", gives 08:00; an hour that is no whole number gives 8, a minute that is none gives 0. An
// hour or minute outside the clock (25, 61) counts as no number.
[[nodiscard]] QTime pickerStartTime(const std::optional<QString> &stored);

// Hour and minute with two digits each, joined by ":" (07:05, 00:00).
[[nodiscard]] QString formatTimeOfDay(const QTime &time);

// What the time boxes show when no bound is stored.
inline const QString defaultStartText = QStringLiteral("08:00");
inline const QString defaultEndText = QStringLiteral("20:00");

// The line below "LIMIT PRO TAG": "Kein Limit", or "50 Nachrichten (3 gesendet)".
[[nodiscard]] QString limitSummary(std::optional<int> limit, int sentToday);
// The line below "WÖRTER BEARBEITEN": "Keine Wörter gesperrt", or the count, " Wörter
// gesperrt: ", the first three words and "..." when there are more.
[[nodiscard]] QString blockedWordsSummary(const QStringList &words);
// The line below "KONTAKTE BEARBEITEN": the contacts joined by ", ", or "Keine Notfallkontakte".
[[nodiscard]] QString emergencyContactsSummary(const QStringList &contacts);

// The read-only tiles below the locked form, in order; "AKTIVIERT" always first.
enum class TileKind { enabled, paused, timeWindow, messageLimit };
struct LockedTile {
    TileKind kind;
    QString label;
    QString value;
    friend bool operator==(const LockedTile &, const LockedTile &) = default;
};
struct LockedState {
    bool paused = false;
    std::optional<QString> timeWindowStart;
    std::optional<QString> timeWindowEnd;
    std::optional<int> dailyMessageLimit;
    int dailyMessageCount = 0;
};
[[nodiscard]] QList<LockedTile> lockedTiles(const LockedState &state);

// What adding the field's text to a list editor does: the entry to append, or none when the
// text is blank or the list already holds it (compared exactly). The blocked words are taken in
// lower case, the contacts as typed; both without surrounding blanks.
enum class EntryCase { asTyped, lower };
[[nodiscard]] std::optional<QString> entryToAdd(const QString &fieldText, const QStringList &list,
                                                EntryCase entryCase);

// What the message limit dialog sends when it closes: a cancel (button or click beside it)
// sends nothing; "SPEICHERN" with an empty field removes the limit, with a whole number sets it,
// with any other text sends nothing.
struct LimitChange {
    std::optional<int> limit; // none: no limit
};
[[nodiscard]] std::optional<LimitChange> limitDialogOutcome(bool saved, const QString &fieldText);

// The age profiles as the page offers them.
struct AgeProfileOption {
    QString title;
    QString line;
    QString value;
    QString noticeName;
};
[[nodiscard]] const QList<AgeProfileOption> &ageProfileOptions();
// "Profil "13+" angewendet".
[[nodiscard]] QString profileAppliedNotice(const AgeProfileOption &option);

} // namespace korvelin::parental
