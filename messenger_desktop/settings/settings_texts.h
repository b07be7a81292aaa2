#pragma once
// The texts that the settings page and its dialogs work out from stored values: the vapor
// default's label, the font size's label, the real-contact line, and the password dialog's local
// checks and the German texts of the service's password codes. Pure functions.

#include <QString>

#include <optional>

namespace korvelin {

// "Nach Lesen" for -1; else the label of the vapor choice with exactly these seconds, and
// "1 Minute" when no choice has them.
[[nodiscard]] QString vaporTimerLabel(int seconds);

// "Klein" for "small", "Groß" for "large", "Mittel" for anything else.
[[nodiscard]] QString fontSizeLabel(const QString &value);

// "Noch keine Kontakte" without a badge; else the badge, a blank, the count and
// " bestätigte Treffen".
[[nodiscard]] QString realContactLine(const QString &badge, int count);

// The first local check of the password dialog that fails, as its text; none when all pass.
// The texts are taken exactly as typed.
[[nodiscard]] std::optional<QString>
passwordInputError(const QString &oldPassword, const QString &newPassword, const QString &confirmation);

// The German text of a password-change error code; a code it does not know is shown as it came.
[[nodiscard]] QString passwordErrorText(const std::optional<QString> &code);

} // namespace korvelin
