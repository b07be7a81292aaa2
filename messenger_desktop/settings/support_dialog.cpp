/*
 * Draws a dialog whose body is rebuilt from a little shared state: the loading flag, the current
 * view, the loaded tickets and the last error. The constructor makes the long-lived fields and
 * buttons, draws the loading state and starts the first fetch. Clicks change the view and redraw;
 * sends run as coroutines that end in a new fetch when they succeed. The form and the reply row
 * are moved into the body that needs them and taken out before that body is replaced, which keeps
 * typed text alive. After each wait a coroutine checks that the dialog still exists and is visible
 * before it touches a member.
 */
#include "settings/support_dialog.h"

#include "chat/bubble_bodies.h"
#include "common/flow_layout.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/picker_dialogs.h"
#include "services/support_api.h"
#include "util/async.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin {

using namespace ui;

namespace {

constexpr int kSubjectLimit = 200;
constexpr int kMessageLimit = 5000;

// The key goes to the service as the request's category and marks the chip; the chip text is only
// displayed. The initial value of _category has to be one of these keys, or no chip starts out
// highlighted.
struct Category {
    const char *key;
    const char *chip;
};
constexpr Category kCategories[] = {{"bug", "Fehler melden"},
                                    {"question", "Frage"},
                                    {"account", "Konto-Problem"},
                                    {"abuse", "Missbrauch melden"}};

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A member as text: none when missing or null, a text as it is, anything else in its JSON form.
std::optional<QString> textOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // A numeric id 42 becomes "42", so ids can be compared and kept in _view as text whichever
    // form the service sends.
    return it->is_string() ? QString::fromStdString(it->get<std::string>())
                           : QString::fromStdString(it->dump());
}

// A missing member, an explicit null and a value that is no object all come out as null, so
// callers need a single check. The result is a copy and does not depend on the lifetime of the
// object passed in.
Json memberOrNull(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// Anything but an array under "messages" counts as no messages, so a ticket without that member is
// still listed, with a count of 0.
QList<Json> messagesOf(const Json &ticket)
{
    QList<Json> out;
    const Json messages = memberOrNull(ticket, "messages");
    if (messages.is_array())
        for (const Json &m : messages)
            out.append(m);
    return out;
}

QString css(const QColor &color)
{
    return AppColors::css(color);
}

// A send button whose label gives way to a small orange progress indicator while it is disabled
// for a send under way.
QPushButton *sendButton(const QString &text, const QString &objectName)
{
    QPushButton *button = primaryButton(text, objectName);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new LoadingSpinner(16, AppColors::accentOrange);
    spinner->setObjectName(objectName + QStringLiteral("Progress"));
    spinner->hide();
    // Adding the spinner to the button's layout makes it a child of the button, which is how
    // showProgress() finds it again without a stored pointer.
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return button;
}

// The label has to be passed in each time because the busy state blanks it, so the button no
// longer holds the text to restore. Disabling the button also keeps a second click from starting
// another send.
void showProgress(QPushButton *button, const QString &text, bool busy)
{
    button->setEnabled(!busy);
    button->setText(busy ? QString() : text);
    if (auto *spinner = button->findChild<LoadingSpinner *>())
        spinner->setVisible(busy);
}

// The layout makes the new box the parent of the items, so they live and die with it unless they
// are moved out first.
QWidget *column(QList<QWidget *> items, int spacing)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *item : items)
        layout->addWidget(item);
    return box;
}

// Fields keep the dialog's look: orange text on the dark ground.
void orangeText(QWidget *field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, AppColors::accentOrange);
    field->setPalette(palette);
}

// A scrolling column that asks for the height its content needs at its width, so the dialog
// grows with a list or a thread until it reaches its own limit; past that the column scrolls.
class FittingScrollArea : public QScrollArea {
public:
    // Layouts ask for a height at a given width only when this is true; fitHeight() depends on
    // that for wrapped text.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::heightForWidth(width);
        // The frame takes room on both sides, so it is taken off the width before the content is
        // measured and added to the height afterwards. With a frame width of 1 and a width of 520,
        // the content is measured at 518 and the result is its height plus 2.
        const int frame = 2 * frameWidth();
        const int inner = content->hasHeightForWidth() ? content->heightForWidth(width - frame)
                                                       : content->sizeHint().height();
        return inner + frame;
    }
    // The hint of QScrollArea itself is capped at a size based on the font, which would keep a
    // long thread short even while the dialog could still grow.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const QSize hint = content->sizeHint();
        const int frame = 2 * frameWidth();
        return {hint.width() + frame, heightForWidth(hint.width() + frame)};
    }
};

QScrollArea *fittingColumn(QWidget *content)
{
    auto *scroll = scrollingColumn(content, new FittingScrollArea);
    // Uses the height it asks for, and no more, while the dialog has room.
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return scroll;
}

} // namespace

SupportDialog::SupportDialog(QString baseUrl, QString token, QSslConfiguration ssl, QWidget *parent)
    : GlassDialog(QString(), nullptr, {}, AppColors::accentOrange, std::nullopt, parent),
      _baseUrl(std::move(baseUrl)), _token(std::move(token)), _ssl(std::move(ssl))
{
    setObjectName(QStringLiteral("SupportDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The fixed width gives fitHeight() a known width to measure wrapped text at, and the maximum
    // height below is the limit it grows to.
    setFixedWidth(560);
    setMaximumHeight(640);
    // The dialog draws its own header with a back button, so the title label of the base class is
    // not needed.
    titleLabel()->hide();
    // The cast is unchecked and relies on GlassDialog having installed a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    _back = iconButton(IconKind::arrowBack, AppColors::textGrey, QStringLiteral("SupportBack"));
    connect(_back, &QToolButton::clicked, this, [this] {
        // Back to the list as the last load left it: nothing is loaded again.
        _error.reset();
        goTo(std::nullopt);
    });
    header->addWidget(_back);
    _title = plainLabel(QString(), AppTheme::textStyle(16, QFont::Bold), AppColors::accentOrange);
    _title->setObjectName(QStringLiteral("SupportTitle"));
    header->addWidget(_title, 1);
    QToolButton *close = iconButton(IconKind::close, AppColors::textGrey, QStringLiteral("SupportClose"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    _errorLabel = wrappedPlainLabel(QString(), AppTheme::textStyle(12), AppColors::alertRed);
    _errorLabel->setObjectName(QStringLiteral("SupportError"));
    layout->addWidget(_errorLabel);
    _bodyHost = new QVBoxLayout;
    _bodyHost->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the body the height left over by the header and the error line.
    layout->addLayout(_bodyHost, 1);

    // The form, kept for the dialog's life.
    auto *chips = new QWidget;
    auto *flow = new FlowLayout(chips, 8, 8);
    for (const Category &c : kCategories) {
        auto *chip = new QPushButton(s(c.chip));
        chip->setObjectName(QStringLiteral("SupportCategory_") + s(c.key));
        chip->setProperty("category", s(c.key));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(AppTheme::textStyle(13));
        // The key is captured by value. A click only records the choice and repaints; the category
        // is read when the request is sent.
        connect(chip, &QPushButton::clicked, this, [this, key = s(c.key)] {
            _category = key;
            paintChips();
        });
        flow->addWidget(chip);
        _chips.append(chip);
    }
    _subject = formField(QStringLiteral("Betreff"), QStringLiteral("SupportSubject"));
    _subject->setMaxLength(kSubjectLimit);
    orangeText(_subject);
    _message = formTextArea(QStringLiteral("Beschreibe dein Anliegen"), QStringLiteral("SupportMessage"), 5);
    orangeText(_message);
    _counter =
        plainLabel(QStringLiteral("0/%1").arg(kMessageLimit), AppTheme::textStyle(11), AppColors::textGrey);
    _counter->setObjectName(QStringLiteral("SupportMessageCounter"));
    _counter->setAlignment(Qt::AlignRight);
    connect(_message, &QPlainTextEdit::textChanged, this, [this] {
        QString text = _message->toPlainText();
        if (text.size() > kMessageLimit) {
            // Input past the limit is refused, as the subject field refuses it.
            text.truncate(kMessageLimit);
            // Without the blocker, setPlainText() would emit textChanged and enter this handler
            // again. It also puts the cursor at the start, hence the move to the end. A paste that
            // brings the text to 5003 units leaves 5000, and the counter below shows "5000/5000".
            const QSignalBlocker quiet(_message);
            _message->setPlainText(text);
            _message->moveCursor(QTextCursor::End);
        }
        _counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMessageLimit));
    });
    _createButton = sendButton(QStringLiteral("Anfrage senden"), QStringLiteral("SupportCreate"));
    connect(_createButton, &QPushButton::clicked, this, [this] { startDetached(_create()); });
    auto *formColumn = column({chips, _subject, column({_message, _counter}, 2), _createButton}, 12);
    // The form starts as a hidden child of the dialog, so the dialog owns it while no view shows
    // it. buildForm() moves it into the body and refresh() brings it back.
    _form = fittingColumn(formColumn);
    _form->hide();
    _form->setParent(this);

    // The reply row of a thread, kept for the dialog's life.
    _replyField = formTextArea(QStringLiteral("Antworten"), QStringLiteral("SupportReply"), 1);
    orangeText(_replyField);
    const auto fitReply = [this] {
        // One to three lines high, as the text needs.
        const int lines = std::clamp(int(_replyField->document()->size().height()), 1, 3);
        _replyField->setFixedHeight(QFontMetrics(_replyField->font()).lineSpacing() * lines + 2 * 8 + 2 * 5);
    };
    connect(_replyField, &QPlainTextEdit::textChanged, this, fitReply);
    _replyButton = sendButton(QStringLiteral("Senden"), QStringLiteral("SupportReplySend"));
    connect(_replyButton, &QPushButton::clicked, this, [this] {
        // Only a thread view holds a ticket id; the list has no view value and "new" is the form.
        // The id is handed over as a copy, so changing the view during the send does not redirect
        // the reply.
        if (_view && *_view != QLatin1String("new"))
            startDetached(_reply(*_view));
    });
    _replyRow = new QWidget(this);
    auto *replyLayout = new QHBoxLayout(_replyRow);
    replyLayout->setContentsMargins(0, 0, 0, 0);
    replyLayout->setSpacing(8);
    replyLayout->addWidget(_replyField, 1);
    replyLayout->addWidget(_replyButton, 0, Qt::AlignBottom);
    _replyRow->hide();
    makeNonDefault({_createButton, _replyButton, close, _back});

    // These come last because refresh() uses the header, the form and the reply row. Since
    // _loading starts as true, the first drawing is the progress indicator. The dialog has to be
    // shown before the answer arrives, because _load() drops an answer that finds it hidden.
    paintChips();
    refresh();
    startDetached(_load());
}

QString SupportDialog::statusLabel(const Json &ticket)
{
    const QString key = textOf(ticket, "status").value_or(QStringLiteral("open"));
    if (key == QLatin1String("open"))
        return QStringLiteral("Offen");
    if (key == QLatin1String("in_progress"))
        return QStringLiteral("In Arbeit");
    if (key == QLatin1String("resolved"))
        return QStringLiteral("Gelöst");
    // A status without a label here is shown as the service sent it.
    return key;
}

QColor SupportDialog::statusColor(const Json &ticket)
{
    const QString key = textOf(ticket, "status").value_or(QStringLiteral("open"));
    if (key == QLatin1String("in_progress"))
        return AppColors::infoCyan;
    if (key == QLatin1String("resolved"))
        return AppColors::onlineGreen;
    // Covers "open", a missing status and unknown ones alike, so a status shown in its raw form is
    // drawn in yellow.
    return AppColors::signalYellow;
}

QString SupportDialog::ticketLine(const Json &ticket)
{
    const auto n = messagesOf(ticket).size();
    // Only a count of exactly 1 takes the singular: "1 Nachricht", but "0 Nachrichten" and "2
    // Nachrichten".
    return statusLabel(ticket) + QStringLiteral("  ·  ") + QString::number(n) + QStringLiteral(" Nachricht") +
           (n == 1 ? QString() : QStringLiteral("en")) + QStringLiteral("  ·  ") +
           SupportApi::formatSupportTimestamp(memberOrNull(ticket, "updated_at"));
}

void SupportDialog::paintChips()
{
    // Every chip is restyled on each call, so the one chosen before loses its highlight without
    // being tracked. The "category" property set in the constructor ties a chip to its key.
    for (QPushButton *chip : _chips) {
        const bool chosen = chip->property("category").toString() == _category;
        chip->setStyleSheet(
            chosen ? QStringLiteral("QPushButton { color: %1; border: 1px solid %1; background: %2; "
                                    "border-radius: 6px; padding: 6px 10px; }")
                         .arg(css(AppColors::accentOrange),
                              css(AppColors::withOpacity(AppColors::accentOrange, 0.15)))
                   : QStringLiteral("QPushButton { color: %1; border: 1px solid %2; background: transparent; "
                                    "border-radius: 6px; padding: 6px 10px; }")
                         .arg(css(AppColors::textGrey), css(AppColors::lineGrey)));
        chip->setProperty("chosen", chosen);
    }
}

// Changes the view and redraws from the tickets already held, without a fetch. The error is left
// alone, so callers that want a clean view reset _error first.
void SupportDialog::goTo(std::optional<QString> view)
{
    _view = std::move(view);
    refresh();
}

// Both buttons change together because they share one flag; the reply button is kept up to date
// even while the form is shown, and the other way round.
void SupportDialog::setSending(bool sending)
{
    _sending = sending;
    showProgress(_createButton, QStringLiteral("Anfrage senden"), sending);
    showProgress(_replyButton, QStringLiteral("Senden"), sending);
}

// Rebuilds the body from the current state, so members must be set before the call. The texts of
// the form and the reply field are not rebuilt; they live in the kept widgets.
void SupportDialog::refresh()
{
    _back->setVisible(_view.has_value());
    // An empty optional compares unequal to any text, so the list needs no separate check here.
    _title->setText(_view == QStringLiteral("new") ? QStringLiteral("Neue Support-Anfrage")
                                                   : QStringLiteral("Hilfe & Support"));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());

    // The kept pieces leave the old body before it goes.
    for (QWidget *kept : {_form, _replyRow}) {
        // As children of the old body these two would be deleted along with it, and the typed text
        // with them. They stay hidden until a builder shows them again.
        kept->hide();
        kept->setParent(this);
    }
    QWidget *next;
    // Loading takes precedence over the view. This applies to the first fetch and the one after a
    // new request; the fetch after a reply leaves _loading false, so the thread stays on screen
    // meanwhile.
    if (_loading) {
        auto *spinner = new LoadingSpinner(32, AppColors::accentOrange);
        spinner->setObjectName(QStringLiteral("SupportLoading"));
        next = new QWidget;
        auto *centre = new QVBoxLayout(next);
        centre->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (!_view) {
        next = buildList();
    } else if (*_view == QLatin1String("new")) {
        next = buildForm();
    } else {
        next = buildThread(*_view);
    }
    swapShown(_bodyHost, _body, next);
    // Shown now rather than by the layout's queued event, so that its height counts below.
    next->show();
    fitHeight();
}

// Runs after each rebuild. A view that needs 900 pixels gets the limit of 640 and scrolls inside;
// one that needs 300 gets 300, unless the minimum height is larger.
void SupportDialog::fitHeight()
{
    // The height the view needs at the dialog's fixed width, up to the dialog's limit.
    QLayout *outer = layout();
    // Inserting a body only marks the layout as outdated; activating it here makes the measurement
    // below use the new body.
    outer->activate();
    const int needed =
        outer->hasHeightForWidth() ? outer->totalHeightForWidth(width()) : outer->totalSizeHint().height();
    resize(width(), std::clamp(needed, minimumHeight(), maximumHeight()));
}

// Builds the start view: the button for a new request, then one card per ticket in the order of
// _tickets. Both kinds of button clear the error before changing the view, so an old message does
// not follow the user.
QWidget *SupportDialog::buildList()
{
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto *add =
        new QPushButton(makeIcon(IconKind::add, AppColors::accentOrange, 18), QStringLiteral("Neue Anfrage"));
    add->setObjectName(QStringLiteral("SupportNewTicket"));
    add->setCursor(Qt::PointingHandCursor);
    add->setFont(AppTheme::textStyle(14, QFont::Bold));
    add->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 10px; "
                                      "background: transparent; padding: 8px 12px; }")
                           .arg(css(AppColors::accentOrange)));
    makeNonDefault({add});
    connect(add, &QPushButton::clicked, this, [this] {
        _error.reset();
        goTo(QStringLiteral("new"));
    });
    rows->addWidget(add);

    // The list is also empty before anything was filed and after a failed load that brought no
    // tickets; in the latter case the error line stands above this text.
    if (_tickets.isEmpty()) {
        QLabel *empty = wrappedPlainLabel(
            QStringLiteral("Noch keine Anfragen. Wir helfen gern – erstell einfach eine neue Anfrage."),
            AppTheme::textStyle(13), AppColors::textGrey);
        empty->setObjectName(QStringLiteral("SupportEmpty"));
        rows->addWidget(empty);
    }
    for (const Json &ticket : _tickets) {
        const QColor color = statusColor(ticket);
        // The id is kept as a copy for the click handler, because the next load replaces _tickets
        // and with it the ticket this loop refers to.
        const QString id = textOf(ticket, "id").value_or(QString());
        auto *card = new QPushButton;
        card->setObjectName(QStringLiteral("SupportTicketCard"));
        card->setProperty("ticketId", id);
        card->setCursor(Qt::PointingHandCursor);
        card->setStyleSheet(
            QStringLiteral("QPushButton#SupportTicketCard { background: %1; border: 1px solid %2; "
                           "border-radius: 10px; text-align: left; }")
                .arg(css(AppColors::pageBlack), css(AppColors::withOpacity(color, 0.4))));
        auto *line = new QHBoxLayout(card);
        line->setContentsMargins(12, 10, 12, 10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        const QFont subjectFont = AppTheme::textStyle(14, QFont::Bold);
        const QString subject = textOf(ticket, "subject").value_or(QString());
        // The subject is cut to 440 pixels and is whole in the tooltip. Inside the card there are
        // at most 560 - 2 * 20 - 2 * 12 = 496 pixels, so the rest is left for the arrow.
        QLabel *subjectLabel = plainLabel(QFontMetrics(subjectFont).elidedText(subject, Qt::ElideRight, 440),
                                          subjectFont, AppColors::accentOrange);
        subjectLabel->setObjectName(QStringLiteral("SupportTicketSubject"));
        subjectLabel->setToolTip(subject);
        texts->addWidget(subjectLabel);
        QLabel *meta = plainLabel(ticketLine(ticket), AppTheme::textStyle(11), color);
        meta->setObjectName(QStringLiteral("SupportTicketLine"));
        texts->addWidget(meta);
        line->addLayout(texts, 1);
        line->addWidget(
            plainLabel(QStringLiteral("›"), AppTheme::textStyle(20, QFont::Bold), AppColors::textGrey));
        makeNonDefault({card});
        connect(card, &QPushButton::clicked, this, [this, id] {
            _error.reset();
            goTo(id);
        });
        rows->addWidget(card);
    }
    // Takes up spare height so that a short list keeps its cards together at the top.
    rows->addStretch(1);
    return fittingColumn(list);
}

// Looks the ticket up by id at each redraw instead of holding on to it, so after a reload the
// thread shows the messages of the new list.
QWidget *SupportDialog::buildThread(const QString &ticketId)
{
    auto *host = new QWidget;
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Points into _tickets and is good only until that list changes, which does not happen within
    // this method.
    const Json *ticket = nullptr;
    for (const Json &t : _tickets)
        if (textOf(t, "id").value_or(QString()) == ticketId) {
            ticket = &t;
            break;
        }
    // The last load may no longer contain the ticket. The body is then empty and the reply row
    // stays hidden with the dialog, while the back button still leads to the list.
    if (!ticket)
        return host;

    const QColor color = statusColor(*ticket);
    QLabel *head = plainLabel(textOf(*ticket, "subject").value_or(QString()) + QStringLiteral("  ·  ") +
                                  statusLabel(*ticket),
                              AppTheme::textStyle(14, QFont::Bold), color);
    head->setObjectName(QStringLiteral("SupportThreadHeader"));
    layout->addWidget(head);

    auto *thread = new QWidget;
    auto *bubbles = new QVBoxLayout(thread);
    bubbles->setContentsMargins(0, 0, 0, 0);
    bubbles->setSpacing(8);
    for (const Json &message : messagesOf(*ticket)) {
        // A message with a missing or different sender counts as the user's own and goes to the
        // right.
        const bool support = textOf(message, "sender") == QStringLiteral("admin");
        const QString caption = support ? QStringLiteral("Support") : QStringLiteral("Du");
        auto *bubble = new QFrame;
        bubble->setObjectName(QStringLiteral("SupportBubble"));
        bubble->setProperty("sender", caption);
        // Narrower than the 520 pixels between the dialog's margins, so it stays visible which
        // side a bubble belongs to.
        bubble->setMaximumWidth(400);
        // The selector names the bubble because QLabel is itself a QFrame; a plain QFrame rule
        // would draw the border and background around the labels inside as well.
        bubble->setStyleSheet(
            QStringLiteral(
                "QFrame#SupportBubble { background: %1; border: 1px solid %2; border-radius: 12px; }")
                .arg(support ? css(AppColors::withOpacity(AppColors::accentOrange, 0.12))
                             : css(AppColors::pageBlack),
                     support ? css(AppColors::withOpacity(AppColors::accentOrange, 0.4))
                             : css(AppColors::lineGrey)));
        auto *inner = new QVBoxLayout(bubble);
        inner->setContentsMargins(12, 8, 12, 8);
        inner->setSpacing(4);
        QLabel *body = wrappedPlainLabel(textOf(message, "body").value_or(QString()), AppTheme::textStyle(13),
                                         AppColors::accentOrange);
        body->setObjectName(QStringLiteral("SupportBubbleBody"));
        inner->addWidget(body);
        QLabel *under =
            plainLabel(caption + QStringLiteral(" · ") +
                           SupportApi::formatSupportTimestamp(memberOrNull(message, "created_at")),
                       AppTheme::textStyle(11), AppColors::textGrey);
        under->setObjectName(QStringLiteral("SupportBubbleCaption"));
        inner->addWidget(under);
        bubbles->addWidget(bubble, 0, support ? Qt::AlignLeft : Qt::AlignRight);
    }
    bubbles->addStretch(1);
    layout->addWidget(fittingColumn(thread), 1);
    // Borrows the kept reply row. The explicit show() is needed because refresh() hid it before
    // this body was built.
    _replyRow->setParent(host);
    layout->addWidget(_replyRow);
    _replyRow->show();
    return host;
}

// Wraps the kept form in a throwaway host, so that replacing the body removes the host and not the
// fields.
QWidget *SupportDialog::buildForm()
{
    auto *host = new QWidget;
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    _form->setParent(host);
    layout->addWidget(_form);
    _form->show();
    return host;
}

// Fetches the ticket list and redraws. It does not set _loading itself: callers that want the
// progress indicator set it beforehand.
QCoro::Task<void> SupportDialog::_load()
{
    // Taken before the wait because the dialog deletes itself on closing. The pointer has to be
    // tested first afterwards, since isVisible() is already a member call.
    QPointer<SupportDialog> self(this);
    SupportTicketsResult result = co_await SupportApi::fetchTickets(_baseUrl, _token, _ssl);
    if (!self || !isVisible())
        co_return;
    _loading = false;
    // The list is replaced whether or not the fetch succeeded, and a success also clears the
    // previous error.
    _tickets = std::move(result.tickets);
    _error = result.ok ? std::nullopt : result.errorMessage;
    refresh();
}

QCoro::Task<void> SupportDialog::_reply(QString ticketId)
{
    const QString text = _replyField->toPlainText().trimmed();
    // A reply of nothing but blanks is ignored without a message, and so is a click while any send
    // is under way.
    if (text.isEmpty() || _sending)
        co_return;
    QPointer<SupportDialog> self(this);
    setSending(true);
    _error.reset();
    _errorLabel->hide();
    // The text and the id live in the coroutine, so editing the field or going back to the list
    // during the wait does not alter what is sent.
    const SupportResult result = co_await SupportApi::reply(_baseUrl, text, ticketId, _token, _ssl);
    if (!self || !isVisible())
        co_return;
    setSending(false);
    // The typed reply stays in the field for another try. The redraw uses the view of this moment,
    // so the error appears in the list if the user has gone back meanwhile.
    if (!result.ok) {
        _error = result.errorMessage;
        refresh();
        co_return;
    }
    // Cleared only once the service has accepted the reply; the change of text also shrinks the
    // field to one line.
    _replyField->clear();
    // The thread shows the new message once the service lists it; no progress indicator.
    co_await _load();
}

QCoro::Task<void> SupportDialog::_create()
{
    if (_sending)
        co_return;
    const QString subject = _subject->text().trimmed();
    const QString message = _message->toPlainText().trimmed();
    // Both texts are trimmed first, so a subject of three blanks counts as empty. The error is
    // written straight to its label, which leaves the form in place where refresh() would rebuild
    // the body around it.
    if (subject.isEmpty() || message.isEmpty()) {
        _error = QStringLiteral("Bitte Betreff und Nachricht ausfüllen");
        _errorLabel->setText(*_error);
        _errorLabel->show();
        co_return;
    }
    QPointer<SupportDialog> self(this);
    setSending(true);
    _error.reset();
    _errorLabel->hide();
    const SupportResult result =
        co_await SupportApi::createTicket(_baseUrl, _category, message, subject, _token, _ssl);
    // The dialog may have been closed and deleted during the wait; nothing of it may be touched
    // before this test.
    if (!self || !isVisible())
        co_return;
    setSending(false);
    // The subject and message are left as typed, so the request can be sent again.
    if (!result.ok) {
        _error = result.errorMessage;
        _errorLabel->setText(_error.value_or(QString()));
        _errorLabel->show();
        co_return;
    }
    _subject->clear();
    _message->clear();
    // Returns to the list with the progress indicator, so the old list is not shown without the
    // new request. The flag has to be set before refresh(), and _load() takes it back when the
    // answer arrives.
    _view.reset();
    _loading = true;
    refresh();
    co_await _load();
}

} // namespace korvelin
