#pragma once
// The user's local preferences in one record. The preferences service owns the single instance
// and changes its fields in place on the GUI thread; it is not shared across threads.
// A default-constructed model holds the defaults the service gives a new model.

#include "util/json.h"

#include <QString>
#include <QStringList>

namespace korvelin {

struct PreferencesModel {
    bool notificationsEnabled = true;
    // Held in memory only; never stored.
    bool presenceShared = true;
    bool soundEnabled = true;
    bool showPreviews = true;
    bool readReceipts = true;
    bool typingIndicators = true;
    // Enter sends the message; otherwise Shift+Enter does.
    bool enterSends = true;
    // "small", "medium" or "large".
    QString fontSize = QStringLiteral("medium");
    QString statusMessage;
    QString displayName;
    bool highContrast = false;
    bool reducedMotion = false;
    bool largerTouchTargets = false;
    // Seconds; -1 means after reading.
    int vaporDefaultTimer = 60;
    bool proximityEnabled = true;
    // "always", "mornings", "evenings", "weekends", "rarely" or "custom".
    QString availabilityRhythm = QStringLiteral("always");
    // The text of a custom availability.
    QString availabilityNote;
    QString moodSongLabel;
    QStringList interests;

    // One member per field, named like the field, in the order above.
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const PreferencesModel &, const PreferencesModel &) = default;
};

} // namespace korvelin
