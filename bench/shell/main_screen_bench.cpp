// The main screen with 100 and with 1,000 conversations, side by side: the first paint (the
// screen made, shown and painted until its first frame is on screen) and one change notification
// (a new message in one conversation, handled and painted). The sidebar makes only the rows in
// view, so both should cost about the same for either number; the goal is at most 2x for the
// first paint with ten times the conversations.
//
// Offscreen, the real main screen and sidebar over a chat engine that holds the conversations in
// memory (each with one 100-character message), conversation flags in memory. Each figure is the
// median of several runs, so a busy machine disturbs it less.
//
// Usage: korvelin-main-screen-bench [--quick]

#include "bench_support.h"

#include "app_fakes.h"

#include "common/painting_threads.h"
#include "screens/main_screen.h"
#include "services/platform/memory_preference_store.h"
#include "shell/conversation_flags_service.h"
#include "shell/conversation_list.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace korvelin;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

Message messageFor(const QString &jid, int i)
{
    return Message(MessageFields{.id = QStringLiteral("m%1").arg(i),
                                 .fromJid = jid,
                                 .toJid = QStringLiteral("me@korvelin.local"),
                                 .body = QString(100, QLatin1Char('a' + i % 26)),
                                 .timestamp = Timestamp::fromMillis(1'700'000'000'000LL + i * 1000LL),
                                 .status = MessageStatus::delivered});
}

struct Screen {
    test::FakeChatEngine engine;
    MemoryPreferenceStore store;
    ConversationFlagsService flags{store, SystemClock::instance()};
    AppServices services;

    explicit Screen(int conversations)
    {
        engine.userJid = QStringLiteral("me@korvelin.local");
        for (int i = 0; i < conversations; ++i) {
            const QString jid = QStringLiteral("user%1@korvelin.local").arg(i, 5, 10, QLatin1Char('0'));
            const Message m = messageFor(jid, i);
            engine.convs.insert(jid,
                                Conversation(ConversationFields{.jid = jid,
                                                                .name = jid.section(QLatin1Char('@'), 0, 0),
                                                                .messages = {m},
                                                                .lastActivity = m.timestamp(),
                                                                .unreadCount = i % 3}));
        }
        services.chat = &engine;
        services.flags = &flags;
    }
};

struct Figures {
    double firstPaint = 0;
    double change = 0;
};

// One run: a new main screen until its first frame, then one change notification.
Figures run(int conversations)
{
    Screen data(conversations);
    QCoreApplication::processEvents();
    Figures f;
    const auto start = Clock::now();
    MainScreen screen(data.services);
    screen.resize(1200, 800);
    screen.show();
    (void)QTest::qWaitForWindowExposed(&screen);
    screen.repaint();
    f.firstPaint = ms(Clock::now() - start);

    // A message for a conversation in view (the tenth newest), as the engine reports it.
    const QString jid =
        QStringLiteral("user%1@korvelin.local").arg(conversations - 10, 5, 10, QLatin1Char('0'));
    Conversation &c = data.engine.convs[jid];
    const Message m = messageFor(jid, conversations + 1);
    QList<Message> list = c.messages();
    list.append(m);
    c = c.copyWith({.lastActivity = m.timestamp(), .messages = list, .unreadCount = c.unreadCount() + 1});
    const auto changeStart = Clock::now();
    data.engine.notify();
    screen.repaint();
    f.change = ms(Clock::now() - changeStart);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The offscreen platform's notes on what it cannot do are no figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && !text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    // The program's share of painting threads (main.cpp).
    ui::limitPaintingThreads();
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 3 : 11;
    // The fonts and styles are loaded once, before anything is measured.
    (void)run(10);

    std::vector<double> paint100, paint1000, change100, change1000;
    for (int i = 0; i < runs; ++i) {
        const Figures a = run(100);
        const Figures b = run(1000);
        paint100.push_back(a.firstPaint);
        paint1000.push_back(b.firstPaint);
        change100.push_back(a.change);
        change1000.push_back(b.change);
    }
    const double p100 = bench::median(paint100), p1000 = bench::median(paint1000);
    const double c100 = bench::median(change100), c1000 = bench::median(change1000);
    std::printf("main screen, median of %d runs     100 conversations   1,000 conversations   1,000 / 100\n",
                runs);
    std::printf(
        "  first paint                      %8.2f ms          %8.2f ms          %5.2fx (goal: at most 2x)\n",
        p100, p1000, p1000 / p100);
    std::printf("  one change notification          %8.2f ms          %8.2f ms          %5.2fx\n", c100,
                c1000, c1000 / c100);
    std::printf("  load average: %s\n", qPrintable(bench::loadAverage()));
    return p1000 / p100 <= 2.0 ? 0 : 1;
}
