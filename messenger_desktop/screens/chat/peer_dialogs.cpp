/*
 * Builds three dialogs about another user: the profile, the report form and the contact info
 * panel. Each function fills a content widget, wraps it in a dialog that deletes itself on
 * closing, opens it without blocking and returns it. The profile dialog does not open the report
 * form itself; it closes and passes the user name to a callback. The report form checks its input,
 * closes and then starts a detached coroutine, which sends the report and tells the result through
 * the caller's notice callback, so nothing after sending depends on the dialog.
 */
#include "screens/chat/peer_dialogs.h"

#include "common/avatar_tile.h"
#include "common/flow_layout.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "page_parts/page_frame.h"
#include "page_parts/picker_dialogs.h"
#include "services/support_api.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// Plain text is set explicitly because QLabel otherwise guesses whether a string is rich text;
// names and profile texts are to appear letter by letter.
QLabel *label(const QString &text, const QColor &color, qreal size, QFont::Weight weight = QFont::Normal)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(AppTheme::textStyle(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(color)));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A small round dot of one colour.
class Dot final : public QWidget {
public:
    // The size is fixed, so a layout cannot stretch the dot into an oval.
    Dot(const QColor &color, int size) : _color(color) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        // Without a pen no outline is drawn, and the fill can use the full widget rectangle.
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor _color;
};

// The equal stretches on both sides keep the widget in the middle at its own width instead of
// letting the column pull it wide. The returned box becomes its parent and deletes it.
QWidget *centred(QWidget *w)
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(w);
    row->addStretch(1);
    return box;
}

// The parameters are taken by value on purpose: the coroutine goes on after the click handler has
// returned, and references to the handler's data would dangle after the wait. `params.bridge` must
// be set; the send handler checks that before it calls.
QCoro::Task<void> sendReport(ReportDialogParams params, QString reason, QString token)
{
    // The endpoint is stored before the wait, and the bridge is not touched again afterwards.
    const ServiceEndpoint endpoint = params.bridge->endpoint();
    const SupportResult result = co_await ReportApi::reportUser(endpoint.httpsBase(), reason, token,
                                                                params.userName, endpoint.sslConfiguration());
    // This check stands after the wait, directly before the callback is used. Without an owner or
    // a notice callback the result is dropped silently.
    if (!params.owner || !params.notice)
        co_return;
    if (result.ok)
        params.notice(QStringLiteral("Meldung gesendet — danke!"), AppColors::onlineGreen);
    else
        params.notice(result.errorMessage.value_or(QStringLiteral("Meldung fehlgeschlagen")),
                      AppColors::alertRed);
}

} // namespace

// The emoji and the label are set before the profile is looked at, so a missing profile still
// gives values that can be shown.
ProfileDialogValues ProfileDialogValues::of(const std::optional<UserProfile> &profile)
{
    ProfileDialogValues v;
    v.trustEmoji = QStringLiteral("🌱");
    v.trustLabel = QStringLiteral("Neu");
    if (!profile)
        return v;
    v.trustLevel = profile->trustLevel.value_or(0);
    // Level 3 and above gives the tree, exactly 2 the herb and everything below the seedling, so a
    // profile without a level, counted as 0, looks like a new one.
    v.trustEmoji = v.trustLevel >= 3   ? QStringLiteral("🌳")
                   : v.trustLevel == 2 ? QStringLiteral("🌿")
                                       : QStringLiteral("🌱");
    // The label comes from the profile and is not derived from the level: level 3 without a label
    // reads "Stufe 3: Neu".
    v.trustLabel = profile->trustLabel.value_or(QStringLiteral("Neu"));
    v.moodSongLabel = profile->moodSongLabel;
    v.interests = profile->interests;
    return v;
}

// Level 0 with the default label gives "Stufe 0: Neu".
QString ProfileDialogValues::trustLine() const
{
    return QStringLiteral("Stufe ") + QString::number(trustLevel) + QStringLiteral(": ") + trustLabel;
}

// The content is put together from top to bottom in one column before the dialog exists. Widgets
// are created without a parent and get one when their layout is installed in the content.
GlassDialog *showProfileDialog(QWidget *context, ProfileDialogParams params)
{
    const QColor orange = AppColors::accentOrange;
    const QColor green = AppColors::onlineGreen;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("ProfileClose"));
    close->setToolTip(QStringLiteral("Schließen"));
    close->setAccessibleName(QStringLiteral("Schließen"));
    close->setIcon(makeIcon(IconKind::close, AppColors::textGrey, 20));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(close);
    column->addLayout(top);

    AvatarTile::Params avatar;
    avatar.size = 96;
    avatar.name = params.peerName;
    // The online state is read once from `params`; the avatar, dot and status text take their
    // colours from it and do not follow later changes while the dialog is open.
    avatar.backgroundColor = params.online ? AppColors::withOpacity(orange, 0.2) : AppColors::lineGrey;
    avatar.foregroundColor = params.online ? orange : AppColors::textGrey;
    auto *tile = new AvatarTile(avatar);
    tile->setFixedSize(96, 96);
    column->addWidget(centred(tile));

    auto *name = label(params.peerName, orange, 22, QFont::Bold);
    name->setObjectName(QStringLiteral("ProfileName"));
    column->addWidget(name);
    // Only the part before the first "@" is shown: "anna@host" becomes "@anna".
    auto *handle =
        label(QStringLiteral("@") + params.peerJid.section(QLatin1Char('@'), 0, 0), AppColors::textGrey, 14);
    handle->setObjectName(QStringLiteral("ProfileHandle"));
    column->addWidget(handle);

    auto *status = new QWidget;
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    statusRow->addWidget(new Dot(params.online ? green : AppColors::lineGrey, 10));
    auto *statusText = label(params.online ? QStringLiteral("Online") : QStringLiteral("Offline"),
                             params.online ? green : AppColors::textGrey, 13);
    statusText->setObjectName(QStringLiteral("ProfileStatus"));
    statusRow->addWidget(statusText);
    column->addWidget(centred(status));

    // A reference is enough here, as `params` is this function's own copy and is not moved from
    // further down.
    const ProfileDialogValues &v = params.values;
    auto *trust = label(v.trustEmoji + QLatin1Char(' ') + v.trustLine(), green, 13);
    trust->setObjectName(QStringLiteral("ProfileTrust"));
    // setStyleSheet() replaces the sheet that label() has set, so the text colour has to be given
    // again along with the background.
    trust->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: 4px 10px;")
                             .arg(AppColors::css(green), AppColors::css(AppColors::withOpacity(green, 0.12)))
                             .arg(AppShape::chipRadius));
    column->addWidget(centred(trust));

    // The mood song and the interests are optional. When one is missing no widget is added at all,
    // so the column shows no empty gap.
    if (v.moodSongLabel) {
        auto *song = label(QStringLiteral("🎵 ") + *v.moodSongLabel, orange, 13);
        song->setObjectName(QStringLiteral("ProfileMoodSong"));
        song->setWordWrap(true);
        column->addWidget(song);
    }
    if (!v.interests.isEmpty()) {
        auto *chips = new QWidget;
        // The chips flow onto further lines when they do not fit side by side, so the number of
        // interests does not widen the dialog.
        auto *flow = new FlowLayout(chips, 6, 6);
        for (const QString &interest : v.interests) {
            auto *chip = new QLabel(interest);
            chip->setObjectName(QStringLiteral("ProfileInterest"));
            chip->setTextFormat(Qt::PlainText);
            chip->setFont(AppTheme::textStyle(11));
            chip->setStyleSheet(
                QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: 3px 8px;")
                    .arg(AppColors::css(orange), AppColors::css(AppColors::withOpacity(orange, 0.15)))
                    .arg(AppShape::chipRadius));
            flow->addWidget(chip);
        }
        column->addWidget(chips);
    }

    QPushButton *ok = primaryButton(QStringLiteral("OK"), QStringLiteral("ProfileOk"));
    column->addWidget(ok);

    auto *report = new QPushButton(QStringLiteral("Nutzer melden"));
    report->setObjectName(QStringLiteral("ProfileReport"));
    report->setIcon(makeIcon(IconKind::flag, AppColors::alertRed, 14));
    report->setFont(AppTheme::textStyle(12));
    report->setCursor(Qt::PointingHandCursor);
    report->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 4px; }")
            .arg(AppColors::css(AppColors::alertRed)));
    column->addWidget(centred(report));
    makeNonDefault({ok, report});

    // Title and button list stay empty because the content brings its own close button and "OK".
    // The title label is hidden, and the peer's name is set as window title instead.
    auto *dialog =
        new GlassDialog(QString(), content, {}, orange, std::nullopt, context ? context->window() : nullptr);
    dialog->titleLabel()->hide();
    dialog->setObjectName(QStringLiteral("ProfileDialog"));
    dialog->setWindowTitle(params.peerName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(360);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // The same cut as for the handle, but without the "@": this bare user name is what `onReport`
    // receives.
    const QString user = params.peerJid.section(QLatin1Char('@'), 0, 0);
    // The profile closes before the callback runs, so a dialog opened from there does not lie on
    // top of it. The name and the callback are copies, and the deferred deletion leaves them
    // usable after reject().
    QObject::connect(report, &QPushButton::clicked, dialog, [dialog, user, onReport = params.onReport] {
        dialog->reject();
        if (onReport)
            onReport(user);
    });
    dialog->open();
    return dialog;
}

// Every early return in the send handler leaves the form open with its text untouched; it closes
// only when a report is really started.
GlassDialog *showReportDialog(QWidget *context, ReportDialogParams params)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *intro = GlassDialog::textContent(
        QStringLiteral(
            "Deine Meldung geht an die Moderation. Nachrichteninhalte bleiben Ende-zu-Ende verschlüsselt"
            " — beschreibe darum kurz, was vorgefallen ist."),
        AppColors::textGrey, 12);
    column->addWidget(intro);
    auto *caption = new QLabel(QStringLiteral("Grund der Meldung"));
    caption->setFont(AppTheme::textStyle(12));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::textGrey)));
    column->addWidget(caption);
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("ReportReason"));
    field->setAccessibleName(QStringLiteral("Grund der Meldung"));
    // Tab moves on to the next control instead of inserting a tab character, so the buttons can be
    // reached from the field by keyboard.
    field->setTabChangesFocus(true);
    field->setFont(AppTheme::textStyle(14));
    const int lines = 3;
    // The height is measured from the font and must therefore be worked out after setFont(). With
    // a line spacing of 17 px it is 3 * 17 + 20 = 71 px.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + 20);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: %4px; padding: 4px; }")
                             .arg(AppColors::css(AppColors::deepBlack),
                                  AppColors::css(AppColors::accentOrange),
                                  AppColors::css(AppColors::lineGrey))
                             .arg(AppShape::controlRadius));
    column->addWidget(field);
    auto *counter = new QLabel(QStringLiteral("0/%1").arg(kReportReasonLimit));
    counter->setObjectName(QStringLiteral("ReportCounter"));
    counter->setFont(AppTheme::textStyle(11));
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::textGrey)));
    column->addWidget(counter);
    // Runs on every edit, pasted text included. Text over the limit is cut at its end, even when
    // the new part was inserted further up.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, counter] {
        QString text = field->toPlainText();
        if (text.size() > kReportReasonLimit) {
            // The field takes no more than the limit; a cut never splits a character in two.
            qsizetype keep = kReportReasonLimit;
            // Lengths count UTF-16 units, and an emoji often takes two. With a limit of 10, a high
            // surrogate at index 9 would lose its second half, so only 9 units are kept.
            if (text.at(keep - 1).isHighSurrogate())
                --keep;
            text.truncate(keep);
            // Without the blocker setPlainText() would emit textChanged and call this handler
            // again from within itself. It also puts the cursor at the start, so the cursor is
            // moved back to the end for further typing.
            const QSignalBlocker block(field);
            field->setPlainText(text);
            field->moveCursor(QTextCursor::End);
        }
        // `text` is already cut at this point, so the counter never shows more than the limit. It
        // counts UTF-16 units as well, which makes many emoji count as two.
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kReportReasonLimit));
    });

    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("ReportCancel"));
    QPushButton *send = GlassDialog::destructiveButton(QStringLiteral("Melden"));
    send->setObjectName(QStringLiteral("ReportSend"));
    makeNonDefault({cancel, send});
    auto *dialog = new GlassDialog(params.userName + QStringLiteral(" melden"), content, {cancel, send},
                                   AppColors::alertRed, std::nullopt, context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("ReportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The closure holds a copy of `params`, since the function has long returned when the button
    // is clicked.
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, field, params] {
        // Text made only of spaces or line breaks counts as empty. The trimmed text is also what
        // is sent.
        const QString reason = field->toPlainText().trimmed();
        if (reason.isEmpty() || !params.bridge)
            return;
        // The token is read at the click and not when the dialog opens, so the report uses the one
        // valid at that moment.
        const std::optional<QString> token = params.bridge->token();
        if (!token || token->isEmpty())
            return;
        // The dialog closes without waiting for the answer. The coroutine gets its own copies of
        // the reason and the token, and success or failure appears later through the notice.
        dialog->accept();
        startDetached(sendReport(params, reason, *token));
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

// The holder and the dialog are created before the panel, because the panel's close callback has
// to know the dialog. The panel is put into the holder's layout afterwards.
GlassDialog *showContactInfoDialog(QWidget *context, ContactInfoPanel::Params params)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *dialog = new GlassDialog(QString(), holder, {}, AppColors::accentOrange, std::nullopt,
                                   context ? context->window() : nullptr);
    dialog->titleLabel()->hide();
    dialog->setObjectName(QStringLiteral("ContactInfoDialog"));
    dialog->setWindowTitle(QStringLiteral("Kontaktinfo & Medien"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<GlassDialog> guard(dialog);
    // The caller's callback is saved before the field is overwritten; otherwise it would be lost.
    auto close = params.onClose;
    // When the panel asks to be closed, this wrapper closes the dialog first and then runs the
    // caller's callback. The guard covers a dialog that is already gone.
    params.onClose = [guard, close] {
        if (guard)
            guard->close();
        if (close)
            close();
    };
    // `params` is moved here, so the wrapper must be in place before this line, and nothing may
    // read `params` after it.
    auto *panel = new ContactInfoPanel(std::move(params));
    panel->setObjectName(QStringLiteral("ContactInfoPanel"));
    // The dialog gets no width of its own, so its size follows from this fixed panel size.
    panel->setFixedSize(420, 560);
    layout->addWidget(panel);
    dialog->open();
    return dialog;
}

} // namespace korvelin
