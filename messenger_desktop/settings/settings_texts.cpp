/*
 * Works out display texts from stored settings values and password-change codes. The functions are
 * independent of each other, share no state and touch no service or widget.
 */
#include "settings/settings_texts.h"

#include "model/vapor_timer.h"

#include <QHash>

namespace korvelin {

QString vaporTimerLabel(int seconds)
{
    // The after-read marker is not a duration, so it is matched before the lookup by seconds and
    // built from its own enumerator.
    if (seconds == VaporTimer::kAfterReadSeconds)
        return VaporTimer(VaporTimer::afterRead).label();
    return VaporTimer::fromSeconds(seconds).label();
}

QString fontSizeLabel(const QString &value)
{
    if (value == QLatin1String("small"))
        return QStringLiteral("Klein");
    if (value == QLatin1String("large"))
        return QStringLiteral("Groß");
    return QStringLiteral("Mittel");
}

QString realContactLine(const QString &badge, int count)
{
    // The badge alone decides: with an empty badge even a count of 3 gives the text for no
    // contacts.
    if (badge.isEmpty())
        return QStringLiteral("Noch keine Kontakte");
    return badge + QLatin1Char(' ') + QString::number(count) + QStringLiteral(" bestätigte Treffen");
}

std::optional<QString> passwordInputError(const QString &oldPassword, const QString &newPassword,
                                          const QString &confirmation)
{
    // The order decides which text appears. With "abc" as new password and "abd" as confirmation,
    // the length text comes back and the mismatch is not reported until the length is right.
    if (oldPassword.isEmpty() || newPassword.isEmpty() || confirmation.isEmpty())
        return QStringLiteral("Alle Felder ausfüllen");
    // QString counts UTF-16 code units, as the rule does.
    if (newPassword.size() < 6)
        return QStringLiteral("Neues Passwort muss mindestens 6 Zeichen haben");
    if (confirmation != newPassword)
        return QStringLiteral("Passwörter stimmen nicht überein");
    if (newPassword == oldPassword)
        return QStringLiteral("Neues Passwort muss sich vom alten unterscheiden");
    return std::nullopt;
}

QString passwordErrorText(const std::optional<QString> &code)
{
    // A missing code gets the general text, while an unknown code falls through to the lookup
    // below.
    if (!code)
        return QStringLiteral("Unbekannter Fehler");
    static const QHash<QString, QString> texts{
        {QStringLiteral("INVALID_OLD_PASSWORD"), QStringLiteral("Altes Passwort ist falsch")},
        {QStringLiteral("PASSWORD_TOO_SHORT"),
         QStringLiteral("Neues Passwort muss mindestens 6 Zeichen haben")},
        {QStringLiteral("SAME_PASSWORD"), QStringLiteral("Neues Passwort muss sich vom alten unterscheiden")},
        {QStringLiteral("MISSING_FIELDS"), QStringLiteral("Alle Felder ausfüllen")},
        {QStringLiteral("NETWORK_ERROR"), QStringLiteral("Netzwerkfehler — bitte erneut versuchen")},
        {QStringLiteral("NO_SERVER"), QStringLiteral("Server nicht konfiguriert")},
    };
    // The second argument is the fallback, so a code outside the table, say "FOO", comes back as
    // "FOO".
    return texts.value(*code, *code);
}

} // namespace korvelin
