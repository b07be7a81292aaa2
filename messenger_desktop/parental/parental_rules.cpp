/*
 * Holds the rules of the parental controls that need neither widgets nor the service: reading
 * numbers and times, wording the summaries and tiles, and deciding what a dialog's input means.
 * The functions keep no state between calls; the one static is a constant table of age profiles.
 * parseWholeNumber is the common base, used for both the stored time of day and the typed message
 * limit. Input that cannot be read gives no value or a default, never an error.
 */
#include "parental/parental_rules.h"

#include <climits>

namespace korvelin::parental {

// Takes an optional sign, an optional 0x prefix and then digits up to the end of the text. Spaces
// are not skipped, so callers trim first where they want that. "-0x10" gives -16, "08" gives 8,
// and "+" or "12.5" gives none.
std::optional<int> parseWholeNumber(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // A lone "0" has no second character and stays decimal; a bare "0x" is skipped whole and then
    // refused for having no digits.
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
        (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range reaches INT_MIN.
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // The range check after every digit keeps value small enough that the next multiplication
        // cannot overflow long long, however long the text is.
        value = value * base - digit;
        if (value < INT_MIN)
            return std::nullopt;
    }
    if (negative)
        return int(value);
    // The negative range reaches one further than the positive: "2147483648" passes the loop but
    // is refused here, while "-2147483648" has already been returned.
    if (-value > INT_MAX)
        return std::nullopt;
    return int(-value);
}

// Hour and minute fall back separately, to 8 and 0: "25:30" gives 08:30 and "7:99" gives 07:00.
// Text without exactly two parts, such as "8:30:00", gives 08:00 as a whole.
QTime pickerStartTime(const std::optional<QString> &stored)
{
    const QTime fallback(8, 0);
    if (!stored)
        return fallback;
    const QStringList parts = stored->split(QLatin1Char(':'));
    if (parts.size() != 2)
        return fallback;
    std::optional<int> hour = parseWholeNumber(parts[0]);
    std::optional<int> minute = parseWholeNumber(parts[1]);
    if (hour && (*hour < 0 || *hour > 23))
        hour.reset();
    if (minute && (*minute < 0 || *minute > 59))
        minute.reset();
    return QTime(hour.value_or(8), minute.value_or(0));
}

// Pads both parts to two digits, so 7:05 becomes "07:05", which pickerStartTime reads back as the
// same time.
QString formatTimeOfDay(const QTime &time)
{
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// A limit of 0 is still a limit and is shown as a number; only an absent one reads "Kein Limit".
QString limitSummary(std::optional<int> limit, int sentToday)
{
    if (!limit)
        return QStringLiteral("Kein Limit");
    return QString::number(*limit) + QStringLiteral(" Nachrichten (") + QString::number(sentToday) +
           QStringLiteral(" gesendet)");
}

QString blockedWordsSummary(const QStringList &words)
{
    if (words.isEmpty())
        return QStringLiteral("Keine Wörter gesperrt");
    // The count covers the whole list, but only the first three words are named: five words give
    // "5 Wörter gesperrt: a, b, c...".
    QString text = QString::number(words.size()) + QStringLiteral(" Wörter gesperrt: ") +
                   words.mid(0, 3).join(QStringLiteral(", "));
    if (words.size() > 3)
        text += QStringLiteral("...");
    return text;
}

QString emergencyContactsSummary(const QStringList &contacts)
{
    return contacts.isEmpty() ? QStringLiteral("Keine Notfallkontakte") : contacts.join(QStringLiteral(", "));
}

// The first tile is always there and the others follow in fixed order, each only if its value is
// set. An end time without a start gives no tile.
QList<LockedTile> lockedTiles(const LockedState &state)
{
    QList<LockedTile> tiles{{TileKind::enabled, QStringLiteral("AKTIVIERT"), QStringLiteral("Ja")}};
    if (state.paused)
        tiles.append({TileKind::paused, QStringLiteral("PAUSIERT"), QStringLiteral("Ja")});
    if (state.timeWindowStart)
        // A start chosen alone has no end yet.
        tiles.append({TileKind::timeWindow, QStringLiteral("ZEITFENSTER"),
                      *state.timeWindowStart + QStringLiteral(" - ") +
                          state.timeWindowEnd.value_or(QStringLiteral("--:--"))});
    if (state.dailyMessageLimit)
        tiles.append({TileKind::messageLimit, QStringLiteral("NACHRICHTENLIMIT"),
                      QString::number(*state.dailyMessageLimit) + QStringLiteral("/Tag (") +
                          QString::number(state.dailyMessageCount) + QStringLiteral(" gesendet)")});
    return tiles;
}

// The duplicate check runs after trimming and lowering, so it compares the form that would be
// stored. The list itself is not lowered here: in lower case, "Foo" is refused only if "foo" is
// already in it.
std::optional<QString> entryToAdd(const QString &fieldText, const QStringList &list, EntryCase entryCase)
{
    QString entry = fieldText.trimmed();
    if (entryCase == EntryCase::lower)
        entry = entry.toLower();
    if (entry.isEmpty() || list.contains(entry, Qt::CaseSensitive))
        return std::nullopt;
    return entry;
}

// Two kinds of "none" must be kept apart: no LimitChange sends nothing, while a LimitChange
// holding none removes the limit. Saved " 50 " sets 50, saved blanks remove the limit, and saved
// "abc" sends nothing.
std::optional<LimitChange> limitDialogOutcome(bool saved, const QString &fieldText)
{
    if (!saved)
        return std::nullopt;
    const QString text = fieldText.trimmed();
    if (text.isEmpty())
        return LimitChange{std::nullopt};
    if (const auto limit = parseWholeNumber(text))
        return LimitChange{*limit};
    return std::nullopt;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// and its elements may be kept.
const QList<AgeProfileOption> &ageProfileOptions()
{
    static const QList<AgeProfileOption> options{
        {QStringLiteral("UNTER 10"), QStringLiteral("Strenge Einschränkungen"), QStringLiteral("under10"),
         QStringLiteral("Unter 10")},
        {QStringLiteral("10-12"), QStringLiteral("Moderate Einschränkungen"), QStringLiteral("10to12"),
         QStringLiteral("10-12")},
        {QStringLiteral("13+"), QStringLiteral("Leichte Einschränkungen"), QStringLiteral("13plus"),
         QStringLiteral("13+")},
    };
    return options;
}

QString profileAppliedNotice(const AgeProfileOption &option)
{
    return QStringLiteral("Profil \"") + option.noticeName + QStringLiteral("\" angewendet");
}

} // namespace korvelin::parental
