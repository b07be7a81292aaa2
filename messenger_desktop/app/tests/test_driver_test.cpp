// The test driver in this process, against a small widget tree: its commands, its errors (which
// must answer and change nothing) and one conversation over the real local socket.

#include "korvelin_test.h"

#include "app/driver_doubles.h"
#include "app/test_driver.h"
#include "calls/call_signalling.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "fakes/fake_calls.h"
#include "in_memory_storage_backend.h"
#include "test_await.h"
#include "services/platform/window_backend.h"
#include "services/websocket_bridge_service.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QImage>
// QCOMPARE on Json values: Qt Test's qfloat16 overload must see the whole type.
#include <qfloat16.h>

using namespace korvelin;

namespace {

// Reads the literal as UTF-8, which the texts with umlauts and the euro sign further down depend
// on.
QString s(const char *text) { return QString::fromUtf8(text); }

// Reacts to the press itself, like a conversation row, and rebuilds itself on it (hidden and
// deleted later), so the release finds a widget that left its list.
class TapRow : public QWidget {
public:
    // The layout has no margins, so the label fills the row and lies under its centre. A click
    // aimed at the row's centre therefore lands on the label first and reaches the row as a press
    // the label ignored.
    explicit TapRow(QWidget *parent) : QWidget(parent)
    {
        setObjectName(s("Row"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(s("row label"));
        label->setObjectName(s("RowLabel"));
        layout->addWidget(label);
        setMinimumSize(120, 40);
    }
    // Counts presses, not completed clicks, so a row that leaves on the press has still been
    // counted.
    int taps = 0;
    Qt::MouseButton lastButton = Qt::NoButton;
    // When set, the row hides, detaches from its parent and asks for its own deletion inside the
    // press handler.
    bool leaveOnTap = false;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++taps;
        lastButton = event->button();
        if (leaveOnTap) {
            // Detaching takes the row out of the window's tree at once, while deleteLater() leaves
            // the object alive until the event loop runs again. A plain delete here would destroy
            // the row before the base class call below, which still uses it.
            hide();
            setParent(nullptr);
            deleteLater();
        }
        // The base class ignores the press, so it goes on to the parent if there is one.
        QWidget::mousePressEvent(event);
    }
};

// Gives "<missing>" when the answer has no such text member. An absent "error" or "text" then
// fails a comparison visibly and is not mistaken for an empty text.
QString field(const Json &answer, const char *key)
{
    const auto value = json::stringMember(answer, key);
    return value ? QString::fromStdString(*value) : QStringLiteral("<missing>");
}

// A JSON value as its compact text, for comparisons that print what they saw.
QString text(const Json &value) { return QString::fromStdString(json::compact(value)); }

} // namespace

// Each test gets a fresh window and a fresh driver: Qt Test calls init() before and cleanup()
// after each test function, and also around each data row. Most tests send JSON requests straight
// to handle() through run() and check both the answer and the real widgets; the last one goes
// through a socket. Tests that need a router, clock, doubles or call service plug them into the
// driver themselves, since init() sets none of them, and several error rows rely on that.
class TestDriverTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;
    // These plain pointers belong to the widget tree under _window. They are valid from init()
    // until cleanup(), except _row, which a test can make delete itself.
    QLineEdit *_edit = nullptr;
    QPlainTextEdit *_plain = nullptr;
    QPushButton *_button = nullptr;
    TapRow *_row = nullptr;
    QWidget *_hidden = nullptr;
    std::unique_ptr<TestDriver> _driver;

    // Takes a string literal so that requests can be written as raw JSON; the text ends at its
    // first NUL. Requests built at run time, such as one with a temporary path, call handle()
    // directly.
    Json run(const char *request) { return _driver->handle(QByteArray(request)); }

private slots:
    // Builds five labels that share the name "Item", so that name alone is ambiguous and index,
    // parent, "where" and visibility have something to decide. In tree order they are items 0 to 2
    // inside the box, "outside" at 3 and the hidden one at 4. Changing the order or number of
    // these labels changes the counts and indexes expected throughout the tests.
    void init()
    {
        _window = std::make_unique<QWidget>();
        _window->setObjectName(s("Main"));
        auto *layout = new QVBoxLayout(_window.get());
        auto *box = new QWidget;
        box->setObjectName(s("Box"));
        auto *boxLayout = new QVBoxLayout(box);
        for (int i = 0; i < 3; ++i) {
            auto *item = new QLabel(s("item %1").arg(i));
            item->setObjectName(s("Item"));
            // These are dynamic properties, not declared by QLabel. The values differ so that
            // filters can be told apart: item 0 is sent and mine, item 1 is sent and not mine,
            // item 2 is read and mine.
            item->setProperty("count", i);
            item->setProperty("status", i == 2 ? s("read") : s("sent"));
            item->setProperty("mine", i != 1);
            boxLayout->addWidget(item);
        }
        layout->addWidget(box);
        // Has the same name as the labels in the box but lies outside it, so a search limited to
        // the parent "Box" finds 3 while one over the window finds 4.
        auto *outside = new QLabel(s("outside"));
        outside->setObjectName(s("Item"));
        layout->addWidget(outside);
        _hidden = new QLabel(s("hidden"));
        _hidden->setObjectName(s("Item"));
        layout->addWidget(_hidden);
        // Hidden explicitly before the window is shown; otherwise showing the window would show
        // this label too.
        _hidden->hide();
        _edit = new QLineEdit;
        _edit->setObjectName(s("Edit"));
        layout->addWidget(_edit);
        _plain = new QPlainTextEdit;
        _plain->setObjectName(s("Plain"));
        layout->addWidget(_plain);
        _button = new QPushButton(s("Go"));
        _button->setObjectName(s("Button"));
        layout->addWidget(_button);
        _row = new TapRow(_window.get());
        layout->addWidget(_row);
        _window->resize(400, 500);
        _window->show();
        // Waits until the window is really on screen, since visibility, clicks and grabs are
        // checked against it right after.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _driver = std::make_unique<TestDriver>(_window.get());
    }

    void cleanup()
    {
        // The driver was given a plain pointer to the window, so it goes first and never outlives
        // what it points to.
        _driver.reset();
        _window.reset();
    }

    // Supplies the rows for the test of the same name without "_data". The error column holds a
    // part of the expected message, because the test looks for it with contains().
    void malformedRequestsAnswerAnError_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{\"cmd\":") << s("bad JSON");
        QTest::newRow("an array") << QByteArray("[1,2]") << s("bad JSON");
        QTest::newRow("empty line") << QByteArray("") << s("bad JSON");
        QTest::newRow("no cmd") << QByteArray("{\"name\":\"Edit\"}") << s("\"cmd\" must be a text");
        QTest::newRow("cmd a number") << QByteArray("{\"cmd\":5}") << s("\"cmd\" must be a text");
        QTest::newRow("unknown command") << QByteArray("{\"cmd\":\"explode\"}") << s("unknown command: explode");
        QTest::newRow("no name") << QByteArray("{\"cmd\":\"text\"}") << s("\"name\" must be a text");
        QTest::newRow("no such widget") << QByteArray("{\"cmd\":\"text\",\"name\":\"Nope\"}")
                                        << s("no such widget: \"Nope\" (index 0 of 0 found)");
        // Four visible labels have the indexes 0 to 3, so 4 is the first index past the end. The
        // hidden label is not counted here.
        QTest::newRow("index past the end") << QByteArray("{\"cmd\":\"text\",\"name\":\"Item\",\"index\":4}")
                                            << s("(index 4 of 4 found)");
        QTest::newRow("negative index") << QByteArray("{\"cmd\":\"text\",\"name\":\"Item\",\"index\":-1}")
                                        << s("\"index\" must be a number from 0");
        QTest::newRow("where not an object") << QByteArray("{\"cmd\":\"find\",\"name\":\"Item\",\"where\":3}")
                                             << s("\"where\" must be an object");
        QTest::newRow("no such property") << QByteArray("{\"cmd\":\"property\",\"name\":\"Edit\",\"property\":\"nope\"}")
                                          << s("no property \"nope\" on \"Edit\"");
        // "count" can be read, as another test does, but it is a dynamic property put there by
        // init(). Writing is refused for a property the widget's class does not declare.
        QTest::newRow("set an undeclared property")
            << QByteArray(R"({"cmd":"setProperty","name":"Item","property":"count","value":3})")
            << s("no writable property \"count\" on \"Item\"");
        // QLineEdit declares hasSelectedText without a setter, so this is refused for another
        // reason than the row before: declared, yet not writable.
        QTest::newRow("set a read-only property")
            << QByteArray(R"({"cmd":"setProperty","name":"Edit","property":"hasSelectedText","value":true})")
            << s("no writable property");
        QTest::newRow("set without a value")
            << QByteArray(R"({"cmd":"setProperty","name":"Edit","property":"maxLength"})")
            << s("\"value\" is missing");
        QTest::newRow("set a list")
            << QByteArray(R"({"cmd":"setProperty","name":"Edit","property":"maxLength","value":[1]})")
            << s("\"value\" must be a text, number or bool");
        QTest::newRow("no text on a plain widget") << QByteArray("{\"cmd\":\"text\",\"name\":\"Row\"}")
                                                   << s("no text on a QWidget");
        QTest::newRow("unknown key") << QByteArray("{\"cmd\":\"key\",\"key\":\"NoSuchKey\"}") << s("unknown key: NoSuchKey");
        QTest::newRow("grab to a non-PNG path") << QByteArray("{\"cmd\":\"grab\",\"path\":\"/tmp/x.sh\"}")
                                                << s("\"path\" must name a .png file");
        QTest::newRow("route without a provider") << QByteArray("{\"cmd\":\"route\"}") << s("no route in this program");
        QTest::newRow("go without a router") << QByteArray("{\"cmd\":\"go\",\"path\":\"/\"}") << s("no router in this program");
        // There is no router here either, yet the expected error is about the path: the request's
        // own members are checked before what the program offers. The rows for a negative clock
        // step, a hold without a wait and a negative key-bundle wait pin the same order.
        QTest::newRow("go without a path") << QByteArray("{\"cmd\":\"go\"}") << s("\"path\" must be a text");
        QTest::newRow("clock moved back") << QByteArray("{\"cmd\":\"advanceClock\",\"ms\":-1}")
                                          << s("\"ms\" must be a number from 0");
        QTest::newRow("clock without a clock") << QByteArray("{\"cmd\":\"advanceClock\",\"ms\":5}")
                                               << s("no clock in this program");
        QTest::newRow("call without a service") << QByteArray("{\"cmd\":\"call\"}") << s("no call service (yet)");
        QTest::newRow("status without a provider")
            << QByteArray("{\"cmd\":\"status\"}") << s("no status in this program");
        QTest::newRow("hold without doubles") << QByteArray(R"({"cmd":"hold","wait":"upload"})")
                                              << s("no doubles in this program");
        QTest::newRow("hold without a wait") << QByteArray(R"({"cmd":"hold"})") << s("\"wait\" must be a text");
        QTest::newRow("key store without doubles") << QByteArray(R"({"cmd":"keyStore","reachable":false})")
                                                   << s("no doubles in this program");
        QTest::newRow("key bundle wait negative") << QByteArray(R"({"cmd":"keyBundleWait","ms":-5})")
                                                  << s("\"ms\" must be a number from 0");
        QTest::newRow("unknown window action")
            << QByteArray("{\"cmd\":\"window\",\"action\":\"fly\"}") << s("unknown window action: fly");
    }

    // Runs once per row. The edit field gets a known text first, and finding it unchanged at the
    // end shows that the refused request did not touch it.
    void malformedRequestsAnswerAnError()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, error);
        _edit->setText(s("kept"));
        const Json answer = _driver->handle(request);
        // The fallback is the opposite of the expected value, so an answer without "ok" fails as
        // well. The other checks on "ok" are written the same way.
        QCOMPARE(answer.value("ok", true), false);
        QVERIFY2(field(answer, "error").contains(error), json::compact(answer).c_str());
        QCOMPARE(_edit->text(), s("kept"));
    }

    // Besides the plain counts, this pins that several "where" conditions must all hold. "sent"
    // matches items 0 and 1; adding "mine": true leaves item 0.
    void findsByNameParentIndexAndProperties()
    {
        // Visible ones only, unless asked: the hidden label is left out.
        QCOMPARE(run(R"({"cmd":"find","name":"Item"})").value("count", -1), 4);
        QCOMPARE(run(R"({"cmd":"find","name":"Item","visible":false})").value("count", -1), 5);
        QCOMPARE(run(R"({"cmd":"find","name":"Item","parent":"Box"})").value("count", -1), 3);
        QCOMPARE(run(R"({"cmd":"find","name":"Item","parent":"Nope"})").value("count", -1), 0);
        QCOMPARE(run(R"({"cmd":"find","name":"Item","where":{"status":"sent"}})").value("count", -1), 2);
        QCOMPARE(run(R"({"cmd":"find","name":"Item","where":{"status":"sent","mine":true}})").value("count", -1), 1);
        // The property is an integer, but a condition matches it whether the request writes it as
        // the text "2" or as the number 2.
        QCOMPARE(run(R"({"cmd":"find","name":"Item","where":{"count":"2"}})").value("count", -1), 1);
        QCOMPARE(run(R"({"cmd":"find","name":"Item","where":{"count":2}})").value("count", -1), 1);
        QCOMPARE(field(run(R"({"cmd":"find","name":"Button"})")["widgets"][0], "class"), s("QPushButton"));
        // The n-th in tree order.
        QCOMPARE(field(run(R"({"cmd":"text","name":"Item","index":1})"), "text"), s("item 1"));
        QCOMPARE(field(run(R"({"cmd":"text","name":"Item","parent":"Box","where":{"status":"read"}})"), "text"),
                 s("item 2"));
    }

    void seesWidgetsJustAddedToAShownLayout()
    {
        // A timeline rebuilt from scratch: its new rows are shown by queued events only.
        auto *fresh = new QLabel(s("fresh"));
        // Adding a widget to the layout of a shown window makes Qt show it through a queued call.
        // No event loop runs between here and the request, so the label is still not visible by
        // Qt's account.
        fresh->setObjectName(s("Fresh"));
        _window->layout()->addWidget(fresh);
        // Pins the premise: if the label were already visible here, the search below would prove
        // nothing about freshly added widgets.
        QVERIFY(!fresh->isVisible());
        // The driver must count the new label as visible all the same, unlike the one that init()
        // hid explicitly.
        QCOMPARE(run(R"({"cmd":"find","name":"Fresh"})").value("count", -1), 1);
        QCOMPARE(field(run(R"({"cmd":"text","name":"Fresh"})"), "text"), s("fresh"));
    }

    void readsPropertiesAndTexts()
    {
        // Index 2 is the label whose count is 2. The value has to come back as a JSON integer, not
        // as a text.
        const Json count = run(R"({"cmd":"property","name":"Item","index":2,"property":"count"})");
        QVERIFY(count["value"].is_number_integer());
        QCOMPARE(count["value"].get<int>(), 2);
        QCOMPARE(text(run(R"({"cmd":"property","name":"Item","index":1,"property":"mine"})")["value"]), text(Json(false)));
        QCOMPARE(text(run(R"({"cmd":"property","name":"Item","property":"status"})")["value"]), text(Json("sent")));
        // A Q_PROPERTY as well as a dynamic one.
        QCOMPARE(text(run(R"({"cmd":"property","name":"Button","property":"enabled"})")["value"]), text(Json(true)));
        _edit->setText(s("grün"));
        _plain->setPlainText(s("zwei\nZeilen"));
        QCOMPARE(field(run(R"({"cmd":"text","name":"Edit"})"), "text"), s("grün"));
        QCOMPARE(field(run(R"({"cmd":"text","name":"Plain"})"), "text"), s("zwei\nZeilen"));
        QCOMPARE(field(run(R"({"cmd":"text","name":"Button"})"), "text"), s("Go"));
        // A declared property can be written: numbers, texts and flags.
        QCOMPARE(
            text(run(R"({"cmd":"setProperty","name":"Edit","property":"maxLength","value":6})")["value"]),
            text(Json(6)));
        // Read from the widget itself, so the answer above cannot merely echo the requested value.
        QCOMPARE(_edit->maxLength(), 6);
        QVERIFY(run(R"({"cmd":"setProperty","name":"Edit","property":"placeholderText","value":"Hinweis"})")
                    .value("ok", false));
        QCOMPARE(_edit->placeholderText(), s("Hinweis"));
        QVERIFY(run(R"({"cmd":"setProperty","name":"Button","property":"enabled","value":false})")
                    .value("ok", false));
        QVERIFY(!_button->isEnabled());
        _button->setEnabled(true);
        // The request's id comes back, also with an error.
        QCOMPARE(text(run(R"({"cmd":"ping","id":7})")["id"]), text(Json(7)));
        QCOMPARE(text(run(R"({"cmd":"nope","id":"x"})")["id"]), text(Json("x")));
    }

    void typesAndPressesKeysIntoTheFocusWidget()
    {
        // Without an active window no widget has the keyboard focus, and the "focus" requests
        // below would not answer true.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QCOMPARE(text(run(R"({"cmd":"focus","name":"Edit"})")["focused"]), text(Json(true)));
        QCOMPARE(field(run(R"({"cmd":"focused"})"), "objectName"), s("Edit"));
        QSignalSpy returned(_edit, &QLineEdit::returnPressed);
        const Json typed = run(R"({"cmd":"type","text":"Hallo ä€"})");
        QCOMPARE(field(typed, "target"), s("QLineEdit"));
        // The umlaut and the euro sign have to arrive as one character each. Backspace then takes
        // away the euro sign alone, which leaves "Hallo ä".
        QCOMPARE(_edit->text(), s("Hallo ä€"));
        QCOMPARE(run(R"({"cmd":"key","key":"Backspace"})").value("ok", false), true);
        QCOMPARE(_edit->text(), s("Hallo ä"));
        QCOMPARE(run(R"({"cmd":"key","key":"Return"})").value("ok", false), true);
        QCOMPARE(returned.size(), 1);

        // A multi-line field gets a line break from Enter; an event filter sees real key events.
        QCOMPARE(text(run(R"({"cmd":"focus","name":"Plain"})")["focused"]), text(Json(true)));
        // Records the key codes in the order the field receives them. The filter returns false, so
        // the field still handles each event and its text changes as usual.
        QList<int> pressed;
        struct Filter : QObject {
            QList<int> *keys;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::KeyPress)
                    keys->append(static_cast<QKeyEvent *>(event)->key());
                return false;
            }
        } filter;
        filter.keys = &pressed;
        _plain->installEventFilter(&filter);
        run(R"({"cmd":"type","text":"a\nb"})");
        QCOMPARE(_plain->toPlainText(), s("a\nb"));
        // The line break inside the typed text has to arrive as a press of Return, not as an
        // inserted character; lower-case letters carry the same key codes as capitals.
        QCOMPARE(pressed, (QList<int>{Qt::Key_A, Qt::Key_Return, Qt::Key_B}));
        run(R"({"cmd":"key","key":"Shift+Return"})");
        // Shift is a modifier and does not change the key code. The last recorded key before this
        // request was B, so finding Return here means that a new press arrived.
        QCOMPARE(pressed.last(), int(Qt::Key_Return));
        _plain->removeEventFilter(&filter);
    }

    void clicksLikeAPointer()
    {
        // "target" in the answer names the class of the widget under the pointer, which need not
        // be the one the request named: the button is hit itself, while a click on "Row" hits the
        // label inside it.
        QSignalSpy clicked(_button, &QPushButton::clicked);
        QCOMPARE(field(run(R"({"cmd":"click","name":"Button"})"), "target"), s("QPushButton"));
        QCOMPARE(clicked.size(), 1);
        // The label under the centre ignores the press, which travels up to the row.
        QCOMPARE(field(run(R"({"cmd":"click","name":"Row"})"), "target"), s("QLabel"));
        QCOMPARE(_row->taps, 1);
        // A row that leaves on its own press: the release goes nowhere harmful.
        _row->leaveOnTap = true;
        // The row deletes itself soon after the click, which leaves _row dangling. QPointer turns
        // null at that moment and can be tested without touching freed memory.
        QPointer<TapRow> row(_row);
        QCOMPARE(run(R"({"cmd":"click","name":"Row"})").value("ok", false), true);
        // Runs the event loop until the deletion asked for by deleteLater() has happened.
        QTRY_VERIFY(!row);
        // The row has left the tree, so the same request now has to fail instead of reaching a
        // deleted widget.
        QCOMPARE(run(R"({"cmd":"click","name":"Row"})").value("ok", true), false);
        // A hidden widget cannot be clicked.
        QCOMPARE(field(run(R"({"cmd":"click","name":"Item","index":4,"visible":false})"), "error"),
                 s("cannot click a hidden widget"));
    }

    // The right button on request, and where a widget stands and whether it shows.
    void rightClicksAndTellsWhereAWidgetIs()
    {
        QCOMPARE(run(R"({"cmd":"click","name":"Row","button":"right"})").value("ok", false), true);
        QCOMPARE(_row->lastButton, Qt::RightButton);
        QCOMPARE(run(R"({"cmd":"click","name":"Row"})").value("ok", false), true);
        QCOMPARE(_row->lastButton, Qt::LeftButton);
        QCOMPARE(field(run(R"({"cmd":"click","name":"Row","button":"middle"})"), "error"),
                 s("\"button\" must be \"left\" or \"right\""));
        // Two presses, one right and one left: the refused "middle" request must not have pressed
        // anything.
        QCOMPARE(_row->taps, 2);

        const Json at = run(R"({"cmd":"geometry","name":"Button"})");
        // The driver tells positions relative to the window's top-left corner, so the button's
        // origin is mapped there for comparison.
        const QPoint expected = _button->mapTo(_window.get(), QPoint(0, 0));
        QCOMPARE(at.value("x", -1), expected.x());
        QCOMPARE(at.value("y", -1), expected.y());
        QCOMPARE(at.value("width", -1), _button->width());
        QCOMPARE(at.value("shown", false), true);
        QCOMPARE(run(R"({"cmd":"geometry","name":"Item","index":4,"visible":false})").value("shown", true),
                 false);
    }

    void grabsTheWindowAndTellsTheRoute()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(s("shot.png"));
        // Builds the request as JSON instead of pasting the path into a literal, so that
        // characters in the temporary path get escaped where needed.
        const std::string request = json::compact(Json{{"cmd", "grab"}, {"path", path.toStdString()}});
        const Json answer = _driver->handle(QByteArray::fromStdString(request));
        QCOMPARE(answer.value("ok", false), true);
        // Loaded back from the file, which shows that a readable picture was written and not just
        // that the request was answered.
        const QImage image(path);
        QCOMPARE(image.size(), _window->size());
        QCOMPARE(answer.value("width", 0), _window->width());

        // The provider's two texts come back as "location" and "page".
        _driver->setRouteProvider([] { return TestDriver::Route{s("/login"), s("LoginScreen")}; });
        const Json route = run(R"({"cmd":"route"})");
        QCOMPARE(field(route, "location"), s("/login"));
        QCOMPARE(field(route, "page"), s("LoginScreen"));
    }

    // "paintRow", the benchmarks' reference, makes one message row alone in a window of its own,
    // as wide as the open chat's timeline (none here: 600 px); each row takes the place of the one
    // before. Without a text it answers an error.
    void paintsOneRowAlone()
    {
        QCOMPARE(run(R"({"cmd":"paintRow","text":"erste"})").value("ok", false), true);
        QCOMPARE(run(R"({"cmd":"paintRow","text":"zweite"})").value("ok", false), true);
        // Two rows were painted, but one is found: the second has replaced the first. The text
        // read next shows which of them stayed.
        QCOMPARE(run(R"({"cmd":"find","name":"ChatMessage","parent":"DriverRowHost"})").value("count", -1), 1);
        QCOMPARE(field(run(R"({"cmd":"property","name":"ChatMessage","parent":"DriverRowHost",)"
                           R"("property":"messageText"})"),
                       "value"),
                 s("zweite"));
        QCOMPARE(run(R"({"cmd":"geometry","name":"ChatMessage","parent":"DriverRowHost"})").value("width", 0), 600);
        QCOMPARE(run(R"({"cmd":"paintRow"})").value("ok", true), false);
    }

    // "go" hands the path to the program's router; "advanceClock" moves the program's clock on.
    void goesAndMovesTheClock()
    {
        // Navigator and route provider share this variable, so the route told after a "go" is the
        // path the navigator was given.
        QString went;
        _driver->setRouteProvider([&went] { return TestDriver::Route{went, s("Page")}; });
        _driver->setNavigator([&went](const QString &path) { went = path; });
        QCOMPARE(field(run(R"({"cmd":"go","path":"/parental-controls"})"), "location"), s("/parental-controls"));
        DriverClock clock;
        _driver->setClock(&clock);
        // Both the steady time and the wall time are noted, because the request has to move both.
        // 300000 ms are five minutes; the checks use "at least" since real time also passes
        // between the two readings.
        const auto before = clock.elapsed();
        const qint64 wallBefore = clock.now().millis();
        QCOMPARE(run(R"({"cmd":"advanceClock","ms":300000})").value("ok", false), true);
        QVERIFY(clock.elapsed() - before >= std::chrono::minutes(5));
        QVERIFY(clock.now().millis() - wallBefore >= 300000);
        // The clock and the path are locals that end with this function, while the driver lives on
        // until cleanup(). Clearing the three keeps it from using them afterwards.
        _driver->setClock(nullptr);
        _driver->setNavigator({});
        _driver->setRouteProvider({});
    }

    // "hold" holds one of the program's waits and lets every caller held in it go on; "keyStore"
    // makes the key store fail as one whose keyring cannot be reached; "keyBundleWait" sets how
    // long a key-bundle request lasts.
    void holdsTheProgramsWaits()
    {
        DriverDoubles doubles;
        WebSocketBridgeService bridge(ServiceEndpoint(s("127.0.0.1:1")));
        // The doubles hold just a pointer to the bridge, which has to stay alive as long as the
        // driver may use them.
        doubles.bridge = &bridge;
        _driver->setDoubles(&doubles);
        auto *storage = new test::InMemoryStorageBackend;
        // The key store takes ownership of the storage here.
        DriverKeyStore keys(std::unique_ptr<SecureStorageBackend>(storage), doubles);

        Json answer = run(R"({"cmd":"hold","wait":"keyStore","hold":true})");
        QCOMPARE(answer.value("held", false), true);
        QCOMPARE(answer.value("waiting", -1), 0);
        bool loaded = false;
        // The coroutine uses its captures through the lambda object, so the lambda is kept in a
        // named variable that outlives both tasks. A temporary one would be gone while they are
        // still suspended.
        auto load = [&]() -> QCoro::Task<void> {
            co_await keys.getIdentityKeyPair(s("anna"));
            loaded = true;
        };
        // A QCoro task starts running when it is called, so both callers are already stopped in
        // the held wait when the next request counts them.
        auto first = load();
        auto second = load();
        // Without a "hold" member the request changes nothing and reports the state: two callers
        // wait and neither has loaded.
        QCOMPARE(run(R"({"cmd":"hold","wait":"keyStore"})").value("waiting", -1), 2);
        QVERIFY(!loaded);
        answer = run(R"({"cmd":"hold","wait":"keyStore","hold":false})");
        QCOMPARE(answer.value("held", true), false);
        // Releasing the wait lets both go on; awaiting each of them makes sure they finish before
        // the locals they refer to go away.
        test::await(std::move(first));
        test::await(std::move(second));
        QVERIFY(loaded);
        QCOMPARE(run(R"({"cmd":"hold","wait":"keyStore"})").value("waiting", -1), 0);
        QCOMPARE(field(run(R"({"cmd":"hold","wait":"sleep","hold":true})"), "error"), s("no such wait: sleep"));
        QCOMPARE(field(run(R"({"cmd":"hold","wait":"upload","hold":1})"), "error"), s("\"hold\" must be true or false"));
        // The request with the number 1 was refused and left this wait open. Holding the key store
        // earlier did not touch it either, as each wait has its own state.
        QCOMPARE(run(R"({"cmd":"hold","wait":"upload"})").value("held", true), false);

        QCOMPARE(run(R"({"cmd":"keyStore","reachable":false})").value("ok", false), true);
        // The failure has to show as the store's own exception, not as an empty result, which the
        // same call gives once the store is reachable again.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, test::await(keys.getSessions(s("anna"))));
        QCOMPARE(run(R"({"cmd":"keyStore","reachable":true})").value("ok", false), true);
        QVERIFY(test::await(keys.getSessions(s("anna"))).empty());

        QCOMPARE(run(R"({"cmd":"keyBundleWait","ms":60000})").value("ok", false), true);
        QCOMPARE(bridge.bundleWait(), std::chrono::milliseconds(60000));
        // The doubles and the bridge are locals, and the driver outlives them until cleanup().
        _driver->setDoubles(nullptr);
    }

    // The call page's operations and what it would show, on a call service over the fake engine.
    void drivesTheCallService()
    {
        // Declared in the order of use: the loader takes the engine, the signalling takes the
        // bridge, and the service takes both. They are destroyed in reverse, so none goes before
        // what it refers to.
        testing::FakeEngine engine;
        WebRtcEngineLoader engines(engine);
        WebSocketBridgeService bridge{ServiceEndpoint(s("127.0.0.1:1"))};
        BridgeCallSignalling signalling(bridge);
        WebRtcService calls(signalling, engines, nullptr);
        _driver->setCallProvider([&] { return TestDriver::Calls{&calls, &engines}; });
        const Json idle = run(R"({"cmd":"call"})");
        QCOMPARE(field(idle, "state"), s("idle"));
        // With no call coming in, "incoming" is null.
        QCOMPARE(idle["incoming"], Json());
        QCOMPARE(idle["livePipelines"], Json(0));

        QCOMPARE(run(R"({"cmd":"callAction","action":"place","peer":"ben@korvelin.local","video":true})")
                     .value("ok", false),
                 true);
        QCOMPARE(field(run(R"({"cmd":"call"})"), "state"), s("connecting"));
        // The local stream appears some time after the call is placed. The checks on its tracks
        // below need it, so the event loop runs until it is there.
        QTRY_VERIFY(calls.localStream());
        QCOMPARE(run(R"({"cmd":"callAction","action":"mute","on":true})").value("ok", false), true);
        const Json muted = run(R"({"cmd":"call"})");
        QCOMPARE(muted["muted"], Json(true));
        // The lists have one flag per local track. Muting switches off the single audio track and
        // leaves the single video track on.
        QCOMPARE(muted["localAudio"], Json::array({false}));
        QCOMPARE(muted["localVideo"], Json::array({true}));
        QCOMPARE(field(run(R"({"cmd":"callAction","action":"mute"})"), "error"), s("\"on\" must be a boolean"));
        QCOMPARE(field(run(R"({"cmd":"callAction","action":"fly"})"), "error"), s("unknown call action: fly"));
        QCOMPARE(field(run(R"({"cmd":"callAction","action":"ringTimeout","ms":0})"), "error"),
                 s("\"ms\" must be a number from 1"));
        QCOMPARE(run(R"({"cmd":"callAction","action":"end"})").value("ok", false), true);
        // An ended call stays "ended" and does not fall back to "idle" at once.
        QCOMPARE(field(run(R"({"cmd":"call"})"), "state"), s("ended"));
    }

    // The window as the window service hides and shows it, and the program's status.
    void hidesAndShowsTheWindowAndTellsTheStatus()
    {
        // The backend keeps this pointer beyond any single object, so it is set for the window
        // requests and cleared below, before cleanup() destroys the window.
        MainWindowBackend::setMainWindow(_window.get());
        Json answer = run(R"({"cmd":"window","action":"hide"})");
        QCOMPARE(answer.value("ok", false), true);
        QCOMPARE(answer.value("visible", true), false);
        QVERIFY(!_window->isVisible());
        answer = run(R"({"cmd":"window","action":"show"})");
        QCOMPARE(answer.value("visible", false), true);
        QVERIFY(_window->isVisible());
        // Without an "action" the request just reports the window's state.
        QCOMPARE(field(run(R"({"cmd":"window"})"), "state"), s("active"));
        MainWindowBackend::setMainWindow(nullptr);
        // Resized as a person drags its edge: never below its minimum size.
        _window->setMinimumSize(300, 200);
        // 350 by 260 lies above the minimum of 300 by 200 and is taken as asked. The next request,
        // 100 by 100, ends at 300 by 200, and the answer tells the size reached, not the size
        // asked for.
        answer = run(R"({"cmd":"window","action":"resize","width":350,"height":260})");
        QCOMPARE(answer.value("width", 0), 350);
        QCOMPARE(answer.value("height", 0), 260);
        answer = run(R"({"cmd":"window","action":"resize","width":100,"height":100})");
        QCOMPARE(answer.value("width", 0), 300);
        QCOMPARE(answer.value("height", 0), 200);
        QCOMPARE(_window->size(), QSize(300, 200));
        // A size outside 1 to 10000 is refused with an error and not raised to the minimum, as 100
        // by 100 was.
        QCOMPARE(field(run(R"({"cmd":"window","action":"resize","width":0,"height":100})"), "error"),
                 s("\"width\" and \"height\" must be numbers from 1 to 10000"));

        // The provider's members appear in the answer next to "ok", not inside an object of their
        // own.
        _driver->setStatusProvider([] { return Json{{"connection", "disconnected"}, {"signedIn", true}}; });
        answer = run(R"({"cmd":"status"})");
        QCOMPARE(answer.value("ok", false), true);
        QCOMPARE(field(answer, "connection"), s("disconnected"));
        QCOMPARE(answer.value("signedIn", false), true);
    }

    // With "catch", the driver stands in for the system's handler of http and https addresses
    // and tells what the program asked it to open; other schemes are not its.
    void catchesTheAddressesTheProgramOpens()
    {
        // Before anything is caught the list is there but empty. The exact text is compared, so an
        // additional member would fail this too.
        QCOMPARE(text(run(R"({"cmd":"openedUrls"})")), s(R"({"ok":true,"urls":[]})"));
        QCOMPARE(field(run(R"({"cmd":"openedUrls","catch":1})"), "error"), s("\"catch\" must be true or false"));
        QCOMPARE(run(R"({"cmd":"openedUrls","catch":true})").value("ok", false), true);
        QVERIFY(QDesktopServices::openUrl(QUrl(s("https://korvelin.local/uploads/a.txt"))));
        QVERIFY(QDesktopServices::openUrl(QUrl(s("http://example.org/"))));
        // The addresses come back in the order they were opened, with http and https in the same
        // list.
        QCOMPARE(text(run(R"({"cmd":"openedUrls"})").value("urls", Json())),
                 text(Json::array({"https://korvelin.local/uploads/a.txt", "http://example.org/"})));
    }

    void answersEachLineOverTheSocket()
    {
        // The socket lies in a temporary directory, so its name cannot clash with that of another
        // running driver.
        QTemporaryDir dir;
        const QString name = dir.filePath(s("driver.sock"));
        QVERIFY2(_driver->listen(name), qPrintable(_driver->errorString()));
        QLocalSocket client;
        client.connectToServer(name);
        QVERIFY(client.waitForConnected(5000));
        // Two requests in one write, a broken one between them: three answers, in order.
        client.write("{\"cmd\":\"ping\",\"id\":1}\nnot json\n{\"cmd\":\"text\",\"name\":\"Button\"}\n");
        client.flush();
        // Answers may arrive in one piece or spread over several reads. The list lives outside the
        // retried check, so each round adds the lines that are complete by then until there are
        // three.
        QList<Json> answers;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (client.canReadLine())
                    answers << json::parseObject(client.readLine().toStdString()).value_or(Json());
                return answers.size() == 3;
            }(),
            10000);
        // The id marks the first answer. The other two requests carried none, so their answers are
        // matched by position: the broken line in the middle gets an error, and the request after
        // it is still served.
        QCOMPARE(text(answers[0]["id"]), text(Json(1)));
        QCOMPARE(answers[1].value("ok", true), false);
        QCOMPARE(field(answers[2], "text"), s("Go"));

        // A line longer than the limit closes that connection; the driver keeps listening.
        client.write(QByteArray(TestDriver::kMaxLine + 10, 'x') + '\n');
        // The line is 10 bytes over the limit before its line break. The driver answers that by
        // closing the connection, which the client sees as its own state changing.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QLocalSocket::UnconnectedState, 10000);
        // A new connection is needed, as the first one is closed for good. Its answered ping shows
        // that the driver still accepts clients.
        QLocalSocket second;
        second.connectToServer(name);
        QVERIFY(second.waitForConnected(5000));
        second.write("{\"cmd\":\"ping\"}\n");
        QTRY_VERIFY_WITH_TIMEOUT(second.canReadLine(), 10000);
        QCOMPARE(json::parseObject(second.readLine().toStdString()).value_or(Json()).value("ok", false), true);
    }
};

// The test class is declared in a .cpp file and uses Q_OBJECT, so the generated moc code is
// included below, after the class it refers to.
KORVELIN_TEST(TestDriverTest)
#include "test_driver_test.moc"
