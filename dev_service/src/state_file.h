#pragma once
// What the service holds, kept across its restarts in a state folder (--state DIR): the SQLite
// file DIR/state.db, and the uploaded files in DIR/uploads/.
//
// Each store keeps records of its own: (area, owner, key) -> value, the value a compact JSON
// text (or any bytes the store chooses). A store loads its records when it is made, in the order
// they were first written, and writes a record whenever it changes what it holds. The hub and
// the HTTPS routes hold a Transaction for each request they take, so that a request's writes
// reach the file together, or none of them, and a service that is killed has lost no request it
// answered. Without a state folder (StateFile::none()) nothing loads and every write does
// nothing: the service lives in memory.
//
// A state file that cannot be read as one (not a database, or damaged) is set aside: renamed
// beside itself to "state.db.damaged-<UTC time>", kept for whoever wants to look at it, and
// logged; a new one is made in its place.
//
// Plain C++ on the one event loop, on SQLite's C API. A write that fails is logged; what the
// service holds in memory stays as the request left it.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvelin::devservice {

class StateFile {
public:
    // The state of a service without a state folder: nothing loads, nothing is written.
    static StateFile &none();
    // Opens the state in `folder` (made when missing), setting a damaged file aside; none with
    // the reason in *error.
    static std::unique_ptr<StateFile> open(const QString &folder, QString *error);
    ~StateFile();
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    [[nodiscard]] bool persistent() const { return _db != nullptr; }
    // The folder for uploaded files; empty without a state folder.
    [[nodiscard]] const QString &uploadFolder() const { return _uploadFolder; }
    // Where the opening moved a damaged file, or empty.
    [[nodiscard]] const QString &setAsidePath() const { return _setAside; }

    struct Record {
        QString owner;
        QString key;
        QByteArray value;
        // The value as a JSON object; empty when it is none.
        [[nodiscard]] QJsonObject object() const;
    };
    [[nodiscard]] std::vector<Record> load(const char *area) const;

    void put(const char *area, const QString &owner, const QString &key, const QByteArray &value);
    void put(const char *area, const QString &owner, const QString &key, const QJsonObject &value);
    void remove(const char *area, const QString &owner, const QString &key);
    // Every record of the owner in the area.
    void removeAll(const char *area, const QString &owner);

    // The writes while one is held go to the file in one transaction, begun at the first write
    // and committed when the outermost one ends.
    class Transaction {
    public:
        explicit Transaction(StateFile &state) : _state(state) { ++_state._depth; }
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

    private:
        StateFile &_state;
    };

    static constexpr const char *fileName = "state.db";

private:
    StateFile() = default;
    // Opens the file and checks it. False when it is damaged (the reason in *why) or cannot be
    // opened at all (the reason in *error).
    bool openFile(const QString &path, QString *why, QString *error);
    void close();
    [[nodiscard]] sqlite3_stmt *statement(int which) const;
    // Runs one prepared statement with its texts bound; logs a failure.
    void run(int which, std::initializer_list<QByteArrayView> values);
    void exec(const char *sql);
    void beginOnce();
    void commit();

    sqlite3 *_db = nullptr;
    mutable sqlite3_stmt *_statements[4] = {};
    QString _uploadFolder;
    QString _setAside;
    int _depth = 0;
    bool _inTransaction = false;
};

} // namespace korvelin::devservice
