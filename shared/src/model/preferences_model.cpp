/*
 * Turns the preferences record into one flat JSON object. Fields are written whatever their value,
 * defaults and empty texts included, so a reader finds the same keys each time.
 */
#include "model/preferences_model.h"

#include "model/json_qt.h"

namespace korvelin {

Json PreferencesModel::toJson() const
{
    Json out = Json::object();
    out["notificationsEnabled"] = notificationsEnabled;
    out["presenceShared"] = presenceShared;
    out["soundEnabled"] = soundEnabled;
    out["showPreviews"] = showPreviews;
    out["readReceipts"] = readReceipts;
    out["typingIndicators"] = typingIndicators;
    out["enterSends"] = enterSends;
    out["fontSize"] = json::fromQString(fontSize);
    out["statusMessage"] = json::fromQString(statusMessage);
    out["displayName"] = json::fromQString(displayName);
    out["highContrast"] = highContrast;
    out["reducedMotion"] = reducedMotion;
    out["largerTouchTargets"] = largerTouchTargets;
    // Written as the plain number, so after reading is -1 here, not the text "afterRead" that a
    // vapor body carries.
    out["vaporDefaultTimer"] = vaporDefaultTimer;
    out["proximityEnabled"] = proximityEnabled;
    out["availabilityRhythm"] = json::fromQString(availabilityRhythm);
    out["availabilityNote"] = json::fromQString(availabilityNote);
    out["moodSongLabel"] = json::fromQString(moodSongLabel);
    // An empty list still gets its member.
    out["interests"] = json::fromQStringList(interests);
    return out;
}

} // namespace korvelin
