/*
 * Builds the forwarding dialog and the picker inside it. Typing in the field, a change in the
 * engine and a click on a row all end in the same redraw, which works out the candidates afresh,
 * deletes the old rows and builds new ones. The chosen JID is kept in the picker and not in a row,
 * so it survives this rebuilding. The confirm button is made outside and handed to the picker,
 * which enables it once there is a choice. On confirm the picker starts the sends first, then the
 * dialog closes and the caller's callbacks run.
 */
#include "screens/chat/forward_dialog.h"

#include "app/chat_engine.h"
#include "common/glass_dialog.h"
#include "model/jid.h"
#include "page_parts/page_frame.h"
#include "page_parts/picker_dialogs.h"
#include "screens/chat/message_action_sheets.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// One compact row: the display name in orange, the JID below it in grey; the chosen row on orange
// at 20 %.
class ForwardTargetRow final : public QAbstractButton {
public:
    // Name and JID are copied, so the row does not depend on the conversation afterwards.
    // `selected` stays as given for the row's lifetime; a new choice becomes visible only because
    // redraw() replaces the rows.
    ForwardTargetRow(const Conversation &conversation, bool selected, QWidget *parent = nullptr)
        : QAbstractButton(parent), _name(conversation.name()), _jid(conversation.jid()), _selected(selected)
    {
        setObjectName(QStringLiteral("ForwardTarget"));
        setProperty("jid", _jid);
        setProperty("selected", selected);
        setText(_name);
        // A conversation without a name is announced by its JID, so assistive tools do not meet a
        // nameless button.
        setAccessibleName(_name.isEmpty() ? _jid : _name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_selected)
            p.fillRect(rect(), AppColors::withOpacity(AppColors::accentOrange, 0.2));
        // Of the fixed 48 px, 40 remain after the margins of 4. The name gets the upper 20,
        // aligned to their bottom, and the JID the lower 20, aligned to their top, so both lines
        // sit close to the middle.
        const QRectF text = QRectF(rect()).adjusted(12, 4, -12, -4);
        p.setFont(AppTheme::textStyle(14));
        p.setPen(AppColors::accentOrange);
        // The metrics must be taken after setFont(): the two lines use different sizes, and
        // eliding with the wrong one would cut too early or too late.
        const QFontMetrics nameMetrics(p.font());
        p.drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2),
                   Qt::AlignLeft | Qt::AlignBottom,
                   nameMetrics.elidedText(_name, Qt::ElideRight, int(text.width())));
        p.setFont(AppTheme::textStyle(11));
        p.setPen(AppColors::textGrey);
        const QFontMetrics jidMetrics(p.font());
        p.drawText(QRectF(text.left(), text.center().y() + 1, text.width(), text.height() / 2),
                   Qt::AlignLeft | Qt::AlignTop,
                   jidMetrics.elidedText(_jid, Qt::ElideRight, int(text.width())));
    }

private:
    QString _name;
    QString _jid;
    bool _selected;
};

} // namespace

// The peer's JID and the query are prepared once before the loop. An empty result is valid and
// makes the picker show its empty text.
QList<Conversation> forwardCandidates(const QMap<QString, Conversation> &conversations,
                                      const QString &currentPeerJid, const QString &query)
{
    const QString current = normalizeJid(currentPeerJid);
    const QString needle = query.toLower();
    QList<Conversation> out;
    for (const Conversation &c : conversations) {
        // Both sides go through normalizeJid(), so the comparison does not depend on how either
        // JID was written.
        if (normalizeJid(c.jid()) == current)
            continue;
        // An empty query lets every name pass. With "an", both "Anna" and "Jan" stay, while a
        // conversation with an empty name drops out as soon as anything is typed.
        if (!needle.isEmpty() && !c.name().toLower().contains(needle))
            continue;
        out << c;
    }
    return out;
}

// `_listArea` is declared before `_list` in the class, so it is already set when the layout is
// created on it; swapping the declarations would break this. It has no parent until the scroll
// area takes it over.
ForwardPicker::ForwardPicker(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _field(new QLineEdit(this)), _empty(new QLabel(this)),
      _listArea(new QWidget), _list(new QVBoxLayout(_listArea))
{
    setObjectName(QStringLiteral("ForwardPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    _field->setObjectName(QStringLiteral("ForwardSearch"));
    _field->setPlaceholderText(QStringLiteral("Kontakt suchen..."));
    _field->setFont(AppTheme::textStyle(14));
    // The first arg() call fills the three colours together; the radius is a number and goes into
    // the remaining %4 with a second call.
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: %4px; padding: 8px; }")
                              .arg(AppColors::css(AppColors::deepBlack),
                                   AppColors::css(AppColors::accentOrange),
                                   AppColors::css(AppColors::lineGrey))
                              .arg(AppShape::controlRadius));
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        redraw();
    });
    column->addWidget(_field);

    auto *area = new QWidget;
    // The fixed height keeps the dialog the same size however many rows a filter leaves, and also
    // when the empty text takes their place.
    area->setFixedHeight(240);
    _stack = new QStackedLayout(area);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ForwardList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(0);
    // This stretch must stay the last item of the layout. It pushes a short list to the top, and
    // redraw() inserts the rows in front of it.
    _list->addStretch(1);
    scroll->setWidget(_listArea);
    _stack->addWidget(scroll);
    _empty->setObjectName(QStringLiteral("ForwardEmpty"));
    _empty->setText(QStringLiteral("// Keine Chats"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(AppTheme::textStyle(13));
    _empty->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::textGrey)));
    _stack->addWidget(_empty);
    column->addWidget(area);

    // An engine is optional: without one the picker works on an empty map. With `this` as receiver
    // the connection ends together with the picker.
    if (_params.chat)
        connect(_params.chat, &ChatEngine::changed, this, &ForwardPicker::redraw);
    redraw();
}

// The redraw brings the new button into line with the current choice at once. The button is held
// in a QPointer, so the picker can live on after it has been destroyed.
void ForwardPicker::setForwardButton(QPushButton *button)
{
    _forwardButton = button;
    redraw();
}

void ForwardPicker::redraw()
{
    const QList<Conversation> candidates =
        forwardCandidates(_params.chat ? _params.chat->conversations() : QMap<QString, Conversation>(),
                          _params.currentPeerJid, _query);
    // Deleting a widget also removes it from its layout, so after this loop only the stretch is
    // left. `_rows` is cleared right after, before anyone can read the dangling pointers.
    for (QWidget *row : std::as_const(_rows))
        delete row;
    _rows.clear();
    for (const Conversation &c : candidates) {
        // While nothing is chosen `_target` is empty and compares unequal to every JID, so no row
        // is marked.
        auto *row = new ForwardTargetRow(c, _target == c.jid(), _listArea);
        const QString jid = c.jid();
        connect(row, &QAbstractButton::clicked, this, [this, jid] { choose(jid); });
        // count() - 1 is the position of the stretch. The first row goes in at 0, the second at 1,
        // which keeps the order of the candidates.
        _list->insertWidget(_list->count() - 1, row);
        _rows << row;
    }
    // The list first, the empty text second.
    _stack->setCurrentIndex(candidates.isEmpty() ? 1 : 0);
    if (_forwardButton)
        _forwardButton->setEnabled(_target.has_value());
}

// Runs inside the clicked row's own signal. The button is enabled here directly because the queued
// redraw comes only when control is back in the event loop.
void ForwardPicker::choose(const QString &jid)
{
    _target = jid;
    // A row's click must not delete the row under it: the list is drawn again afterwards.
    QMetaObject::invokeMethod(this, &ForwardPicker::redraw, Qt::QueuedConnection);
    if (_forwardButton)
        _forwardButton->setEnabled(true);
}

// The result tells whether a target was chosen, not whether anything has arrived: the sends are
// only started here and their outcome is not looked at.
bool ForwardPicker::forward()
{
    if (!_target)
        return false;
    if (_params.chat)
        for (const Message &m : std::as_const(_params.messages))
            startDetached(_params.chat->forwardMessage(*_target, m));
    return true;
}

GlassDialog *showForwardDialog(QWidget *context, ForwardPicker::Params params)
{
    // The count and both callbacks are taken out first, because `params` is moved into the picker
    // below and must not be read after that.
    const int count = int(params.messages.size());
    auto onDone = params.onDone;
    auto notice = params.notice;
    auto *picker = new ForwardPicker(std::move(params));
    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("ABBRECHEN"));
    cancel->setObjectName(QStringLiteral("ForwardCancel"));
    QPushButton *confirm = primaryButton(QStringLiteral("WEITERLEITEN"), QStringLiteral("ForwardConfirm"));
    confirm->setStyleSheet(confirm->styleSheet() +
                           QStringLiteral("QPushButton:disabled { background: %1; color: %2; }")
                               .arg(AppColors::css(AppColors::lineGrey), AppColors::css(AppColors::textGrey)));
    makeNonDefault({cancel, confirm});
    // No conversation is chosen yet, so this call disables the button before the dialog is shown.
    picker->setForwardButton(confirm);
    auto *dialog =
        new GlassDialog(QStringLiteral("WEITERLEITEN"), picker, {cancel, confirm}, AppColors::accentOrange,
                        std::nullopt, context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("ForwardDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(360);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The closure owns copies of the count and the callbacks. Deletion on close is deferred to the
    // event loop, so the rest of this handler still runs after accept(). Without a target the
    // dialog stays open and no callback runs.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, picker, count, onDone, notice] {
        if (!picker->forward())
            return;
        dialog->accept();
        if (onDone)
            onDone();
        if (notice)
            notice(forwardedNotice(count));
    });
    dialog->open();
    picker->searchField()->setFocus();
    // The pointer is valid only until the dialog closes; a caller that keeps it longer needs a
    // QPointer.
    return dialog;
}

} // namespace korvelin
