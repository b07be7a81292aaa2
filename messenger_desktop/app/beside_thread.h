#pragma once
// A worker thread for start-up work that must run beside the main thread from its first moment.
//
// Linux queues a new thread behind its creator on the creator's core. While the main thread is
// busy setting up the application, such a worker only gets to run once the main thread waits,
// often for the very result the worker was meant to have ready. A BesideThread is started on
// another core than the one starting it, and may move freely once it runs.

#include <functional>
#include <memory>

namespace korvelin {

class BesideThread {
public:
    explicit BesideThread(std::function<void()> body);
    // Joins the thread.
    ~BesideThread();
    BesideThread(const BesideThread &) = delete;
    BesideThread &operator=(const BesideThread &) = delete;

    // Whether the thread was started away from its creator's core: false where the platform
    // cannot say or has only one core to give (it then runs as any thread would).
    bool startedElsewhere() const;

    struct State; // the platform's thread and what it runs

private:
    std::unique_ptr<State> _state;
};

} // namespace korvelin
