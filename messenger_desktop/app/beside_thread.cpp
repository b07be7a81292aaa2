/*
 * Runs a body on a thread that, on Linux, first gets a core other than its creator's. The
 * constructor removes the current core from the allowed set and creates the thread with the rest;
 * runBeside restores the full set before calling the body. The thread works on State through a raw
 * pointer, so the destructor joins before State is freed. Other platforms use a plain std::thread.
 */
#include "app/beside_thread.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <thread>

namespace korvelin {

#if defined(__linux__)

struct BesideThread::State {
    std::function<void()> body;
    cpu_set_t allowed;
    pthread_t thread{};
    bool running = false;
    bool elsewhere = false;
    std::thread fallback;
};

namespace {

void *runBeside(void *arg)
{
    auto *state = static_cast<BesideThread::State *>(arg);
    // Started off the creator's core; from here on the scheduler may place it anywhere again.
    if (state->elsewhere)
        (void)pthread_setaffinity_np(pthread_self(), sizeof state->allowed, &state->allowed);
    state->body();
    return nullptr;
}

} // namespace

BesideThread::BesideThread(std::function<void()> body) : _state(std::make_unique<State>())
{
    _state->body = std::move(body);
    pthread_attr_t attr;
    const bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr && sched_getaffinity(0, sizeof _state->allowed, &_state->allowed) == 0) {
        const int here = sched_getcpu();
        cpu_set_t elsewhere = _state->allowed;
        // With cores 0 to 3 allowed and the creator on 2, the new thread may start on 0, 1 or 3.
        // With one core allowed the set becomes empty, and the attribute is left as it was.
        if (here >= 0 && CPU_ISSET(here, &elsewhere)) {
            CPU_CLR(here, &elsewhere);
            _state->elsewhere = CPU_COUNT(&elsewhere) > 0 &&
                                pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere) == 0;
        }
    }
    // Body, allowed and elsewhere must be filled in before this call, as the new thread reads them
    // without a lock.
    _state->running = haveAttr && pthread_create(&_state->thread, &attr, &runBeside, _state.get()) == 0;
    if (haveAttr)
        pthread_attr_destroy(&attr);
    if (!_state->running) {
        // No thread of our own making: an ordinary one does the same work.
        _state->elsewhere = false;
        _state->fallback = std::thread([state = _state.get()] { state->body(); });
    }
}

BesideThread::~BesideThread()
{
    if (_state->running)
        pthread_join(_state->thread, nullptr);
    else if (_state->fallback.joinable())
        _state->fallback.join();
}

bool BesideThread::startedElsewhere() const
{
    return _state->elsewhere;
}

#else

struct BesideThread::State {
    std::thread thread;
};

BesideThread::BesideThread(std::function<void()> body) : _state(std::make_unique<State>())
{
    _state->thread = std::thread(std::move(body));
}

BesideThread::~BesideThread()
{
    _state->thread.join();
}

bool BesideThread::startedElsewhere() const
{
    return false;
}

#endif

} // namespace korvelin
