#include "platform/sqlite_preference_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include "platform/debug_console.h"

#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <condition_variable>
#include <coroutine>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The names in the type column are on disk: never rename one, only add new ones.
constexpr char kTypeString[] = "string";
constexpr char kTypeStringList[] = "string_list";
constexpr char kTypeBool[] = "bool";

// The layout this code reads and writes (PRAGMA user_version). A file of a newer layout is
// refused rather than half understood and then overwritten.
constexpr int kSchemaVersion = 1;

// After a large value the WAL file shrinks back to this size instead of staying as large.
constexpr int kJournalSizeLimit = 16 * 1024 * 1024;

// From this size on a string is held as its stored UTF-8 bytes; smaller ones, read often, as
// QString.
constexpr qsizetype kUtf8TextMinBytes = 64 * 1024;

// How long the writer waits for another connection (a second instance of the program) to
// release the file before a commit fails.
constexpr int kBusyTimeoutMs = 5000;

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;

QString sqliteMessage(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

[[noreturn]] void fail(const QString& what) {
    throw PreferenceStoreError(what.toStdString());
}

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("Preference store: cannot prepare \"%1\": %2")
                 .arg(QString::fromUtf8(sql), sqliteMessage(db)));
    }
    return Statement(statement);
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("Preference store: \"%1\" failed: %2")
                 .arg(QString::fromUtf8(sql), sqliteMessage(db)));
    }
}

// The first column of the first row of a query that returns one (a PRAGMA).
QByteArray queryValue(sqlite3* db, const char* sql) {
    const Statement statement = prepare(db, sql);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        fail(QStringLiteral("Preference store: \"%1\" failed: %2")
                 .arg(QString::fromUtf8(sql), sqliteMessage(db)));
    }
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                      sqlite3_column_bytes(statement.get(), 0));
}

// Filling hundreds of megabytes of fresh memory 4 KiB page by page costs a page fault each,
// which on some machines (virtual ones above all) takes longer than the copy itself; large pages
// cut their number by 512.
void adviseLargePages(char* data, qsizetype size) {
#ifdef MADV_HUGEPAGE
    constexpr quintptr kLargePage = 2 * 1024 * 1024;
    const quintptr begin = (quintptr(data) + kLargePage - 1) & ~(kLargePage - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(kLargePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failing is fine
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// The value of the row `rowid`, of `size` bytes, read into a buffer of its own.
QByteArray readWhole(sqlite3* db, sqlite3_int64 rowid, sqlite3_int64 size, const QString& filePath) {
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db, "main", "preferences", "value", rowid, 0, &blob);
    QByteArray bytes;
    if (rc == SQLITE_OK) {
        if (sqlite3_blob_bytes(blob) != size || size > std::numeric_limits<int>::max()) {
            rc = SQLITE_CORRUPT;
        } else {
            bytes.resize(qsizetype(size));
            adviseLargePages(bytes.data(), bytes.size());
            rc = sqlite3_blob_read(blob, bytes.data(), int(size), 0);
        }
    }
    const QString message = sqliteMessage(db);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, message));
    }
    return bytes;
}

// A string list is stored as each entry's UTF-8 bytes preceded by their count as a 32-bit
// big-endian number: the order is kept and no entry text can be mistaken for a separator.
QByteArray encodeStringList(const QStringList& list) {
    QByteArray out;
    for (const QString& entry : list) {
        const QByteArray bytes = entry.toUtf8();
        char prefix[4];
        qToBigEndian<quint32>(quint32(bytes.size()), prefix);
        out.append(prefix, sizeof prefix).append(bytes);
    }
    return out;
}

std::optional<QStringList> decodeStringList(const char* data, qsizetype size) {
    QStringList list;
    qsizetype pos = 0;
    while (pos < size) {
        if (size - pos < 4) {
            return std::nullopt;
        }
        const quint32 length = qFromBigEndian<quint32>(data + pos);
        pos += 4;
        if (qint64(length) > size - pos) {
            return std::nullopt;
        }
        list.append(QString::fromUtf8(data + pos, length));
        pos += length;
    }
    return list;
}

} // namespace

// What the UI thread and the writer thread share. The UI thread queues writes (coalesced by key)
// and values it no longer holds; the writer takes everything queued at once, commits it and
// reports up to which sequence number every write is settled, and which of them failed.
struct SqlitePreferenceStore::Writer {
    struct Pending {
        quint64 sequence = 0;
        std::optional<Value> value; // none: remove the key
    };
    // The write of `key` that settled the sequence numbers in (after, upTo] failed.
    struct Failure {
        QString key;
        quint64 after = 0;
        quint64 upTo = 0;
        QString message;
    };

    // Used by the opening thread until the writer thread starts, then by the writer thread only.
    Database db;
    Statement begin, commit, rollback, upsert, erase;

    std::mutex mutex;
    std::condition_variable wake;    // writes queued or stop asked
    std::condition_variable settled; // `finished` advanced
    std::map<QString, Pending> pending;
    // Values the UI thread dropped, freed here: releasing a value of hundreds of megabytes takes
    // time that the UI thread must not spend.
    std::vector<Value> released;
    quint64 queued = 0;            // sequence number of the last write queued
    quint64 finished = 0;          // every write up to this one has been committed or has failed
    std::vector<Failure> failures; // not yet handed to the UI thread
    bool stopping = false;
    std::thread thread;

    quint64 enqueue(const QString& key, std::optional<Value> value, std::optional<Value> displaced) {
        quint64 sequence = 0;
        {
            std::lock_guard lock(mutex);
            sequence = ++queued;
            Pending& slot = pending[key];
            if (slot.value) {
                released.push_back(std::move(*slot.value)); // superseded before it was written
            }
            slot = Pending{sequence, std::move(value)};
            if (displaced) {
                released.push_back(std::move(*displaced));
            }
        }
        wake.notify_one();
        return sequence;
    }

    void run(SqlitePreferenceStore* store) {
        quint64 done = 0;
        for (;;) {
            std::map<QString, Pending> batch;
            std::vector<Value> garbage;
            quint64 upTo = 0;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !pending.empty() || !released.empty(); });
                if (pending.empty() && released.empty()) {
                    break; // stopping, and everything queued is settled
                }
                batch.swap(pending);
                garbage.swap(released);
                upTo = queued;
            }
            garbage.clear();
            if (batch.empty()) {
                continue;
            }
            std::vector<Failure> failed;
            for (const auto& [key, write] : batch) {
                if (std::optional<QString> error = persist(key, write.value)) {
                    failed.push_back(Failure{key, done, upTo, std::move(*error)});
                }
            }
            batch.clear();
            done = upTo;
            {
                std::lock_guard lock(mutex);
                finished = upTo;
                failures.insert(failures.end(), std::make_move_iterator(failed.begin()),
                                std::make_move_iterator(failed.end()));
            }
            settled.notify_all();
            QMetaObject::invokeMethod(
                store, [store] { store->deliverCommits(); }, Qt::QueuedConnection);
        }
        begin.reset();
        commit.reset();
        rollback.reset();
        upsert.reset();
        erase.reset();
        db.reset();
    }

    std::optional<QString> step(sqlite3_stmt* statement) {
        std::optional<QString> error;
        if (sqlite3_step(statement) != SQLITE_DONE) {
            error = sqliteMessage(db.get());
        }
        sqlite3_reset(statement);
        return error;
    }

    // Writes (or removes) one key in a transaction of its own; the error text when it failed.
    std::optional<QString> persist(const QString& key, const std::optional<Value>& value) {
        try {
            // The value is encoded here rather than on the UI thread; the bytes stay alive until
            // the statement has run, so SQLite can use them without a copy.
            const QByteArray keyBytes = key.toUtf8();
            QByteArray bytes;
            sqlite3_stmt* statement = value ? upsert.get() : erase.get();
            int rc = sqlite3_bind_text64(statement, 1, keyBytes.constData(), keyBytes.size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
            if (value && rc == SQLITE_OK) {
                if (const bool* flag = std::get_if<bool>(&*value)) {
                    rc = sqlite3_bind_text(statement, 2, kTypeBool, -1, SQLITE_STATIC);
                    if (rc == SQLITE_OK) {
                        rc = sqlite3_bind_int(statement, 3, *flag ? 1 : 0);
                    }
                } else {
                    const QString* text = std::get_if<QString>(&*value);
                    const Utf8Text* utf8 = std::get_if<Utf8Text>(&*value);
                    bytes = utf8  ? utf8->bytes
                            : text ? text->toUtf8()
                                   : encodeStringList(std::get<QStringList>(*value));
                    rc = sqlite3_bind_text(statement, 2, text || utf8 ? kTypeString : kTypeStringList, -1,
                                           SQLITE_STATIC);
                    if (rc == SQLITE_OK) {
                        rc = sqlite3_bind_blob64(statement, 3, bytes.constData(), quint64(bytes.size()),
                                                 SQLITE_STATIC);
                    }
                }
            }
            std::optional<QString> error;
            if (rc != SQLITE_OK) {
                error = sqliteMessage(db.get());
            } else if (!(error = step(begin.get()))) {
                error = step(statement);
                if (!error) {
                    error = step(commit.get());
                }
                if (error && !sqlite3_get_autocommit(db.get())) {
                    step(rollback.get());
                }
            }
            sqlite3_clear_bindings(statement);
            return error;
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }
};

// The awaiter of one write's task. The writer's result is stored in it before the coroutine is
// resumed, so a resumed task never needs the store again (it may be gone by then).
struct SqlitePreferenceStore::CommitWaiter {
    SqlitePreferenceStore* store;
    quint64 sequence;
    QString key;
    std::coroutine_handle<> handle = {};
    std::optional<QString> error = {};

    // Results reach the UI thread through its event loop, which cannot have run between the
    // write and this await: the write is never settled yet here.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        handle = awaiting;
        store->m_waiters.emplace(sequence, this);
    }
    bool await_resume() const {
        if (error) {
            throw PreferenceStoreError(
                QStringLiteral("Preference store: could not save \"%1\": %2").arg(key, *error).toStdString());
        }
        return true;
    }
};

std::unique_ptr<SqlitePreferenceStore> SqlitePreferenceStore::open(const QString& filePath) {
    const QFileInfo info(filePath);
    if (!QDir().mkpath(info.absolutePath())) {
        fail(QStringLiteral("Preference store: cannot create the folder %1").arg(info.absolutePath()));
    }

    auto writer = std::make_unique<Writer>();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(filePath.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    writer->db.reset(raw); // a handle is returned even when opening fails, and must be closed
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("Preference store: cannot open %1: %2")
                 .arg(filePath, raw ? sqliteMessage(raw) : QString::fromUtf8(sqlite3_errstr(rc))));
    }
    sqlite3* db = raw;
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_db_readonly(db, "main") == 1) {
        fail(QStringLiteral("Preference store: %1 is read-only").arg(filePath));
    }

    const QByteArray journal = queryValue(db, "PRAGMA journal_mode = WAL");
    if (journal.compare("wal", Qt::CaseInsensitive) != 0) {
        // Still safe (each write stays one transaction), only slower; e.g. on some network drives.
        debugLog(QStringLiteral("[Preferences] WAL journal unavailable for %1, using \"%2\"")
                     .arg(filePath, QString::fromUtf8(journal)));
    }
    // A completed task promises a durable value: sync the WAL on every commit.
    exec(db, "PRAGMA synchronous = FULL");
    exec(db, QByteArray("PRAGMA journal_size_limit = " + QByteArray::number(kJournalSizeLimit)).constData());

    exec(db, "BEGIN IMMEDIATE");
    const int version = queryValue(db, "PRAGMA user_version").toInt();
    if (version > kSchemaVersion) {
        exec(db, "ROLLBACK");
        fail(QStringLiteral("Preference store: %1 was written by a newer version (layout %2)")
                 .arg(filePath)
                 .arg(version));
    }
    exec(db, "CREATE TABLE IF NOT EXISTS preferences ("
             " key TEXT PRIMARY KEY NOT NULL,"
             " type TEXT NOT NULL," // kTypeString, kTypeStringList or kTypeBool
             " value BLOB NOT NULL)");
    if (version < kSchemaVersion) {
        exec(db, QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion)).constData());
    }
    exec(db, "COMMIT");

    // The first read takes every row at once; mapping the file spares it a system call per page.
    // Only for this read: the writer goes on with plain file I/O.
    exec(db, "PRAGMA mmap_size = 2147483648");
    std::map<QString, Value> values;
    {
        // A large string is not loaded with its row, which would make SQLite assemble it in a
        // buffer of its own to be copied once more: it is read straight into the bytes we keep.
        const Statement select = prepare(db, "SELECT key, type, value_or_null, size, rowid FROM"
                                             " (SELECT key, type, length(value) AS size, rowid,"
                                             "  CASE WHEN type = ?2 AND length(value) >= ?1 THEN NULL"
                                             "  ELSE value END AS value_or_null FROM preferences)");
        sqlite3_stmt* s = select.get();
        sqlite3_bind_int64(s, 1, kUtf8TextMinBytes);
        sqlite3_bind_text(s, 2, kTypeString, -1, SQLITE_STATIC);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const QString key = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                                  sqlite3_column_bytes(s, 0));
            const QByteArray type(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                  sqlite3_column_bytes(s, 1));
            if (type == kTypeBool) {
                values.emplace(key, sqlite3_column_int(s, 2) != 0);
                continue;
            }
            const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 2));
            const qsizetype size = sqlite3_column_bytes(s, 2);
            if (type == kTypeString) {
                if (sqlite3_column_type(s, 2) == SQLITE_NULL) {
                    values.emplace(key, Utf8Text{readWhole(db, sqlite3_column_int64(s, 4),
                                                           sqlite3_column_int64(s, 3), filePath)});
                } else if (size >= kUtf8TextMinBytes) {
                    values.emplace(key, Utf8Text{QByteArray(data, size)});
                } else {
                    values.emplace(key, size > 0 ? QString::fromUtf8(data, size) : QString(QLatin1String("")));
                }
            } else if (type == kTypeStringList) {
                if (std::optional<QStringList> list = decodeStringList(data, size)) {
                    values.emplace(key, std::move(*list));
                } else {
                    debugLog(
                        QStringLiteral("[Preferences] Skipping \"%1\": unreadable string list").arg(key));
                }
            } else {
                debugLog(QStringLiteral("[Preferences] Skipping \"%1\": unknown type \"%2\"")
                             .arg(key, QString::fromUtf8(type)));
            }
        }
        if (step != SQLITE_DONE) {
            fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, sqliteMessage(db)));
        }
    }

    exec(db, "PRAGMA mmap_size = 0");

    writer->begin = prepare(db, "BEGIN IMMEDIATE");
    writer->commit = prepare(db, "COMMIT");
    writer->rollback = prepare(db, "ROLLBACK");
    writer->upsert =
        prepare(db, "INSERT INTO preferences (key, type, value) VALUES (?1, ?2, ?3)"
                    " ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value");
    writer->erase = prepare(db, "DELETE FROM preferences WHERE key = ?1");

    auto store = std::unique_ptr<SqlitePreferenceStore>(
        new SqlitePreferenceStore(std::move(writer), std::move(values)));
    store->m_folder = info.absolutePath();
    return store;
}

QString SqlitePreferenceStore::defaultFilePath() {
    const QString fileName = QStringLiteral("preferences.sqlite");
    const QString dataDir = qEnvironmentVariable("MIREVO_DATA_DIR");
    if (!dataDir.isEmpty()) {
        return QDir(dataDir).filePath(fileName);
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(fileName);
}

SqlitePreferenceStore::SqlitePreferenceStore(std::unique_ptr<Writer> writer, std::map<QString, Value> values)
    : m_values(std::move(values)), m_writer(std::move(writer)) {
    Writer* shared = m_writer.get();
    shared->thread = std::thread([shared, this] { shared->run(this); });
}

SqlitePreferenceStore::~SqlitePreferenceStore() {
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stopping = true;
    }
    m_writer->wake.notify_one();
    m_writer->thread.join(); // the writer settles everything queued before it stops
    // The tasks still waiting finish now, with the store: resumed from a later event-loop turn
    // they would never finish once no loop runs again (the program ending), and a write they
    // start after theirs would reach a store that is gone. Such a write fails here instead.
    m_closed = true;
    deliverCommits();
}

template <class T>
std::optional<T> SqlitePreferenceStore::get(const QString& key, const char* typeName) const {
    const auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    debugLog(QStringLiteral("[Preferences] \"%1\" is not of type %2").arg(key, QString::fromUtf8(typeName)));
    return std::nullopt;
}

std::optional<QString> SqlitePreferenceStore::getString(const QString& key) const {
    if (const auto it = m_values.find(key); it != m_values.end()) {
        if (const Utf8Text* utf8 = std::get_if<Utf8Text>(&it->second)) {
            return QString::fromUtf8(utf8->bytes);
        }
    }
    return get<QString>(key, kTypeString);
}

std::optional<QByteArray> SqlitePreferenceStore::getStringUtf8(const QString& key) const {
    if (const auto it = m_values.find(key); it != m_values.end()) {
        if (const Utf8Text* utf8 = std::get_if<Utf8Text>(&it->second)) {
            return utf8->bytes;
        }
    }
    std::optional<QString> text = get<QString>(key, kTypeString);
    return text ? std::optional<QByteArray>(text->toUtf8()) : std::nullopt;
}

std::optional<QStringList> SqlitePreferenceStore::getStringList(const QString& key) const {
    return get<QStringList>(key, kTypeStringList);
}

std::optional<bool> SqlitePreferenceStore::getBool(const QString& key) const {
    return get<bool>(key, kTypeBool);
}

bool SqlitePreferenceStore::containsKey(const QString& key) const {
    return m_values.count(key) > 0;
}

QStringList SqlitePreferenceStore::keys() const {
    QStringList out;
    out.reserve(qsizetype(m_values.size()));
    for (const auto& entry : m_values) {
        out.append(entry.first);
    }
    return out;
}

QCoro::Task<bool> SqlitePreferenceStore::setString(const QString& key, QString value) {
    return write(key, Value(std::move(value)));
}

QCoro::Task<bool> SqlitePreferenceStore::setStringUtf8(const QString& key, QByteArray utf8) {
    if (utf8.size() < kUtf8TextMinBytes) {
        return write(key, Value(QString::fromUtf8(utf8)));
    }
    return write(key, Value(Utf8Text{std::move(utf8)}));
}

QCoro::Task<bool> SqlitePreferenceStore::setStringList(const QString& key, QStringList value) {
    return write(key, Value(std::move(value)));
}

QCoro::Task<bool> SqlitePreferenceStore::setBool(const QString& key, bool value) {
    return write(key, Value(value));
}

QCoro::Task<bool> SqlitePreferenceStore::remove(const QString& key) {
    return write(key, std::nullopt);
}

namespace {
QCoro::Task<bool> refusedAfterClose(QString key) {
    throw PreferenceStoreError(
        QStringLiteral("Preference store: could not save \"%1\": the store is closed").arg(key).toStdString());
    co_return false;
}
} // namespace

QCoro::Task<bool> SqlitePreferenceStore::write(const QString& key, std::optional<Value> value) {
    if (m_closed) {
        return refusedAfterClose(key);
    }
    // Readers see the new value at once. The value it replaces goes to the writer to be freed.
    std::optional<Value> displaced;
    if (const auto it = m_values.find(key); it != m_values.end()) {
        displaced = std::move(it->second);
        if (value) {
            it->second = *value;
        } else {
            m_values.erase(it);
        }
    } else if (value) {
        m_values.emplace(key, *value);
    }
    return awaitCommit(m_writer->enqueue(key, std::move(value), std::move(displaced)), key);
}

QCoro::Task<bool> SqlitePreferenceStore::awaitCommit(quint64 sequence, QString key) {
    // A named awaiter: GCC 12 destroys an aggregate temporary in a co_await expression twice.
    CommitWaiter waiter{this, sequence, std::move(key)};
    co_return co_await waiter;
}

void SqlitePreferenceStore::flush() {
    std::unique_lock lock(m_writer->mutex);
    const quint64 target = m_writer->queued;
    m_writer->settled.wait(lock, [&] { return m_writer->finished >= target; });
}

void SqlitePreferenceStore::deliverCommits() {
    quint64 finished = 0;
    std::vector<Writer::Failure> failures;
    {
        std::lock_guard lock(m_writer->mutex);
        finished = m_writer->finished;
        failures.swap(m_writer->failures);
    }
    for (const Writer::Failure& failure : failures) {
        debugLog(QStringLiteral("[Preferences] Could not save \"%1\": %2").arg(failure.key, failure.message));
    }
    // Every failure reported here belongs to a write up to `finished`, so each one meets all of its
    // waiters in this call and need not be kept.
    std::vector<std::coroutine_handle<>> ready;
    const auto end = m_waiters.upper_bound(finished);
    for (auto it = m_waiters.begin(); it != end; ++it) {
        CommitWaiter* waiter = it->second;
        for (const Writer::Failure& failure : failures) {
            if (failure.key == waiter->key && failure.after < waiter->sequence &&
                waiter->sequence <= failure.upTo) {
                waiter->error = failure.message;
            }
        }
        ready.push_back(waiter->handle);
    }
    m_waiters.erase(m_waiters.begin(), end);
    // Nothing of the store is used from here on: a resumed task may destroy it.
    for (const std::coroutine_handle<> handle : ready) {
        handle.resume();
    }
}
