/*
 * Pins the JSON that PreferencesModel produces, once for a default-constructed model and once with
 * each field set by hand. The expected texts are compact and compared whole, so a renamed key, a
 * changed default or a different key order fails a case. The second case ends by changing one
 * field and serialising again, which shows that toJson works from the current values.
 */
#include "korvelin_test.h"
#include "model/json_qt.h"
#include "model/preferences_model.h"

#include <QTest>

using namespace korvelin;

class ModelPreferencesTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsInFieldOrder()
    {
        const Json j = PreferencesModel{}.toJson();
        // The count comes first, so a field added to or dropped from the JSON shows up as a plain
        // number before the long text comparison below.
        QCOMPARE(j.size(), std::size_t(19));
        QCOMPARE(QString::fromStdString(j.begin().key()), QStringLiteral("notificationsEnabled"));
        QCOMPARE(QString::fromStdString((--j.end()).key()), QStringLiteral("interests"));
        QCOMPARE(json::compactQString(j),
                 QStringLiteral(
                     R"({"notificationsEnabled":true,"presenceShared":true,"soundEnabled":true,)"
                     R"("showPreviews":true,"readReceipts":true,"typingIndicators":true,"enterSends":true,)"
                     R"("fontSize":"medium","statusMessage":"","displayName":"","highContrast":false,)"
                     R"("reducedMotion":false,"largerTouchTargets":false,"vaporDefaultTimer":60,)"
                     R"("proximityEnabled":true,"availabilityRhythm":"always","availabilityNote":"",)"
                     R"("moodSongLabel":"","interests":[]})"));
        QVERIFY(j["vaporDefaultTimer"].is_number_integer());
        QVERIFY(j["interests"].is_array());
    }

    void everyFieldIsWritten()
    {
        // Each value differs from its default, for example 60 becomes -1 and "medium" becomes
        // "large", so a field that toJson left at its default would show. Designated initialisers
        // must follow the declaration order of the struct, so reordering members there breaks this
        // statement.
        PreferencesModel m{.notificationsEnabled = false,
                           .presenceShared = false,
                           .soundEnabled = false,
                           .showPreviews = false,
                           .readReceipts = false,
                           .typingIndicators = false,
                           .enterSends = false,
                           .fontSize = QStringLiteral("large"),
                           .statusMessage = QStringLiteral("unterwegs \"draußen\""),
                           .displayName = QStringLiteral("Anna"),
                           .highContrast = true,
                           .reducedMotion = true,
                           .largerTouchTargets = true,
                           .vaporDefaultTimer = -1,
                           .proximityEnabled = false,
                           .availabilityRhythm = QStringLiteral("custom"),
                           .availabilityNote = QStringLiteral("nach 18 Uhr"),
                           .moodSongLabel = QStringLiteral("Song"),
                           .interests = {QStringLiteral("Klettern"), QStringLiteral("Jazz")}};
        QCOMPARE(
            json::compactQString(m.toJson()),
            QStringLiteral(
                R"({"notificationsEnabled":false,"presenceShared":false,"soundEnabled":false,)"
                R"("showPreviews":false,"readReceipts":false,"typingIndicators":false,)"
                "\"enterSends\":false,\"fontSize\":\"large\",\"statusMessage\":\"unterwegs \\\"draußen\\\"\","
                R"("displayName":"Anna","highContrast":true,"reducedMotion":true,)"
                R"("largerTouchTargets":true,"vaporDefaultTimer":-1,"proximityEnabled":false,)"
                R"("availabilityRhythm":"custom","availabilityNote":"nach 18 Uhr",)"
                R"("moodSongLabel":"Song","interests":["Klettern","Jazz"]})"));
        // Mutable in place, as the preferences service uses it.
        m.vaporDefaultTimer = 300;
        QCOMPARE(m.toJson()["vaporDefaultTimer"].get<int>(), 300);
    }
};
KORVELIN_TEST(ModelPreferencesTest)

#include "model_preferences_test.moc"
