/*
 * Lets an outside program operate the running desktop app: one JSON object per line arrives over a
 * local socket, is carried out on the live widgets, and is answered with one JSON line. listen()
 * opens the socket, onReadable() cuts the stream into lines and handle() picks the command.
 * Widgets are chosen by object name and narrowed by a Selector, while keys and clicks are events
 * sent straight to them. A command that fails throws, and handle() turns that into an answer with
 * "ok" false. Some commands run an event loop of their own, so one busy flag shared by the
 * connections keeps requests from nesting.
 */
#include "app/test_driver.h"

#include "app/app_logging.h"
#include "app/driver_doubles.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "chat/bubble_bodies.h"
#include "common/glass_dialog.h"
#include "model/jid.h"
#include "screens/chat/chat_timeline.h"
#include "services/platform/window_backend.h"
#include "services/websocket_bridge_service.h"
#include "util/async.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QToolButton>
#include <QTimer>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace korvelin {

namespace {

// A request that cannot be carried out; its text becomes the answer's "error".
class DriverError : public std::runtime_error {
public:
    // Stored as UTF-8, so what() can go into the JSON answer as it is.
    explicit DriverError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Reads the bytes as UTF-8, the reverse of the toStdString() calls that fill the answers.
QString qs(const std::string &text) { return QString::fromStdString(text); }

// An optional member that is left out gives an empty text, so callers cannot tell it from "". One
// that is there but is not a text is refused even when optional: {"parent": 5} is an error and is
// not taken as "no parent".
QString member(const Json &request, const char *key, bool required = false)
{
    if (const auto value = json::stringMember(request, key))
        return qs(*value);
    if (required || request.contains(key))
        throw DriverError(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    return {};
}

// Goes by the type the variant holds, so that numbers and bools stay numbers and bools in the
// answer and compare as such in matches().
Json toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    // Kept apart from the signed cases, because a value above 9223372036854775807 does not fit
    // toLongLong().
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QString &item : value.toStringList())
            list.push_back(item.toStdString());
        return list;
    }
    default:
        // Other types go out as text where Qt can convert them, a QUrl for example. What has no
        // text form becomes null, the same as an empty variant.
        if (value.canConvert<QString>())
            return value.toString().toStdString();
        return nullptr;
    }
}

// Compares as JSON first, then as text when the request gave a text. A property holding the int 3
// thus matches both 3 and "3", but a property holding the text "3" does not match the number 3.
bool matches(const QVariant &value, const Json &expected)
{
    // A widget without the property matches nothing. Without this check its invalid variant would
    // become null and equal an expected null.
    if (!value.isValid())
        return false;
    if (toJson(value) == expected)
        return true;
    return expected.is_string() && value.toString().toStdString() == expected.get<std::string>();
}

// Which widget a request means, already checked. The two Json pointers are not owned: they come
// from the request, so a Selector must not outlive it.
struct Selector {
    QString name;
    QString parent;
    // Counts from 0 among the widgets left after all the other conditions, in the order named()
    // gives.
    qsizetype index = 0;
    const Json *where = nullptr;
    const Json *parentWhere = nullptr;
    // Holds for the parent too: with true, a hidden parent is not found, so nothing under it is
    // either.
    bool visibleOnly = true;

    // The wording for error texts, for example "send" under "composer" where {"enabled":true}. The
    // index is not part of it; resolve() adds that itself.
    [[nodiscard]] QString describe() const
    {
        QString text = QStringLiteral("\"") + name + QStringLiteral("\"");
        if (!parent.isEmpty())
            text += QStringLiteral(" under \"") + parent + QStringLiteral("\"");
        if (where)
            text += QStringLiteral(" where ") + qs(json::compact(*where));
        return text;
    }
};

// Checks the whole selection before a widget is looked up, so a malformed request fails with its
// own message and not with "no such widget".
Selector selectorOf(const Json &request)
{
    Selector s;
    s.name = member(request, "name", true);
    if (s.name.isEmpty())
        throw DriverError(QStringLiteral("\"name\" must not be empty"));
    s.parent = member(request, "parent");
    if (request.contains("index")) {
        const auto index = json::intMember(request, "index");
        // A negative index is refused here, which lets resolve() test the upper end alone.
        if (!index || *index < 0)
            throw DriverError(QStringLiteral("\"index\" must be a number from 0"));
        s.index = static_cast<qsizetype>(*index);
    }
    if (request.contains("where")) {
        s.where = json::objectMember(request, "where");
        if (!s.where)
            throw DriverError(QStringLiteral("\"where\" must be an object"));
    }
    if (request.contains("parentWhere")) {
        s.parentWhere = json::objectMember(request, "parentWhere");
        // A condition on the parent means nothing without a parent name, so it is refused instead
        // of being silently ignored. The parent must have been read before this point.
        if (!s.parentWhere || s.parent.isEmpty())
            throw DriverError(QStringLiteral("\"parentWhere\" must be an object and needs \"parent\""));
    }
    if (request.contains("visible")) {
        const auto visible = json::boolMember(request, "visible");
        if (!visible)
            throw DriverError(QStringLiteral("\"visible\" must be true or false"));
        s.visibleOnly = *visible;
    }
    return s;
}

// Every widget named `name` in widget-tree order: the main window's tree first, then the other
// top-level windows (a dialog is both a child of its page and a window of its own: seen once).
QList<QWidget *> named(const QString &name, bool visibleOnly, QWidget *mainWindow, const QList<QWidget *> &roots = {})
{
    // An empty list of roots means the whole program. A caller whose search for parents found
    // nothing must therefore not pass that empty list on.
    QList<QWidget *> starts = roots;
    if (starts.isEmpty()) {
        if (mainWindow)
            starts << mainWindow;
        // The main window is left out here because it already stands first in the list.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top != mainWindow)
                starts << top;
    }
    QList<QWidget *> out;
    QSet<QWidget *> seen;
    const auto take = [&](QWidget *w) {
        // The seen check matters for given roots as well: when one matching parent lies inside
        // another, a widget in the inner one is reached twice, and the repeat would shift the
        // indexes.
        if (w->objectName() != name || (visibleOnly && !w->isVisible()) || seen.contains(w))
            return;
        seen.insert(w);
        out << w;
    };
    for (QWidget *start : starts) {
        // A window itself can be the widget looked for, but a given root cannot: under a parent
        // only its descendants count, even when the parent has the same name.
        if (roots.isEmpty())
            take(start);
        // findChildren() searches at every depth, so the parent named in a request need not be the
        // direct one.
        for (QWidget *child : start->findChildren<QWidget *>(name))
            take(child);
    }
    return out;
}

// The widgets whose properties hold every member of `where` (all of them without one).
QList<QWidget *> matching(const QList<QWidget *> &widgets, const Json *where)
{
    if (!where)
        return widgets;
    QList<QWidget *> kept;
    for (QWidget *w : widgets) {
        bool all = true;
        // property() also reads dynamic properties, so those can be used in a condition. An empty
        // "where" object has no member to fail and keeps every widget.
        for (const auto &[key, expected] : where->items())
            all = all && matches(w->property(key.c_str()), expected);
        if (all)
            kept << w;
    }
    return kept;
}

// Narrows in a fixed order: parents by name, parents by their properties, widgets by name under
// those parents, and last the widgets by their own properties.
QList<QWidget *> candidates(const Selector &s, QWidget *mainWindow)
{
    QList<QWidget *> found;
    if (s.parent.isEmpty()) {
        found = named(s.name, s.visibleOnly, mainWindow);
    } else {
        const QList<QWidget *> parents = matching(named(s.parent, s.visibleOnly, mainWindow), s.parentWhere);
        // When no parent matched, the result has to stay empty. Calling named() with an empty list
        // would search all windows and return widgets from anywhere.
        if (!parents.isEmpty())
            found = named(s.name, s.visibleOnly, mainWindow, parents);
    }
    return matching(found, s.where);
}

// Gives a widget or throws, so callers need no null check. With two found, index 2 fails as "index
// 2 of 2 found", because the last valid index is 1.
QWidget *resolve(const Selector &s, QWidget *mainWindow)
{
    const QList<QWidget *> found = candidates(s, mainWindow);
    if (s.index >= found.size())
        throw DriverError(QStringLiteral("no such widget: ") + s.describe() + QStringLiteral(" (index %1 of %2 found)")
                                                                                 .arg(s.index)
                                                                                 .arg(found.size()));
    return found[s.index];
}

// The name from the meta-object, with its namespace. A class that lacks Q_OBJECT reports its
// nearest base that has it.
QString className(const QObject *o) { return QString::fromLatin1(o->metaObject()->className()); }

// Labels and buttons give the text as it was set, with markup or the "&" of a shortcut letter
// still in it, while the editors give their plain content. Other kinds of widget are an error, so
// an empty text in an answer means the widget really has none.
Json widgetText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text().toStdString();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text().toStdString();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return plain->toPlainText().toStdString();
    if (auto *rich = qobject_cast<QTextEdit *>(w))
        return rich->toPlainText().toStdString();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text().toStdString();
    throw DriverError(QStringLiteral("no text on a ") + className(w));
}

// QApplication::focusWidget() is null while no window of the program is active, as when it runs
// behind others. Each window still remembers which of its widgets would have the focus, so keys
// can be delivered then too.
QWidget *focusTarget(QWidget *mainWindow)
{
    if (QWidget *w = QApplication::focusWidget())
        return w;
    if (QWidget *active = QApplication::activeWindow(); active && active->focusWidget())
        return active->focusWidget();
    if (mainWindow && mainWindow->focusWidget())
        return mainWindow->focusWidget();
    throw DriverError(QStringLiteral("no widget has the keyboard focus"));
}

// The press and the release of one key, with its text, to the widget that has the focus now; the
// class of that widget, told before the key, which may remove it (a change of conversation
// replaces the composer that had the focus).
QString pressKey(QWidget *mainWindow, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // Guarded, because sendEvent() runs the widget's handlers before it returns and those may
    // delete the widget.
    QPointer<QWidget> target = focusTarget(mainWindow);
    const QString targetClass = className(target);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    // No release is sent to a widget that went away on the press. Looking up the focus again would
    // give another widget a release without its press.
    if (target) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
    }
    return targetClass;
}

// The text a keyboard would deliver with the key. Editors insert the text of the event and not its
// key code, so a printable key without text would type nothing.
QString keyText(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Escape:
        return QString(QChar(0x1b));
    default:
        break;
    }
    // Qt's codes for letter keys are the upper-case characters: Key_A (0x41) gives "a", and "A"
    // with Shift. With Ctrl, Alt or Meta the text stays empty, so that Ctrl+A is a command and
    // does not type an "a".
    if (key >= 0x20 && key < 0x7f && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        const QChar c(key);
        return QString(modifiers & Qt::ShiftModifier ? c : c.toLower());
    }
    return {};
}

Json ok() { return Json{{"ok", true}}; }

// A press and release of `button` at the widget's centre, held `holdMs` in between, the way a
// pointer gives them: the deepest child under the centre gets the events, and what it ignores
// travels up to its parents. The class of the widget that got them.
QString clickAt(QWidget *w, Qt::MouseButton button, std::int64_t holdMs)
{
    // For a widget of 100 by 40 the centre is (49, 19), as QRect counts its last pixel as 99 and
    // 39. A child placed at (10, 5) that covers this point gets the event at (39, 14) in its own
    // coordinates.
    const QPoint centre = w->rect().center();
    QWidget *hit = w->childAt(centre);
    // childAt() gives null where no visible child covers the point, and the widget then gets the
    // click itself.
    QPointer<QWidget> target = hit ? hit : w;
    const QString targetClass = className(target);
    // All three positions are worked out before the press, which may move or delete the target.
    // The release reuses them, as for a pointer that has not moved.
    const QPointF local = target->mapFrom(w, centre);
    const QPointF scene = target->mapTo(target->window(), local.toPoint());
    const QPointF global = target->mapToGlobal(local);
    // The second button argument is the set of buttons down after the event: the button itself on
    // the press, none on the release.
    QMouseEvent press(QEvent::MouseButtonPress, local, scene, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // A plain click passes 0 and skips the loop, so nothing queued runs between its press and
    // release. During a hold, lines arriving on the sockets are kept back by the busy flag in
    // onReadable().
    if (holdMs > 0) {
        // The button stays down while the program runs on (its long-press timer fires).
        QEventLoop hold;
        QTimer::singleShot(std::chrono::milliseconds(holdMs), &hold, &QEventLoop::quit);
        hold.exec();
    }
    // The press, or something that ran during the hold, may have deleted the target.
    if (target) {
        QMouseEvent release(QEvent::MouseButtonRelease, local, scene, global, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
    return targetClass;
}

// The bodies of a message row as a person sees them: its picture, file card or voice message.
Json mediaOf(QWidget *row)
{
    // The first kind found wins, in the order voice, image, file. A row with none of them is a
    // valid answer of kind "none" and not an error.
    Json answer = ok();
    if (auto *voice = row->findChild<ui::VoiceBubble *>()) {
        answer["kind"] = "voice";
        answer["playing"] = voice->isPlaying();
        answer["duration"] = voice->audioDurationSeconds();
        answer["url"] = voice->url().toString().toStdString();
    } else if (auto *image = row->findChild<ui::ImageBody *>()) {
        // Indexed by the number of the image's state, so the order must follow that enum, and a
        // state added there needs an entry here.
        static const char *const states[] = {"placeholder", "loading", "picture", "broken", "link"};
        answer["kind"] = "image";
        answer["state"] = states[int(image->state())];
        answer["url"] = image->url().toStdString();
    } else if (auto *file = row->findChild<ui::FileBubble *>()) {
        // A video is recognised by a video body in a row that also has a file bubble, which
        // supplies the name, size and address.
        answer["kind"] = row->findChild<ui::VideoBody *>() ? "video" : "file";
        answer["fileName"] = file->fileName().toStdString();
        answer["fileSize"] = file->fileSize();
        answer["fileType"] = file->fileType().toStdString();
        answer["url"] = file->url().toStdString();
    } else {
        answer["kind"] = "none";
    }
    return answer;
}

// There is no default case, so a compiler can warn about a state that is not handled. Suspended
// leaves the switch and shares the last return.
const char *stateName(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return "active";
    case Qt::ApplicationInactive:
        return "inactive";
    case Qt::ApplicationHidden:
        return "hidden";
    case Qt::ApplicationSuspended:
        break;
    }
    return "suspended";
}

} // namespace

// Nothing listens until listen() is called. The main window may be null: widget searches then
// cover the other top-level windows, and commands that need the main window answer with an error.
TestDriver::TestDriver(QWidget *mainWindow, QObject *parent) : QObject(parent), _mainWindow(mainWindow) {}

TestDriver::~TestDriver()
{
    // The handlers name this object as their receiver, so they are taken back while it still
    // exists. If none were set, handlers belonging to others are left alone.
    if (_catchingUrls)
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// Called by Qt through its name, which openedUrls hands to setUrlHandler() as a text. Renaming it
// or changing its parameter would still compile, but links would no longer arrive here.
void TestDriver::noteOpenedUrl(const QUrl &url)
{
    _openedUrls << url.toString();
}

// Gives false and keeps the reason in _error when the name cannot be used. Calling it again
// replaces the server, and the open connections go with the old one, being its children.
bool TestDriver::listen(const QString &name)
{
    delete _server;
    _server = new QLocalServer(this);
    // Limits the socket to the user running the program. It takes effect only when set before
    // listen().
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(name)) {
        _error = _server->errorString();
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, &TestDriver::onConnection);
    qCInfo(lcApp).noquote() << QStringLiteral("DesktopApp: test driver listening on ") + name;
    return true;
}

void TestDriver::onConnection()
{
    // Several connections may be waiting by the time the signal is handled, so all of them are
    // taken.
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // Deletion is put off to the event loop, because the socket may disconnect while
        // onReadable() is still working with it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A line that arrived before readyRead was connected would give no further signal, so what
        // is already there is read at once.
        onReadable(socket);
    }
}

void TestDriver::onReadable(QLocalSocket *socket)
{
    // A command that spins an event loop of its own (a modal dialog) must not see the next one
    // run inside it; what arrives meanwhile is handled once it returns.
    if (_busy)
        return;
    // A command can run an event loop in which the client disconnects and the socket is deleted,
    // so the socket is checked again after each one.
    QPointer<QLocalSocket> guard(socket);
    // The connection is closed after this answer, since the rest of an overlong line would
    // otherwise be read as new requests. disconnectFromServer() still sends what was written
    // before it closes.
    const auto refuse = [&guard] {
        const Json answer{{"ok", false}, {"error", "request line too long"}};
        guard->write(QByteArray::fromStdString(json::compact(answer)) + '\n');
        guard->disconnectFromServer();
    };
    while (guard && guard->canReadLine()) {
        // At most kMaxLine bytes, the line break included.
        const QByteArray line = guard->readLine(kMaxLine + 1);
        // canReadLine() promised a line break, so a piece without one was cut off by the length
        // limit.
        if (!line.endsWith('\n')) {
            refuse();
            return;
        }
        // Covers just the command itself. If handle() enters an event loop, readyRead can call
        // this method again, for this connection or another, and the check at the top sends it
        // back with the data left unread.
        _busy = true;
        const Json answer = handle(line.trimmed());
        _busy = false;
        // If the client has gone in the meantime, its answer is dropped.
        if (guard) {
            guard->write(QByteArray::fromStdString(json::compact(answer)) + '\n');
            // Pushes the answer out before the next line is handled, so a client need not wait for
            // a long command queued behind it.
            guard->flush();
        }
    }
    // What is left here is the beginning of a line without its end. Past the limit it is refused
    // now, as a client that sends no line break would otherwise make the buffer grow on and on.
    if (guard && guard->bytesAvailable() > kMaxLine) {
        refuse();
        return;
    }
    // Lines other connections sent while this one was busy.
    for (QLocalSocket *other : _server->findChildren<QLocalSocket *>())
        if (other != socket && other->canReadLine())
            QTimer::singleShot(0, other, [this, other] { onReadable(other); });
}

// Gives one answer per request. Commands report a problem by throwing and build their answer as
// they go; the members common to all are settled at the end.
Json TestDriver::handle(const QByteArray &line)
{
    // Requests are never logged: "type" carries what a user types, passwords included.
    const std::optional<Json> parsed =
        json::parseObject(std::string_view(line.constData(), size_t(line.size())), "driver request");
    // Nothing could be read from the line, so this answer has no "id" to repeat.
    if (!parsed)
        return Json{{"ok", false}, {"error", "bad JSON: one object per line expected"}};
    const Json &request = *parsed;
    // The request sees the widget tree as the next paint would: widgets just added to a layout
    // are shown and laid out by queued events, which run first (else a read between a rebuild
    // and those events would miss them, and a click would aim at a stale place).
    QCoreApplication::sendPostedEvents();
    Json answer;
    try {
        const QString cmd = member(request, "cmd", true);
        QWidget *main = _mainWindow;
        if (cmd == QLatin1String("ping")) {
            answer = ok();
        } else if (cmd == QLatin1String("find")) {
            // Finding nothing is a success with count 0, so a client can wait for a widget to
            // appear or vanish. All matches are listed; "index" is checked but does not narrow
            // them.
            const QList<QWidget *> found = candidates(selectorOf(request), main);
            Json widgets = Json::array();
            for (QWidget *w : found)
                widgets.push_back(Json{{"class", className(w).toStdString()}, {"objectName", w->objectName().toStdString()}});
            answer = ok();
            answer["count"] = found.size();
            answer["widgets"] = std::move(widgets);
        } else if (cmd == QLatin1String("property")) {
            const Selector s = selectorOf(request);
            const QString name = member(request, "property", true);
            QWidget *w = resolve(s, main);
            const QVariant value = w->property(name.toUtf8().constData());
            // An invalid variant means the widget has no such property. One that exists but cannot
            // be put into JSON passes this test and is answered as null.
            if (!value.isValid())
                throw DriverError(QStringLiteral("no property \"") + name + QStringLiteral("\" on ") + s.describe());
            answer = ok();
            answer["value"] = toJson(value);
        } else if (cmd == QLatin1String("setProperty")) {
            const Selector s = selectorOf(request);
            const QString name = member(request, "property", true);
            QWidget *w = resolve(s, main);
            // Goes through the meta-object because QObject::setProperty() would quietly create a
            // dynamic property for a misspelt name. Only declared, writable properties can thus be
            // set, although dynamic ones can be read.
            const int index = w->metaObject()->indexOfProperty(name.toUtf8().constData());
            if (index < 0 || !w->metaObject()->property(index).isWritable())
                throw DriverError(QStringLiteral("no writable property \"") + name +
                                  QStringLiteral("\" on ") + s.describe());
            if (!request.contains("value"))
                throw DriverError(QStringLiteral("\"value\" is missing"));
            const Json &value = request["value"];
            QVariant written;
            // Integers are tested before numbers in general, because an integer is a number too: 5
            // is written as an integer, 5.5 as a double.
            if (value.is_boolean())
                written = value.get<bool>();
            else if (value.is_number_integer())
                written = QVariant::fromValue(value.get<qlonglong>());
            else if (value.is_number())
                written = value.get<double>();
            else if (value.is_string())
                written = qs(value.get<std::string>());
            else
                throw DriverError(QStringLiteral("\"value\" must be a text, number or bool"));
            // write() converts to the property's own type and gives false where that cannot be
            // done.
            if (!w->metaObject()->property(index).write(w, written))
                throw DriverError(QStringLiteral("cannot write \"") + name + QStringLiteral("\""));
            answer = ok();
            // Read back from the widget, so the answer shows what the setter made of the value,
            // for example after limiting it to a range.
            answer["value"] = toJson(w->property(name.toUtf8().constData()));
        } else if (cmd == QLatin1String("text")) {
            QWidget *w = resolve(selectorOf(request), main);
            answer = ok();
            answer["text"] = widgetText(w);
        } else if (cmd == QLatin1String("clipboard")) {
            answer = ok();
            answer["text"] = QGuiApplication::clipboard()->text().toStdString();
        } else if (cmd == QLatin1String("focus")) {
            QWidget *w = resolve(selectorOf(request), main);
            w->window()->activateWindow();
            w->setFocus(Qt::OtherFocusReason);
            answer = ok();
            // Compared with the focus of the whole program, which is null while its window is not
            // active. "focused" can therefore be false in a successful answer; later keys still
            // reach the widget through focusTarget().
            answer["focused"] = QApplication::focusWidget() == w;
        } else if (cmd == QLatin1String("focused")) {
            QWidget *w = focusTarget(main);
            answer = ok();
            answer["class"] = className(w).toStdString();
            answer["objectName"] = w->objectName().toStdString();
        } else if (cmd == QLatin1String("type")) {
            const QString text = member(request, "text", true);
            QString target;
            // Goes by code points, so an emoji is one key event and not two halves of a surrogate
            // pair. The focus is looked up for each character, so typing follows it when a key
            // moves it. An empty text sends nothing and leaves "target" empty.
            for (const char32_t cp : text.toUcs4()) {
                // A line break is pressed as the Return key, so the widget decides whether it adds
                // a line or submits.
                if (cp == U'\n') {
                    target = pressKey(main, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                    continue;
                }
                const QString one = QString::fromUcs4(&cp, 1);
                // Below U+0100 a Qt key code is the upper-case character itself.
                const int key = cp < 0x100 ? QChar(cp).toUpper().unicode() : int(Qt::Key_unknown);
                // A capital needs Shift to look like real typing: "A" is Key_A with Shift and the
                // text "A".
                const Qt::KeyboardModifiers mods = QChar::isUpper(cp) ? Qt::ShiftModifier : Qt::NoModifier;
                target = pressKey(main, key, mods, one);
            }
            answer = ok();
            answer["target"] = target.toStdString();
        } else if (cmd == QLatin1String("key")) {
            const QString name = member(request, "key", true);
            // Portable names such as "Ctrl+Return" read the same whatever language the program
            // runs in.
            const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
            // A sequence can hold several strokes, and "Ctrl+K, Ctrl+C" has two. Just one is
            // pressed here, so longer ones are refused, and so is an empty name, which has none.
            if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
                throw DriverError(QStringLiteral("unknown key: ") + name);
            const int key = sequence[0].key();
            const Qt::KeyboardModifiers mods = sequence[0].keyboardModifiers();
            const QString target = pressKey(main, key, mods, keyText(key, mods));
            answer = ok();
            answer["target"] = target.toStdString();
        } else if (cmd == QLatin1String("click") || cmd == QLatin1String("longPress")) {
            QWidget *w = resolve(selectorOf(request), main);
            // Needed because a request with "visible" false can select a hidden widget, which no
            // pointer could reach.
            if (!w->isVisible())
                throw DriverError(QStringLiteral("cannot click a hidden widget"));
            // A click into a window gives it the focus, as the desktop does.
            w->window()->activateWindow();
            std::int64_t holdMs = 0;
            if (cmd == QLatin1String("longPress")) {
                const auto ms = json::intMember(request, "ms");
                // "ms" must be given for a long press. The upper end limits how long the nested
                // loop can keep other requests waiting.
                if (!ms || *ms < 0 || *ms > 10000)
                    throw DriverError(QStringLiteral("\"ms\" must be a number from 0 to 10000"));
                holdMs = *ms;
            }
            const QString buttonName = member(request, "button");
            if (!buttonName.isEmpty() && buttonName != QLatin1String("left") &&
                buttonName != QLatin1String("right"))
                throw DriverError(QStringLiteral("\"button\" must be \"left\" or \"right\""));
            // A missing or empty "button" means the left one.
            const Qt::MouseButton button =
                buttonName == QLatin1String("right") ? Qt::RightButton : Qt::LeftButton;
            const QString targetClass = clickAt(w, button, holdMs);
            answer = ok();
            answer["target"] = targetClass.toStdString();
        } else if (cmd == QLatin1String("media")) {
            QWidget *w = resolve(selectorOf(request), main);
            const QString tap = member(request, "tap");
            if (!tap.isEmpty()) {
                QWidget *body = nullptr;
                // The last branch holds an if of its own, so an else added after it would belong
                // to that inner if and not to the chain.
                if (tap == QLatin1String("picture"))
                    body = w->findChild<ui::ImageBody *>();
                else if (tap == QLatin1String("file"))
                    body = w->findChild<ui::FileBubble *>();
                else if (tap == QLatin1String("play"))
                    if (auto *voice = w->findChild<ui::VoiceBubble *>())
                        body = voice->playButton();
                // An unknown "tap" and a row without the asked part both end here with no body. A
                // hidden body is not tapped either.
                if (!body || !body->isVisible())
                    throw DriverError(QStringLiteral("nothing to tap: ") + tap);
                clickAt(body, Qt::LeftButton, 0);
            }
            // Read straight after the tap, so whatever the tap starts in the background shows in a
            // later request.
            answer = mediaOf(w);
        } else if (cmd == QLatin1String("grab")) {
            const QString path = member(request, "path", true);
            if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
                throw DriverError(QStringLiteral("\"path\" must name a .png file"));
            // Without "name" the picture is of the main window; with it, the name serves to find
            // the window.
            QWidget *w = request.contains("name") ? resolve(selectorOf(request), main) : main;
            if (!w)
                throw DriverError(QStringLiteral("no main window"));
            // Takes the whole window holding the widget, not the widget alone. The widgets are
            // painted anew into the picture, so other windows lying over them do not show. The
            // size is in device pixels: an 800 by 600 window on a screen of scale 2 gives 1600 by
            // 1200.
            const QPixmap picture = w->window()->grab();
            if (!picture.save(path, "PNG"))
                throw DriverError(QStringLiteral("cannot write ") + path);
            answer = ok();
            answer["width"] = picture.width();
            answer["height"] = picture.height();
        } else if (cmd == QLatin1String("geometry")) {
            QWidget *w = resolve(selectorOf(request), main);
            // Relative to the widget's window and not to the screen, in Qt's logical pixels.
            const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
            answer = ok();
            answer["x"] = at.x();
            answer["y"] = at.y();
            answer["width"] = w->width();
            answer["height"] = w->height();
            // isVisible() stays true for a widget scrolled out of its area; the visible region is
            // then empty, and the answer is false.
            answer["shown"] = w->isVisible() && !w->visibleRegion().isEmpty();
        } else if (cmd == QLatin1String("route")) {
            if (!_route)
                throw DriverError(QStringLiteral("no route in this program"));
            const Route route = _route();
            answer = ok();
            answer["location"] = route.location.toStdString();
            answer["page"] = route.page.toStdString();
        } else if (cmd == QLatin1String("go")) {
            const QString path = member(request, "path", true);
            if (!_navigate || !_route)
                throw DriverError(QStringLiteral("no router in this program"));
            _navigate(path);
            answer = ok();
            // Asked again after the navigation, since the router may have ended up somewhere other
            // than the path given.
            answer["location"] = _route().location.toStdString();
        } else if (cmd == QLatin1String("advanceClock")) {
            const auto ms = json::intMember(request, "ms");
            if (!ms || *ms < 0)
                throw DriverError(QStringLiteral("\"ms\" must be a number from 0"));
            if (!_clock)
                throw DriverError(QStringLiteral("no clock in this program"));
            _clock->advance(std::chrono::milliseconds(*ms));
            answer = ok();
        } else if (cmd == QLatin1String("call")) {
            answer = callState();
        } else if (cmd == QLatin1String("callAction")) {
            callAction(request);
            answer = ok();
        } else if (cmd == QLatin1String("callFrame")) {
            const QString path = member(request, "path", true);
            if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
                throw DriverError(QStringLiteral("\"path\" must name a .png file"));
            const Calls calls = _calls ? _calls() : Calls{};
            const RemoteStream *remote = calls.service ? calls.service->remoteStream() : nullptr;
            // A stream can exist before its first picture has come, in which case its last frame
            // is null and there is nothing to save.
            if (!remote || remote->lastFrame().isNull())
                throw DriverError(QStringLiteral("no remote picture"));
            if (!remote->lastFrame().save(path, "PNG"))
                throw DriverError(QStringLiteral("cannot write ") + path);
            answer = ok();
        } else if (cmd == QLatin1String("holdClock")) {
            const auto hold = json::boolMember(request, "hold");
            if (!hold)
                throw DriverError(QStringLiteral("\"hold\" must be true or false"));
            if (!_clock)
                throw DriverError(QStringLiteral("no clock in this program"));
            _clock->hold(*hold);
            answer = ok();
        } else if (cmd == QLatin1String("window")) {
            if (!main)
                throw DriverError(QStringLiteral("no main window"));
            // As the window service does it: the tray's "Quit" hides the window and the program
            // stays (without a tray it ends); a notification's click shows it and gives it the
            // focus.
            const QString action = member(request, "action");
            if (action == QLatin1String("hide")) {
                MainWindowBackend::instance().hide();
            } else if (action == QLatin1String("minimize")) {
                // As the title bar's minimise button does it: the window stays, out of sight.
                main->setWindowState(main->windowState() | Qt::WindowMinimized);
            } else if (action == QLatin1String("close")) {
                // As the title bar's close button asks it.
                main->close();
            } else if (action == QLatin1String("show")) {
                MainWindowBackend::instance().show();
                MainWindowBackend::instance().focus();
            } else if (action == QLatin1String("resize")) {
                // As a person drags its edge: never below the window's minimum size.
                const auto width = json::intMember(request, "width");
                const auto height = json::intMember(request, "height");
                // The upper end also keeps the 64-bit numbers within int for the casts below.
                if (!width || !height || *width < 1 || *height < 1 || *width > 10000 || *height > 10000)
                    throw DriverError(QStringLiteral("\"width\" and \"height\" must be numbers from 1 to 10000"));
                // Each side is raised on its own: 200 by 900 with a minimum of 400 by 300 becomes
                // 400 by 900.
                main->resize(QSize(int(*width), int(*height)).expandedTo(main->minimumSize()));
            } else if (!action.isEmpty()) {
                throw DriverError(QStringLiteral("unknown window action: ") + action);
            }
            // Without an action the command just reports. What the desktop carries out later, such
            // as making a window active, may not show until the next request.
            answer = ok();
            answer["width"] = main->width();
            answer["height"] = main->height();
            answer["visible"] = main->isVisible();
            answer["active"] = main->isActiveWindow();
            answer["state"] = stateName(QGuiApplication::applicationState());
            answer["width"] = main->width();
            answer["height"] = main->height();
        } else if (cmd == QLatin1String("paintRow")) {
            paintRowAlone(request);
            answer = ok();
        } else if (cmd == QLatin1String("openedUrls")) {
            // A missing "catch" reads the list and changes nothing.
            const auto catchThem = request.contains("catch") ? json::boolMember(request, "catch")
                                                              : std::optional<bool>(false);
            if (!catchThem)
                throw DriverError(QStringLiteral("\"catch\" must be true or false"));
            // Set up once and kept until the driver is destroyed; "catch" false does not undo it.
            // From then on web links the program opens through QDesktopServices are noted here and
            // no longer reach the browser.
            if (*catchThem && !_catchingUrls) {
                for (const char *scheme : {"http", "https"})
                    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "noteOpenedUrl");
                _catchingUrls = true;
            }
            answer = ok();
            Json urls = Json::array();
            for (const QString &url : std::as_const(_openedUrls))
                urls.push_back(url.toStdString());
            // The whole list each time, oldest first. It is not emptied by reading, so a client
            // compares with what it saw before.
            answer["urls"] = urls;
        } else if (cmd == QLatin1String("status")) {
            if (!_status)
                throw DriverError(QStringLiteral("no status in this program"));
            answer = _status();
            // Set after the callback, whose answer replaces the whole object and need not contain
            // it.
            answer["ok"] = true;
        } else if (cmd == QLatin1String("hold")) {
            const QString wait = member(request, "wait", true);
            // No doubles at all and an unknown wait both give null here; the error text below
            // tells them apart.
            DriverGate *gate = _doubles ? _doubles->gate(wait) : nullptr;
            if (!gate)
                throw DriverError(_doubles ? QStringLiteral("no such wait: ") + wait
                                           : QStringLiteral("no doubles in this program"));
            // Without "hold" the gate is left as it is and just its state is answered.
            if (request.contains("hold")) {
                const auto hold = json::boolMember(request, "hold");
                if (!hold)
                    throw DriverError(QStringLiteral("\"hold\" must be true or false"));
                gate->hold(*hold);
            }
            answer = ok();
            answer["held"] = gate->held();
            answer["waiting"] = gate->waiting();
        } else if (cmd == QLatin1String("keyStore")) {
            const auto reachable = json::boolMember(request, "reachable");
            if (!reachable)
                throw DriverError(QStringLiteral("\"reachable\" must be true or false"));
            if (!_doubles)
                throw DriverError(QStringLiteral("no doubles in this program"));
            _doubles->keyStoreReachable = *reachable;
            answer = ok();
        } else if (cmd == QLatin1String("keyBundleWait")) {
            const auto ms = json::intMember(request, "ms");
            if (!ms || *ms < 0)
                throw DriverError(QStringLiteral("\"ms\" must be a number from 0"));
            if (!_doubles || !_doubles->bridge)
                throw DriverError(QStringLiteral("no doubles in this program"));
            _doubles->bridge->setBundleWait(std::chrono::milliseconds(*ms));
            answer = ok();
        } else if (cmd == QLatin1String("chat")) {
            if (!_chat)
                throw DriverError(QStringLiteral("no chat engine in this program"));
            // The callback gets the whole request and reads its own members from it. A
            // std::exception it throws becomes an error answer like any other.
            answer = _chat(request);
            answer["ok"] = true;
        } else {
            throw DriverError(QStringLiteral("unknown command: ") + cmd);
        }
    } catch (const std::exception &e) {
        // Replaces everything the command had put into the answer so far, so a failed request
        // carries no half-filled members.
        answer = Json{{"ok", false}, {"error", e.what()}};
    }
    // Added last so that errors carry it too. Any JSON value is repeated unchanged, which lets a
    // client match answers to its requests.
    if (request.contains("id"))
        answer["id"] = request["id"];
    return answer;
}

// Builds one message row outside any conversation, in a window of its own, from the text given.
// The row stays until the next call replaces it, so it can be looked up or grabbed by later
// requests.
void TestDriver::paintRowAlone(const Json &request)
{
    const QString text = member(request, "text", true);
    QString from = member(request, "from");
    if (from.isEmpty())
        from = QStringLiteral("peer@") + jidDomain();
    // As wide as the open chat's timeline, else as the timeline of the program's window would be.
    int width = 600;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *timeline = qobject_cast<QAbstractScrollArea *>(w);
            timeline && timeline->objectName() == QLatin1String("ChatTimeline") && timeline->isVisible()) {
            width = timeline->viewport()->width();
            break;
        }
    // Made on first use and kept, so repeated calls reuse one window.
    if (!_rowHost) {
        _rowHost = std::make_unique<QWidget>();
        _rowHost->setObjectName(QStringLiteral("DriverRowHost"));
    }
    if (_rowHost->width() != width)
        _rowHost->resize(width, 760);
    _rowHost->show();
    // The host has no layout, so an old row left in place would lie under the new one at the same
    // position.
    delete _row.data();
    const Timestamp now = SystemClock::instance().now();
    ui::MessageBubble::Params params;
    // The id comes from the time in microseconds, so rows made one after another do not share one.
    // The recipient is the same address as ownJid below, which makes this a received message.
    params.message = Message(MessageFields{.id = QStringLiteral("driver-row-") + QString::number(now.micros()),
                                           .fromJid = from,
                                           .toJid = QStringLiteral("me@") + jidDomain(),
                                           .body = text,
                                           .timestamp = now,
                                           .status = MessageStatus::delivered});
    params.ownJid = QStringLiteral("me@") + jidDomain();
    // The part before the "@": "peer@" followed by the domain gives "peer".
    params.peerName = from.section(QLatin1Char('@'), 0, 0);
    auto *row = new MessageRow(std::move(params), _rowHost.get());
    // Wrapped text grows taller as the row gets narrower, so the height is asked for this width
    // where the row supports it. With no layout to place the row, its geometry has to be set by
    // hand.
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    row->setGeometry(0, 0, width, height);
    // A child added to a window that is already shown stays hidden until it is shown itself.
    row->show();
    _row = row;
}

// Reads the call without changing it. A value that does not exist is answered as null or an empty
// list, so the same members are present whatever state the call is in.
Json TestDriver::callState() const
{
    // A program without the callback is treated like one whose call service does not exist yet.
    const Calls calls = _calls ? _calls() : Calls{};
    if (!calls.service)
        throw DriverError(QStringLiteral("no call service (yet)"));
    const WebRtcService &service = *calls.service;
    Json answer = ok();
    answer["state"] = callStateName(service.callState());
    answer["callId"] = service.callId() ? Json(service.callId()->toStdString()) : Json(nullptr);
    answer["peer"] = service.peerJid() ? Json(service.peerJid()->toStdString()) : Json(nullptr);
    answer["video"] = service.isVideo();
    answer["onHold"] = service.isOnHold();
    answer["muted"] = service.isMicrophoneMuted();
    if (const auto &invitation = service.pendingInvitation())
        answer["incoming"] = Json{{"callId", invitation->callId.toStdString()},
                                  {"from", invitation->from.toStdString()},
                                  {"isVideo", invitation->isVideo},
                                  {"reason", invitation->reason.toStdString()}};
    else
        answer["incoming"] = nullptr;
    Json words = Json::array();
    for (const QString &w : service.safetyWords())
        words.push_back(w.toStdString());
    answer["safetyWords"] = std::move(words);
    const RemoteStream *remote = service.remoteStream();
    // Without a remote stream the count is 0 and the size [0, 0], the same as for a stream that
    // has shown no picture yet.
    answer["remoteFrames"] = remote ? remote->frameCount() : 0;
    answer["remoteFrameSize"] = remote
                                    ? Json::array({remote->lastFrame().width(), remote->lastFrame().height()})
                                    : Json::array({0, 0});
    answer["remoteAudioLevel"] = remote && remote->audioLevel() ? Json(*remote->audioLevel()) : Json(nullptr);
    for (const auto &[key, kind] : {std::pair{"localAudio", calls::TrackKind::Audio},
                                    std::pair{"localVideo", calls::TrackKind::Video}}) {
        // One flag per local track: [false] is a single track that is switched off, while [] means
        // there is no track or no local stream.
        Json flags = Json::array();
        if (calls::MediaStream *local = service.localStream())
            for (const calls::MediaTrack *track : local->tracks(kind))
                flags.push_back(track->isEnabled());
        answer[key] = std::move(flags);
    }
    calls::WebRtcEngine *engine = calls.engines ? calls.engines->loadedEngine() : nullptr;
    // Null means no engine is loaded, which differs from a loaded engine with 0 pipelines.
    answer["livePipelines"] = engine ? Json(engine->livePipelines()) : Json(nullptr);
    answer["parkedItems"] = service.parkedItems();
    answer["parkedBytes"] = service.parkedBytes();
    return answer;
}

// Starting, accepting, declining and ending a call are set going and not waited for, so "ok" says
// the request was understood and not how it went. The outcome is read with the call command.
void TestDriver::callAction(const Json &request)
{
    const Calls calls = _calls ? _calls() : Calls{};
    if (!calls.service)
        throw DriverError(QStringLiteral("no call service (yet)"));
    WebRtcService &service = *calls.service;
    const QString action = member(request, "action", true);
    // For switches that must be given, as a default could turn something the wrong way. It throws
    // before the service is called, so a bad request leaves the call as it was.
    const auto flag = [&](const char *key) {
        const auto value = json::boolMember(request, key);
        if (!value)
            throw DriverError(QStringLiteral("\"%1\" must be a boolean").arg(QLatin1String(key)));
        return *value;
    };
    if (action == QLatin1String("place"))
        startDetached(service.callPeer(member(request, "peer", true), flag("video")));
    else if (action == QLatin1String("accept"))
        startDetached(service.acceptCall(member(request, "callId", true)));
    else if (action == QLatin1String("decline"))
        startDetached(service.declineCall(member(request, "callId", true)));
    else if (action == QLatin1String("end"))
        startDetached(service.endCall());
    else if (action == QLatin1String("mute"))
        service.setMicrophoneMuted(flag("on"));
    else if (action == QLatin1String("hold"))
        service.setOnHold(flag("on"));
    else if (action == QLatin1String("video"))
        service.setVideoEnabled(flag("on"));
    else if (action == QLatin1String("switchCamera"))
        service.switchCamera();
    else if (action == QLatin1String("ringTimeout")) {
        const auto ms = json::intMember(request, "ms");
        // At least 1, unlike the other waits, which accept 0.
        if (!ms || *ms < 1)
            throw DriverError(QStringLiteral("\"ms\" must be a number from 1"));
        service.setRingTimeout(std::chrono::milliseconds(*ms));
    } else
        throw DriverError(QStringLiteral("unknown call action: ") + action);
}

} // namespace korvelin
