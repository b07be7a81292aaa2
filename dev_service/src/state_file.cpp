/*
 * Stores records in one SQLite table and groups the writes of a request into a transaction.
 * Opening checks the file first; a damaged one is moved aside and the opening tried once more.
 * Writes go through run(), which begins the transaction when a Transaction object is held, and the
 * end of the outermost object commits it. Statements are prepared at first use and cached until
 * close(). Without a database, run() and load() return at once, so callers need no check of their
 * own.
 */
#include "state_file.h"

#include "log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <sqlite3.h>

namespace korvelin::devservice {

namespace {
// The values index both kStatements and the _statements cache, so the order here and there must
// agree, and the cache needs a slot for each.
enum Which { Put, Remove, RemoveAll, Load };
const char *const kStatements[] = {
    "INSERT INTO records(area, owner, key, value) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(area, owner, key) DO UPDATE SET value = excluded.value",
    "DELETE FROM records WHERE area = ?1 AND owner = ?2 AND key = ?3",
    "DELETE FROM records WHERE area = ?1 AND owner = ?2",
    "SELECT owner, key, value FROM records WHERE area = ?1 ORDER BY rowid",
};
// The row id keeps the order in which records were first written: an upsert leaves it.
const char *const kSchema = "CREATE TABLE IF NOT EXISTS records(area TEXT NOT NULL, owner TEXT NOT NULL, "
                            "key TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY(area, owner, key))";
constexpr int kSchemaVersion = 1;

bool isDamage(int code)
{
    // An extended result code keeps its primary code in the low byte: 779 (SQLITE_CORRUPT_INDEX) &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

QString errorOf(sqlite3 *db) { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no database"); }

void bindText(sqlite3_stmt *st, int index, QByteArrayView text)
{
    // A null pointer would bind SQL NULL, which the NOT NULL columns refuse and which equals
    // nothing in a WHERE, so empty text is bound as "". SQLITE_TRANSIENT has SQLite take its own
    // copy.
    sqlite3_bind_text64(st, index, text.isEmpty() ? "" : text.data(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

// The first column of the first row of a statement on its own, or the failure's code.
struct Answer {
    int code = SQLITE_OK;
    QByteArray text;
};
Answer ask(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    Answer a;
    a.code = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (a.code == SQLITE_OK) {
        a.code = sqlite3_step(st);
        if (a.code == SQLITE_ROW) {
            a.text = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            a.code = SQLITE_OK;
        } else if (a.code == SQLITE_DONE) {
            a.code = SQLITE_OK;
        }
    }
    // Also reached when preparing failed; finalizing a null statement does nothing.
    sqlite3_finalize(st);
    return a;
}

// Moves the damaged file and its journal files aside; where it went, or empty.
QString setAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Two files set aside within the same second get different names: the second one ends in "-2",
    // the next in "-3".
    QString target = stem;
    for (int n = 2; QFile::exists(target); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target))
        return {};
    // A journal of the damaged file must not meet the new one.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString from = path + QLatin1String(suffix);
        if (QFile::exists(from) && !QFile::rename(from, target + QLatin1String(suffix)) && !QFile::remove(from))
            return {};
    }
    return target;
}
} // namespace

QJsonObject StateFile::Record::object() const { return QJsonDocument::fromJson(value).object(); }

StateFile &StateFile::none()
{
    // This object never gets a database. Its _db stays null, which is what makes persistent()
    // false and the writes return early.
    static StateFile nothing;
    return nothing;
}

StateFile::~StateFile() { close(); }

void StateFile::close()
{
    // The statements go before the connection, because sqlite3_close_v2 keeps a connection alive
    // for as long as statements of it remain.
    for (sqlite3_stmt *&st : _statements) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    if (_db)
        sqlite3_close_v2(_db);
    _db = nullptr;
}

std::unique_ptr<StateFile> StateFile::open(const QString &folder, QString *error)
{
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<StateFile> state(new StateFile);
    const QString uploads = QDir(folder).filePath(QStringLiteral("uploads"));
    if (!QDir().mkpath(uploads)) {
        *error = QStringLiteral("cannot make the state folder ") + folder;
        return nullptr;
    }
    state->_uploadFolder = QDir(uploads).absolutePath();
    const QString path = QDir(folder).absoluteFilePath(QLatin1String(fileName));
    QString why;
    if (state->openFile(path, &why, error))
        return state;
    // A false from openFile() with *error still empty means damage, and only then is the file
    // moved. The caller must therefore pass in an empty *error, or a damaged file is taken for one
    // that cannot be opened.
    if (!error->isEmpty())
        return nullptr;
    state->_setAside = setAside(path);
    if (state->_setAside.isEmpty()) {
        *error = QStringLiteral("the state file ") + path + QStringLiteral(" is damaged (") + why +
                 QStringLiteral(") and cannot be set aside");
        return nullptr;
    }
    qCWarning(lcDev).noquote() << QStringLiteral("state file ") + path + QStringLiteral(" is damaged (") + why +
                                      QStringLiteral("): set aside as ") + state->_setAside +
                                      QStringLiteral(", a new one made");
    why.clear();
    // The path is free now, so this makes a new database. There is no third attempt.
    if (state->openFile(path, &why, error))
        return state;
    if (error->isEmpty())
        *error = QStringLiteral("the new state file ") + path + QStringLiteral(" is damaged: ") + why;
    return nullptr;
}

bool StateFile::openFile(const QString &path, QString *why, QString *error)
{
    // Drops whatever an earlier attempt left open. A missing or empty file passes the test of the
    // first bytes below, and SQLite makes a new database of it.
    close();
    // A file that is no database is told by its first bytes, before SQLite opens it (and any
    // journal beside it, which it might clear).
    if (QFile file(path); file.open(QIODevice::ReadOnly) && file.size() > 0 &&
                          !file.read(16).startsWith(QByteArrayView("SQLite format 3\0", 16))) {
        *why = QStringLiteral("not a database");
        return false;
    }
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot open the state file ") + path + QStringLiteral(": ") + errorOf(_db);
        // SQLite usually gives a handle even when opening fails. The message above is read from
        // it, and it still has to be closed.
        close();
        return false;
    }
    // Sorts a failure into damage (*why) or anything else (*error), so that a file which is merely
    // locked or unreadable is not set aside. The message belongs to the connection and is read
    // before close().
    const auto failed = [&](const Answer &a) {
        if (isDamage(a.code))
            *why = errorOf(_db);
        else
            *error = QStringLiteral("cannot read the state file ") + path + QStringLiteral(": ") + errorOf(_db);
        close();
        return false;
    };
    // Every page of the file is read once: a damaged one shows now, not in the middle of a request.
    const Answer check = ask(_db, "PRAGMA quick_check");
    if (check.code != SQLITE_OK)
        return failed(check);
    // The check can run without an error code and still report problems, as text in its rows. A
    // sound file answers with the single row "ok".
    if (check.text != "ok") {
        *why = QString::fromUtf8(check.text.left(200));
        close();
        return false;
    }
    // A write-ahead log: each request's transaction costs no sync of the file, and a killed
    // process loses nothing that was committed.
    for (const char *sql : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
        if (const Answer a = ask(_db, sql); a.code != SQLITE_OK)
            return failed(a);
    }
    const Answer version = ask(_db, "PRAGMA user_version");
    if (version.code != SQLITE_OK)
        return failed(version);
    // Tested before the schema and the version are written, so the number of a later service is
    // not overwritten with a smaller one. A new file reads 0 and passes.
    if (version.text.toInt() > kSchemaVersion) {
        *error = QStringLiteral("the state file ") + path + QStringLiteral(" was written by a later service");
        close();
        return false;
    }
    if (const int rc = sqlite3_exec(_db, kSchema, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        return failed(Answer{rc, {}});
    const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(kSchemaVersion);
    if (const Answer a = ask(_db, setVersion.constData()); a.code != SQLITE_OK)
        return failed(a);
    return true;
}

sqlite3_stmt *StateFile::statement(int which) const
{
    // A reference to the cache slot, so the prepared statement stays there for later calls. After
    // a failure the slot is null and the next call tries again.
    sqlite3_stmt *&st = _statements[which];
    if (!st && sqlite3_prepare_v3(_db, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        qCWarning(lcDev).noquote() << QStringLiteral("state file: ") + errorOf(_db);
        st = nullptr;
    }
    return st;
}

void StateFile::exec(const char *sql)
{
    if (sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        qCWarning(lcDev).noquote() << QStringLiteral("state file: ") + QLatin1String(sql) + QStringLiteral(": ") +
                                          errorOf(_db);
}

void StateFile::beginOnce()
{
    // With no Transaction held, no BEGIN is sent and SQLite commits each statement on its own.
    if (_depth == 0 || _inTransaction)
        return;
    exec("BEGIN");
    _inTransaction = true;
}

void StateFile::commit()
{
    _inTransaction = false;
    if (sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    qCWarning(lcDev).noquote() << QStringLiteral("state file: a request's changes were not written: ") + errorOf(_db);
    // A failed COMMIT can leave the transaction open; ending it here lets the next BEGIN succeed.
    exec("ROLLBACK");
}

StateFile::Transaction::~Transaction()
{
    // With two nested objects, the inner one takes the depth from 2 to 1 and writes nothing; the
    // outer one takes it to 0 and commits. A request that wrote nothing has no transaction to
    // commit.
    if (--_state._depth == 0 && _state._inTransaction)
        _state.commit();
}

void StateFile::run(int which, std::initializer_list<QByteArrayView> values)
{
    if (!_db)
        return;
    beginOnce();
    sqlite3_stmt *st = statement(which);
    if (!st)
        return;
    int index = 0;
    for (const QByteArrayView v : values) {
        // SQLite counts parameters from 1, so the values must come in the order area, owner, key,
        // value. RemoveAll passes two of them, Remove three, and only Put reaches the fourth.
        ++index;
        if (index == 4) // the value
            sqlite3_bind_blob64(st, index, v.isEmpty() ? "" : v.data(), sqlite3_uint64(v.size()), SQLITE_TRANSIENT);
        else
            bindText(st, index, v);
    }
    if (sqlite3_step(st) != SQLITE_DONE)
        qCWarning(lcDev).noquote() << QStringLiteral("state file: a change was not written: ") + errorOf(_db);
    // The statement is used again, so it must be reset before its next bindings. A reset alone
    // keeps the old ones, hence the clearing.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

void StateFile::put(const char *area, const QString &owner, const QString &key, const QByteArray &value)
{
    // The temporaries from toUtf8() live until the end of this full expression, so the views onto
    // them hold throughout run().
    run(Put, {QByteArrayView(area), owner.toUtf8(), key.toUtf8(), value});
}

void StateFile::put(const char *area, const QString &owner, const QString &key, const QJsonObject &value)
{
    // Spares turning the object into JSON when nothing is kept.
    if (_db)
        put(area, owner, key, QJsonDocument(value).toJson(QJsonDocument::Compact));
}

void StateFile::remove(const char *area, const QString &owner, const QString &key)
{
    run(Remove, {QByteArrayView(area), owner.toUtf8(), key.toUtf8()});
}

void StateFile::removeAll(const char *area, const QString &owner)
{
    run(RemoveAll, {QByteArrayView(area), owner.toUtf8()});
}

std::vector<StateFile::Record> StateFile::load(const char *area) const
{
    std::vector<Record> out;
    if (!_db)
        return out;
    sqlite3_stmt *st = statement(Load);
    if (!st)
        return out;
    bindText(st, 1, area);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto text = [st](int column) {
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)),
                                     sqlite3_column_bytes(st, column));
        };
        // For an empty value SQLite gives a null pointer and the length 0, from which QByteArray
        // makes an empty array.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(st, 2));
        out.push_back(Record{text(0), text(1), QByteArray(bytes, sqlite3_column_bytes(st, 2))});
    }
    // Any other code means that reading stopped early; the records read until then are still
    // returned.
    if (rc != SQLITE_DONE)
        qCWarning(lcDev).noquote() << QStringLiteral("state file: the records of ") + QLatin1String(area) +
                                          QStringLiteral(" were not all read: ") + errorOf(_db);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return out;
}

} // namespace korvelin::devservice
