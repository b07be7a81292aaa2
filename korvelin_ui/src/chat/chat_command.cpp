/*
 * Turns a line of text into a ChatCommand, or into nothing when it is not one. parseChatCommand
 * cuts the line into a word and an argument, kindFor looks the word up, and for `still`
 * parseMuteDuration reads the argument as a length. The command keeps its argument whole, and ziel
 * and betreff cut it at "--" afresh on each call. Nothing but constant tables and patterns
 * outlives a call.
 */
#include "chat/chat_command.h"

#include <QRegularExpression>

namespace korvelin::ui {

QString toString(ChatCommandKind kind)
{
    switch (kind) {
    case ChatCommandKind::anruf:
        return QStringLiteral("ChatCommandKind.anruf");
    case ChatCommandKind::video:
        return QStringLiteral("ChatCommandKind.video");
    case ChatCommandKind::still:
        return QStringLiteral("ChatCommandKind.still");
    case ChatCommandKind::klopf:
        return QStringLiteral("ChatCommandKind.klopf");
    case ChatCommandKind::suche:
        return QStringLiteral("ChatCommandKind.suche");
    case ChatCommandKind::anheften:
        return QStringLiteral("ChatCommandKind.anheften");
    case ChatCommandKind::archiv:
        return QStringLiteral("ChatCommandKind.archiv");
    case ChatCommandKind::hilfe:
        return QStringLiteral("ChatCommandKind.hilfe");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

QString ChatCommand::ziel() const
{
    const qsizetype at = _argument.indexOf(QLatin1String("--"));
    return (at < 0 ? _argument : _argument.left(at)).trimmed();
}

QString ChatCommand::betreff() const
{
    // Skips just the first "--", so later ones stay in the subject: "anna -- Termin -- morgen"
    // gives "Termin -- morgen" here and "anna" from ziel().
    const qsizetype at = _argument.indexOf(QLatin1String("--"));
    return at < 0 ? QString() : _argument.mid(at + 2).trimmed();
}

QString ChatCommand::toString() const
{
    const QString d = _duration ? QString::number(qint64(_duration->count())) + QStringLiteral("µs")
                                : QStringLiteral("null");
    return QStringLiteral("ChatCommand(") + ui::toString(_kind) + QStringLiteral(", \"") + _argument
        + QStringLiteral("\", ") + d + QLatin1Char(')');
}

namespace {

// Compares exactly, so the caller must pass the word in lower case. Several words may share a
// kind.
std::optional<ChatCommandKind> kindFor(const QString &word)
{
    static const std::pair<const char *, ChatCommandKind> words[] = {
        {"anruf", ChatCommandKind::anruf},      {"call", ChatCommandKind::anruf},
        {"video", ChatCommandKind::video},      {"still", ChatCommandKind::still},
        {"stumm", ChatCommandKind::still},      {"klopf", ChatCommandKind::klopf},
        {"klopfen", ChatCommandKind::klopf},    {"suche", ChatCommandKind::suche},
        {"such", ChatCommandKind::suche},       {"anheften", ChatCommandKind::anheften},
        {"pin", ChatCommandKind::anheften},     {"archiv", ChatCommandKind::archiv},
        {"hilfe", ChatCommandKind::hilfe},      {"help", ChatCommandKind::hilfe},
    };
    for (const auto &[w, kind] : words)
        if (word == QLatin1String(w))
            return kind;
    return std::nullopt;
}

} // namespace

std::optional<ChatCommand::Duration> parseMuteDuration(const QString &argument)
{
    const QString text = argument.trimmed().toLower();
    if (text.isEmpty() || text == QLatin1String("aus") || text == QLatin1String("off") || text == QLatin1String("0"))
        return std::nullopt;
    // Digits are ASCII only; the blank between count and unit may be any Unicode white space.
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]+)\\s*([mhdt]?)\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // The anchors demand that the whole text match: "2h" and "2 h" pass, while "10 min" or "1h30"
    // gives none.
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString unit = m.captured(2);
    // Holds for "m" and for a bare number alike, so "15" and "15m" are the same length.
    std::int64_t perUnit = 60LL * 1000000; // minutes
    if (unit == QLatin1String("h"))
        perUnit = 3600LL * 1000000;
    else if (unit == QLatin1String("d") || unit == QLatin1String("t"))
        perUnit = 86400LL * 1000000;
    // Read digit by digit and held at the longest mute as soon as the count passes it, so that
    // no count, however many digits it has, overflows.
    const std::int64_t longestUnits = longestMuteDuration.count() / perUnit;
    // For hours the limit is 87658200 units: "90000000h" passes it at the eighth digit and returns
    // the longest mute. As the count is checked after each digit, the next step by ten starts from
    // a small number.
    std::int64_t count = 0;
    for (QChar c : m.capturedView(1)) {
        count = count * 10 + (c.unicode() - '0');
        if (count > longestUnits)
            return longestMuteDuration;
    }
    // The count is at most longestUnits here, so the product cannot exceed longestMuteDuration:
    // "2h" gives 2 * 3600000000 = 7200000000 µs.
    return ChatCommand::Duration(count * perUnit);
}

std::optional<ChatCommand> parseChatCommand(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    const QStringView rest = QStringView(text).mid(start);
    // A doubled slash leaves the text an ordinary message, as does a missing one.
    if (!rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1String("//")))
        return std::nullopt;
    const QString afterSlash = rest.mid(1).toString();
    static const QRegularExpression space(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    const auto m = space.match(afterSlash);
    QString word;
    QString argument;
    // The first white space of any sort, a line break included, ends the word: "/still  2h" gives
    // "still" and, once trimmed, "2h". For "/ still" the word is empty and matches no kind.
    if (m.hasMatch()) {
        word = afterSlash.left(m.capturedStart());
        argument = afterSlash.mid(m.capturedEnd()).trimmed();
    } else {
        word = afterSlash;
    }
    const auto kind = kindFor(word.toLower());
    if (!kind)
        return std::nullopt;
    std::optional<ChatCommand::Duration> duration;
    if (*kind == ChatCommandKind::still)
        duration = parseMuteDuration(argument);
    return ChatCommand(*kind, argument, duration);
}

} // namespace korvelin::ui
