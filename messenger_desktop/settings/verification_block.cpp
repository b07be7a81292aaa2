/*
 * Draws the state of the verification service as a column of rows and lets the user send a new
 * request. Each change signal of the service builds a fresh body from its current values and swaps
 * it in, so no row is ever updated in place. Rows that lead to a request only call the opener
 * passed in by the page. The dialog submits through the service and doesn't touch the block, which
 * follows by way of the service's signal. Sending runs as a task of its own, so it carries on even
 * if the dialog is closed first.
 */
#include "settings/verification_block.h"

#include "settings/verification_service.h"

#include "common/dialog_result.h"
#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/picker_dialogs.h"
#include "page_parts/setting_row.h"
#include "util/async.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// Never fails on the type of the value: a missing or null member gives an empty string, text comes
// as it is, and anything else as its JSON form, so a number 7 is shown as "7".
QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

// Has no parent yet; the layout it is added to takes it over.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppColors::css(AppColors::lineGrey)));
    return line;
}

// A row of the block; `opens` gives it the chevron of a row that opens something when tapped.
SettingRow *row(const QString &objectName, IconKind icon, const QColor &iconColor, const QString &title,
                const QString &subtitle, bool opens)
{
    // Only the look is set here. The caller connects the click, so passing true for `opens`
    // without a connection gives a chevron that leads nowhere.
    auto *r = new SettingRow({title, subtitle, AppColors::accentOrange, AppColors::textGrey});
    r->setObjectName(objectName);
    r->setLeading(iconLabel(icon, iconColor, 22));
    if (opens)
        r->setTrailing(
            plainLabel(QStringLiteral("›"), AppTheme::textStyle(20, QFont::Bold), AppColors::textGrey));
    else
        r->setCursor(Qt::ArrowCursor);
    return r;
}

// One question of the administrator: "Admin:", the message and, when the service gave one, its
// time exactly as it came.
QWidget *inquiryBox(const Json &inquiry)
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("VerificationInquiry"));
    // The selector names this one frame because QLabel is itself a QFrame: a plain QFrame rule
    // would draw the border around each label in the box as well.
    box->setStyleSheet(
        QStringLiteral("QFrame#VerificationInquiry { border: 1px solid %1; border-radius: 8px; }")
            .arg(AppColors::css(AppColors::withOpacity(AppColors::signalYellow, 0.5))));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    column->addWidget(
        plainLabel(QStringLiteral("Admin:"), AppTheme::textStyle(13, QFont::Bold), AppColors::signalYellow));
    QLabel *message =
        wrappedPlainLabel(text(inquiry, "message"), AppTheme::textStyle(13), AppColors::accentOrange);
    message->setObjectName(QStringLiteral("VerificationInquiryMessage"));
    column->addWidget(message);
    const QString at = text(inquiry, "created_at");
    // The presence of the key decides, so an entry without created_at gets no third label and no
    // empty line.
    if (inquiry.contains("created_at")) {
        QLabel *time = plainLabel(at, AppTheme::textStyle(11), AppColors::textGrey);
        time->setObjectName(QStringLiteral("VerificationInquiryTime"));
        column->addWidget(time);
    }
    return box;
}

} // namespace

VerificationBlock::VerificationBlock(VerificationService &service, std::function<void()> onRequest,
                                     QWidget *parent)
    : QWidget(parent), _service(service), _onRequest(std::move(onRequest)), _column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("VerificationBlock"));
    _column->setContentsMargins(12, 4, 12, 4);
    _column->setSpacing(0);
    // The block is the receiver, so the connection ends with it. The call after it is needed
    // because the signal reports only later changes, not the state the service already has.
    connect(&_service, &VerificationService::changed, this, &VerificationBlock::rebuild);
    rebuild();
}

void VerificationBlock::request()
{
    // Calling an empty std::function throws, so a block built without an opener simply ignores the
    // click.
    if (_onRequest)
        _onRequest();
}

// Each branch must set _state along with its rows, since the property is what readers compare. The
// order of the branches is the precedence: an admin with a pending request ends in the first one.
void VerificationBlock::rebuild()
{
    auto *body = new QWidget;
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QString status = _service.verificationStatus();
    if (_service.isVerified()) {
        _state = QStringLiteral("verified");
        rows->addWidget(row(QStringLiteral("VerificationRow"), IconKind::verified, AppColors::onlineGreen,
                            QStringLiteral("Status: Geprüft"), QStringLiteral("Dein Konto ist verifiziert"),
                            false));
    } else if (status == QLatin1String("pending")) {
        _state = status;
        rows->addWidget(row(QStringLiteral("VerificationRow"), IconKind::timer, AppColors::signalYellow,
                            QStringLiteral("Anfrage ausstehend"),
                            QStringLiteral("Deine Verifizierungsanfrage wird geprüft"), false));
    } else if (status == QLatin1String("rejected")) {
        _state = status;
        SettingRow *rejected = row(QStringLiteral("VerificationRow"), IconKind::close, AppColors::alertRed,
                                   QStringLiteral("Anfrage abgelehnt"),
                                   QStringLiteral("Du kannst eine neue Anfrage stellen"), true);
        connect(rejected, &QAbstractButton::clicked, this, &VerificationBlock::request);
        rows->addWidget(rejected);
    } else if (status == QLatin1String("inquiry")) {
        _state = status;
        rows->addWidget(row(QStringLiteral("VerificationRow"), IconKind::chat, AppColors::signalYellow,
                            QStringLiteral("Rückfrage vom Admin"),
                            QStringLiteral("Bitte prüfe die Nachricht und reiche ggf. erneut ein"), false));
        for (const Json &inquiry : _service.inquiries()) {
            // The column has no spacing, so this wrapper gives each box 4 pixels above and below,
            // which makes 8 between two neighbours.
            auto *spaced = new QWidget;
            auto *margin = new QVBoxLayout(spaced);
            margin->setContentsMargins(0, 4, 0, 4);
            margin->addWidget(inquiryBox(inquiry));
            rows->addWidget(spaced);
        }
        rows->addWidget(divider());
        SettingRow *again = row(QStringLiteral("VerificationRetryRow"), IconKind::refresh,
                                AppColors::accentOrange, QStringLiteral("Erneut anfragen"), {}, true);
        connect(again, &QAbstractButton::clicked, this, &VerificationBlock::request);
        rows->addWidget(again);
    } else {
        // Also takes in statuses not handled above. The fixed word is stored instead of the
        // received one, so "approved" is reported as "none" and the property stays within its five
        // values.
        _state = QStringLiteral("none");
        // Not marked as opening: the trailing place that would hold the chevron goes to the
        // button, and only the button's click is connected.
        SettingRow *offer =
            row(QStringLiteral("VerificationRow"), IconKind::shield, AppColors::infoCyan,
                QStringLiteral("Verifizierung beantragen"), QStringLiteral("Geprüfter Nutzer werden"), false);
        auto *ask = new QPushButton(QStringLiteral("Anfrage senden"));
        ask->setObjectName(QStringLiteral("VerificationRequestButton"));
        ask->setFlat(true);
        ask->setCursor(Qt::PointingHandCursor);
        ask->setFont(AppTheme::textStyle(13, QFont::Bold));
        ask->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                          "padding: 4px 8px; }")
                               .arg(AppColors::css(AppColors::infoCyan)));
        connect(ask, &QPushButton::clicked, this, &VerificationBlock::request);
        offer->setTrailing(ask);
        rows->addWidget(offer);
    }
    // The new body is complete before it replaces the old one, and _shown keeps track of the body
    // now in the column for the next swap.
    swapShown(_column, _shown, body);
}

QCoro::Task<void> VerificationBlock::showRequestDialog(QWidget *page, VerificationService &service)
{
    // The page may be destroyed while a request is under way, so it is watched and not held as a
    // plain pointer.
    QPointer<QWidget> shownOn(page);
    auto *content = new QWidget;
    content->setFixedWidth(360);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel *intro = wrappedPlainLabel(QStringLiteral("Beschreibe kurz, warum du verifiziert werden möchtest. "
                                                     "Ein Admin prüft deine Anfrage."),
                                      AppTheme::textStyle(14), AppColors::accentOrange);
    column->addWidget(intro);
    QPlainTextEdit *reason =
        formTextArea(QStringLiteral("Begründung"), QStringLiteral("VerificationReason"), 4);
    column->addWidget(reason);

    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("VerificationCancel"));
    QPushButton *send = primaryButton(QStringLiteral("Senden"), QStringLiteral("VerificationSend"));
    makeNonDefault({cancel, send});
    auto *dialog = new GlassDialog(QStringLiteral("Verifizierung anfragen"), content, {cancel, send},
                                   AppColors::infoCyan, std::nullopt, page);
    dialog->setObjectName(QStringLiteral("VerificationDialog"));
    // The dialog deletes itself once closed, and its text field and buttons go with it. Code that
    // runs after the answer must therefore check that it still exists.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<GlassDialog> open(dialog);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // With the dialog as context the handler can't run after it is gone, which is why plain
    // pointers to its widgets are enough here. The service is captured by reference and must
    // outlive the sending.
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, reason, send, shownOn, &service] {
        const QString trimmed = reason->toPlainText().trimmed();
        if (trimmed.isEmpty()) {
            NoticeBar::show(dialog, QStringLiteral("Bitte gib eine Begründung an"), AppColors::alertRed);
            return;
        }
        // One request at a time: the button waits for the answer.
        send->setEnabled(false);
        // Everything is passed as a parameter and nothing captured: a coroutine copies its
        // parameters into its own frame, whereas captures live in the lambda object, which is gone
        // when the click handler returns at the first wait.
        const auto submit = [](QPointer<GlassDialog> dialog, QPointer<QWidget> page,
                               VerificationService &service, QString trimmed) -> QCoro::Task<void> {
            const bool sent = co_await service.submitRequest(std::move(trimmed));
            // The user may have cancelled while the answer was outstanding. The request isn't
            // withdrawn by that, and the page still gets its notice.
            if (dialog)
                dialog->accept();
            if (page && page->isVisible())
                NoticeBar::show(
                    page, sent ? QStringLiteral("Anfrage gesendet") : QStringLiteral("Fehler beim Senden"),
                    sent ? AppColors::onlineGreen : AppColors::alertRed);
        };
        startDetached(submit(dialog, shownOn, service, trimmed));
    });
    dialog->show();
    // Comes after show so that typing can start in the reason field at once.
    reason->setFocus();
    // Waits for the dialog alone, not for the submission, so a cancelled dialog ends this task
    // while a request may still be running.
    co_await dialogResult(dialog);
}

} // namespace korvelin
