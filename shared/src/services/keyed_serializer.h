#pragma once
// Runs coroutines that share a key one after another.
//
//   auto turn = co_await serializer.acquire(key);   // waits for earlier holders of key
//   ...                                             // exclusive for key until turn is destroyed
//
// Holders of different keys do not wait for each other. Waiters are resumed in arrival order,
// from the event loop (never inside the releasing coroutine). GUI-thread only. A Turn keeps the
// shared state alive, so it may outlive the serializer.

#include <QString>

#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace korvelin {

class KeyedSerializer {
    struct State {
        std::set<QString> busy;
        std::map<QString, std::deque<std::coroutine_handle<>>> waiting;
        void release(const QString &key);
    };

public:
    class Turn {
    public:
        Turn(std::shared_ptr<State> state, QString key) : _state(std::move(state)), _key(std::move(key)) {}
        Turn(Turn &&other) noexcept = default;
        Turn &operator=(Turn &&) = delete;
        Turn(const Turn &) = delete;
        ~Turn()
        {
            if (_state)
                _state->release(_key);
        }

    private:
        std::shared_ptr<State> _state;
        QString _key;
    };

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, QString key) : _state(std::move(state)), _key(std::move(key)) {}
        bool await_ready()
        {
            return _state->busy.insert(_key).second;
        }
        void await_suspend(std::coroutine_handle<> handle) { _state->waiting[_key].push_back(handle); }
        Turn await_resume() { return Turn(_state, _key); }

    private:
        std::shared_ptr<State> _state;
        QString _key;
    };

    [[nodiscard]] Awaiter acquire(const QString &key) { return Awaiter(_state, key); }
    [[nodiscard]] bool isBusy(const QString &key) const { return _state->busy.contains(key); }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace korvelin
