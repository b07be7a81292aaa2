#include "korvelin_test.h"

#include <QTest>
#ifdef KORVELIN_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace korvelin::testing {
namespace {
std::vector<std::pair<std::string, Factory>> &registry()
{
    static std::vector<std::pair<std::string, Factory>> r;
    return r;
}
} // namespace

namespace {
bool storySkipped = false;
} // namespace

void markStorySkipped()
{
    storySkipped = true;
}

int registerTestClass(const char *name, Factory factory)
{
    registry().emplace_back(name, std::move(factory));
    return static_cast<int>(registry().size());
}

namespace {

// Qt Test installs its crash handler at each qExec and, where the handler it replaced was the
// default one, leaves its own installed afterwards. The next qExec then keeps that one as "the
// previous handler", and a crash (an abort, a leak report at exit) is handed from the handler
// back to itself for ever: millions of "Received signal" lines until CTest's time-out. The
// handlers as they were before the first run are put back after every run, so a crash is
// reported once and ends the process.
class SignalHandlers {
public:
    SignalHandlers()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], nullptr, &_saved[i]);
    }
    void restore() const
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &_saved[i], nullptr);
    }

private:
    static constexpr std::array kSignals{SIGHUP, SIGINT,  SIGQUIT, SIGABRT, SIGBUS,
                                         SIGFPE, SIGSEGV, SIGPIPE, SIGTERM};
    std::array<struct sigaction, kSignals.size()> _saved{};
};

} // namespace

} // namespace korvelin::testing

int main(int argc, char **argv)
{
#ifdef KORVELIN_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    std::string only;
    // "-shard I/N": only every N-th class from the I-th (0-based), so that CTest can run the
    // classes of one long executable side by side.
    std::size_t shard = 0;
    std::size_t shards = 1;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-class") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "-shard") == 0 && i + 1 < argc) {
            unsigned index = 0;
            unsigned count = 0;
            if (std::sscanf(argv[++i], "%u/%u", &index, &count) != 2 || count == 0 || index >= count) {
                std::fprintf(stderr, "-shard wants I/N with I below N\n");
                return 2;
            }
            shard = index;
            shards = count;
            continue;
        }
        args.push_back(argv[i]);
    }
    int failed = 0;
    bool ran = false;
    const korvelin::testing::SignalHandlers handlers;
    std::size_t position = 0;
    for (auto &[name, factory] : korvelin::testing::registry()) {
        if (!only.empty() && name != only)
            continue;
        if (position++ % shards != shard)
            continue;
        ran = true;
        auto object = factory();
        try {
            failed += QTest::qExec(object.get(), static_cast<int>(args.size()), args.data()) != 0 ? 1 : 0;
        } catch (const std::exception &e) {
            // Qt Test reported the test function as failed and passes the exception on. It is a
            // failure with its cause; the run ends here, since an exception that crossed the event
            // loop may have left it in any state.
            handlers.restore();
            std::fprintf(stderr, "FAIL: %s ended by an exception: %s\n", name.c_str(), e.what());
            return 1;
        } catch (...) {
            handlers.restore();
            std::fprintf(stderr, "FAIL: %s ended by an exception\n", name.c_str());
            return 1;
        }
        handlers.restore();
    }
    if (!ran) {
        if (!only.empty()) {
            std::fprintf(stderr, "no test class named %s\n", only.c_str());
            return 2;
        }
        std::fprintf(stderr, "no test class in shard %zu of %zu\n", shard, shards);
        return 2;
    }
    if (failed != 0)
        return 1;
    if (korvelin::testing::storySkipped) {
        std::fprintf(stderr, "SKIPPED: a story of this run could not run here (see the SKIP lines)\n");
        return korvelin::testing::kSkippedExitCode;
    }
    return 0;
}
