#include "services/database.h"

#include "services/platform/damaged_file.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>

namespace korvelin {

struct Database::State {
    std::string path;
    std::vector<std::string> migrations;
    std::vector<std::string> fits;
    WhenDamaged whenDamaged = WhenDamaged::fail;
    sqlite3 *db = nullptr;
    std::optional<Connection> connection;
    std::string setAsidePath; // where a damaged file went, until open() told it
    std::atomic<std::uint64_t> commits{0};
};

namespace {
[[noreturn]] void sqlFail(sqlite3 *db, const char *what)
{
    throw DatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"),
                        db ? sqlite3_errcode(db) : 0);
}
} // namespace

bool DatabaseError::fileDamaged() const
{
    const int primary = _code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool DatabaseError::schemaMismatch() const
{
    return (_code & 0xff) == SQLITE_ERROR;
}

// ---- Statement ---------------------------------------------------------------------------------

Statement::Statement(Statement &&other) noexcept : _db(other._db), _stmt(std::exchange(other._stmt, nullptr)) {}

Statement::~Statement()
{
    if (_stmt)
        sqlite3_finalize(_stmt);
}

Statement &Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK)
        sqlFail(_db, "bind");
    return *this;
}

Statement &Statement::bind(int index, std::string_view text)
{
    if (sqlite3_bind_text64(_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        sqlFail(_db, "bind");
    return *this;
}

Statement &Statement::bindBlob(int index, std::span<const std::uint8_t> bytes)
{
    static const std::uint8_t empty = 0;
    if (sqlite3_bind_blob64(_stmt, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        sqlFail(_db, "bind");
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(_stmt, index) != SQLITE_OK)
        sqlFail(_db, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlFail(_db, "step");
}

void Statement::reset()
{
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

bool Statement::isBlob(int column) const
{
    return sqlite3_column_type(_stmt, column) == SQLITE_BLOB;
}

std::int64_t Statement::int64(int column) const
{
    return sqlite3_column_int64(_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column))) : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const
{
    const auto *p = static_cast<const std::uint8_t *>(sqlite3_column_blob(_stmt, column));
    const int n = sqlite3_column_bytes(_stmt, column);
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

// ---- Connection --------------------------------------------------------------------------------

void Connection::exec(std::string_view sql)
{
    char *error = nullptr;
    const std::string text(sql);
    if (const int rc = sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &error); rc != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("exec: " + message, rc);
    }
}

Statement Connection::prepare(std::string_view sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        sqlFail(_db, "prepare");
    return Statement(_db, stmt);
}

int Connection::userVersion()
{
    Statement s = prepare("PRAGMA user_version");
    return s.step() ? static_cast<int>(s.int64(0)) : 0;
}

void Connection::rollback() noexcept
{
    sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- Database ----------------------------------------------------------------------------------

Database::Database(QString path, std::vector<std::string> migrations, WhenDamaged whenDamaged,
                   std::vector<std::string> fits)
    : _path(std::move(path)), _state(std::make_shared<State>()), _pool(std::make_unique<QThreadPool>())
{
    _state->path = QFile::encodeName(_path).toStdString();
    _state->migrations = std::move(migrations);
    _state->fits = std::move(fits);
    _state->whenDamaged = whenDamaged;
    // One thread that never expires: every statement of this database runs on it.
    _pool->setMaxThreadCount(1);
    _pool->setExpiryTimeout(-1);
}

Database::~Database()
{
    auto state = _state;
    _pool->start([state] { closeOnWorker(*state); });
    _pool->waitForDone();
}

QCoro::Task<void> Database::close()
{
    // The job and its future are named at function scope: g++ 12 destroys a temporary that sits
    // in a co_await expression twice, and a lambda holding the state there dropped one reference
    // too many, freeing the state while this Database still used it.
    auto state = _state;
    auto job = [state] { closeOnWorker(*state); };
    QFuture<void> done = QtConcurrent::run(_pool.get(), std::move(job));
    co_await done;
}

namespace {

// Opens the file and brings its schema up to date; the handle, or a failure with whether it was
// the file's own damage (a file whose schema cannot be brought to the current version counts as
// such).
struct Opened {
    sqlite3 *db = nullptr;
    bool damaged = false;
    std::string error;
};

Opened openFile(const std::string &path, const std::vector<std::string> &migrations,
                const std::vector<std::string> &fits)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        Opened failed{nullptr, false, "open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory")};
        sqlite3_close(db);
        return failed;
    }
    // Another connection to the same file may still be writing (the store of an account that
    // signed out, finishing a queued flush, while the account signs in again): wait for it
    // rather than fail with "database is locked".
    sqlite3_busy_timeout(db, 5000);
    Connection connection(db);
    try {
        connection.exec("PRAGMA journal_mode=WAL");
        connection.exec("PRAGMA synchronous=NORMAL");
        connection.exec("PRAGMA foreign_keys=ON");
        try {
            for (int version = connection.userVersion(); version < static_cast<int>(migrations.size());
                 ++version) {
                connection.transaction([&] {
                    connection.exec(migrations[static_cast<std::size_t>(version)]);
                    connection.exec("PRAGMA user_version = " + std::to_string(version + 1));
                });
            }
            for (const std::string &statement : fits)
                (void)connection.prepare(statement);
        } catch (const DatabaseError &e) {
            // A step or a check that does not fit the file's schema: the file's version and what it
            // holds disagree, and no step brings it to the current version. A busy or full file
            // is no such thing and fails as it is.
            if (fits.empty() || !e.schemaMismatch())
                throw;
            Opened unfit{nullptr, true, std::string("the schema does not fit its version: ") + e.what()};
            sqlite3_close(db);
            return unfit;
        }
    } catch (const DatabaseError &e) {
        Opened failed{nullptr, e.fileDamaged(), e.what()};
        sqlite3_close(db);
        return failed;
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return Opened{db, false, {}};
}

// Moves the damaged file aside with its write-ahead log; where it went.
std::string setAside(const QString &path)
{
    const std::optional<QString> target = keepDamagedFileAside(path);
    if (!target)
        throw DatabaseError("cannot move the damaged " + path.toStdString() + " aside");
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString from = path + QLatin1String(suffix);
        // A log of the damaged file must not meet the new one.
        if (QFile::exists(from) && !QFile::rename(from, *target + QLatin1String(suffix)))
            throw DatabaseError("cannot move " + from.toStdString() + " aside");
    }
    return QFile::encodeName(*target).toStdString();
}

} // namespace

std::uint64_t Database::commits() const
{
    return _state->commits.load();
}

Connection &Database::openOnWorker(State &state)
{
    if (state.connection)
        return *state.connection;
    const QString path = QFile::decodeName(QByteArray::fromStdString(state.path));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw DatabaseError("cannot create the folder of " + state.path);
    Opened opened = openFile(state.path, state.migrations, state.fits);
    if (!opened.db && opened.damaged && state.whenDamaged == WhenDamaged::setAside) {
        state.setAsidePath = setAside(path);
        opened = openFile(state.path, state.migrations, state.fits);
    }
    if (!opened.db)
        throw DatabaseError(opened.error);
    sqlite3_commit_hook(
        opened.db,
        [](void *counter) {
            static_cast<std::atomic<std::uint64_t> *>(counter)->fetch_add(1);
            return 0; // go on with the commit
        },
        &state.commits);
    state.db = opened.db;
    state.connection.emplace(opened.db);
    return *state.connection;
}

QCoro::Task<std::optional<QString>> Database::open()
{
    // run() opens the file on the worker first; the job only takes what the opening left.
    auto state = _state;
    auto job = [state](Connection &) -> std::optional<QString> {
        if (state->setAsidePath.empty())
            return std::nullopt;
        return QFile::decodeName(QByteArray::fromStdString(std::exchange(state->setAsidePath, {})));
    };
    co_return co_await run(job);
}

void Database::closeOnWorker(State &state)
{
    state.connection.reset();
    if (state.db)
        sqlite3_close(state.db);
    state.db = nullptr;
}

} // namespace korvelin
