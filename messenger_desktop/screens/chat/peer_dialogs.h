#pragma once
// The dialogs about the peer of the open conversation that the chat header opens: the profile
// dialog (avatar, name, status, trust level, mood song, interests; "OK" and "Nutzer melden"), the
// report dialog that sends a report to the service, and the contact-info dialog holding the kit's
// contact panel. All are modal, delete themselves when closed and hold no state of the panel:
// what they show is taken when they open. GUI thread only.

#ifndef Q_MOC_RUN
#include "chat/contact_info_panel.h"
#include "services/profile_service_base.h"
#endif

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPlainTextEdit;

namespace korvelin {

class WebSocketBridgeService;

namespace ui {
class GlassDialog;
}

// What the profile dialog shows of a cached public profile (none: the user is not cached).
struct ProfileDialogValues {
    int trustLevel = 0;
    QString trustEmoji;
    QString trustLabel;
    std::optional<QString> moodSongLabel;
    QStringList interests;

    // The trust level and label ("Neu" and 0 without them); the emoji from the level alone:
    // "🌱" without a profile and below 2, "🌿" at 2, "🌳" from 3 (the profile's own emoji unused).
    [[nodiscard]] static ProfileDialogValues of(const std::optional<UserProfile> &profile);
    // "Stufe 0: Neu".
    [[nodiscard]] QString trustLine() const;
};

struct ProfileDialogParams {
    QString peerName;
    bool online = false;
    QString peerJid;
    ProfileDialogValues values;
    // "Nutzer melden": the profile dialog has closed; the user name to report.
    std::function<void(const QString &userName)> onReport;
};

// Opens the profile dialog (360 px wide) over `context`'s window. Named "ProfileDialog"; its
// parts "ProfileTrust", "ProfileStatus", "ProfileMoodSong", "ProfileInterest", "ProfileOk",
// "ProfileReport", "ProfileClose".
ui::GlassDialog *showProfileDialog(QWidget *context, ProfileDialogParams params);

// The report dialog's field keeps at most this many characters.
inline constexpr int kReportReasonLimit = 1000;

// Where a report goes and where its outcome is told.
struct ReportDialogParams {
    QString userName;
    // The bridge whose client holds the session token, and the service's address; not owned.
    WebSocketBridgeService *bridge = nullptr;
    // The outcome's notice (text and colour); not called when `owner` is gone by then.
    std::function<void(const QString &text, const QColor &color)> notice;
    QPointer<QObject> owner;
};

// Opens "<name> melden" over `context`'s window. "Melden" with a trimmed reason and a session
// token closes the dialog and sends the report; without either it does nothing and the dialog
// stays. Named "ReportDialog"; its field "ReportReason", counter "ReportCounter", buttons
// "ReportCancel" and "ReportSend".
ui::GlassDialog *showReportDialog(QWidget *context, ReportDialogParams params);

// The contact-info dialog: the kit's contact panel at 420 x 560 in the kit's dialog frame, without
// a title of its own (the panel has its header). Named "ContactInfoDialog"; the panel's close
// closes it.
ui::GlassDialog *showContactInfoDialog(QWidget *context, ui::ContactInfoPanel::Params params);

} // namespace korvelin
