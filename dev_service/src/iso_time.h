#pragma once
// Wire times of the kept messages: microseconds since the epoch, written as ISO-8601 UTC with
// three fraction digits, six when the microseconds are not zero, and "Z" (the clients' form).

#include <QString>

#include <optional>

namespace korvelin::devservice {

[[nodiscard]] qint64 nowMicros();
[[nodiscard]] QString isoFromMicros(qint64 micros);
// "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+hh:mm|-hh:mm]"; no zone counts as UTC. Digits beyond the
// sixth of the fraction are dropped. None for anything else.
[[nodiscard]] std::optional<qint64> microsFromIso(const QString &text);

} // namespace korvelin::devservice
