/*
 * Keeps a set of selected message ids, decides which actions that set permits, turns the messages
 * into clipboard text and shows the action bar. A selection holds its data behind a shared pointer
 * to const data, so a change builds new data and copies share the old. Ids become messages through
 * resolve(), whose result suits both SelectionCapabilities::of() and selectionCopyText(). The bar
 * keeps the capabilities with its callbacks in one parameter set, which its click handlers and
 * apply() both read.
 */
#include "chat/message_selection.h"

#include "chat/chat_glyphs.h"
#include "theme/app_theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace korvelin::ui {

MessageSelection::MessageSelection() : _d(empty()._d) {}

MessageSelection::MessageSelection(QStringList ids)
{
    auto d = std::make_shared<Data>();
    // Must run before the move below, which takes the ids away; the other way round the lookup
    // would be built from a moved-from list.
    d->lookup = QSet<QString>(ids.cbegin(), ids.cend());
    d->ids = std::move(ids);
    _d = std::move(d);
}

const MessageSelection &MessageSelection::empty()
{
    // Built through the list constructor on purpose: the default constructor calls empty() itself
    // and would re-enter this initialisation.
    static const MessageSelection instance{QStringList()};
    return instance;
}

MessageSelection MessageSelection::toggle(const QString &id) const
{
    QStringList ids = _d->ids;
    if (contains(id))
        ids.removeAll(id);
    else
        ids.append(id);
    // Deselecting the last id gives back the shared instance, so isSameInstance() holds against
    // empty().
    if (ids.isEmpty())
        return empty();
    return MessageSelection(std::move(ids));
}

QList<Message> MessageSelection::resolve(const QList<Message> &messages) const
{
    QList<Message> out;
    for (const Message &m : messages) {
        if (contains(m.id()))
            out.append(m);
    }
    return out;
}

MessageSelection MessageSelection::retainExisting(const QList<Message> &messages) const
{
    // Only the selected ids are looked for, and the walk ends once all are found: the timeline
    // asks at every drawing, also of a long conversation with nothing selected.
    if (_d->ids.isEmpty())
        return *this;
    QSet<QString> present;
    for (const Message &m : messages) {
        if (_d->lookup.contains(m.id()))
            present.insert(m.id());
        // Only selected ids enter the set, so equal sizes mean all were found. With two selected,
        // at positions 3 and 10 of 5000, the walk stops at 10.
        if (present.size() == _d->lookup.size())
            break;
    }
    // Walks the selection rather than the messages, so the order of selection survives.
    QStringList kept;
    for (const QString &id : _d->ids) {
        if (present.contains(id))
            kept.append(id);
    }
    if (kept.size() == _d->ids.size())
        return *this;
    if (kept.isEmpty())
        return empty();
    return MessageSelection(std::move(kept));
}

bool operator==(const MessageSelection &a, const MessageSelection &b)
{
    // The pointer comparison spares comparing the sets when both share their data; the sets make
    // [a, b] equal to [b, a].
    return a._d == b._d || a._d->lookup == b._d->lookup;
}

size_t qHash(const MessageSelection &selection, size_t seed)
{
    // A commutative combination keeps the hash independent of the order of selection.
    size_t sum = 0;
    // The seed is left out here and mixed in once at the end; an overflowing sum merely wraps, as
    // size_t is unsigned.
    for (const QString &id : selection.ids())
        sum += ::qHash(id, 0);
    // The leading :: is needed: for a plain size_t, an unqualified name would find only this
    // namespace's qHash.
    return ::qHash(sum, seed);
}

QDebug operator<<(QDebug debug, const MessageSelection &selection)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "MessageSelection(" << selection.length() << ")";
    return debug;
}

const SelectionCapabilities &SelectionCapabilities::none()
{
    static const SelectionCapabilities instance;
    return instance;
}

SelectionCapabilities SelectionCapabilities::of(const QList<Message> &messages,
                                                const std::function<bool(const Message &)> &isMine)
{
    // Without this, all_of over no messages would be true and 0 would pass the forward limit,
    // enabling both actions.
    if (messages.isEmpty())
        return none();
    SelectionCapabilities c;
    // One foreign message is enough to forbid deleting, and so is a missing isMine.
    c.canDelete = std::all_of(messages.cbegin(), messages.cend(), [&](const Message &m) { return isMine && isMine(m); });
    // 30 messages may still be forwarded, 31 may not.
    c.canForward = messages.size() <= maxForward;
    c.canCopy = std::any_of(messages.cbegin(), messages.cend(),
                            [](const Message &m) { return !m.previewText().trimmed().isEmpty(); });
    return c;
}

QString selectionCopyText(const QList<Message> &messages, const std::function<QString(const Message &)> &senderLabel)
{
    if (messages.isEmpty())
        return QString();
    if (messages.size() == 1)
        return messages.first().previewText();
    QStringList lines;
    for (const Message &m : messages) {
        const auto f = m.timestamp().toLocal().fields();
        // Hour 9 and minute 5 give "[09:05]". Sender and preview go into one arg() call, so a "%4"
        // inside a sender's name is not taken for the preview's place.
        lines.append(QStringLiteral("[%1:%2] %3: %4")
                         .arg(f.hour, 2, 10, QLatin1Char('0'))
                         .arg(f.minute, 2, 10, QLatin1Char('0'))
                         .arg(senderLabel ? senderLabel(m) : QString(), m.previewText()));
    }
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------

namespace {

QToolButton *actionButton(QWidget *parent, const char *name)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(44, 44);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

SelectionAppBar::SelectionAppBar(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _title(new QLabel(this)),
      _clear(actionButton(this, "SelectionClear")), _copy(actionButton(this, "SelectionCopy")),
      _forward(actionButton(this, "SelectionForward")), _delete(actionButton(this, "SelectionDelete"))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 8, 0);
    row->setSpacing(2);
    _clear->setIcon(chatGlyphIcon(ChatGlyph::close, AppColors::textGrey, 22));
    _clear->setToolTip(QStringLiteral("Auswahl aufheben"));
    _clear->setAccessibleName(_clear->toolTip());
    _title->setObjectName(QStringLiteral("SelectionTitle"));
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(AppTheme::textStyle(16, QFont::Bold));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::accentOrange)));
    row->addWidget(_clear);
    row->addSpacing(8);
    row->addWidget(_title, 1);
    row->addWidget(_copy);
    row->addWidget(_forward);
    row->addWidget(_delete);
    // The handlers read _params at the click, so setParams() needs no reconnecting.
    connect(_clear, &QToolButton::clicked, this, [this] {
        if (_params.onClear)
            _params.onClear();
    });
    connect(_copy, &QToolButton::clicked, this, [this] {
        if (_params.capabilities.canCopy && _params.onCopy)
            _params.onCopy();
    });
    connect(_forward, &QToolButton::clicked, this, [this] {
        if (_params.capabilities.canForward && _params.onForward)
            _params.onForward();
    });
    connect(_delete, &QToolButton::clicked, this, [this] {
        if (_params.capabilities.canDelete && _params.onDelete)
            _params.onDelete();
    });
    // Comes last because it touches the title and three of the buttons.
    apply();
}

void SelectionAppBar::setParams(Params params)
{
    _params = std::move(params);
    apply();
}

void SelectionAppBar::apply()
{
    const QString title = QString::number(_params.count) + QStringLiteral(" markiert");
    // Compared before setText(), after which the two would always match.
    const bool changed = _title->text() != title;
    _title->setText(title);
    _title->setAccessibleName(title);
    if (changed && isVisible()) {
        QAccessibleEvent event(_title, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    const auto &c = _params.capabilities;
    // The tip doubles as the accessible name, so the reason for a disabled action reaches screen
    // readers too.
    auto setUp = [](QToolButton *b, ChatGlyph glyph, bool enabled, const QColor &on, const QString &tip) {
        b->setEnabled(enabled);
        b->setIcon(chatGlyphIcon(glyph, enabled ? on : AppColors::lineGrey, 22));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
    };
    setUp(_copy, ChatGlyph::copy, c.canCopy, AppColors::accentOrange, QStringLiteral("Kopieren"));
    // The 30 in the tip is written out and has to follow maxForward.
    setUp(_forward, ChatGlyph::forward, c.canForward, AppColors::accentOrange,
          c.canForward ? QStringLiteral("Weiterleiten") : QStringLiteral("Höchstens 30 auf einmal"));
    setUp(_delete, ChatGlyph::trash, c.canDelete, AppColors::alertRed,
          c.canDelete ? QStringLiteral("Löschen") : QStringLiteral("Nur eigene Nachrichten löschbar"));
}

QSize SelectionAppBar::sizeHint() const
{
    // The width comes from the row's layout; the height is fixed, leaving 6 pixels above and below
    // the 44-pixel buttons.
    return QSize(QWidget::sizeHint().width(), 56);
}

void SelectionAppBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::surface);
}

} // namespace korvelin::ui
