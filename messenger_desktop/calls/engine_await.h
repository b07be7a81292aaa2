#pragma once
// co_await on an engine operation that answers through a callback. The engine calls every
// callback exactly once from the event loop (calls/engine/webrtc_engine.h), so the coroutine
// resumes there; an answer that comes at once is taken without suspending.
//
// Make the awaiter a named local and then await it (auto step = calls::describe(...);
// co_await step;), never `co_await calls::describe(...)`: GCC 12 destroys the temporaries of a
// co_await expression twice, which frees what the lambda captured while it is still in use.

#include "calls/engine/webrtc_engine.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace korvelin::calls {

struct Described {
    std::optional<SessionDescription> description;
    QString error;
};
struct Done {
    QString error;
};
struct Captured {
    std::shared_ptr<MediaStream> stream;
    QString error;
};
struct Framed {
    QImage frame;
    QString error;
};

template <typename Result> class EngineAwait {
public:
    using Start = std::function<void(std::function<void(Result)>)>;
    explicit EngineAwait(Start start) : _start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        _state->handle = handle;
        _start([state = _state](Result result) {
            state->result = std::move(result);
            if (state->suspended)
                state->handle.resume();
        });
        if (_state->result)
            return false;
        _state->suspended = true;
        return true;
    }
    Result await_resume() { return std::move(*_state->result); }

private:
    struct State {
        std::optional<Result> result;
        std::coroutine_handle<> handle;
        bool suspended = false;
    };
    Start _start;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

inline EngineAwait<Captured> capture(WebRtcEngine &engine, const MediaConstraints &constraints)
{
    return EngineAwait<Captured>([&engine, constraints](std::function<void(Captured)> done) {
        engine.capture(constraints,
                       [done = std::move(done)](std::shared_ptr<MediaStream> stream, QString error) {
                           done(Captured{std::move(stream), std::move(error)});
                       });
    });
}

inline EngineAwait<Framed> captureFrame(WebRtcEngine &engine, const QString &source, int timeoutMs)
{
    return EngineAwait<Framed>([&engine, source, timeoutMs](std::function<void(Framed)> done) {
        engine.captureFrame(source, timeoutMs, [done = std::move(done)](QImage frame, QString error) {
            done(Framed{std::move(frame), std::move(error)});
        });
    });
}

// The connection's operations; `op` starts one with the callback it is given.
inline EngineAwait<Described> describe(std::function<void(DescriptionCallback)> op)
{
    return EngineAwait<Described>([op = std::move(op)](std::function<void(Described)> done) {
        op([done = std::move(done)](std::optional<SessionDescription> d, QString error) {
            done(Described{std::move(d), std::move(error)});
        });
    });
}

inline EngineAwait<Done> complete(std::function<void(DoneCallback)> op)
{
    return EngineAwait<Done>([op = std::move(op)](std::function<void(Done)> done) {
        op([done = std::move(done)](QString error) { done(Done{std::move(error)}); });
    });
}

} // namespace korvelin::calls
