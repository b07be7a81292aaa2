#pragma once
// One SQLite database with its own worker thread.
//
// All SQLite work runs on the database's single worker thread; callers on the GUI thread
// co_await run(), which hands the worker a function of a Connection and resumes the caller with
// its result (or rethrows its failure). The file is opened, and its schema brought up to date,
// by the first run() and again by the first run() after close(). Connection and Statement are
// valid only inside such a function, on the worker. No SQLite type appears in this header.
//
// Schema versions: migration step i (0-based) takes PRAGMA user_version from i to i + 1 and
// runs, with that change, in one transaction that stops at its first failed statement. A file
// whose schema does not fit its version (a step that fails on what the file holds, such as a
// column it adds being there already, or a table or column of the current version missing from
// a file that claims it) cannot be brought to the current version: with the statements that must
// prepare on a file of the current version given (`fits`), the opening tells it from other
// failures.
//
// A damaged file (not a database, or corrupt) makes the opening fail with DatabaseError, unless
// the database was made to set damaged files aside: the file (with its write-ahead log) is then
// renamed to "<name>.damaged-<UTC time>", kept for whoever wants to look at it, and a new one is
// made in its place; open() tells where the old one went. So is a file whose schema cannot be
// brought to the current version.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvelin {

class Statement {
public:
    Statement(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    ~Statement();

    // Parameters are 1-based, as in SQL.
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, std::string_view text);
    Statement &bindBlob(int index, std::span<const std::uint8_t> bytes);
    Statement &bindNull(int index);

    // Next row: true while a row is available, false when done. Throws on SQL errors.
    bool step();
    void reset();

    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] bool isBlob(int column) const;
    [[nodiscard]] std::int64_t int64(int column) const;
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] std::vector<std::uint8_t> blob(int column) const;

private:
    friend class Connection;
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : _db(db), _stmt(stmt) {}
    sqlite3 *_db;
    sqlite3_stmt *_stmt;
};

class Connection {
public:
    explicit Connection(sqlite3 *db) : _db(db) {}
    void exec(std::string_view sql);
    [[nodiscard]] Statement prepare(std::string_view sql);
    [[nodiscard]] int userVersion();
    // Runs f inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and propagates.
    template <typename F>
    void transaction(F &&f)
    {
        exec("BEGIN IMMEDIATE");
        try {
            f();
        } catch (...) {
            rollback();
            throw;
        }
        exec("COMMIT");
    }

private:
    void rollback() noexcept;
    sqlite3 *_db;
};

class DatabaseError : public std::runtime_error {
public:
    // code: SQLite's result code of the failure, 0 when it was not SQLite's.
    explicit DatabaseError(const std::string &what, int code = 0) : std::runtime_error(what), _code(code) {}
    // The file itself is damaged: not a database, or corrupt.
    [[nodiscard]] bool fileDamaged() const;
    // The statement did not fit what the file holds (a missing table or column, one that is
    // there already): SQLite's generic error, as a schema that is not what the code expects gives.
    [[nodiscard]] bool schemaMismatch() const;

private:
    int _code;
};

class Database {
public:
    enum class WhenDamaged { fail, setAside };

    // migrations: SQL scripts, one per schema version. fits: statements (a SELECT of every column
    // a table of the current version has) that must prepare once the file is at the current
    // version; one that does not, or a migration step that fails on the file's schema, makes the
    // file one that does not fit.
    Database(QString path, std::vector<std::string> migrations, WhenDamaged whenDamaged = WhenDamaged::fail,
             std::vector<std::string> fits = {});
    ~Database(); // waits for the worker and closes the file
    Database(const Database &) = delete;

    [[nodiscard]] const QString &path() const { return _path; }

    // f runs on the worker; pass it as a named object (g++ 12 destroys temporaries that sit in a
    // co_await expression twice).
    template <typename F>
    QCoro::Task<std::invoke_result_t<F &, Connection &>> run(F &&f)
    {
        using R = std::invoke_result_t<F &, Connection &>;
        using Out = Outcome<R>;
        auto state = _state;
        QFuture<std::shared_ptr<Out>> future =
            QtConcurrent::run(_pool.get(), [state, f = std::forward<F>(f)]() mutable {
                auto outcome = std::make_shared<Out>();
                try {
                    Connection &connection = openOnWorker(*state);
                    if constexpr (std::is_void_v<R>) {
                        f(connection);
                        outcome->value.emplace(true);
                    } else {
                        outcome->value.emplace(f(connection));
                    }
                } catch (...) {
                    outcome->failure = std::current_exception();
                }
                return outcome;
            });
        return awaitOutcome<R>(std::move(future));
    }

    // Closes the file (on the worker); a later run() opens it again.
    QCoro::Task<void> close();

    // Opens the file now, when it is not open yet. Answers where a damaged file was moved by
    // this or an earlier opening that nobody asked about yet (each move is told once).
    QCoro::Task<std::optional<QString>> open();
    // Transactions committed on the file so far, explicit ones and single statements that wrote
    // alike (for tests that a batch is written in one).
    [[nodiscard]] std::uint64_t commits() const;

private:
    template <typename R>
    struct Outcome {
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    };
    template <typename R>
    static QCoro::Task<R> awaitOutcome(QFuture<std::shared_ptr<Outcome<R>>> future)
    {
        std::shared_ptr<Outcome<R>> outcome = co_await future;
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*outcome->value);
    }

    struct State;
    static Connection &openOnWorker(State &state);
    static void closeOnWorker(State &state);

    QString _path;
    std::shared_ptr<State> _state;
    std::unique_ptr<QThreadPool> _pool;
};

} // namespace korvelin
