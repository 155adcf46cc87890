#include "platform/sqlite_preference_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <QCoro/QCoroFuture>

#include "platform/byte_arena.h"
#include "platform/debug_console.h"
#include "platform/apart_mark.h"
#include "platform/json_member_scanner.h"
#include "platform/stored_text_token.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <coroutine>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The names in the type column are on disk: never rename one, only add new ones.
constexpr char kTypeString[] = "string";
constexpr char kTypeStringList[] = "string_list";
constexpr char kTypeBool[] = "bool";
// A keyed collection: its row holds the shape's name, its entries are rows of collection_entries.
constexpr char kTypeCollection[] = "collection";

// The layout this code reads and writes (PRAGMA user_version). A file of a newer layout is
// refused rather than half understood and then overwritten: a program that does not know keyed
// collections would lose them.
constexpr int kSchemaVersion = 2;

// After a large value the WAL file shrinks back to this size instead of staying as large.
constexpr int kJournalSizeLimit = 16 * 1024 * 1024;

// From this size on a string is held as its stored UTF-8 bytes; smaller ones, read often, as
// QString.
constexpr qsizetype kUtf8TextMinBytes = 64 * 1024;

// How long the writer waits for another connection (a second instance of the program) to
// release the file before a commit fails.
constexpr int kBusyTimeoutMs = 5000;

// The distance between the positions of entries numbered afresh: an entry put between two
// others takes a position in the gap, so no other entry's row is rewritten for it.
constexpr qint64 kPositionStep = qint64(1) << 20;

// SQLite's own default: the file is brought up to date once the journal holds this many pages.
// The writer does it after the commits are reported, not inside them: copying the pages of a
// large save (thousands of analyses) into the file took a third of the time callers waited.
constexpr int kWalAutoCheckpointPages = 1000;

// How many times a conversion says how far it got, at most.
constexpr qint64 kConversionReports = 100;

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

// A failure of SQLite, with the codes it reported: opening the store tells from them why it
// could not (see SqlitePreferenceStore::open).
class SqliteFailure : public PreferenceStoreError {
public:
    SqliteFailure(const QString& what, int sqliteError, int systemError)
        : PreferenceStoreError(what.toStdString()), sqliteError(sqliteError), systemError(systemError) {}
    int sqliteError; // the primary result code
    int systemError; // errno of the failed system call behind an I/O error, else 0
};

[[noreturn]] void failOn(sqlite3* db, const QString& what) {
    throw SqliteFailure(what, sqlite3_extended_errcode(db) & 0xff, sqlite3_system_errno(db));
}

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        failOn(db, QStringLiteral("Preference store: cannot prepare \"%1\": %2")
                       .arg(QString::fromUtf8(sql), sqliteMessage(db)));
    }
    return Statement(statement);
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failOn(db, QStringLiteral("Preference store: \"%1\" failed: %2")
                       .arg(QString::fromUtf8(sql), sqliteMessage(db)));
    }
}

// The first column of the first row of a query that returns one (a PRAGMA).
QByteArray queryValue(sqlite3* db, const char* sql) {
    const Statement statement = prepare(db, sql);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        failOn(db, QStringLiteral("Preference store: \"%1\" failed: %2")
                       .arg(QString::fromUtf8(sql), sqliteMessage(db)));
    }
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                      sqlite3_column_bytes(statement.get(), 0));
}

QString columnText(sqlite3_stmt* statement, int column) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Reads the value of row `rowid` of `table`, of `size` bytes, to `into`, through a blob handle
// that the caller keeps for the next row (moving a handle costs far less than opening one).
int readBlob(sqlite3* db, sqlite3_blob*& blob, const char* table, sqlite3_int64 rowid, sqlite3_int64 size,
             char* into) {
    const int rc = blob ? sqlite3_blob_reopen(blob, rowid)
                        : sqlite3_blob_open(db, "main", table, "value", rowid, 0, &blob);
    if (rc != SQLITE_OK) {
        return rc;
    }
    if (sqlite3_blob_bytes(blob) != size || size > std::numeric_limits<int>::max()) {
        return SQLITE_CORRUPT;
    }
    return sqlite3_blob_read(blob, into, int(size), 0);
}

// The value of the row `rowid` of preferences, of `size` bytes, read into a buffer of its own.
// Throws PreferenceStoreError with SQLite's message.
QByteArray readValue(sqlite3* db, sqlite3_int64 rowid, sqlite3_int64 size) {
    QByteArray bytes(qsizetype(std::max<sqlite3_int64>(size, 0)), Qt::Uninitialized);
    adviseLargePages(bytes.data(), bytes.size());
    sqlite3_blob* blob = nullptr;
    const int rc = readBlob(db, blob, "preferences", rowid, size, bytes.data());
    const QString message = rc == SQLITE_CORRUPT ? QString::fromUtf8(sqlite3_errstr(rc)) : sqliteMessage(db);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) {
        throw PreferenceStoreError(message.toStdString());
    }
    return bytes;
}

// Texts copied one after another into buffers of a few megabytes, each handed out sharing its
// buffer (see sharedArenaPiece): tens of thousands of small buffers cost more to fill and to free.
class TextArena {
public:
    QByteArray hold(QByteArrayView text) {
        const qsizetype need = text.size() + 1;
        if (m_used + need > m_buffer.size()) {
            m_buffer = QByteArray(std::max(kBufferBytes, need), Qt::Uninitialized);
            m_base = m_buffer.data(); // taken once: once a piece shares the buffer, data() would copy it
            m_used = 0;
        }
        std::memcpy(m_base + m_used, text.data(), size_t(text.size()));
        m_base[m_used + text.size()] = '\0';
        QByteArray piece = sharedArenaPiece(m_buffer, m_used, text.size());
        m_used += need;
        return piece;
    }

private:
    static constexpr qsizetype kBufferBytes = 4 * 1024 * 1024;
    QByteArray m_buffer;
    char* m_base = nullptr;
    qsizetype m_used = 0;
};

// Where a conversion copies a whole text it reads back: beside the store, its name begun so.
QString conversionCopyPrefix(const QString& storePath) {
    return storePath + QStringLiteral("-converting-");
}

// How much of a whole text a conversion reads at a time.
constexpr int kConversionPieceBytes = 1024 * 1024;

// A string list is stored as each entry's UTF-8 bytes preceded by their count as a 32-bit
// big-endian number: the order is kept and no entry text can be mistaken for a separator.
QByteArray encodeUtf8List(const QByteArrayList& list) {
    qsizetype size = 0;
    for (const QByteArray& bytes : list) {
        size += 4 + bytes.size();
    }
    QByteArray out;
    out.reserve(size);
    for (const QByteArray& bytes : list) {
        char prefix[4];
        qToBigEndian<quint32>(quint32(bytes.size()), prefix);
        out.append(prefix, sizeof prefix).append(bytes);
    }
    return out;
}

// Where the entries of a stored string list lie: (offset, size) of each; nullopt for bytes that
// are no such list.
std::optional<std::vector<std::pair<qsizetype, qsizetype>>> utf8ListPlaces(const char* data, qsizetype size) {
    std::vector<std::pair<qsizetype, qsizetype>> places;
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
        places.emplace_back(pos, qsizetype(length));
        pos += length;
    }
    return places;
}

std::optional<QByteArrayList> decodeUtf8List(const char* data, qsizetype size) {
    const std::optional<std::vector<std::pair<qsizetype, qsizetype>>> places = utf8ListPlaces(data, size);
    if (!places) {
        return std::nullopt;
    }
    QByteArrayList list;
    list.reserve(qsizetype(places->size()));
    for (const auto& [at, length] : *places) {
        list.append(QByteArray(data + at, length));
    }
    return list;
}

// decodeUtf8List over a buffer of its own, whose entries are left where they lie and shared, not
// copied: the byte after each entry (the next one's count, read by then) becomes its '\0'.
std::optional<QByteArrayList> decodeUtf8ListInPlace(QByteArray stored) {
    const std::optional<std::vector<std::pair<qsizetype, qsizetype>>> found =
        utf8ListPlaces(stored.constData(), stored.size());
    if (!found) {
        return std::nullopt;
    }
    const std::vector<std::pair<qsizetype, qsizetype>>& places = *found;
    char* bytes = stored.data();
    for (const auto& [at, length] : places) {
        bytes[at + length] = '\0'; // the end of the buffer is its own '\0' already
    }
    QByteArrayList list;
    list.reserve(qsizetype(places.size()));
    for (const auto& [at, length] : places) {
        list.append(sharedArenaPiece(stored, at, length));
    }
    return list;
}

QStringList fromUtf8List(const QByteArrayList& utf8) {
    QStringList list;
    list.reserve(utf8.size());
    for (const QByteArray& entry : utf8) {
        list.append(QString::fromUtf8(entry));
    }
    return list;
}

QByteArrayList toUtf8List(const QStringList& list) {
    QByteArrayList utf8;
    utf8.reserve(list.size());
    for (const QString& entry : list) {
        utf8.append(entry.toUtf8());
    }
    return utf8;
}

QByteArray encodeStringList(const QStringList& list) {
    return encodeUtf8List(toUtf8List(list));
}

// The list's entries' bytes in all, the size at which a list is kept as its UTF-8 bytes.
qsizetype utf8ListBytes(const QByteArrayList& list) {
    qsizetype size = 0;
    for (const QByteArray& entry : list) {
        size += entry.size();
    }
    return size;
}

bool sameEntryBytes(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && (a.constData() == b.constData() ||
                                    std::memcmp(a.constData(), b.constData(), size_t(a.size())) == 0);
}

// Positions for a collection in its new order. `stored[i]` is the position entry i has in the
// file, or none for a new entry. The entries of the longest run that already stands in order keep
// their positions; the others get positions in the gaps between them; only when a gap is too
// narrow is every entry numbered afresh.
std::vector<qint64> newPositions(const std::vector<std::optional<qint64>>& stored) {
    const qsizetype n = qsizetype(stored.size());
    std::vector<char> keep(size_t(n), 0);
    bool ordered = true;
    std::optional<qint64> last;
    for (const std::optional<qint64>& position : stored) {
        if (position) {
            if (last && *position <= *last) {
                ordered = false;
                break;
            }
            last = position;
        }
    }
    if (ordered) {
        for (qsizetype i = 0; i < n; ++i) {
            keep[size_t(i)] = stored[size_t(i)].has_value();
        }
    } else {
        // The longest strictly increasing subsequence of the stored positions.
        std::vector<qsizetype> tails; // index of the run's last entry, by length
        std::vector<qsizetype> previous(size_t(n), -1);
        for (qsizetype i = 0; i < n; ++i) {
            if (!stored[size_t(i)]) {
                continue;
            }
            const qint64 position = *stored[size_t(i)];
            const auto at = std::lower_bound(tails.begin(), tails.end(), position,
                                             [&](qsizetype t, qint64 p) { return *stored[size_t(t)] < p; });
            if (at != tails.begin()) {
                previous[size_t(i)] = *(at - 1);
            }
            if (at == tails.end()) {
                tails.push_back(i);
            } else {
                *at = i;
            }
        }
        for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)]) {
            keep[size_t(i)] = 1;
        }
    }

    std::vector<qint64> positions(static_cast<size_t>(n));
    bool hasLower = false;
    qint64 lower = 0;
    for (qsizetype i = 0; i < n;) {
        if (keep[size_t(i)]) {
            positions[size_t(i)] = *stored[size_t(i)];
            lower = positions[size_t(i)];
            hasLower = true;
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && !keep[size_t(end)]) {
            ++end;
        }
        const qsizetype count = end - i;
        const bool hasUpper = end < n;
        const qint64 upper = hasUpper ? stored[size_t(end)].value_or(0) : 0;
        for (qsizetype r = 0; r < count; ++r) {
            if (!hasUpper) {
                positions[size_t(i + r)] = lower + kPositionStep * (r + 1);
            } else if (!hasLower) {
                positions[size_t(i + r)] = upper - kPositionStep * (count - r);
            } else if (upper - lower > count) {
                positions[size_t(i + r)] = lower + qint64(__int128(upper - lower) * (r + 1) / (count + 1));
            } else {
                for (qsizetype j = 0; j < n; ++j) {
                    positions[size_t(j)] = kPositionStep * (j + 1);
                }
                return positions;
            }
        }
        lower = positions[size_t(end - 1)];
        hasLower = true;
        i = end;
    }
    return positions;
}

// From this size on, an entry's text read at opening has a buffer of its own (see readEntryRange).
constexpr sqlite3_int64 kOwnBufferBytes = 4096;

// One row of collection_entries as read when the store opens.
struct EntryRow {
    QString key;
    QString entry;
    qint64 position = 0;
    sqlite3_int64 rowid = 0;
    QByteArray text;
    bool valuesInline = false; // `text` is the row with its member values kept apart marked instead
    sqlite3_int64 storedBytes = 0; // the row's length in the file
};

// The text of a row of a collection whose member values are kept apart, with those values
// marked in their place, when the row holds them inline; nullopt when it holds none.
using InlineMarking = std::function<std::optional<QByteArray>(QByteArrayView row)>;

// The rows with rowids in [first, last], read through a connection of its own. Opening a large
// library is mostly copying its entries out of the file, so several ranges are read at once, and
// the small texts of a range go into one buffer: tens of thousands of separate ones would cost a
// page fault every few kilobytes, which on some machines (virtual ones above all) costs more than
// the copy itself. A large text (an analysis with its waveform) gets a buffer of its own: a
// piece of the shared buffer keeps all of it allocated, so every large entry written anew later
// (a background pass refines thousands) would add its new text to memory while its old one stayed.
// The rows of a collection whose member values are kept apart (`marking`, by key) that still hold
// them inline are held marked, the values dropped as soon as they are read: the writer moves
// them apart from the file afterwards. A row marked in the shared buffer takes its own place there
// when its marked text is not longer. `mapFile`: read through a mapping of the file, whose pages
// read count as the program's memory until the connection closes.
std::vector<EntryRow> readEntryRange(const QString& filePath, sqlite3_int64 first, sqlite3_int64 last,
                                     const QSet<QString>& skipped, const QHash<QString, InlineMarking>& marking,
                                     bool mapFile, QString& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(filePath.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const Database db(raw);
    if (rc != SQLITE_OK) {
        error = raw ? sqliteMessage(raw) : QString::fromUtf8(sqlite3_errstr(rc));
        return {};
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    std::vector<EntryRow> rows;
    std::vector<sqlite3_int64> sizes;
    sqlite3_blob* blob = nullptr;
    try {
        if (mapFile) {
            exec(raw, "PRAGMA mmap_size = 2147483648");
        }
        // One read transaction: the rows and their texts are of one moment of the file.
        exec(raw, "BEGIN");
        const Statement select = prepare(raw, "SELECT key, entry, position, rowid, length(value)"
                                              " FROM collection_entries WHERE rowid BETWEEN ?1 AND ?2");
        sqlite3_stmt* s = select.get();
        sqlite3_bind_int64(s, 1, first);
        sqlite3_bind_int64(s, 2, last);
        int step = SQLITE_ROW;
        qsizetype total = 0;
        // The rows of one key follow each other: its name is made once, then shared.
        QString key;
        QByteArray keyUtf8;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const QByteArrayView keyBytes(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                          sqlite3_column_bytes(s, 0));
            if (key.isNull() || keyBytes != QByteArrayView(keyUtf8)) {
                keyUtf8 = keyBytes.toByteArray();
                key = QString::fromUtf8(keyUtf8);
            }
            if (skipped.contains(key)) {
                continue; // a collection kept on disk: its texts are read when asked for
            }
            rows.push_back(EntryRow{key,
                                    columnText(s, 1),
                                    sqlite3_column_int64(s, 2),
                                    sqlite3_column_int64(s, 3),
                                    {},
                                    false,
                                    sqlite3_column_int64(s, 4)});
            sizes.push_back(sqlite3_column_int64(s, 4));
            if (sizes.back() < kOwnBufferBytes) {
                total += qsizetype(sizes.back()) + 1;
            }
        }
        if (step != SQLITE_DONE) {
            throw PreferenceStoreError(sqliteMessage(raw).toStdString());
        }
        QByteArray arena(total, Qt::Uninitialized);
        // Taken once: once a piece shares the buffer, data() would copy it.
        char* const base = arena.data();
        adviseLargePages(base, arena.size());
        qsizetype pos = 0;
        // Marking per row: the rows of one key follow each other.
        const InlineMarking* mark = nullptr;
        const QString* markedKey = nullptr;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!markedKey || *markedKey != rows[i].key) {
                const auto found = marking.constFind(rows[i].key);
                mark = found != marking.cend() ? &*found : nullptr;
                markedKey = &rows[i].key;
            }
            if (sizes[i] >= kOwnBufferBytes) {
                QByteArray own(qsizetype(sizes[i]), Qt::Uninitialized);
                if (readBlob(raw, blob, "collection_entries", rows[i].rowid, sizes[i], own.data()) != SQLITE_OK) {
                    throw PreferenceStoreError(sqliteMessage(raw).toStdString());
                }
                std::optional<QByteArray> marked = mark ? (*mark)(own) : std::nullopt;
                rows[i].valuesInline = marked.has_value();
                rows[i].text = marked ? std::move(*marked) : std::move(own);
                continue;
            }
            if (readBlob(raw, blob, "collection_entries", rows[i].rowid, sizes[i], base + pos) != SQLITE_OK) {
                throw PreferenceStoreError(sqliteMessage(raw).toStdString());
            }
            qsizetype size = qsizetype(sizes[i]);
            if (std::optional<QByteArray> marked = mark ? (*mark)(QByteArrayView(base + pos, size)) : std::nullopt) {
                rows[i].valuesInline = true;
                if (marked->size() > size) {
                    rows[i].text = std::move(*marked);
                    pos += size + 1;
                    continue;
                }
                std::memcpy(base + pos, marked->constData(), size_t(marked->size()));
                base[pos + marked->size()] = '\0';
                rows[i].text = sharedArenaPiece(arena, pos, marked->size());
                pos += size + 1;
                continue;
            }
            base[pos + size] = '\0';
            rows[i].text = sharedArenaPiece(arena, pos, size);
            pos += size + 1;
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    sqlite3_blob_close(blob);
    return rows;
}

// Every row of collection_entries of the collections `keys`, in ranges of rowids read side by side.
// The ranges span only the rowids of those collections: the rows of a collection kept on disk that
// were added after theirs (values moved apart from them) are not walked through.
QList<std::vector<EntryRow>> readEveryEntry(sqlite3* db, const QString& filePath, const QStringList& keys,
                                            const QSet<QString>& skipped,
                                            const QHash<QString, InlineMarking>& marking, bool mapFile) {
    const Statement bounds = prepare(db, "SELECT min(rowid), max(rowid) FROM collection_entries WHERE key = ?1");
    std::optional<std::pair<sqlite3_int64, sqlite3_int64>> span;
    for (const QString& key : keys) {
        const QByteArray keyBytes = key.toUtf8();
        sqlite3_bind_text64(bounds.get(), 1, keyBytes.constData(), quint64(keyBytes.size()), SQLITE_STATIC,
                            SQLITE_UTF8);
        if (sqlite3_step(bounds.get()) == SQLITE_ROW && sqlite3_column_type(bounds.get(), 0) != SQLITE_NULL) {
            const sqlite3_int64 low = sqlite3_column_int64(bounds.get(), 0);
            const sqlite3_int64 high = sqlite3_column_int64(bounds.get(), 1);
            span = span ? std::pair{std::min(span->first, low), std::max(span->second, high)} : std::pair{low, high};
        }
        sqlite3_reset(bounds.get());
    }
    if (!span) {
        return {};
    }
    const sqlite3_int64 lowest = span->first;
    const sqlite3_int64 highest = span->second;
    constexpr sqlite3_int64 kMinRowsPerRange = 2000;
    const sqlite3_int64 ranges = std::clamp<sqlite3_int64>((highest - lowest) / kMinRowsPerRange + 1, 1,
                                                           std::min(8, QThread::idealThreadCount()));
    QList<std::pair<sqlite3_int64, sqlite3_int64>> spans;
    const sqlite3_int64 width = (highest - lowest) / ranges + 1;
    for (sqlite3_int64 from = lowest; from <= highest; from += width) {
        spans.append({from, std::min(highest, from + width - 1)});
    }
    QStringList errors;
    std::mutex errorsMutex;
    if (spans.size() == 1) {
        QString error;
        QList<std::vector<EntryRow>> one{readEntryRange(filePath, spans[0].first, spans[0].second, skipped, marking, mapFile, error)};
        if (!error.isEmpty()) {
            fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, error));
        }
        return one;
    }
    QList<std::vector<EntryRow>> read =
        QtConcurrent::blockingMapped(spans, [&](const std::pair<sqlite3_int64, sqlite3_int64>& span) {
            QString error;
            std::vector<EntryRow> rows = readEntryRange(filePath, span.first, span.second, skipped, marking, mapFile, error);
            if (!error.isEmpty()) {
                std::lock_guard lock(errorsMutex);
                errors.append(error);
            }
            return rows;
        });
    if (!errors.isEmpty()) {
        fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, errors.constFirst()));
    }
    return read;
}

// A connection of its own to the file, for a read on the calling thread (the writer's connection
// belongs to the writer's thread). Throws PreferenceStoreError.
Database openReader(const QString& filePath) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(filePath.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("Preference store: cannot read %1: %2")
                 .arg(filePath, raw ? sqliteMessage(raw) : QString::fromUtf8(sqlite3_errstr(rc))));
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return db;
}

// A read transaction begun on a connection of its own: it reads the file as it stood when it began,
// whatever is committed meanwhile. Begun on one thread, read on another (one at a time).
// Throws PreferenceStoreError.
std::shared_ptr<sqlite3> beginSnapshot(const QString& filePath) {
    Database db = openReader(filePath);
    // Begun on the store's own thread: a file the writer holds locked (no WAL journal) is read
    // without a snapshot rather than waited for.
    sqlite3_busy_timeout(db.get(), 0);
    exec(db.get(), "BEGIN");
    // The first read, not BEGIN, fixes the moment that the transaction reads.
    exec(db.get(), "SELECT 1 FROM collection_entries LIMIT 1");
    return std::shared_ptr<sqlite3>(db.release(), DatabaseDeleter{});
}

// Those of `ids` that the collection `key` holds, read in the transaction open on `raw`.
QList<PreferenceCollection::Entry> readEntriesById(sqlite3* raw, const QString& filePath, const QString& key,
                                                   const QStringList& ids) {
    const QByteArray keyBytes = key.toUtf8();
    QList<PreferenceCollection::Entry> entries;
    const Statement select = prepare(raw, "SELECT value FROM collection_entries WHERE key = ?1 AND entry = ?2");
    for (const QString& id : ids) {
        const QByteArray idBytes = id.toUtf8();
        sqlite3_bind_text64(select.get(), 1, keyBytes.constData(), quint64(keyBytes.size()), SQLITE_STATIC,
                            SQLITE_UTF8);
        sqlite3_bind_text64(select.get(), 2, idBytes.constData(), quint64(idBytes.size()), SQLITE_STATIC,
                            SQLITE_UTF8);
        const int step = sqlite3_step(select.get());
        if (step == SQLITE_ROW) {
            entries.append({id, QByteArray(static_cast<const char*>(sqlite3_column_blob(select.get(), 0)),
                                           sqlite3_column_bytes(select.get(), 0))});
        }
        sqlite3_reset(select.get());
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, sqliteMessage(raw)));
        }
    }
    return entries;
}

// The entries of the collection `key` as the file holds them, in their order: every one, or only
// those named by `ids`. One read transaction: the entries are of one moment of the file.
QList<PreferenceCollection::Entry> readStoredEntries(const QString& filePath, const QString& key,
                                                     const QStringList* ids) {
    const Database db = openReader(filePath);
    sqlite3* raw = db.get();
    const QByteArray keyBytes = key.toUtf8();
    QList<PreferenceCollection::Entry> entries;
    sqlite3_blob* blob = nullptr;
    const auto closeBlob = qScopeGuard([&] { sqlite3_blob_close(blob); });
    exec(raw, "BEGIN");
    if (ids) {
        entries = readEntriesById(raw, filePath, key, *ids);
        exec(raw, "COMMIT");
        return entries;
    }
    // The rows are put in order here, without their texts: sorting them in SQLite would carry
    // every text through its sorter.
    struct Row {
        qint64 position;
        sqlite3_int64 rowid;
        sqlite3_int64 size;
        QString id;
    };
    std::vector<Row> rows;
    const Statement select = prepare(
        raw, "SELECT position, rowid, length(value), entry FROM collection_entries WHERE key = ?1");
    sqlite3_bind_text64(select.get(), 1, keyBytes.constData(), quint64(keyBytes.size()), SQLITE_STATIC,
                        SQLITE_UTF8);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        rows.push_back(Row{sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 1),
                           sqlite3_column_int64(select.get(), 2), columnText(select.get(), 3)});
    }
    if (step != SQLITE_DONE) {
        fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, sqliteMessage(raw)));
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.position != b.position ? a.position < b.position : a.rowid < b.rowid;
    });
    entries.reserve(qsizetype(rows.size()));
    for (const Row& row : rows) {
        QByteArray text(qsizetype(row.size), Qt::Uninitialized);
        if (readBlob(raw, blob, "collection_entries", row.rowid, row.size, text.data()) != SQLITE_OK) {
            fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, sqliteMessage(raw)));
        }
        entries.append({row.id, std::move(text)});
    }
    exec(raw, "COMMIT");
    return entries;
}


// ---- member values kept apart from their entries ----

// The bytes by which the entries of a collection name their member kept apart and the marker that
// stands in its place.
struct ApartForm {
    QByteArray quotedMember; // the member's key as the entries write it
    QByteArray apartKey;
    QByteArray markerStart; // the marker string up to its hash, quote included

    explicit ApartForm(const SqlitePreferenceStore::Options::MemberApart& apart)
        : quotedMember('"' + apart.member + '"'), apartKey(apart.apartKey.toUtf8()),
          markerStart('"' + apartKey + ':') {}

    // Where the member's value lies in `entry`; nullopt when it has none or is no JSON object.
    std::optional<std::pair<qsizetype, qsizetype>> valueOf(QByteArrayView entry) const {
        try {
            return JsonMemberScanner(entry).memberValue(quotedMember);
        } catch (const JsonError&) {
            return std::nullopt;
        }
    }
    // Cheap first look: an entry that holds no marker anywhere holds none in its member.
    bool mayHoldMarker(const QByteArray& entry) const { return entry.contains(markerStart); }
    bool isMarker(QByteArrayView value) const {
        return value.size() >= 2 && value.startsWith('"') && value.endsWith('"') &&
               apart_mark::parse(apartKey, value.sliced(1, value.size() - 2));
    }
    // The marker (with its quotes) that stands for `points`.
    QByteArray markerFor(QByteArrayView points) const {
        return '"' + apart_mark::ofValue(apartKey, points) + '"';
    }
    // The marker `entry` holds in its member, or an empty view.
    QByteArrayView heldMarker(const QByteArray& entry) const {
        if (!mayHoldMarker(entry)) {
            return {};
        }
        const std::optional<std::pair<qsizetype, qsizetype>> value = valueOf(entry);
        const QByteArrayView bytes =
            value ? QByteArrayView(entry).sliced(value->first, value->second - value->first) : QByteArrayView();
        return isMarker(bytes) ? bytes : QByteArrayView();
    }
    // Where the member's value lies when it is held inline, a list of at least one element.
    std::optional<std::pair<qsizetype, qsizetype>> inlineValue(QByteArrayView entry) const {
        const std::optional<std::pair<qsizetype, qsizetype>> value = valueOf(entry);
        return value && isNonEmptyList(entry.sliced(value->first, value->second - value->first)) ? value
                                                                                                  : std::nullopt;
    }
    // Cheap first look, which may be wrong only the safe way: whether the member may hold a
    // value inline (its key followed by a list that does not close at once).
    bool mayHoldInline(const QByteArray& entry) const {
        const auto skip = [&](qsizetype i) {
            while (i < entry.size() && JsonMemberScanner::isSpace(entry[i])) {
                ++i;
            }
            return i;
        };
        for (qsizetype at = entry.indexOf(quotedMember); at >= 0; at = entry.indexOf(quotedMember, at + 1)) {
            qsizetype i = skip(at + quotedMember.size());
            if (i < entry.size() && entry[i] == ':') {
                i = skip(i + 1);
                if (i < entry.size() && entry[i] == '[') {
                    i = skip(i + 1);
                    if (i < entry.size() && entry[i] != ']') {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    // A list with at least one element: what is kept apart.
    static bool isNonEmptyList(QByteArrayView value) { return apart_mark::isNonEmptyList(value); }
    // Where the value lies in `row` when `row` is the text that `marked` was made of, as far as the
    // bytes around the value tell: the same text before and after the marker, a list in its place.
    // nullopt otherwise. That the list is the one hashed for the marker is for the caller to know.
    std::optional<std::pair<qsizetype, qsizetype>> valueMarkedIn(QByteArrayView row, const QByteArray& marked) const {
        const std::optional<std::pair<qsizetype, qsizetype>> marker = valueOf(marked);
        if (!marker || !isMarker(QByteArrayView(marked).sliced(marker->first, marker->second - marker->first))) {
            return std::nullopt;
        }
        const qsizetype tail = marked.size() - marker->second;
        const qsizetype end = row.size() - tail;
        if (end <= marker->first || row.first(marker->first) != QByteArrayView(marked).first(marker->first) ||
            row.last(tail) != QByteArrayView(marked).last(tail)) {
            return std::nullopt;
        }
        const QByteArrayView value = row.sliced(marker->first, end - marker->first);
        if (!isNonEmptyList(value) || !value.endsWith(']')) {
            return std::nullopt;
        }
        return std::pair{marker->first, end};
    }
    static QByteArray replaced(QByteArrayView entry, std::pair<qsizetype, qsizetype> value, QByteArrayView by) {
        QByteArray out;
        out.reserve(entry.size() - (value.second - value.first) + by.size());
        out.append(entry.first(value.first)).append(by).append(entry.sliced(value.second));
        return out;
    }
};

// The entries with the member values kept apart put back where their markers stand; entries
// without a marker are handed on as they are. `values` holds only values their records' markers
// name (readOnDisk given the markers makes sure): one that does not, spliced in, would make a
// record that never existed. A marker whose value `values` lacks makes the whole
// read fail (PreferenceStoreError naming the entry), unless `lost` keeps the marker in its place:
// an empty list there would be handed on to sync and backups as a track without points.
QList<PreferenceCollection::Entry>
withValuesPutBack(const QList<PreferenceCollection::Entry>& entries, const ApartForm& form,
                  const QHash<QString, QByteArray>& values,
                  const SqlitePreferenceStore::Options::MemberApart& apart, PreferenceStore::MissingApart lost) {
    QList<PreferenceCollection::Entry> out = entries;
    for (PreferenceCollection::Entry& entry : out) {
        if (!form.mayHoldMarker(entry.text)) {
            continue;
        }
        const std::optional<std::pair<qsizetype, qsizetype>> value = form.valueOf(entry.text);
        if (!value || !form.isMarker(QByteArrayView(entry.text).sliced(value->first, value->second - value->first))) {
            continue;
        }
        const auto found = values.constFind(entry.id);
        if (found == values.cend() && lost == PreferenceStore::MissingApart::keepMark) {
            continue;
        }
        if (found == values.cend()) {
            throw PreferenceStoreError(
                QStringLiteral("the entry \"%1\" names points that \"%2\" does not hold")
                    .arg(entry.id, apart.apartKey)
                    .toStdString());
        }
        entry.text = ApartForm::replaced(entry.text, *value, *found);
    }
    return out;
}

// The values kept apart of those of `ids` that the file holds: from the collection of the values,
// or, for the records that still hold theirs inline (stored before the values were kept apart,
// not moved yet), from those records. One read transaction: both are of one moment of the file.
// `markers` (quoted, by id) names the value each id's record stands for: a value it does not
// name is passed over (a copy apart left over from a run that kept the values inline may lie
// beside the row that holds the newer value; a write stored after the caller took its markers may
// have replaced it), and an id without a value that matches is left out.
// `snapshot`: a read transaction open (beginSnapshot) to read in instead of one of its own.
QList<PreferenceCollection::Entry> readStoredApart(const QString& filePath,
                                                   const SqlitePreferenceStore::Options::MemberApart& apart,
                                                   const QStringList& ids,
                                                   const QHash<QString, QByteArray>* markers,
                                                   sqlite3* snapshot) {
    const ApartForm form(apart);
    const auto named = [&](const QString& id, QByteArrayView value) {
        if (!markers) {
            return true;
        }
        const auto marker = markers->constFind(id);
        return marker == markers->cend() || form.markerFor(value) == *marker;
    };
    const Database db = snapshot ? Database() : openReader(filePath);
    sqlite3* raw = snapshot ? snapshot : db.get();
    if (!snapshot) {
        exec(raw, "BEGIN");
    }
    QList<PreferenceCollection::Entry> found;
    QSet<QString> apartIds;
    for (PreferenceCollection::Entry& entry : readEntriesById(raw, filePath, apart.apartKey, ids)) {
        if (named(entry.id, entry.text)) {
            apartIds.insert(entry.id);
            found.append(std::move(entry));
        }
    }
    if (found.size() < ids.size()) {
        QStringList lacking;
        for (const QString& id : ids) {
            if (!apartIds.contains(id)) {
                lacking.append(id);
            }
        }
        for (const PreferenceCollection::Entry& record : readEntriesById(raw, filePath, apart.key, lacking)) {
            if (const std::optional<std::pair<qsizetype, qsizetype>> value = form.inlineValue(record.text)) {
                QByteArray points = record.text.sliced(value->first, value->second - value->first);
                if (named(record.id, points)) {
                    found.append({record.id, std::move(points)});
                }
            }
        }
    }
    if (!snapshot) {
        exec(raw, "COMMIT");
    }
    return found;
}

// Puts in place of each token among `entries` (but those `skip` marks) the text the file holds for
// its id, in the transaction open on `snapshot` or in one of its own. Throws PreferenceStoreError
// when the file holds another text for one of them: a write stored since the tokens were taken,
// after which the caller reads again.
void textsOfTokens(const QString& filePath, const QString& key, QList<PreferenceCollection::Entry>& entries,
                   sqlite3* snapshot, const std::vector<char>* skip = nullptr) {
    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if ((!skip || !(*skip)[size_t(i)]) && StoredTextToken::isToken(entries[i].text)) {
            at.insert(entries[i].id, i);
        }
    }
    if (at.isEmpty()) {
        return;
    }
    const Database db = snapshot ? Database() : openReader(filePath);
    sqlite3* raw = snapshot ? snapshot : db.get();
    if (!snapshot) {
        exec(raw, "BEGIN");
    }
    qsizetype found = 0;
    for (PreferenceCollection::Entry& read : readEntriesById(raw, filePath, key, at.keys())) {
        PreferenceCollection::Entry& entry = entries[at.value(read.id)];
        if (!StoredTextToken::sameText(entry.text, read.text)) {
            break;
        }
        entry.text = std::move(read.text);
        ++found;
    }
    if (!snapshot) {
        exec(raw, "COMMIT");
    }
    if (found < at.size()) {
        throw PreferenceStoreError(QStringLiteral("the entries of \"%1\" changed while they were read")
                                       .arg(key)
                                       .toStdString());
    }
}

// The markers (quoted) of those of `entries` that hold one, by id.
QHash<QString, QByteArray> markersOf(const QList<PreferenceCollection::Entry>& entries, const ApartForm& form) {
    QHash<QString, QByteArray> markers;
    for (const PreferenceCollection::Entry& entry : entries) {
        if (const QByteArrayView marker = form.heldMarker(entry.text); !marker.isEmpty()) {
            markers.insert(entry.id, marker.toByteArray());
        }
    }
    return markers;
}

} // namespace

// An entry whose member value a conversion moved apart: its text before and after.
struct SqlitePreferenceStore::MovedApart {
    QString id;
    QByteArray before;
    QByteArray after;
};

// What the UI thread and the writer thread share. The UI thread queues writes (coalesced by key),
// declarations of collections and values it no longer holds; the writer takes everything queued
// at once, commits it and reports up to which sequence number every write is settled, and which
// of them failed.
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
        WriteFailure reason = WriteFailure::other;
    };
    struct Declaration {
        QString key;
        PreferenceCollection::Layout layout;
    };
    // How far the conversion of `key` got; at its end, the entries it wrote, if it wrote any.
    struct ConversionReport {
        QString key;
        qint64 done = 0;
        qint64 total = 0;
        bool ended = false;
        std::optional<PreferenceCollection> converted;
        // The values apart of the key's entries are moved next: the key is still being converted.
        bool continues = false;
        std::vector<SqlitePreferenceStore::MovedApart> movedApart = {};
    };
    // The entries of a record collection whose member values the file holds inline, being moved
    // apart a batch at a time.
    struct ApartMove {
        size_t apart = 0; // in `aparts`
        std::vector<QString> ids;
        size_t next = 0;
        int batches = 0;
    };
    // A collection as the file holds it.
    struct StoredEntry {
        sqlite3_int64 rowid = 0;
        qint64 position = 0;
        QByteArray text; // shared with the values the UI thread holds while they are the same
        QString id;
    };
    struct StoredCollection {
        PreferenceCollection::Shape shape = PreferenceCollection::Shape::object;
        // By id; the entries never move in memory, so `order` can point at them.
        std::unordered_map<QString, StoredEntry> entries;
        // In their stored order. A save that keeps most entries at their places (an addition, a
        // few replaced texts) finds them here by place instead of looking each one up.
        std::vector<StoredEntry*> order;

        // Whole texts that entry texts lie in (a whole text written under the key is not copied
        // into entries of its own), each kept while an entry text lies in it.
        std::vector<QByteArray> backings;

        StoredEntry& add(const QString& id, sqlite3_int64 rowid, qint64 position, const QByteArray& text) {
            StoredEntry& entry = entries[id];
            entry = StoredEntry{rowid, position, text, id};
            order.push_back(&entry);
            return entry;
        }

        void keepBacking(const QByteArray& backing) {
            if (!backing.isEmpty()) {
                backings.push_back(backing);
            }
            if (backings.empty()) {
                return;
            }
            std::vector<char> used(backings.size(), 0);
            for (const StoredEntry* entry : order) {
                const char* text = entry->text.constData();
                for (size_t b = 0; b < backings.size(); ++b) {
                    const char* begin = backings[b].constData();
                    if (text >= begin && text < begin + backings[b].size()) {
                        used[b] = 1;
                        break;
                    }
                }
            }
            for (size_t b = backings.size(); b-- > 0;) {
                if (!used[b]) {
                    backings.erase(backings.begin() + qsizetype(b));
                }
            }
        }
    };

    // Used by the opening thread until the writer thread starts, then by the writer thread only.
    struct UnindexedCollection {
        QString key;
        PreferenceCollection::Shape shape = PreferenceCollection::Shape::object;
        std::vector<EntryRow> rows; // in stored order
    };
    std::vector<UnindexedCollection> unindexed; // read by the opening, indexed by the writer
    QString filePath; // absolute, as the opening names it
    Database db;
    Statement begin, commit, rollback, upsert, erase, selectRow, insertEntry, replaceEntry,
        moveEntry, deleteEntry, deleteEntries, upsertEntry, deleteEntryById, lastPosition, selectEntry;
    // The position after which an entry added to a collection kept on disk goes, once known.
    std::map<QString, qint64> lastPositions;
    bool keyedCollections = true;
    std::vector<Options::MemberApart> aparts; // stored with their records, in one transaction
    // By `aparts`: the ids of the records the opening found holding their member values inline,
    // in their stored order; it holds them marked, and the writer moves the values apart.
    std::vector<std::vector<QString>> openedInline;
    // By `aparts`: the records the opening held marked, as it read their rows (rowid, length, the
    // marked text held). While a row is as read, its marker is the one the opening made: the move
    // takes it instead of hashing the values once more. Dropped as each is moved.
    struct OpenedRow {
        sqlite3_int64 rowid = 0;
        sqlite3_int64 bytes = 0;
        QByteArray marked;
    };
    std::vector<std::unordered_map<QString, OpenedRow>> openedRows;
    // PRAGMA data_version before the opening read the rows: it changes once another connection
    // (another program) commits to the file, after which no row is taken to be as read.
    QByteArray openedDataVersion;
    std::function<void()> apartMoveStarting; // Options::apartMoveStarting
    // By `aparts`: the records whose rows may still hold their member values inline, which a write
    // of such a record with its marker must not lose (the opening held it marked).
    std::vector<QSet<QString>> inlineOnDisk;
    std::vector<ApartMove> apartMoves;        // the first one goes on between the batches of writes
    // Options::recordTextsInFile: the records of `aparts` are held as tokens once the file holds them.
    bool recordTextsInFile = false;
    // By `aparts`, writer thread only: records whose texts are to become tokens once no move apart
    // of them goes on.
    std::set<size_t> tokensWanted;
    // Writer thread only: texts a write handed for entries held as tokens of the same texts, by
    // key; the UI thread is told to hold the tokens instead.
    std::map<QString, std::vector<SqlitePreferenceStore::MovedApart>> textsOfTokens;
    int apartMoveBatch = 500;
    int apartMoveBatchLimit = -1;
    // Keys whose rows the writer no longer knows (a transaction that held them was rolled back
    // after they were written): the next write of them rewrites every row.
    std::set<QString> forgotten;
    int depth = 0; // transactions open, the outermost first
    std::map<QString, PreferenceCollection::Layout> layouts; // declared collections
    std::map<QString, StoredCollection> collections;         // the keys the file holds as collections

    mutable std::mutex mutex;
    std::condition_variable wake;    // writes queued or stop asked
    std::condition_variable settled; // `finished` advanced
    std::map<QString, Pending> pending;
    // Writes queued while a group forms (grouping > 0) are committed in one transaction; the
    // writer takes nothing while one forms. `groups`: the keys of each group formed, not taken yet.
    int grouping = 0;
    std::set<QString> forming;
    std::vector<std::set<QString>> groups;
    // Writer thread only: the groups whose transaction failed, with the values they last held
    // (as given, before any value was cut apart), written again whole with any of their keys.
    std::vector<std::map<QString, Pending>> failedGroups;
    std::vector<Declaration> declarations;
    // Values the UI thread dropped, freed here: releasing a value of hundreds of megabytes takes
    // time that the UI thread must not spend.
    std::vector<Value> released;
    quint64 queued = 0;            // sequence number of the last write or declaration queued
    quint64 finished = 0;          // every write up to this one has been committed or has failed
    std::vector<Failure> failures; // not yet handed to the UI thread
    QStringList notices;           // log lines not yet handed to the UI thread
    std::vector<ConversionReport> conversionReports; // not yet handed to the UI thread
    // The records whose member values the writer cut out of a write and stored apart, by key:
    // not yet handed to the UI thread, which then holds them as they were stored.
    std::vector<std::pair<QString, std::vector<SqlitePreferenceStore::MovedApart>>> cutReports;
    // The records whose texts the writer made tokens of, by key: not yet handed to the UI thread,
    // which then holds the tokens instead of the texts they stand for.
    std::vector<std::pair<QString, std::vector<SqlitePreferenceStore::MovedApart>>> tokenReports;
    std::set<QString> tokenRequests; // keys whose held texts the UI thread asked to become tokens
    WriteCounters counters;
    quint64 stored = 0; // writes committed since the store opened (each key of a batch once)
    bool stopping = false;
    std::thread thread;
    SqlitePreferenceStore* owner = nullptr; // the store the writer serves, on the UI thread

    quint64 enqueue(const QString& key, std::optional<Value> value, std::optional<Value> displaced) {
        quint64 sequence = 0;
        {
            std::lock_guard lock(mutex);
            sequence = put(key, std::move(value), std::move(displaced));
        }
        wake.notify_one();
        return sequence;
    }
    // Two writes the writer takes in the same batch: a record collection and its values apart.
    std::pair<quint64, quint64> enqueueTogether(const QString& key, std::optional<Value> value,
                                                std::optional<Value> displaced, const QString& apartKey,
                                                Value apartValue) {
        std::pair<quint64, quint64> sequences;
        {
            std::lock_guard lock(mutex);
            sequences.first = put(key, std::move(value), std::move(displaced));
            sequences.second = put(apartKey, std::move(apartValue), std::nullopt);
        }
        wake.notify_one();
        return sequences;
    }
    void beginGroup() {
        std::lock_guard lock(mutex);
        ++grouping;
    }
    void endGroup() {
        {
            std::lock_guard lock(mutex);
            if (--grouping > 0) {
                return;
            }
            if (!forming.empty()) {
                groups.push_back(std::exchange(forming, {}));
            }
        }
        wake.notify_one();
    }
    quint64 put(const QString& key, std::optional<Value> value, std::optional<Value> displaced) {
        if (grouping > 0) {
            forming.insert(key);
        }
        const quint64 sequence = ++queued;
        Pending& slot = pending[key];
        if (slot.value) {
            released.push_back(std::move(*slot.value)); // superseded before it was written
        }
        slot = Pending{sequence, std::move(value)};
        if (displaced) {
            released.push_back(std::move(*displaced));
        }
        return sequence;
    }

    void release(Value value) {
        {
            std::lock_guard lock(mutex);
            released.push_back(std::move(value));
        }
        wake.notify_one();
    }

    void requestTokens(const QString& key) {
        {
            std::lock_guard lock(mutex);
            tokenRequests.insert(key);
        }
        wake.notify_one();
    }

    // The texts of the records of `aparts[a]` that the file holds become tokens (see
    // StoredTextToken), told to the UI thread through `reports`: what the records cost in memory
    // is then the records read from them. Waits while the records' values are being moved apart
    // (the move reads the texts it moves from), or while the writer does not know what the file
    // holds (the next write of the key reads it again).
    void makeTokens(size_t a, std::vector<std::pair<QString, std::vector<SqlitePreferenceStore::MovedApart>>>& reports) {
        const Options::MemberApart& apart = aparts[a];
        const bool moving = std::any_of(apartMoves.begin(), apartMoves.end(),
                                        [a](const ApartMove& move) { return move.apart == a; });
        if (moving || (a < inlineOnDisk.size() && !inlineOnDisk[a].isEmpty())) {
            tokensWanted.insert(a);
            return;
        }
        tokensWanted.erase(a);
        const auto storedAt = collections.find(apart.key);
        if (storedAt == collections.end() || forgotten.count(apart.key)) {
            textsOfTokens.erase(apart.key);
            return;
        }
        const ApartForm form(apart);
        std::vector<SqlitePreferenceStore::MovedApart> made;
        if (const auto handed = textsOfTokens.find(apart.key); handed != textsOfTokens.end()) {
            made = std::move(handed->second);
            textsOfTokens.erase(handed);
        }
        for (StoredEntry* entry : storedAt->second.order) {
            if (StoredTextToken::isToken(entry->text)) {
                continue;
            }
            QByteArray token = StoredTextToken::of(entry->text, form.quotedMember, form.heldMarker(entry->text));
            made.push_back({entry->id, entry->text, token});
            entry->text = std::move(token);
        }
        storedAt->second.keepBacking({});
        if (!made.empty()) {
            reports.emplace_back(apart.key, std::move(made));
        }
    }

    // The tokens wanted now: those asked for, those of the records written by this batch, and
    // those a move apart held back once it is over.
    void makeWantedTokens(const std::set<QString>& asked, const std::set<QString>& written) {
        if (!recordTextsInFile) {
            return;
        }
        std::vector<std::pair<QString, std::vector<SqlitePreferenceStore::MovedApart>>> reports;
        for (size_t a = 0; a < aparts.size(); ++a) {
            if (asked.count(aparts[a].key) || written.count(aparts[a].key) || tokensWanted.count(a)) {
                makeTokens(a, reports);
            }
        }
        if (reports.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            tokenReports.insert(tokenReports.end(), std::make_move_iterator(reports.begin()),
                                std::make_move_iterator(reports.end()));
        }
        QMetaObject::invokeMethod(
            owner, [store = owner] { store->deliverCommits(); }, Qt::QueuedConnection);
    }

    void enqueueDeclaration(Declaration declaration) {
        {
            std::lock_guard lock(mutex);
            ++queued;
            declarations.push_back(std::move(declaration));
        }
        wake.notify_one();
    }

    // The collections the opening read, indexed by id for the saves to come.
    void indexOpenedCollections() {
        openedRows.resize(aparts.size());
        for (UnindexedCollection& opened : unindexed) {
            StoredCollection& stored = collections[opened.key];
            stored.shape = opened.shape;
            stored.entries.reserve(opened.rows.size());
            stored.order.reserve(opened.rows.size());
            const auto apartAt = std::find_if(aparts.begin(), aparts.end(), [&](const Options::MemberApart& apart) {
                return apart.key == opened.key;
            });
            for (const EntryRow& row : opened.rows) {
                stored.add(row.entry, row.rowid, row.position, row.text);
                if (row.valuesInline && apartAt != aparts.end()) {
                    openedRows[size_t(apartAt - aparts.begin())].emplace(
                        row.entry, OpenedRow{row.rowid, row.storedBytes, row.text});
                }
            }
        }
        unindexed.clear();
    }

    void run(SqlitePreferenceStore* store) {
        indexOpenedCollections();
        inlineOnDisk.resize(aparts.size());
        for (size_t a = 0; a < openedInline.size(); ++a) {
            if (!openedInline[a].empty()) {
                planApartMove(a, std::exchange(openedInline[a], {}), true);
            }
        }
        quint64 done = 0;
        for (;;) {
            std::map<QString, Pending> batch;
            std::vector<std::set<QString>> formed;
            std::vector<Declaration> declared;
            std::vector<Value> garbage;
            std::set<QString> asked; // keys whose texts are to become tokens
            quint64 upTo = 0;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] {
                    return stopping || (grouping == 0 && (!pending.empty() || !released.empty() ||
                                                          !declarations.empty() || !apartMoves.empty() ||
                                                          !tokenRequests.empty()));
                });
                if (pending.empty() && released.empty() && declarations.empty() && tokenRequests.empty() &&
                    (stopping || apartMoves.empty())) {
                    break; // stopping, and everything queued is settled; a move apart goes on next time
                }
                batch.swap(pending);
                declared.swap(declarations);
                asked.swap(tokenRequests);
                garbage.swap(released);
                formed.swap(groups);
                upTo = queued;
            }
            garbage.clear();
            if (batch.empty() && declared.empty()) {
                if (!apartMoves.empty() && !isStopping()) {
                    moveApartBatch();
                }
                makeWantedTokens(asked, {});
                continue;
            }
            QElapsedTimer working;
            working.start();
            QStringList said;
            for (const Declaration& declaration : declared) {
                layouts[declaration.key] = declaration.layout;
                // A write of the key in this batch stores it as a collection anyway.
                convert(declaration.key, declaration.layout, batch.count(declaration.key) == 0, said);
            }
            std::vector<Failure> failed;
            CutReports cuts;
            std::set<QString> writtenKeys;
            for (const auto& [key, write] : batch) {
                writtenKeys.insert(key);
            }
            const size_t batchSize = batch.size();
            size_t failedInBatch = 0;
            for (std::map<QString, Pending>& group : takeGroups(batch, formed)) {
                const std::set<QString> fromBatch = keysFrom(group, done);
                if (std::optional<QString> error = persistTogether(group, cuts)) {
                    const WriteFailure reason = causeOf(*error);
                    for (const auto& [key, write] : group) {
                        failed.push_back(Failure{key, done, upTo, *error, reason});
                    }
                    failedInBatch += fromBatch.size();
                    failedGroups.push_back(std::move(group));
                }
            }
            persistWrites(batch, cuts, [&](const QString& key, const QString& error) {
                failed.push_back(Failure{key, done, upTo, error, causeOf(error)});
                ++failedInBatch;
            });
            for (const Failure& failure : failed) {
                writtenKeys.erase(failure.key);
            }
            batch.clear();
            done = upTo;
            int pages = 0;
            int highwater = 0;
            sqlite3_db_status(db.get(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &highwater, 0);
            {
                std::lock_guard lock(mutex);
                finished = upTo;
                failures.insert(failures.end(), std::make_move_iterator(failed.begin()),
                                std::make_move_iterator(failed.end()));
                notices += said;
                cutReports.insert(cutReports.end(), std::make_move_iterator(cuts.begin()),
                                  std::make_move_iterator(cuts.end()));
                stored += quint64(batchSize - failedInBatch);
                counters.pagesWritten = quint64(pages);
                counters.writerNs += working.nsecsElapsed();
            }
            settled.notify_all();
            QMetaObject::invokeMethod(
                store, [store] { store->deliverCommits(); }, Qt::QueuedConnection);
            bringFileUpToDate();
            if (!apartMoves.empty() && !isStopping()) {
                moveApartBatch();
            }
            // After the writes' reports: the UI thread holds what was written before it is made tokens of.
            makeWantedTokens(asked, writtenKeys);
        }
        begin.reset();
        commit.reset();
        rollback.reset();
        upsert.reset();
        erase.reset();
        selectRow.reset();
        insertEntry.reset();
        replaceEntry.reset();
        moveEntry.reset();
        deleteEntry.reset();
        deleteEntries.reset();
        upsertEntry.reset();
        deleteEntryById.reset();
        lastPosition.reset();
        selectEntry.reset();
        db.reset();
    }

    // Runs a statement whose parameters are bound; the error text when it failed.
    std::optional<QString> step(sqlite3_stmt* statement) {
        std::optional<QString> error;
        if (sqlite3_step(statement) != SQLITE_DONE) {
            error = sqliteMessage(db.get());
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return error;
    }

    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw PreferenceStoreError(sqliteMessage(db.get()).toStdString());
        }
    }
    void execute(sqlite3_stmt* statement) {
        if (std::optional<QString> error = step(statement)) {
            throw PreferenceStoreError(error->toStdString());
        }
    }
    // Bound with SQLITE_STATIC: the bytes must live until the statement has run.
    void bindText(sqlite3_stmt* statement, int index, const QByteArray& utf8) {
        check(sqlite3_bind_text64(statement, index, utf8.constData(), quint64(utf8.size()), SQLITE_STATIC,
                                  SQLITE_UTF8));
    }
    void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& bytes) {
        check(sqlite3_bind_blob64(statement, index, bytes.constData(), quint64(bytes.size()), SQLITE_STATIC));
    }

    // Runs `body` (which throws on failure) in one transaction; the error text when it or the
    // commit failed, in which case nothing of it is stored.
    // Inside another transaction it is a part of that one, which a failure of its own rolls back.
    template <class Body> std::optional<QString> transaction(Body body) {
        if (depth > 0) {
            return savepoint(body);
        }
        if (std::optional<QString> error = step(begin.get())) {
            return error;
        }
        std::optional<QString> error;
        try {
            ++depth;
            const auto closed = qScopeGuard([this] { --depth; });
            body();
            error = step(commit.get());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (error) {
            if (!sqlite3_get_autocommit(db.get())) {
                step(rollback.get());
            }
        } else {
            std::lock_guard lock(mutex);
            ++counters.transactions;
        }
        return error;
    }

    template <class Body> std::optional<QString> savepoint(Body body) {
        if (sqlite3_exec(db.get(), "SAVEPOINT part", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return sqliteMessage(db.get());
        }
        std::optional<QString> error;
        try {
            ++depth;
            const auto closed = qScopeGuard([this] { --depth; });
            body();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (error) {
            sqlite3_exec(db.get(), "ROLLBACK TO part", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db.get(), "RELEASE part", nullptr, nullptr, nullptr);
        return error;
    }

    // A record collection and its values apart, in one transaction: a file never holds a marker
    // whose value it does not hold, nor loses a value whose marker it keeps. The values go first,
    // so that a record written afresh finds them.
    // A write of the records of `apart` whose entries hold their member values inline (a logical
    // write: a sync's merge, a restored backup) is cut here rather than on the thread that made it:
    // hashing the points of a whole library takes that thread about a second. Each value goes
    // apart behind its marker, and is not written where the record the file holds names the same
    // points; an entry without points, or gone, takes its value apart away. The values apart that
    // the batch writes anyway (`values`) are not told by the records stored, so those ids are
    // written as the records written say.
    struct InlineCut {
        QList<EntryEdit> edits;
        std::vector<SqlitePreferenceStore::MovedApart> moved;
    };
    InlineCut cutInline(const Options::MemberApart& apart, std::optional<Pending>& records,
                        const std::optional<Pending>& values) {
        InlineCut cut;
        const auto* collection =
            records && records->value ? std::get_if<PreferenceCollection>(&*records->value) : nullptr;
        if (!collection || collection->holdsWholeText() || collection->shape() != PreferenceCollection::Shape::object) {
            return cut;
        }
        const ApartForm form(apart);
        const auto storedAt = collections.find(apart.key);
        const StoredCollection* stored =
            storedAt != collections.end() && !forgotten.count(apart.key) ? &storedAt->second : nullptr;
        const auto* valueEdits = values && values->value ? std::get_if<EntryEdits>(&*values->value) : nullptr;
        const bool allTouched = valueEdits && (valueEdits->replaceAll || valueEdits->removeKey);
        QSet<QString> touched;
        if (valueEdits && !allTouched) {
            for (const EntryEdit& edit : valueEdits->edits) {
                touched.insert(edit.id);
            }
        }
        const auto isTouched = [&](const QString& id) { return allTouched || touched.contains(id); };
        // A record the file holds may name points the file lost (a damaged file): points written
        // with the same mark are written again then, or the record would stay without them.
        std::optional<QSet<QString>> valuesStored;
        const auto valueStored = [&](const QString& id) {
            if (!valuesStored) {
                const QStringList ids = storedIds(apart.apartKey);
                valuesStored.emplace(ids.cbegin(), ids.cend());
            }
            return valuesStored->contains(id);
        };
        QList<PreferenceCollection::Entry> entries = collection->entries();
        quint64 hashed = 0;
        const auto counted = qScopeGuard([&] { count(&WriteCounters::valuesHashed, hashed); });
        for (PreferenceCollection::Entry& entry : entries) {
            const StoredEntry* before = nullptr;
            if (stored) {
                const auto found = stored->entries.find(entry.id);
                before = found != stored->entries.end() ? &found->second : nullptr;
            }
            if (before && before->text.constData() == entry.text.constData() &&
                before->text.size() == entry.text.size()) {
                continue; // handed on unchanged
            }
            const std::optional<std::pair<qsizetype, qsizetype>> value = form.valueOf(entry.text);
            const QByteArrayView bytes =
                value ? QByteArrayView(entry.text).sliced(value->first, value->second - value->first) : QByteArrayView();
            if (value && form.isMarker(bytes)) {
                continue; // cut where it was written
            }
            if (value && ApartForm::isNonEmptyList(bytes)) {
                ++hashed;
                QByteArray marker = form.markerFor(bytes);
                if (!before || isTouched(entry.id) || form.heldMarker(before->text) != QByteArrayView(marker) ||
                    !valueStored(entry.id)) {
                    cut.edits.append({entry.id, bytes.toByteArray(), 0});
                }
                QByteArray after = ApartForm::replaced(entry.text, *value, marker);
                cut.moved.push_back({entry.id, entry.text, after});
                entry.text = std::move(after);
                continue;
            }
            if (!stored || isTouched(entry.id) || (before && form.mayHoldMarker(before->text))) {
                cut.edits.append({entry.id, std::nullopt, 0});
            }
        }
        {
            QSet<QString> ids;
            ids.reserve(entries.size());
            for (const PreferenceCollection::Entry& entry : std::as_const(entries)) {
                ids.insert(entry.id);
            }
            if (stored) {
                for (const StoredEntry* gone : stored->order) {
                    if (!ids.contains(gone->id) && !touched.contains(gone->id) && form.mayHoldMarker(gone->text)) {
                        cut.edits.append({gone->id, std::nullopt, 0});
                    }
                }
            } else {
                // Which records the file holds is not known (a write of them was rolled back, or
                // none was made yet): the values of ids not among these records are found in the
                // file, or they would stay there for good.
                for (const QString& id : storedIds(apart.apartKey)) {
                    if (!ids.contains(id) && !touched.contains(id)) {
                        cut.edits.append({id, std::nullopt, 0});
                    }
                }
            }
            for (const QString& id : std::as_const(touched)) {
                if (!ids.contains(id)) {
                    cut.edits.append({id, std::nullopt, 0});
                }
            }
        }
        if (!cut.moved.empty()) {
            records->value = Value(PreferenceCollection(collection->shape(), std::move(entries)));
        }
        return cut;
    }

    // The ids of the entries the file holds under `key`; none when they cannot be read (the
    // write that needs them then leaves those entries as they are).
    QStringList storedIds(const QString& key) {
        QStringList ids;
        const QByteArray keyBytes = key.toUtf8();
        try {
            Statement select = prepare(db.get(), "SELECT entry FROM collection_entries WHERE key = ?1");
            bindText(select.get(), 1, keyBytes);
            while (sqlite3_step(select.get()) == SQLITE_ROW) {
                ids.append(columnText(select.get(), 0));
            }
        } catch (const PreferenceStoreError&) {
            ids.clear();
        }
        return ids;
    }

    using CutReports = std::vector<std::pair<QString, std::vector<SqlitePreferenceStore::MovedApart>>>;

    // Stores `writes` (left as they are: a group that fails keeps them as given): a record
    // collection with its values apart in one transaction, every other key in one of its own (inside
    // an open transaction, parts of it). `failedKey` is told each key whose write failed, with why;
    // the records whose values were cut apart are added to `cuts` once stored.
    void persistWrites(const std::map<QString, Pending>& writes, CutReports& cuts,
                       const std::function<void(const QString&, const QString&)>& failedKey) {
        std::set<QString> written;
        for (const Options::MemberApart& apart : aparts) {
            const auto records = writes.find(apart.key);
            const auto values = writes.find(apart.apartKey);
            if (records == writes.end() && values == writes.end()) {
                continue;
            }
            std::optional<Pending> recordWrite =
                records != writes.end() ? std::optional<Pending>(records->second) : std::nullopt;
            const std::optional<Pending> valueWrite =
                values != writes.end() ? std::optional<Pending>(values->second) : std::nullopt;
            written.insert(apart.key);
            written.insert(apart.apartKey);
            InlineCut cut = cutInline(apart, recordWrite, valueWrite);
            if (std::optional<QString> error = persistApart(apart, recordWrite, valueWrite, cut.edits)) {
                if (recordWrite) {
                    failedKey(apart.key, *error);
                }
                if (valueWrite) {
                    failedKey(apart.apartKey, *error);
                }
            } else if (!cut.moved.empty()) {
                cuts.emplace_back(apart.key, std::move(cut.moved));
            }
        }
        for (const auto& [key, write] : writes) {
            if (written.count(key) == 0) {
                if (std::optional<QString> error = persist(key, write.value)) {
                    failedKey(key, *error);
                }
            }
        }
    }

    // The writes of `batch` to commit in groups, taken out of it: each group formed with the batch,
    // and each failed group any of whose keys the batch writes again or another group holds (with
    // the newer value of a key where two hold it). Groups sharing a key become one.
    std::vector<std::map<QString, Pending>> takeGroups(std::map<QString, Pending>& batch,
                                                       const std::vector<std::set<QString>>& formed) {
        std::vector<std::map<QString, Pending>> groups;
        for (const std::set<QString>& keys : formed) {
            std::map<QString, Pending> group;
            for (const QString& key : keys) {
                if (const auto write = batch.find(key); write != batch.end()) {
                    group.insert(std::move(*write));
                    batch.erase(write);
                }
            }
            if (!group.empty()) {
                groups.push_back(std::move(group));
            }
        }
        const auto shareAKey = [](const std::map<QString, Pending>& a, const std::map<QString, Pending>& b) {
            return std::any_of(a.begin(), a.end(),
                               [&b](const auto& write) { return b.count(write.first) > 0; });
        };
        std::vector<std::map<QString, Pending>> stillFailed;
        for (std::map<QString, Pending>& group : failedGroups) {
            bool writtenAgain = false;
            for (auto& [key, write] : group) {
                if (const auto newer = batch.find(key); newer != batch.end()) {
                    write = std::move(newer->second);
                    batch.erase(newer);
                    writtenAgain = true;
                }
            }
            writtenAgain = writtenAgain || std::any_of(groups.begin(), groups.end(), [&](const auto& other) {
                               return shareAKey(group, other);
                           });
            (writtenAgain ? groups : stillFailed).push_back(std::move(group));
        }
        failedGroups = std::move(stillFailed);
        for (size_t i = 0; i < groups.size(); ++i) {
            for (size_t j = i + 1; j < groups.size();) {
                if (!shareAKey(groups[i], groups[j])) {
                    ++j;
                    continue;
                }
                for (auto& [key, write] : groups[j]) {
                    const auto held = groups[i].find(key);
                    if (held == groups[i].end()) {
                        groups[i].emplace(key, std::move(write));
                    } else if (held->second.sequence < write.sequence) {
                        held->second = std::move(write);
                    }
                }
                groups.erase(groups.begin() + qsizetype(j));
                j = i + 1; // what joined may share a key with a group passed already
            }
        }
        return groups;
    }

    // The keys of a group whose writes came with the batch settled up to `done` (the others are
    // the kept values of a failed group).
    static std::set<QString> keysFrom(const std::map<QString, Pending>& group, quint64 done) {
        std::set<QString> keys;
        for (const auto& [key, write] : group) {
            if (write.sequence > done) {
                keys.insert(key);
            }
        }
        return keys;
    }

    // A group's writes in one transaction; the error text when it failed, in which case nothing of
    // it is stored and the rows of its keys are no longer taken to be known.
    std::optional<QString> persistTogether(const std::map<QString, Pending>& group, CutReports& cuts) {
        const std::vector<QSet<QString>> inlineBefore = inlineOnDisk;
        CutReports made;
        std::optional<QString> error = transaction([&] {
            // The first part that fails rolls the whole group back.
            persistWrites(group, made, [](const QString&, const QString& failed) {
                throw PreferenceStoreError(failed.toStdString());
            });
        });
        if (error) {
            // What the parts noted as stored was rolled back with them.
            inlineOnDisk = inlineBefore;
            for (const auto& [key, write] : group) {
                collections.erase(key);
                lastPositions.erase(key);
                forgotten.insert(key);
            }
            return error;
        }
        cuts.insert(cuts.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        return std::nullopt;
    }

    std::optional<QString> persistApart(const Options::MemberApart& apart, const std::optional<Pending>& records,
                                        const std::optional<Pending>& values, const QList<EntryEdit>& cutEdits) {
        std::vector<QString> kept;
        std::optional<QString> error = transaction([&] {
            kept = keepInlineValues(apart, records, values);
            if (values) {
                if (std::optional<QString> failed = persist(apart.apartKey, values->value)) {
                    throw PreferenceStoreError(failed->toStdString());
                }
            }
            if (!cutEdits.isEmpty()) {
                if (std::optional<QString> failed = writeEdits(apart.apartKey, EntryEdits{false, false, cutEdits})) {
                    throw PreferenceStoreError(failed->toStdString());
                }
            }
            if (records) {
                if (std::optional<QString> failed = persist(apart.key, records->value)) {
                    throw PreferenceStoreError(failed->toStdString());
                }
            }
        });
        if (error) {
            // What the parts noted as stored was rolled back with them.
            lastPositions.erase(apart.apartKey);
            collections.erase(apart.key);
            forgotten.insert(apart.key);
        } else if (!kept.empty()) {
            QSet<QString>& waiting = inlineOnDisk[indexOf(apart)];
            for (const QString& id : kept) {
                waiting.remove(id);
            }
        }
        return error;
    }

    void count(quint64 WriteCounters::*counter, quint64 amount) {
        std::lock_guard lock(mutex);
        counters.*counter += amount;
    }

    // Writes (or removes) one key in a transaction of its own; the error text when it failed.
    // Why a write failed: SQLite's message, the system's error behind an I/O error, and the disk
    // as it stands now.
    WriteFailure causeOf(const QString& message) const {
        const int sqliteError = sqliteErrorOf(message);
        const int systemError = sqliteError == SQLITE_IOERR || sqliteError == SQLITE_CANTOPEN
                                    ? sqlite3_system_errno(db.get())
                                    : 0;
        return writeFailureOf(observeWriteFailure(filePath, systemError, sqliteError));
    }

    std::optional<QString> persist(const QString& key, const std::optional<Value>& value) {
        try {
            if (!value) {
                return removeKey(key);
            }
            if (const auto* edits = std::get_if<EntryEdits>(&*value)) {
                return writeEdits(key, *edits);
            }
            if (const auto* collection = std::get_if<PreferenceCollection>(&*value)) {
                if (!keyedCollections) {
                    return writeWhole(key, Value(Utf8Text{collection->toText()}));
                }
                if (!collection->holdsWholeText()) {
                    return writeEntries(key, collection->shape(), collection->entries());
                }
                return writeText(key, collection->toText(), collection->shape());
            }
            const auto* text = std::get_if<QString>(&*value);
            const auto* utf8 = std::get_if<Utf8Text>(&*value);
            if ((text || utf8) && keyedCollections && (layouts.count(key) || collections.count(key))) {
                return writeText(key, utf8 ? utf8->bytes : text->toUtf8(), std::nullopt);
            }
            return writeWhole(key, *value);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }

    PreferenceCollection::Layout layoutOf(const QString& key,
                                          std::optional<PreferenceCollection::Shape> shape) const {
        const auto declared = layouts.find(key);
        PreferenceCollection::Layout layout =
            declared != layouts.end() ? declared->second : PreferenceCollection::Layout{};
        if (declared == layouts.end()) {
            const auto stored = collections.find(key);
            layout.shape = stored != collections.end() ? stored->second.shape : layout.shape;
        }
        if (shape && *shape != layout.shape) {
            layout = {*shape, {}};
        }
        return layout;
    }

    // A whole text for a collection key: stored as its entries, or as one value when it is no
    // JSON of the collection's shape (which its readers then handle as they handle such text).
    std::optional<QString> writeText(const QString& key, const QByteArray& text,
                                     std::optional<PreferenceCollection::Shape> shape) {
        const PreferenceCollection::Layout layout = layoutOf(key, shape);
        // The entries are read where they stand in the text, which the collection keeps while
        // any of them does.
        if (layout.shape == PreferenceCollection::Shape::object) {
            // Whether the values are JSON is checked on other threads while this one writes the
            // entries; a text found to be none is rolled back and stored whole below.
            PreferenceCollection::ObjectSplit split(text);
            if (split.hasEntries()) {
                bool isJson = true;
                std::optional<QString> error = writeEntries(key, layout.shape, split.entries(), text,
                                                            [&] { return isJson = split.finish(); });
                if (isJson) {
                    return error;
                }
            }
        } else if (std::optional<QList<PreferenceCollection::Entry>> entries =
                       PreferenceCollection::splitInPlace(layout, text)) {
            return writeEntries(key, layout.shape, *entries, text);
        }
        return writeWhole(key, text.size() >= kUtf8TextMinBytes ? Value(Utf8Text{text})
                                                                : Value(QString::fromUtf8(text)));
    }

    std::optional<QString> removeKey(const QString& key) {
        const QByteArray keyBytes = key.toUtf8();
        std::optional<QString> error = transaction([&] {
            bindText(erase.get(), 1, keyBytes);
            execute(erase.get());
            bindText(deleteEntries.get(), 1, keyBytes);
            execute(deleteEntries.get());
        });
        if (!error) {
            collections.erase(key);
            lastPositions.erase(key);
            forgotten.erase(key);
        }
        return error;
    }

    // The changes of a collection kept on disk, in one transaction: an entry set takes the place
    // its id has, or goes after the last; a removed one leaves its row.
    std::optional<QString> writeEdits(const QString& key, const EntryEdits& edits) {
        if (edits.removeKey) {
            return removeKey(key);
        }
        const QByteArray keyBytes = key.toUtf8();
        const auto known = lastPositions.find(key);
        qint64 last = known != lastPositions.end() && !edits.replaceAll ? known->second : 0;
        quint64 bytes = 0;
        std::optional<QString> error = transaction([&] {
            markCollection(keyBytes, PreferenceCollection::Shape::object);
            if (edits.replaceAll) {
                bindText(deleteEntries.get(), 1, keyBytes);
                execute(deleteEntries.get());
            } else if (known == lastPositions.end()) {
                bindText(lastPosition.get(), 1, keyBytes);
                if (sqlite3_step(lastPosition.get()) == SQLITE_ROW) {
                    last = sqlite3_column_int64(lastPosition.get(), 0);
                }
                sqlite3_reset(lastPosition.get());
                sqlite3_clear_bindings(lastPosition.get());
            }
            for (const EntryEdit& edit : edits.edits) {
                const QByteArray idBytes = edit.id.toUtf8();
                if (edit.text) {
                    last += kPositionStep;
                    bindText(upsertEntry.get(), 1, keyBytes);
                    bindText(upsertEntry.get(), 2, idBytes);
                    check(sqlite3_bind_int64(upsertEntry.get(), 3, last));
                    bindBlob(upsertEntry.get(), 4, *edit.text);
                    execute(upsertEntry.get());
                    bytes += quint64(edit.text->size());
                } else {
                    bindText(deleteEntryById.get(), 1, keyBytes);
                    bindText(deleteEntryById.get(), 2, idBytes);
                    execute(deleteEntryById.get());
                }
            }
        });
        if (error) {
            lastPositions.erase(key); // read again: the rollback undid the positions taken
            return error;
        }
        lastPositions[key] = last;
        count(&WriteCounters::entryBytes, bytes);
        return std::nullopt;
    }

    // One row for the key (and none of a collection it was).
    std::optional<QString> writeWhole(const QString& key, const Value& value) {
        // The value is encoded here rather than on the UI thread; the bytes stay alive until the
        // statement has run, so SQLite can use them without a copy.
        const QByteArray keyBytes = key.toUtf8();
        QByteArray bytes;
        const bool wasCollection = collections.count(key) > 0 || forgotten.count(key) > 0;
        std::optional<QString> error = transaction([&] {
            sqlite3_stmt* statement = upsert.get();
            bindText(statement, 1, keyBytes);
            if (const bool* flag = std::get_if<bool>(&value)) {
                check(sqlite3_bind_text(statement, 2, kTypeBool, -1, SQLITE_STATIC));
                check(sqlite3_bind_int(statement, 3, *flag ? 1 : 0));
            } else {
                const QString* text = std::get_if<QString>(&value);
                const Utf8Text* utf8 = std::get_if<Utf8Text>(&value);
                const Utf8List* utf8List = std::get_if<Utf8List>(&value);
                bytes = utf8       ? utf8->bytes
                        : text     ? text->toUtf8()
                        : utf8List ? encodeUtf8List(utf8List->entries)
                                   : encodeStringList(std::get<QStringList>(value));
                check(sqlite3_bind_text(statement, 2, text || utf8 ? kTypeString : kTypeStringList, -1,
                                        SQLITE_STATIC));
                bindBlob(statement, 3, bytes);
            }
            execute(statement);
            if (wasCollection) {
                bindText(deleteEntries.get(), 1, keyBytes);
                execute(deleteEntries.get());
            }
        });
        if (!error) {
            collections.erase(key);
            forgotten.erase(key);
            count(&WriteCounters::valueBytes, quint64(bytes.size()));
        }
        return error;
    }

    void markCollection(const QByteArray& keyBytes, PreferenceCollection::Shape shape) {
        const QByteArray shapeName = PreferenceCollection::shapeName(shape);
        bindText(upsert.get(), 1, keyBytes);
        check(sqlite3_bind_text(upsert.get(), 2, kTypeCollection, -1, SQLITE_STATIC));
        bindBlob(upsert.get(), 3, shapeName);
        execute(upsert.get());
    }

    sqlite3_int64 insert(const QByteArray& keyBytes, const QString& id, qint64 position,
                         const QByteArray& text) {
        const QByteArray idBytes = id.toUtf8();
        bindText(insertEntry.get(), 1, keyBytes);
        bindText(insertEntry.get(), 2, idBytes);
        check(sqlite3_bind_int64(insertEntry.get(), 3, position));
        bindBlob(insertEntry.get(), 4, text);
        execute(insertEntry.get());
        return sqlite3_last_insert_rowid(db.get());
    }

    // What the file holds of the collection `key`, read again, each record of `aparts` held as
    // its token: the rows a write handing on tokens keeps. Throws PreferenceStoreError.
    void indexFromFile(const QString& key, PreferenceCollection::Shape shape) {
        const auto apartAt = std::find_if(aparts.begin(), aparts.end(),
                                          [&](const Options::MemberApart& apart) { return apart.key == key; });
        std::optional<ApartForm> form;
        if (apartAt != aparts.end()) {
            form.emplace(*apartAt);
        }
        const QByteArray keyBytes = key.toUtf8();
        Statement select =
            prepare(db.get(), "SELECT rowid, entry, position, value FROM collection_entries WHERE key = ?1");
        bindText(select.get(), 1, keyBytes);
        std::vector<std::tuple<qint64, sqlite3_int64, QString, QByteArray>> rows;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
            QByteArray text(static_cast<const char*>(sqlite3_column_blob(select.get(), 3)),
                            sqlite3_column_bytes(select.get(), 3));
            if (form) {
                text = StoredTextToken::of(text, form->quotedMember, form->heldMarker(text));
            }
            rows.emplace_back(sqlite3_column_int64(select.get(), 2), sqlite3_column_int64(select.get(), 0),
                              columnText(select.get(), 1), std::move(text));
        }
        if (step != SQLITE_DONE) {
            throw PreferenceStoreError(sqliteMessage(db.get()).toStdString());
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
        });
        StoredCollection& stored = collections[key];
        stored = StoredCollection{};
        stored.shape = shape;
        stored.entries.reserve(rows.size());
        stored.order.reserve(rows.size());
        for (auto& [position, rowid, id, text] : rows) {
            stored.add(id, rowid, position, text);
        }
        forgotten.erase(key);
    }

    // Whether writeEntries writes `n` entries, `kept` of whose ids are among the `heldCount` it
    // holds, afresh: with none of the ids held, or few (under a quarter of the entries), one
    // statement clears the collection and every entry is inserted, whether its text changed or not.
    static bool writtenAfresh(qsizetype heldCount, qsizetype kept, qsizetype n) {
        return heldCount > 0 && (kept == 0 || kept * 4 < n);
    }

    // Makes the file hold `entries` in this order as the collection under `key`, in one
    // transaction, touching only the rows that differ from what it holds. An entry whose id the
    // file holds keeps its row, even when every text changes (a restore): its text is rewritten
    // in place, which leaves the (key, entry) index as it is and, for a text of the stored length,
    // writes only the pages where it differs. When few of the ids are held, the collection is
    // written afresh instead: one statement clears it and every entry is inserted.
    // `backing`: the text the entries' texts lie in when they are not texts of their own.
    // `confirm`, when given, is asked last before the commit: false rolls everything back.
    std::optional<QString> writeEntries(const QString& key, PreferenceCollection::Shape shape,
                                        const QList<PreferenceCollection::Entry>& entries,
                                        const QByteArray& backing = {},
                                        const std::function<bool()>& confirm = {}) {
        const QByteArray keyBytes = key.toUtf8();
        const qsizetype n = entries.size();
        const bool anyToken = std::any_of(entries.begin(), entries.end(), [](const PreferenceCollection::Entry& entry) {
            return StoredTextToken::isToken(entry.text);
        });
        if (anyToken && (forgotten.count(key) || !collections.count(key))) {
            // A token stands for what the file holds: which rows those are is read again.
            indexFromFile(key, shape);
        }
        const auto storedAt = collections.find(key);
        const bool wasCollection = storedAt != collections.end();

        // What each entry is to the file: new, the same, or of another text; and where it stands.
        std::vector<StoredEntry*> stored(size_t(n), nullptr);
        std::vector<std::optional<qint64>> storedPositions(static_cast<size_t>(n));
        std::vector<char> changed(size_t(n), 1);
        qsizetype kept = 0;
        if (wasCollection) {
            StoredCollection& was = storedAt->second;
            const qsizetype placed = qsizetype(was.order.size());
            for (qsizetype i = 0; i < n; ++i) {
                const PreferenceCollection::Entry& entry = entries[i];
                StoredEntry* known = i < placed && was.order[size_t(i)]->id == entry.id ? was.order[size_t(i)]
                                                                                        : nullptr;
                if (!known) {
                    const auto it = was.entries.find(entry.id);
                    if (it == was.entries.end()) {
                        continue;
                    }
                    known = &it->second;
                }
                stored[size_t(i)] = known;
                storedPositions[size_t(i)] = known->position;
                changed[size_t(i)] = !sameEntryBytes(known->text, entry.text) &&
                                     !StoredTextToken::sameText(known->text, entry.text);
                ++kept;
            }
        }
        for (qsizetype i = 0; i < n; ++i) {
            if (StoredTextToken::isToken(entries[i].text) && (!stored[size_t(i)] || changed[size_t(i)])) {
                // Never written: a token whose text the file no longer holds can only be a fault.
                return QStringLiteral("the text of \"%1\" is neither given nor stored").arg(entries[i].id);
            }
        }
        const qsizetype heldCount = wasCollection ? qsizetype(storedAt->second.entries.size()) : 0;
        // Entries handed on as tokens keep their rows.
        const bool clearAll = !anyToken && writtenAfresh(heldCount, kept, n);
        if (clearAll) {
            std::fill(stored.begin(), stored.end(), nullptr);
            std::fill(storedPositions.begin(), storedPositions.end(), std::nullopt);
        }
        std::vector<StoredEntry*> removed;
        if (!clearAll && kept < heldCount) {
            QSet<QString> ids;
            ids.reserve(n);
            for (const PreferenceCollection::Entry& entry : entries) {
                ids.insert(entry.id);
            }
            for (StoredEntry* entry : storedAt->second.order) {
                if (!ids.contains(entry->id)) {
                    removed.push_back(entry);
                }
            }
        }
        const std::vector<qint64> positions = newPositions(storedPositions);

        std::vector<sqlite3_int64> rowids(size_t(n), 0);
        quint64 inserted = 0, replaced = 0, moved = 0, bytes = 0;
        std::optional<QString> error = transaction([&] {
            if (!wasCollection || storedAt->second.shape != shape) {
                markCollection(keyBytes, shape);
            }
            if (!wasCollection || clearAll) {
                bindText(deleteEntries.get(), 1, keyBytes);
                execute(deleteEntries.get());
            }
            for (const StoredEntry* entry : removed) {
                check(sqlite3_bind_int64(deleteEntry.get(), 1, entry->rowid));
                execute(deleteEntry.get());
            }
            for (qsizetype i = 0; i < n; ++i) {
                const StoredEntry* old = stored[size_t(i)];
                const qint64 position = positions[size_t(i)];
                if (!old) {
                    rowids[size_t(i)] = insert(keyBytes, entries[i].id, position, entries[i].text);
                    ++inserted;
                    bytes += quint64(entries[i].text.size());
                } else if (changed[size_t(i)]) {
                    check(sqlite3_bind_int64(replaceEntry.get(), 1, old->rowid));
                    check(sqlite3_bind_int64(replaceEntry.get(), 2, position));
                    bindBlob(replaceEntry.get(), 3, entries[i].text);
                    execute(replaceEntry.get());
                    ++replaced;
                    bytes += quint64(entries[i].text.size());
                } else if (position != old->position) {
                    check(sqlite3_bind_int64(moveEntry.get(), 1, old->rowid));
                    check(sqlite3_bind_int64(moveEntry.get(), 2, position));
                    execute(moveEntry.get());
                    ++moved;
                }
            }
            if (confirm && !confirm()) {
                throw PreferenceStoreError("the text is not the collection's JSON");
            }
        });
        if (error) {
            return error;
        }

        // The file holds the new collection now; its entry texts are those the UI thread holds.
        forgotten.erase(key);
        StoredCollection& held = collections[key];
        held.shape = shape;
        if (clearAll) {
            held.entries.clear();
        }
        for (const StoredEntry* entry : removed) {
            const QString id = entry->id; // the entry goes with the erase
            held.entries.erase(id);
        }
        if (held.entries.empty()) {
            held.entries.reserve(size_t(n));
        }
        held.order.clear();
        held.order.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            if (StoredEntry* old = stored[size_t(i)]) {
                old->position = positions[size_t(i)];
                // A token held for an unchanged text stays: the UI thread is to hold it too.
                if (old->text.constData() != entries[i].text.constData()) {
                    if (changed[size_t(i)] || !StoredTextToken::isToken(old->text)) {
                        old->text = entries[i].text;
                    } else if (recordTextsInFile && !StoredTextToken::isToken(entries[i].text)) {
                        textsOfTokens[key].push_back({old->id, entries[i].text, old->text});
                    }
                }
                held.order.push_back(old);
            } else {
                held.add(entries[i].id, rowids[size_t(i)], positions[size_t(i)], entries[i].text);
            }
        }
        held.keepBacking(backing);
        {
            std::lock_guard lock(mutex);
            counters.entriesInserted += inserted;
            counters.entriesReplaced += replaced;
            counters.entriesMoved += moved;
            counters.entriesDeleted += quint64(clearAll ? heldCount : qsizetype(removed.size()));
            counters.entryBytes += bytes;
        }
        return std::nullopt;
    }

    // A key declared a collection that the file holds as one whole text (an earlier version
    // wrote it so) becomes its entries in one transaction: until it commits, the file holds the
    // whole value, and a conversion that fails or is cut off leaves it so. The whole value is
    // removed before the entries are written, so they take the pages it leaves and the file does
    // not grow by the size of the library. The UI thread hears how far it got, and at the end
    // the entries written, which it then holds instead of the whole text.
    void convert(const QString& key, const PreferenceCollection::Layout& layout, bool convertWhole,
                 QStringList& said) {
        if (collections.count(key) || !convertWhole) {
            reportConversion({key, 0, 0, true, std::nullopt, movingApart(key)});
            return;
        }
        if (layout.shape == PreferenceCollection::Shape::object) {
            convertObject(key, said);
            return;
        }
        const QByteArray keyBytes = key.toUtf8();
        // The whole value is read through a mapping of the file (a system call per page would
        // cost seconds), and the file is brought up to date after the end is reported, so the
        // program does not wait for that.
        sqlite3_exec(db.get(), "PRAGMA mmap_size = 2147483648", nullptr, nullptr, nullptr); // a hint
        // The value is read inside the transaction that replaces it, so no other connection can
        // change it in between. Nothing to convert, or a text of another shape, leaves the file
        // as it was: `leftAlone` then tells the rollback from a failure.
        bool leftAlone = false;
        QString why;
        QList<PreferenceCollection::Entry> entries;
        std::vector<sqlite3_int64> rowids;
        std::optional<QString> error = transaction([&] {
            const std::optional<WholeTextRow> row = wholeTextRow(keyBytes);
            if (!row) {
                leftAlone = true;
                throw PreferenceStoreError("nothing to convert");
            }
            std::optional<QList<PreferenceCollection::Entry>> split;
            {
                // The entries share one buffer of their own; the whole text goes before they are written.
                const QByteArray text = readValue(db.get(), row->rowid, row->size);
                split = PreferenceCollection::split(layout, text, &why);
            }
            if (!split) {
                leftAlone = true;
                throw PreferenceStoreError(why.toStdString());
            }
            entries = std::move(*split);
            const qint64 total = entries.size();
            reportConversion({key, 0, total, false, std::nullopt});
            bindText(erase.get(), 1, keyBytes);
            execute(erase.get());
            markCollection(keyBytes, layout.shape);
            bindText(deleteEntries.get(), 1, keyBytes);
            execute(deleteEntries.get());
            rowids.reserve(size_t(total));
            const qint64 step = std::max<qint64>(1, total / kConversionReports);
            for (qsizetype i = 0; i < total; ++i) {
                rowids.push_back(insert(keyBytes, entries[i].id, kPositionStep * (i + 1), entries[i].text));
                if ((i + 1) % step == 0 && i + 1 < total) {
                    reportConversion({key, i + 1, total, false, std::nullopt});
                }
            }
        });
        sqlite3_exec(db.get(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
        if (leftAlone || error) {
            endFailedConversion(key, leftAlone, why, error, said);
            return;
        }
        StoredCollection& converted = collections[key];
        converted.shape = layout.shape;
        converted.entries.reserve(size_t(entries.size()));
        converted.order.reserve(size_t(entries.size()));
        quint64 bytes = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            converted.add(entries[i].id, rowids[size_t(i)], kPositionStep * (i + 1), entries[i].text);
            bytes += quint64(entries[i].text.size());
        }
        count(&WriteCounters::entriesInserted, quint64(entries.size()));
        count(&WriteCounters::entryBytes, bytes);
        said.append(QStringLiteral("[Preferences] \"%1\" is now stored entry by entry (%2)")
                        .arg(key)
                        .arg(entries.size()));
        const qint64 total = entries.size();
        // The entries' member values kept apart go next, from the entries as they are now held.
        bool continues = false;
        for (size_t a = 0; a < aparts.size(); ++a) {
            continues = continues || (aparts[a].key == key && planApartMove(a, inlineIds(a), false));
        }
        reportConversion({key, total, total, true, PreferenceCollection(layout.shape, std::move(entries)), continues});
        if (continues) {
            reportConversion(apartProgress());
        }
        sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    // The stored row of `keyBytes` when it holds a whole text, else nullopt.
    struct WholeTextRow {
        sqlite3_int64 rowid = 0;
        sqlite3_int64 size = 0;
    };
    std::optional<WholeTextRow> wholeTextRow(const QByteArray& keyBytes) {
        bindText(selectRow.get(), 1, keyBytes);
        const bool found = sqlite3_step(selectRow.get()) == SQLITE_ROW;
        const bool isString = found && QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(
                                           selectRow.get(), 0))) == QByteArrayView(kTypeString);
        const WholeTextRow row{found ? sqlite3_column_int64(selectRow.get(), 1) : 0,
                               found ? sqlite3_column_int64(selectRow.get(), 2) : 0};
        sqlite3_reset(selectRow.get());
        sqlite3_clear_bindings(selectRow.get());
        return isString ? std::optional(row) : std::nullopt;
    }

    // A whole object text becomes its entries a member at a time, in one transaction as any
    // conversion: what is held at once is a piece of the text and the entries as they will be
    // held, not the text and every entry cut from it (hundreds of megabytes each for a large
    // library). The text is first copied to a file of its own beside the store, its members
    // counted on the way; then its row goes, so that the entries take the pages it leaves, and
    // each member is written as it is read back. A record whose member value is kept apart is
    // written so at once: the record with its marker, the value in the collection apart.
    void convertObject(const QString& key, QStringList& said) {
        const QByteArray keyBytes = key.toUtf8();
        const Options::MemberApart* apart = nullptr;
        for (const Options::MemberApart& each : aparts) {
            apart = each.key == key ? &each : apart;
        }
        const std::optional<ApartForm> form = apart ? std::optional<ApartForm>(*apart) : std::nullopt;
        const QByteArray apartKeyBytes = apart ? apart->apartKey.toUtf8() : QByteArray();
        struct Converted {
            QString id;
            sqlite3_int64 rowid;
            qint64 position;
            QByteArray text;
        };
        std::vector<Converted> converted;
        quint64 hashed = 0;
        bool leftAlone = false; // no text to convert, or one of another shape: the file stays as it was
        QString why;
        qint64 total = 0;
        std::optional<QString> error = transaction([&] {
            const std::optional<WholeTextRow> row = wholeTextRow(keyBytes);
            if (!row) {
                leftAlone = true;
                throw PreferenceStoreError("nothing to convert");
            }
            const auto notAnObject = [&](const PreferenceCollection::ObjectStream& stream) {
                leftAlone = true;
                why = stream.error();
                throw PreferenceStoreError(why.toStdString());
            };
            QTemporaryFile copy(conversionCopyPrefix(filePath) + QStringLiteral("XXXXXX"));
            if (!copy.open()) {
                throw PreferenceStoreError(
                    QStringLiteral("cannot write beside the store: %1").arg(copy.errorString()).toStdString());
            }
            QByteArray piece(kConversionPieceBytes, Qt::Uninitialized);
            {
                PreferenceCollection::ObjectStream counting([&](const QString&, QByteArrayView) { ++total; }, false);
                sqlite3_blob* blob = nullptr;
                const auto closeBlob = qScopeGuard([&] { sqlite3_blob_close(blob); });
                check(sqlite3_blob_open(db.get(), "main", "preferences", "value", row->rowid, 0, &blob));
                const int size = sqlite3_blob_bytes(blob);
                for (int at = 0; at < size; at += kConversionPieceBytes) {
                    const int n = std::min(kConversionPieceBytes, size - at);
                    check(sqlite3_blob_read(blob, piece.data(), n, at));
                    if (!counting.feed(QByteArrayView(piece.constData(), n))) {
                        notAnObject(counting);
                    }
                    if (copy.write(piece.constData(), n) != n) {
                        throw PreferenceStoreError(
                            QStringLiteral("cannot write beside the store: %1").arg(copy.errorString()).toStdString());
                    }
                }
                if (!counting.finish()) {
                    notAnObject(counting);
                }
            }
            if (!copy.flush() || !copy.seek(0)) {
                throw PreferenceStoreError(
                    QStringLiteral("cannot write beside the store: %1").arg(copy.errorString()).toStdString());
            }
            reportConversion({key, 0, total, false, std::nullopt});
            bindText(erase.get(), 1, keyBytes);
            execute(erase.get());
            bindText(deleteEntries.get(), 1, keyBytes);
            execute(deleteEntries.get());
            if (apart) {
                // The values apart of records written as one text are those it holds, no others.
                bindText(deleteEntries.get(), 1, apartKeyBytes);
                execute(deleteEntries.get());
                markCollection(apartKeyBytes, PreferenceCollection::Shape::object);
            }
            TextArena held;
            QHash<QString, size_t> placeOf;
            const qint64 step = std::max<qint64>(1, total / kConversionReports);
            // A name stated twice keeps its first place and its last value, as a split of the text does.
            PreferenceCollection::ObjectStream reading([&](const QString& id, QByteArrayView value) {
                QByteArray record;
                std::optional<QByteArrayView> points;
                if (form && form->mayHoldInline(QByteArray::fromRawData(value.data(), value.size()))) {
                    if (const std::optional<std::pair<qsizetype, qsizetype>> at = form->inlineValue(value)) {
                        points = value.sliced(at->first, at->second - at->first);
                        ++hashed;
                        record = held.hold(ApartForm::replaced(value, *at, form->markerFor(*points)));
                    }
                }
                if (!points) {
                    record = held.hold(value);
                }
                const auto known = placeOf.constFind(id);
                const bool repeated = known != placeOf.cend();
                qint64 position = 0;
                if (!repeated) {
                    position = kPositionStep * qint64(converted.size() + 1);
                    const sqlite3_int64 rowid = insert(keyBytes, id, position, record);
                    placeOf.insert(id, converted.size());
                    converted.push_back({id, rowid, position, record});
                    if (qint64(converted.size()) % step == 0 && qint64(converted.size()) < total) {
                        reportConversion({key, qint64(converted.size()), total, false, std::nullopt});
                    }
                } else {
                    Converted& first = converted[*known];
                    position = first.position;
                    check(sqlite3_bind_int64(replaceEntry.get(), 1, first.rowid));
                    check(sqlite3_bind_int64(replaceEntry.get(), 2, position));
                    bindBlob(replaceEntry.get(), 3, record);
                    execute(replaceEntry.get());
                    first.text = record;
                }
                const QByteArray idBytes = id.toUtf8();
                if (points) {
                    bindText(upsertEntry.get(), 1, apartKeyBytes);
                    bindText(upsertEntry.get(), 2, idBytes);
                    check(sqlite3_bind_int64(upsertEntry.get(), 3, position));
                    bindBlob(upsertEntry.get(), 4, QByteArray::fromRawData(points->data(), points->size()));
                    execute(upsertEntry.get());
                } else if (apart && repeated) {
                    bindText(deleteEntryById.get(), 1, apartKeyBytes);
                    bindText(deleteEntryById.get(), 2, idBytes);
                    execute(deleteEntryById.get());
                }
            });
            for (;;) {
                const qint64 n = copy.read(piece.data(), kConversionPieceBytes);
                if (n < 0) {
                    throw PreferenceStoreError(
                        QStringLiteral("cannot read beside the store: %1").arg(copy.errorString()).toStdString());
                }
                if (n == 0) {
                    break;
                }
                if (!reading.feed(QByteArrayView(piece.constData(), n))) {
                    notAnObject(reading);
                }
            }
            if (!reading.finish()) {
                notAnObject(reading);
            }
            markCollection(keyBytes, PreferenceCollection::Shape::object);
        });
        if (apart) {
            lastPositions.erase(apart->apartKey); // read again when next needed
        }
        if (leftAlone || error) {
            endFailedConversion(key, leftAlone, why, error, said);
            return;
        }
        StoredCollection& stored = collections[key];
        stored.shape = PreferenceCollection::Shape::object;
        stored.entries.reserve(converted.size());
        stored.order.reserve(converted.size());
        QList<PreferenceCollection::Entry> entries;
        entries.reserve(qsizetype(converted.size()));
        quint64 bytes = 0;
        for (Converted& entry : converted) {
            stored.add(entry.id, entry.rowid, entry.position, entry.text);
            bytes += quint64(entry.text.size());
            entries.append({std::move(entry.id), std::move(entry.text)});
        }
        converted = {};
        count(&WriteCounters::entriesInserted, quint64(entries.size()));
        count(&WriteCounters::entryBytes, bytes);
        count(&WriteCounters::valuesHashed, hashed);
        said.append(QStringLiteral("[Preferences] \"%1\" is now stored entry by entry (%2)")
                        .arg(key)
                        .arg(entries.size()));
        reportConversion({key, total, total, true,
                          PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries)), false});
        sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    // A conversion that left the file as it was: said where it was not a plain "nothing to do".
    void endFailedConversion(const QString& key, bool leftAlone, const QString& why,
                             const std::optional<QString>& error, QStringList& said) {
        if (leftAlone && !why.isEmpty()) {
            said.append(QStringLiteral("[Preferences] \"%1\" stays one value: %2").arg(key, why));
        } else if (!leftAlone) {
            said.append(QStringLiteral("[Preferences] Could not convert \"%1\" to entries, it stays one value: %2")
                            .arg(key, error.value_or(QString())));
        }
        reportConversion({key, 0, 0, true, std::nullopt});
    }

    bool isStopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    bool movingApart(const QString& key) const {
        return std::any_of(apartMoves.begin(), apartMoves.end(),
                           [&](const ApartMove& move) { return aparts[move.apart].key == key; });
    }

    ConversionReport apartProgress() const {
        const ApartMove& move = apartMoves.front();
        return {aparts[move.apart].key, qint64(move.next), qint64(move.ids.size()), false, std::nullopt};
    }

    size_t indexOf(const Options::MemberApart& apart) const {
        return size_t(std::find_if(aparts.begin(), aparts.end(),
                                   [&](const Options::MemberApart& known) { return known.key == apart.key; }) -
                      aparts.begin());
    }

    // The entries of the records held that hold their member values inline, in their order.
    std::vector<QString> inlineIds(size_t index) const {
        std::vector<QString> ids;
        const auto stored = collections.find(aparts[index].key);
        if (stored == collections.end()) {
            return ids;
        }
        const ApartForm form(aparts[index]);
        for (const StoredEntry* entry : stored->second.order) {
            if (form.mayHoldInline(entry->text) && form.inlineValue(entry->text)) {
                ids.push_back(entry->id);
            }
        }
        return ids;
    }

    // Plans to move the member values of the records `ids` apart (stored before they were kept
    // apart, or by a program that does not keep them apart); true when there are any. `report`:
    // say so now.
    bool planApartMove(size_t index, std::vector<QString> ids, bool report) {
        if (ids.empty()) {
            return false;
        }
        inlineOnDisk[index].unite(QSet<QString>(ids.begin(), ids.end()));
        apartMoves.push_back(ApartMove{index, std::move(ids), 0, 0});
        if (report) {
            reportConversion(apartProgress());
        }
        return true;
    }

    // The row of `id` in the collection `keyBytes`, read in the transaction open: its rowid,
    // position and text (valid until the statement is reset), or nullopt when there is none.
    struct RowRead {
        sqlite3_int64 rowid = 0;
        qint64 position = 0;
        QByteArrayView text;
    };
    std::optional<RowRead> readRow(const QByteArray& keyBytes, const QString& id) {
        const QByteArray idBytes = id.toUtf8();
        bindText(selectEntry.get(), 1, keyBytes);
        bindText(selectEntry.get(), 2, idBytes);
        const int rc = sqlite3_step(selectEntry.get());
        if (rc == SQLITE_DONE) {
            return std::nullopt;
        }
        if (rc != SQLITE_ROW) {
            throw PreferenceStoreError(sqliteMessage(db.get()).toStdString());
        }
        return RowRead{sqlite3_column_int64(selectEntry.get(), 0), sqlite3_column_int64(selectEntry.get(), 1),
                       QByteArrayView(static_cast<const char*>(sqlite3_column_blob(selectEntry.get(), 2)),
                                      sqlite3_column_bytes(selectEntry.get(), 2))};
    }
    void doneReadingRow() {
        sqlite3_reset(selectEntry.get());
        sqlite3_clear_bindings(selectEntry.get());
    }

    // The marked text the opening made of the row of `id`, when the row is still the one it read:
    // no other connection committed to the file since, the writer has not written the record
    // (it holds the very text the opening made, at the same rowid), and the row has the length
    // read and the bytes around the value. Taken once: whatever the move does, the row is no
    // longer as opened afterwards.
    std::optional<QByteArray> takeOpened(size_t index, const StoredCollection* stored, bool fileAsOpened,
                                         const QString& id, const RowRead& row) {
        if (index >= openedRows.size()) {
            return std::nullopt;
        }
        const auto opened = openedRows[index].find(id);
        if (opened == openedRows[index].end()) {
            return std::nullopt;
        }
        const OpenedRow was = std::move(opened->second);
        openedRows[index].erase(opened);
        if (!fileAsOpened || !stored || row.rowid != was.rowid || row.text.size() != was.bytes) {
            return std::nullopt;
        }
        const auto held = stored->entries.find(id);
        if (held == stored->entries.end() || held->second.rowid != was.rowid ||
            held->second.text.constData() != was.marked.constData() || held->second.text.size() != was.marked.size()) {
            return std::nullopt;
        }
        return was.marked;
    }

    // Moves the member values of the records `ids` apart as their rows hold them, in the
    // transaction open: the values to the collection apart, the records rewritten with their
    // markers. Rows that hold no values inline (written anew since, or gone) are left alone.
    // The records written, by id.
    std::vector<std::pair<QString, QByteArray>> moveRowsApart(const Options::MemberApart& apart,
                                                              const std::vector<QString>& ids) {
        const ApartForm form(apart);
        const QByteArray keyBytes = apart.key.toUtf8();
        struct Planned {
            sqlite3_int64 rowid;
            qint64 position;
        };
        std::vector<Planned> planned;
        std::vector<std::pair<QString, QByteArray>> records;
        EntryEdits values;
        const size_t index = indexOf(apart);
        const auto storedAt = collections.find(apart.key);
        const StoredCollection* stored =
            storedAt != collections.end() && !forgotten.count(apart.key) ? &storedAt->second : nullptr;
        const bool fileAsOpened = index < openedRows.size() && !openedRows[index].empty() && stored &&
                                  queryValue(db.get(), "PRAGMA data_version") == openedDataVersion;
        quint64 hashed = 0;
        const auto counted = qScopeGuard([&] { count(&WriteCounters::valuesHashed, hashed); });
        for (const QString& id : ids) {
            const auto closeRow = qScopeGuard([this] { doneReadingRow(); });
            const std::optional<RowRead> row = readRow(keyBytes, id);
            if (std::optional<QByteArray> marked = row ? takeOpened(index, stored, fileAsOpened, id, *row)
                                                       : std::nullopt) {
                if (const std::optional<std::pair<qsizetype, qsizetype>> value = form.valueMarkedIn(row->text, *marked)) {
                    records.emplace_back(id, std::move(*marked));
                    planned.push_back({row->rowid, row->position});
                    values.edits.append({id, row->text.sliced(value->first, value->second - value->first).toByteArray(), 0});
                    continue;
                }
            }
            const std::optional<std::pair<qsizetype, qsizetype>> value =
                row && form.mayHoldInline(QByteArray::fromRawData(row->text.data(), row->text.size()))
                    ? form.inlineValue(row->text)
                    : std::nullopt;
            if (!value) {
                continue;
            }
            const QByteArrayView points = row->text.sliced(value->first, value->second - value->first);
            ++hashed;
            records.emplace_back(id, ApartForm::replaced(row->text, *value, form.markerFor(points)));
            planned.push_back({row->rowid, row->position});
            values.edits.append({id, points.toByteArray(), 0});
        }
        if (records.empty()) {
            return records;
        }
        if (std::optional<QString> failed = writeEdits(apart.apartKey, values)) {
            throw PreferenceStoreError(failed->toStdString());
        }
        for (size_t i = 0; i < planned.size(); ++i) {
            check(sqlite3_bind_int64(replaceEntry.get(), 1, planned[i].rowid));
            check(sqlite3_bind_int64(replaceEntry.get(), 2, planned[i].position));
            bindBlob(replaceEntry.get(), 3, records[i].second);
            execute(replaceEntry.get());
        }
        return records;
    }

    // The records a write of `apart.key` gives with a marker whose rows may still hold their
    // values inline (the opening held them marked): those values are moved apart first, in the
    // write's transaction, or the write would leave a marker whose values nothing holds. Values
    // that the same batch writes apart are newer. The ids moved; throws when the file refuses.
    std::vector<QString> keepInlineValues(const Options::MemberApart& apart, const std::optional<Pending>& records,
                                          const std::optional<Pending>& values) {
        const size_t index = indexOf(apart);
        const auto* collection =
            records && records->value ? std::get_if<PreferenceCollection>(&*records->value) : nullptr;
        if (index >= inlineOnDisk.size() || inlineOnDisk[index].isEmpty() || !collection ||
            collection->holdsWholeText()) {
            return {};
        }
        const auto* valueEdits = values && values->value ? std::get_if<EntryEdits>(&*values->value) : nullptr;
        if (valueEdits && (valueEdits->replaceAll || valueEdits->removeKey)) {
            return {};
        }
        QSet<QString> touched;
        for (const EntryEdit& edit : valueEdits ? valueEdits->edits : QList<EntryEdit>{}) {
            touched.insert(edit.id);
        }
        const ApartForm form(apart);
        const auto storedAt = collections.find(apart.key);
        const StoredCollection* stored =
            storedAt != collections.end() && !forgotten.count(apart.key) ? &storedAt->second : nullptr;
        if (stored) {
            // A write that inserts every entry afresh replaces the rows of those handed on unchanged too.
            qsizetype kept = 0;
            for (const PreferenceCollection::Entry& entry : collection->entries()) {
                kept += qsizetype(stored->entries.count(entry.id));
            }
            if (writtenAfresh(qsizetype(stored->entries.size()), kept, collection->entries().size())) {
                stored = nullptr;
            }
        }
        std::vector<QString> ids;
        for (const PreferenceCollection::Entry& entry : collection->entries()) {
            if (!inlineOnDisk[index].contains(entry.id) || touched.contains(entry.id) ||
                form.heldMarker(entry.text).isEmpty()) {
                continue;
            }
            if (stored) {
                const auto found = stored->entries.find(entry.id);
                if (found != stored->entries.end() && found->second.text.constData() == entry.text.constData()) {
                    continue; // handed on unchanged: its row is not written
                }
            }
            ids.push_back(entry.id);
        }
        moveRowsApart(apart, ids);
        return ids;
    }

    // Moves the member values of one batch of entries apart, in one transaction with their
    // records, re-read from the file: a program stopped between two batches leaves every entry
    // moved or not, and the next opening goes on with those not moved. The UI thread is handed
    // the records that it holds with their values, which it then holds as stored, once it holds
    // nothing newer; the records the opening held marked are held so already.
    void moveApartBatch() {
        QElapsedTimer working;
        working.start();
        if (apartMoveStarting) {
            std::exchange(apartMoveStarting, {})();
        }
        ApartMove& move = apartMoves.front();
        const Options::MemberApart& apart = aparts[move.apart];
        std::vector<QString> ids;
        // A limit of batches (the tests' stop between two batches) is met before a batch is taken.
        const bool limited = apartMoveBatchLimit >= 0 && move.batches >= apartMoveBatchLimit;
        while (!limited && move.next < move.ids.size() && qsizetype(ids.size()) < std::max(1, apartMoveBatch)) {
            ids.push_back(move.ids[move.next++]);
        }
        std::vector<std::pair<QString, QByteArray>> records;
        const std::optional<QString> error = transaction([&] { records = moveRowsApart(apart, ids); });
        ConversionReport report = apartProgress();
        if (error) {
            lastPositions.erase(apart.apartKey);
            std::lock_guard lock(mutex);
            notices.append(QStringLiteral("[Preferences] Could not keep the values of \"%1\" apart, they stay"
                                          " where they are: %2")
                               .arg(apart.key, *error));
        } else {
            for (const QString& id : ids) {
                inlineOnDisk[move.apart].remove(id);
            }
            const auto storedAt = collections.find(apart.key);
            quint64 bytes = 0;
            for (auto& [id, record] : records) {
                bytes += quint64(record.size());
                if (storedAt == collections.end() || forgotten.count(apart.key)) {
                    continue; // the next write of the key rewrites every row anyway
                }
                const auto found = storedAt->second.entries.find(id);
                if (found == storedAt->second.entries.end() || sameEntryBytes(found->second.text, record)) {
                    continue;
                }
                report.movedApart.push_back({id, found->second.text, record});
                found->second.text = std::move(record);
            }
            std::lock_guard lock(mutex);
            counters.entriesReplaced += quint64(records.size());
            counters.entryBytes += bytes;
        }
        ++move.batches;
        const bool over = error || move.next >= move.ids.size() ||
                          (apartMoveBatchLimit >= 0 && move.batches >= apartMoveBatchLimit);
        report.done = over ? report.total : report.done;
        if (over) {
            // What the opening read of rows the move did not reach (removed meanwhile, or a move
            // that stopped) would hold pieces of the opening's buffer for the rest of the session.
            if (move.apart < openedRows.size()) {
                openedRows[move.apart].clear();
            }
            apartMoves.erase(apartMoves.begin());
        }
        {
            std::lock_guard lock(mutex);
            counters.writerNs += working.nsecsElapsed();
        }
        reportConversion(std::move(report));
        if (over) {
            reportConversion({apart.key, 0, 0, true, std::nullopt, movingApart(apart.key)});
        }
        bringFileUpToDate();
    }

    // Told by SQLite after each commit how many pages the journal holds (it replaces SQLite's own
    // check, which would copy them into the file inside the commit).
    int journalPages = 0;
    static int noteJournalPages(void* writer, sqlite3*, const char*, int pages) {
        static_cast<Writer*>(writer)->journalPages = pages;
        return SQLITE_OK;
    }
    void bringFileUpToDate() {
        if (journalPages >= kWalAutoCheckpointPages) {
            journalPages = 0;
            sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
    }

    // Hands a conversion's progress or end to the UI thread, at once: the conversion may take
    // long, and its progress is shown meanwhile.
    void reportConversion(ConversionReport report) {
        {
            std::lock_guard lock(mutex);
            conversionReports.push_back(std::move(report));
        }
        QMetaObject::invokeMethod(
            owner, [store = owner] { store->deliverCommits(); }, Qt::QueuedConnection);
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
    return open(filePath, Options{});
}

struct SqlitePreferenceStore::FileRead {
    std::unique_ptr<Writer> writer;
    std::map<QString, Value> values;
    std::map<QString, OnDiskCollection> onDisk;
    std::set<QString> unread;
    Options options;
    QString folder;
    QString filePath;
};

std::unique_ptr<SqlitePreferenceStore> SqlitePreferenceStore::open(const QString& filePath, Options options) {
    return madeFrom(readFile(filePath, std::move(options)));
}

std::unique_ptr<SqlitePreferenceStore::FileRead> SqlitePreferenceStore::readFile(const QString& filePath,
                                                                                 Options options) {
    try {
        return readStoreFile(filePath, std::move(options));
    } catch (const SqliteFailure& e) {
        // What the system reported, read with the disk as it stands now.
        throw PreferenceStoreError(
            e.what(), writeFailureOf(observeWriteFailure(filePath, e.systemError, e.sqliteError)));
    }
}

struct SqlitePreferenceStore::Opening::Reading {
    QPromise<void> done;
    std::unique_ptr<FileRead> read;
    std::exception_ptr error;
    std::thread thread;

    ~Reading() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

SqlitePreferenceStore::Opening::Opening() = default;
SqlitePreferenceStore::Opening::Opening(Opening&&) noexcept = default;
SqlitePreferenceStore::Opening& SqlitePreferenceStore::Opening::operator=(Opening&&) noexcept = default;
SqlitePreferenceStore::Opening::~Opening() = default;

QFuture<void> SqlitePreferenceStore::Opening::read() const {
    return m_reading ? m_reading->done.future() : QFuture<void>();
}

std::unique_ptr<SqlitePreferenceStore> SqlitePreferenceStore::Opening::take() {
    if (!m_reading) {
        throw PreferenceStoreError("Preference store: the opening was taken already");
    }
    const std::unique_ptr<Reading> reading = std::move(m_reading);
    reading->thread.join();
    if (reading->error) {
        std::rethrow_exception(reading->error);
    }
    return madeFrom(std::move(reading->read));
}

SqlitePreferenceStore::Opening SqlitePreferenceStore::beginOpen(const QString& filePath, Options options) {
    Opening opening;
    opening.m_reading = std::make_unique<Opening::Reading>();
    Opening::Reading* reading = opening.m_reading.get();
    reading->done.start();
    // A thread of its own, not one of the pool's: the read spreads its rows over the pool.
    reading->thread = std::thread([reading, filePath, options = std::move(options)]() mutable {
        try {
            if (options.readingStarts) {
                options.readingStarts();
            }
            reading->read = readFile(filePath, std::move(options));
        } catch (...) {
            reading->error = std::current_exception();
        }
        reading->done.finish();
    });
    return opening;
}

std::unique_ptr<SqlitePreferenceStore::FileRead> SqlitePreferenceStore::readStoreFile(const QString& filePath,
                                                                                      Options options) {
    const QFileInfo info(filePath);
    errno = 0;
    if (!QDir().mkpath(info.absolutePath())) {
        throw SqliteFailure(
            QStringLiteral("Preference store: cannot create the folder %1").arg(info.absolutePath()),
            SQLITE_CANTOPEN, errno);
    }

    // A record collection whose member values are kept apart is held in memory; the values are
    // a collection kept on disk.
    options.membersApart.removeIf([&](const Options::MemberApart& apart) {
        return !options.keyedCollections || options.onDiskCollections.contains(apart.key) ||
               apart.key == apart.apartKey;
    });
    for (const Options::MemberApart& apart : std::as_const(options.membersApart)) {
        if (!options.onDiskCollections.contains(apart.apartKey)) {
            options.onDiskCollections.append(apart.apartKey);
        }
    }
    // What a conversion cut off (the program killed) left beside the store.
    const QFileInfo storeFile(QFileInfo(filePath).absoluteFilePath());
    for (const QString& left : storeFile.dir().entryList(
             {QFileInfo(conversionCopyPrefix(storeFile.filePath())).fileName() + QLatin1Char('*')}, QDir::Files)) {
        QFile::remove(storeFile.dir().filePath(left));
    }
    auto writer = std::make_unique<Writer>();
    writer->filePath = storeFile.filePath();
    writer->keyedCollections = options.keyedCollections;
    writer->recordTextsInFile = options.recordTextsInFile && options.keyedCollections;
    writer->aparts.assign(options.membersApart.cbegin(), options.membersApart.cend());
    writer->openedInline.resize(writer->aparts.size());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(filePath.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    writer->db.reset(raw); // a handle is returned even when opening fails, and must be closed
    if (rc != SQLITE_OK) {
        throw SqliteFailure(
            QStringLiteral("Preference store: cannot open %1: %2")
                .arg(filePath, raw ? sqliteMessage(raw) : QString::fromUtf8(sqlite3_errstr(rc))),
            rc & 0xff, raw ? sqlite3_system_errno(raw) : 0);
    }
    sqlite3* db = raw;
    sqlite3_extended_result_codes(db, 1);
    sqlite3_wal_hook(db, &Writer::noteJournalPages, writer.get());
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_db_readonly(db, "main") == 1) {
        // SQLite opened the file for reading when it could not for writing.
        throw SqliteFailure(QStringLiteral("Preference store: %1 is read-only").arg(filePath),
                            SQLITE_READONLY, 0);
    }

    const QByteArray journal = queryValue(db, "PRAGMA journal_mode = WAL");
    if (journal.compare("wal", Qt::CaseInsensitive) != 0) {
        // Still safe (each write stays one transaction), only slower; e.g. on some network drives.
        debugLog(QStringLiteral("[Preferences] WAL journal unavailable for %1, using \"%2\"")
                     .arg(filePath, QString::fromUtf8(journal)));
    }
    // A completed task promises a durable value: sync the WAL on every commit.
    exec(db, "PRAGMA synchronous = FULL");
    // Some builds of SQLite (Debian's among them) overwrite every freed page with zeros, so that
    // replacing a large value or a whole collection writes its size twice: once as zeros over the
    // pages it leaves, once again as the new text in the same pages. FAST still clears what is
    // deleted from the pages of the tables themselves (every small value), only not the freed
    // overflow pages of large values, which the next write takes anyway.
    exec(db, "PRAGMA secure_delete = FAST");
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
             " type TEXT NOT NULL," // kTypeString, kTypeStringList, kTypeBool or kTypeCollection
             " value BLOB NOT NULL)");
    // The entries of the keyed collections; the text last, so that the columns read to find a
    // row stand before it.
    exec(db, "CREATE TABLE IF NOT EXISTS collection_entries ("
             " key TEXT NOT NULL,"
             " entry TEXT NOT NULL,"
             " position INTEGER NOT NULL,"
             " value BLOB NOT NULL,"
             " UNIQUE (key, entry))");
    if (version < kSchemaVersion) {
        exec(db, QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion)).constData());
    }
    exec(db, "COMMIT");

    // The first read takes every row at once; mapping the file spares it a system call per page.
    // Only for this read: the writer goes on with plain file I/O.
    exec(db, "PRAGMA mmap_size = 2147483648");
    std::map<QString, Value> values;
    std::set<QString> unread;
    QSet<QString> recordKeys;
    for (const Options::MemberApart& apart : writer->aparts) {
        recordKeys.insert(apart.key);
    }
    std::map<QString, PreferenceCollection::Shape> collectionShapes;
    {
        // A large string is not loaded with its row, which would make SQLite assemble it in a
        // buffer of its own to be copied once more: it is read straight into the bytes we keep.
        const Statement select = prepare(db, "SELECT key, type, value_or_null, size, rowid FROM"
                                             " (SELECT key, type, length(value) AS size, rowid,"
                                             "  CASE WHEN type IN (?2, ?3) AND length(value) >= ?1 THEN NULL"
                                             "  ELSE value END AS value_or_null FROM preferences)");
        sqlite3_stmt* s = select.get();
        sqlite3_bind_int64(s, 1, kUtf8TextMinBytes);
        sqlite3_bind_text(s, 2, kTypeString, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, kTypeStringList, -1, SQLITE_STATIC);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const QString key = columnText(s, 0);
            const QByteArray type(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                  sqlite3_column_bytes(s, 1));
            if (type == kTypeBool) {
                values.emplace(key, sqlite3_column_int(s, 2) != 0);
                continue;
            }
            if ((type == kTypeString || type == kTypeStringList) &&
                options.valuesLeftInFile.contains(key)) {
                unread.insert(key); // read when asked for, and not held
                continue;
            }
            // A large value comes without its bytes (see the query), read below.
            const auto readLarge = [&]() {
                try {
                    return readValue(db, sqlite3_column_int64(s, 4), sqlite3_column_int64(s, 3));
                } catch (const PreferenceStoreError& e) {
                    fail(QStringLiteral("Preference store: cannot read %1: %2")
                             .arg(filePath, QString::fromUtf8(e.what())));
                }
            };
            const bool large = sqlite3_column_type(s, 2) == SQLITE_NULL;
            const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 2));
            const qsizetype size = sqlite3_column_bytes(s, 2);
            if (type == kTypeString) {
                if (recordKeys.contains(key)) {
                    // A library an earlier version stored as one text: converted to entries
                    // without ever being held whole, it is read only if something asks for the
                    // text before then (or the conversion leaves it whole).
                    unread.insert(key);
                    continue;
                }
                if (large) {
                    values.emplace(key, Utf8Text{readLarge()});
                } else if (size >= kUtf8TextMinBytes) {
                    values.emplace(key, Utf8Text{QByteArray(data, size)});
                } else {
                    values.emplace(key, size > 0 ? QString::fromUtf8(data, size) : QString(QLatin1String("")));
                }
            } else if (type == kTypeStringList) {
                // A large list (the saved sessions) is held as the bytes it is stored as.
                if (std::optional<QByteArrayList> list =
                        large ? decodeUtf8ListInPlace(readLarge()) : decodeUtf8List(data, size)) {
                    if (large) {
                        values.emplace(key, Utf8List{std::move(*list)});
                    } else {
                        values.emplace(key, fromUtf8List(*list));
                    }
                } else {
                    debugLog(
                        QStringLiteral("[Preferences] Skipping \"%1\": unreadable string list").arg(key));
                }
            } else if (type == kTypeCollection) {
                if (const std::optional<PreferenceCollection::Shape> shape =
                        PreferenceCollection::shapeFromName(QByteArray(data, size))) {
                    collectionShapes.emplace(key, *shape);
                } else {
                    debugLog(QStringLiteral("[Preferences] Skipping \"%1\": unknown collection \"%2\"")
                                 .arg(key, QString::fromUtf8(data, size)));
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
    // The collections kept on disk are not read; a key held whole, or a list, stays as it was.
    std::map<QString, OnDiskCollection> onDisk;
    QSet<QString> onDiskKeys;
    for (const QString& key : std::as_const(options.onDiskCollections)) {
        const auto shape = collectionShapes.find(key);
        if (values.count(key) || (shape != collectionShapes.end() && shape->second != PreferenceCollection::Shape::object)) {
            continue;
        }
        onDisk[key].present = shape != collectionShapes.end();
        onDiskKeys.insert(key);
        if (shape != collectionShapes.end()) {
            collectionShapes.erase(shape);
        }
    }
    if (!collectionShapes.empty()) {
        std::map<QString, std::vector<EntryRow>> rows;
        QStringList heldKeys;
        for (const auto& [key, shape] : collectionShapes) {
            heldKeys.append(key);
        }
        // The records of a collection whose member values are kept apart are held marked as they
        // are read (on the reading threads), whether or not the file holds the values apart yet.
        QHash<QString, InlineMarking> marking;
        // A file that keeps values apart is read without mapping it. Before any value was moved
        // (the first start after they were kept apart) its records hold every value, most of the
        // file: read plainly, they are dropped as they are read instead of staying mapped until
        // the whole file was read. Once moved, the records' pages lie among the values' pages that
        // took the room their values left: a mapping would bring in the pages around each record
        // page too, about the whole file, where a plain read takes the record pages alone.
        const bool mapFile = writer->aparts.empty();
        for (const Options::MemberApart& apart : writer->aparts) {
            marking.insert(apart.key, [form = ApartForm(apart)](QByteArrayView row) -> std::optional<QByteArray> {
                const std::optional<std::pair<qsizetype, qsizetype>> value =
                    form.mayHoldInline(QByteArray::fromRawData(row.data(), row.size())) ? form.inlineValue(row)
                                                                                        : std::nullopt;
                if (!value) {
                    return std::nullopt;
                }
                return ApartForm::replaced(row, *value,
                                           form.markerFor(row.sliced(value->first, value->second - value->first)));
            });
        }
        if (!marking.isEmpty()) {
            writer->openedDataVersion = queryValue(db, "PRAGMA data_version");
        }
        for (std::vector<EntryRow>& range : readEveryEntry(db, filePath, heldKeys, onDiskKeys, marking, mapFile)) {
            for (EntryRow& row : range) {
                if (collectionShapes.count(row.key)) { // else left by a key that is no collection any more
                    rows[row.key].push_back(std::move(row));
                }
            }
        }
        for (const auto& [key, shape] : collectionShapes) {
            std::vector<EntryRow>& keyRows = rows[key];
            std::sort(keyRows.begin(), keyRows.end(), [](const EntryRow& a, const EntryRow& b) {
                return a.position != b.position ? a.position < b.position : a.rowid < b.rowid;
            });
            QList<PreferenceCollection::Entry> entries;
            entries.reserve(qsizetype(keyRows.size()));
            std::vector<QString> valuesInline;
            for (const EntryRow& row : keyRows) {
                entries.append({row.entry, row.text});
                if (row.valuesInline) {
                    valuesInline.push_back(row.entry);
                }
            }
            for (size_t a = 0; a < writer->aparts.size(); ++a) {
                if (writer->aparts[a].key == key) {
                    writer->openedInline[a] = std::move(valuesInline);
                    break;
                }
            }
            values.emplace(key, PreferenceCollection(shape, std::move(entries)));
            // The writer indexes the rows by id itself, once it runs: not a part of the opening.
            writer->unindexed.push_back({key, shape, std::move(keyRows)});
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
    writer->selectRow = prepare(db, "SELECT type, rowid, length(value) FROM preferences WHERE key = ?1");
    writer->insertEntry =
        prepare(db, "INSERT INTO collection_entries (key, entry, position, value) VALUES (?1, ?2, ?3, ?4)");
    writer->replaceEntry =
        prepare(db, "UPDATE collection_entries SET position = ?2, value = ?3 WHERE rowid = ?1");
    writer->moveEntry = prepare(db, "UPDATE collection_entries SET position = ?2 WHERE rowid = ?1");
    writer->deleteEntry = prepare(db, "DELETE FROM collection_entries WHERE rowid = ?1");
    writer->deleteEntries = prepare(db, "DELETE FROM collection_entries WHERE key = ?1");
    writer->upsertEntry = prepare(db, "INSERT INTO collection_entries (key, entry, position, value)"
                                      " VALUES (?1, ?2, ?3, ?4)"
                                      " ON CONFLICT (key, entry) DO UPDATE SET value = excluded.value");
    writer->deleteEntryById = prepare(db, "DELETE FROM collection_entries WHERE key = ?1 AND entry = ?2");
    writer->lastPosition =
        prepare(db, "SELECT coalesce(max(position), 0) FROM collection_entries WHERE key = ?1");
    writer->selectEntry =
        prepare(db, "SELECT rowid, position, value FROM collection_entries WHERE key = ?1 AND entry = ?2");

    // Records that hold their member values inline are moved apart by the writer; until it has
    // done so the store is converting.
    writer->apartMoveBatch = options.apartConversionBatch;
    writer->apartMoveBatchLimit = options.apartConversionBatchLimit;
    writer->apartMoveStarting = options.apartMoveStarting;

    auto read = std::make_unique<FileRead>();
    read->writer = std::move(writer);
    read->values = std::move(values);
    read->onDisk = std::move(onDisk);
    read->unread = std::move(unread);
    read->options = std::move(options);
    read->folder = info.absolutePath();
    read->filePath = filePath;
    return read;
}

std::unique_ptr<SqlitePreferenceStore> SqlitePreferenceStore::madeFrom(std::unique_ptr<FileRead> read) {
    auto store = std::unique_ptr<SqlitePreferenceStore>(new SqlitePreferenceStore(
        std::move(read->writer), std::move(read->values), std::move(read->onDisk), std::move(read->options)));
    store->m_unread = std::move(read->unread);
    store->m_folder = read->folder;
    store->m_filePath = read->filePath;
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

SqlitePreferenceStore::SqlitePreferenceStore(std::unique_ptr<Writer> writer, std::map<QString, Value> values,
                                             std::map<QString, OnDiskCollection> onDisk, Options options)
    : m_values(std::move(values)), m_onDisk(std::move(onDisk)), m_writer(std::move(writer)),
      m_options(std::move(options)) {
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        m_retryDelayMs = std::min(m_retryDelayMs * 2, m_options.longestRetryDelayMs);
        queueRetries();
    });
    m_retryDelayMs = m_options.firstRetryDelayMs;
    // Readers are handed those records as they will be stored (marked) from the start: the move
    // of their values apart does not hold them back, as a conversion does.
    for (size_t a = 0; a < m_writer->aparts.size(); ++a) {
        if (!m_writer->openedInline[a].empty()) {
            Conversion moving;
            moving.readersWait = false;
            m_conversions[m_writer->aparts[a].key] = moving;
        }
    }
    Writer* shared = m_writer.get();
    shared->owner = this;
    shared->thread = std::thread([shared, this] { shared->run(this); });
}

SqlitePreferenceStore::~SqlitePreferenceStore() {
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stopping = true;
    }
    m_writer->wake.notify_one();
    m_retryTimer->stop();
    m_writer->thread.join(); // the writer settles everything queued before it stops
    // The tasks still waiting finish now, with the store: resumed from a later event-loop turn
    // they would never finish once no loop runs again (the program ending), and a write they
    // start after theirs would reach a store that is gone. Such a write fails here instead.
    m_closed = true;
    deliverCommits();
}

std::map<QString, SqlitePreferenceStore::Value>::iterator SqlitePreferenceStore::heldValue(const QString& key) const {
    if (!m_unread.count(key) || leftInFile(key)) {
        return m_values.find(key);
    }
    if (m_conversions.count(key)) {
        // Asked for while it is converted (the program waits for the conversion instead): the
        // entries the conversion makes are taken as they come, or the text as it stays.
        std::unique_lock lock(m_writer->mutex);
        const quint64 target = m_writer->queued;
        m_writer->settled.wait(lock, [&] { return m_writer->finished >= target; });
        for (const Writer::ConversionReport& report : m_writer->conversionReports) {
            if (report.key == key && report.ended && report.converted) {
                m_unread.erase(key);
                if (const MemberApart* apart = apartOf(key)) {
                    // The conversion wrote the values apart.
                    const_cast<SqlitePreferenceStore*>(this)->onDisk(apart->apartKey)->present = true;
                }
                return m_values.emplace(key, Value(*report.converted)).first;
            }
        }
    }
    try {
        if (std::optional<Value> read = readFromFile(m_filePath, key)) {
            m_values.emplace(key, std::move(*read));
        }
        m_unread.erase(key);
        m_unreadable.erase(key);
    } catch (const PreferenceStoreError& e) {
        markUnreadable(key, QString::fromUtf8(e.what()));
    }
    return m_values.find(key);
}

void SqlitePreferenceStore::markUnreadable(const QString& key, const QString& why) const {
    // Not taken for a key without a value: a save would replace what the file still holds.
    // Reads find nothing and writes of the key are refused until it can be read.
    if (m_unreadable.insert(key).second) {
        debugLog(QStringLiteral("[Preferences] Could not read \"%1\", it is kept as it is: %2").arg(key, why));
    }
}

std::optional<SqlitePreferenceStore::Value> SqlitePreferenceStore::readFromFile(const QString& filePath,
                                                                                const QString& key) {
    const Database db = openReader(filePath);
    exec(db.get(), "BEGIN");
    const auto ended = qScopeGuard([&] { sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr); });
    // A text is read straight into the bytes kept, not assembled by SQLite first.
    const Statement select = prepare(db.get(), "SELECT type, rowid, length(value),"
                                               " CASE WHEN type = ?2 THEN value END FROM preferences"
                                               " WHERE key = ?1");
    const QByteArray keyBytes = key.toUtf8();
    sqlite3_bind_text64(select.get(), 1, keyBytes.constData(), quint64(keyBytes.size()), SQLITE_STATIC,
                        SQLITE_UTF8);
    sqlite3_bind_text(select.get(), 2, kTypeCollection, -1, SQLITE_STATIC);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_DONE) {
        return std::nullopt;
    }
    if (step != SQLITE_ROW) {
        fail(QStringLiteral("Preference store: cannot read %1: %2").arg(filePath, sqliteMessage(db.get())));
    }
    const QByteArray type(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)));
    if (type == kTypeString) {
        return Utf8Text{readValue(db.get(), sqlite3_column_int64(select.get(), 1),
                                  sqlite3_column_int64(select.get(), 2))};
    }
    if (type == kTypeStringList) {
        std::optional<QByteArrayList> list = decodeUtf8ListInPlace(
            readValue(db.get(), sqlite3_column_int64(select.get(), 1), sqlite3_column_int64(select.get(), 2)));
        if (!list) {
            fail(QStringLiteral("Preference store: cannot read %1: \"%2\" is an unreadable string list")
                     .arg(filePath, key));
        }
        return Utf8List{std::move(*list)};
    }
    if (const std::optional<PreferenceCollection::Shape> shape =
            type == kTypeCollection
                ? PreferenceCollection::shapeFromName(
                      QByteArray(static_cast<const char*>(sqlite3_column_blob(select.get(), 3)),
                                 sqlite3_column_bytes(select.get(), 3)))
                : std::nullopt) {
        return PreferenceCollection(*shape, readStoredEntries(filePath, key, nullptr));
    }
    return std::nullopt;
}

const SqlitePreferenceStore::Value* SqlitePreferenceStore::valueOf(const QString& key,
                                                                   std::optional<Value>& scratch) const {
    if (const auto it = heldValue(key); it != m_values.end()) {
        return &it->second;
    }
    if (!leftInFile(key) || !m_unread.count(key)) {
        return nullptr;
    }
    try {
        scratch = readFromFile(m_filePath, key);
        m_unreadable.erase(key); // read again after a failure: writes of it are taken again
    } catch (const PreferenceStoreError& e) {
        markUnreadable(key, QString::fromUtf8(e.what()));
        return nullptr;
    }
    return scratch ? &*scratch : nullptr;
}

void SqlitePreferenceStore::releaseStoredValues() {
    for (const QString& key : std::as_const(m_options.valuesLeftInFile)) {
        const auto it = m_values.find(key);
        const auto last = m_lastWrite.find(key);
        // Only what the file holds now: no write of the key on its way, none failed.
        if (it == m_values.end() || m_unsaved.count(key) || m_conversions.count(key) ||
            (last != m_lastWrite.end() && last->second > m_finished)) {
            continue;
        }
        m_values.erase(it);
        m_unread.insert(key);
    }
}

template <class T>
std::optional<T> SqlitePreferenceStore::get(const QString& key, const char* typeName) const {
    std::optional<Value> scratch;
    return as<T>(key, valueOf(key, scratch), typeName);
}

template <class T>
std::optional<T> SqlitePreferenceStore::as(const QString& key, const Value* held, const char* typeName) const {
    if (!held) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(held)) {
        return *value;
    }
    debugLog(QStringLiteral("[Preferences] \"%1\" is not of type %2").arg(key, QString::fromUtf8(typeName)));
    return std::nullopt;
}

SqlitePreferenceStore::OnDiskCollection* SqlitePreferenceStore::onDisk(const QString& key) {
    const auto it = m_onDisk.find(key);
    return it == m_onDisk.end() ? nullptr : &it->second;
}

const SqlitePreferenceStore::OnDiskCollection* SqlitePreferenceStore::onDisk(const QString& key) const {
    const auto it = m_onDisk.find(key);
    return it == m_onDisk.end() ? nullptr : &it->second;
}

std::optional<QList<PreferenceCollection::Entry>> SqlitePreferenceStore::cutHere(const QByteArray& utf8,
                                                                                 QString* why) {
    ++m_textsCutHere;
    return PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, utf8, why);
}

std::optional<PreferenceCollection> SqlitePreferenceStore::readOnDisk(const QString& filePath, const QString& key,
                                                                      const OnDiskCollection& overlay) {
    if (!overlay.present) {
        return std::nullopt;
    }
    QList<PreferenceCollection::Entry> entries =
        overlay.replaceAll ? QList<PreferenceCollection::Entry>{} : readStoredEntries(filePath, key, nullptr);
    QHash<QString, qsizetype> at;
    at.reserve(entries.size() + overlay.edits.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        at.insert(entries[i].id, i);
    }
    std::vector<char> removed(size_t(entries.size()), 0);
    for (const EntryEdit& edit : overlay.edits) {
        const auto found = at.constFind(edit.id);
        if (found == at.cend()) {
            if (edit.text) { // an entry added goes after the others, where the writer puts it
                at.insert(edit.id, entries.size());
                entries.append({edit.id, *edit.text});
                removed.push_back(0);
            }
        } else if (edit.text) {
            entries[*found].text = *edit.text;
        } else {
            removed[size_t(*found)] = 1;
        }
    }
    QList<PreferenceCollection::Entry> kept;
    kept.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!removed[size_t(i)]) {
            kept.append(std::move(entries[i]));
        }
    }
    return PreferenceCollection(PreferenceCollection::Shape::object, std::move(kept));
}

QHash<QString, QByteArray> SqlitePreferenceStore::readOnDisk(const QString& filePath, const QString& key,
                                                             const OnDiskCollection& overlay, const QStringList& ids,
                                                             const MemberApart* valuesOf,
                                                             const QHash<QString, QByteArray>* markers,
                                                             sqlite3* snapshot) {
    QHash<QString, QByteArray> found;
    // Records whose values are not moved apart yet hold them while the key of the values is absent.
    if (!overlay.present && !valuesOf) {
        return found;
    }
    QHash<QString, const EntryEdit*> edited;
    for (const EntryEdit& edit : overlay.edits) {
        edited.insert(edit.id, &edit);
    }
    QStringList stored;
    for (const QString& id : ids) {
        if (const EntryEdit* edit = edited.value(id)) {
            if (edit->text && (!markers || !markers->contains(id) ||
                               ApartForm(*valuesOf).markerFor(*edit->text) == markers->value(id))) {
                found.insert(id, *edit->text);
            }
        } else if (!overlay.replaceAll) {
            stored.append(id);
        }
    }
    if (!stored.isEmpty()) {
        for (PreferenceCollection::Entry& entry :
             valuesOf ? readStoredApart(filePath, *valuesOf, stored, markers, snapshot)
                      : readStoredEntries(filePath, key, &stored)) {
            found.insert(entry.id, std::move(entry.text));
        }
    }
    return found;
}

namespace {
// A synchronous read of a collection kept on disk, which cannot fail to its caller: a file that
// cannot be read is logged and reads as nothing.
template <class Read> auto loggedDiskRead(const QString& key, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Preferences] Could not read \"%1\": %2").arg(key, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}
} // namespace

const SqlitePreferenceStore::MemberApart* SqlitePreferenceStore::apartOf(const QString& key) const {
    for (const MemberApart& apart : m_options.membersApart) {
        if (apart.key == key) {
            return &apart;
        }
    }
    return nullptr;
}

const SqlitePreferenceStore::MemberApart* SqlitePreferenceStore::apartHolding(const QString& key) const {
    for (const MemberApart& apart : m_options.membersApart) {
        if (apart.apartKey == key) {
            return &apart;
        }
    }
    return nullptr;
}

const PreferenceCollection* SqlitePreferenceStore::heldEntries(const MemberApart& apart) const {
    const auto it = heldValue(apart.key);
    const auto* collection = it != m_values.end() ? std::get_if<PreferenceCollection>(&it->second) : nullptr;
    return collection && !collection->holdsWholeText() ? collection : nullptr;
}

PreferenceCollection SqlitePreferenceStore::putBackApart(const QString& filePath, const MemberApart& apart,
                                                         const OnDiskCollection& overlay,
                                                         const PreferenceCollection& held, MissingApart lost,
                                                         sqlite3* snapshot, const Earlier* earlier) {
    const ApartForm form(apart);
    QList<PreferenceCollection::Entry> entries = held.entries();
    // The records an earlier read was made of, by id, where it put their values back.
    QHash<QString, qsizetype> earlierAt;
    if (earlier) {
        earlierAt.reserve(earlier->records.size());
        for (qsizetype i = 0; i < earlier->records.size(); ++i) {
            earlierAt.insert(earlier->records[i].id, i);
        }
    }
    QHash<QString, QByteArray> markers;
    std::vector<char> taken(size_t(entries.size()), 0);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        PreferenceCollection::Entry& entry = entries[i];
        const qsizetype at = earlierAt.value(entry.id, -1);
        if (at >= 0 && earlier->records[at].text.constData() == entry.text.constData() &&
            earlier->records[at].text.size() == entry.text.size()) {
            entry.text = earlier->read[at].text; // the same record: the same values
            taken[size_t(i)] = 1;
        }
    }
    textsOfTokens(filePath, apart.key, entries, snapshot, &taken);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (taken[size_t(i)]) {
            continue;
        }
        if (const QByteArrayView marker = form.heldMarker(entries[i].text); !marker.isEmpty()) {
            markers.insert(entries[i].id, marker.toByteArray());
        }
    }
    if (markers.isEmpty()) {
        return PreferenceCollection(held.shape(), std::move(entries));
    }
    const QHash<QString, QByteArray> values =
        readOnDisk(filePath, apart.apartKey, overlay, markers.keys(), &apart, &markers, snapshot);
    return PreferenceCollection(held.shape(), withValuesPutBack(entries, form, values, apart, lost));
}

std::optional<QString> SqlitePreferenceStore::getString(const QString& key) const {
    if (onDisk(key) || apartOf(key)) {
        const std::optional<QByteArray> text = getStringUtf8(key);
        return text ? std::optional<QString>(QString::fromUtf8(*text)) : std::nullopt;
    }
    std::optional<Value> scratch;
    const Value* held = valueOf(key, scratch);
    if (held) {
        if (const Utf8Text* utf8 = std::get_if<Utf8Text>(held)) {
            return QString::fromUtf8(utf8->bytes);
        }
        if (const auto* collection = std::get_if<PreferenceCollection>(held)) {
            return QString::fromUtf8(collection->toText());
        }
    }
    return as<QString>(key, held, kTypeString);
}

std::optional<QByteArray> SqlitePreferenceStore::getStringUtf8(const QString& key) const {
    if (const MemberApart* apart = apartOf(key)) {
        if (const PreferenceCollection* held = heldEntries(*apart)) {
            return loggedDiskRead(key, [&]() -> std::optional<QByteArray> {
                return putBackApart(m_filePath, *apart, *onDisk(apart->apartKey), *held).toText();
            });
        }
    }
    if (const OnDiskCollection* disk = onDisk(key)) {
        return loggedDiskRead(key, [&]() -> std::optional<QByteArray> {
            const std::optional<PreferenceCollection> value = readOnDisk(m_filePath, key, *disk);
            return value ? std::optional<QByteArray>(value->toText()) : std::nullopt;
        });
    }
    std::optional<Value> scratch;
    const Value* held = valueOf(key, scratch);
    if (held) {
        if (const Utf8Text* utf8 = std::get_if<Utf8Text>(held)) {
            return utf8->bytes;
        }
        if (const auto* collection = std::get_if<PreferenceCollection>(held)) {
            return collection->toText();
        }
    }
    std::optional<QString> text = as<QString>(key, held, kTypeString);
    return text ? std::optional<QByteArray>(text->toUtf8()) : std::nullopt;
}

std::optional<PreferenceCollection>
SqlitePreferenceStore::getCollection(const QString& key, PreferenceCollection::Shape shape) const {
    if (const OnDiskCollection* disk = onDisk(key)) {
        return loggedDiskRead(key, [&] { return readOnDisk(m_filePath, key, *disk); });
    }
    std::optional<Value> scratch;
    const Value* held = valueOf(key, scratch);
    if (!held) {
        return std::nullopt;
    }
    if (const auto* collection = std::get_if<PreferenceCollection>(held)) {
        return *collection;
    }
    if (const Utf8Text* utf8 = std::get_if<Utf8Text>(held)) {
        return PreferenceCollection::wholeText(shape, utf8->bytes);
    }
    const std::optional<QString> text = as<QString>(key, held, kTypeString);
    return text ? std::optional<PreferenceCollection>(PreferenceCollection::wholeText(shape, text->toUtf8()))
                : std::nullopt;
}

namespace {
// `read()` run in a worker; what it throws is thrown to the awaiting coroutine as a
// PreferenceStoreError.
template <class Read> auto inWorker(Read read) -> QCoro::Task<decltype(read())> {
    using Result = decltype(read());
    using Outcome = std::pair<std::optional<Result>, QString>; // the result, or why there is none
    QFuture<Outcome> running = QtConcurrent::run([read = std::move(read)]() -> Outcome {
        try {
            return {read(), {}};
        } catch (const std::exception& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    Outcome outcome = co_await running;
    if (!outcome.first) {
        throw PreferenceStoreError(outcome.second.toStdString());
    }
    co_return std::move(*outcome.first);
}
} // namespace

QCoro::Task<std::optional<PreferenceCollection>>
SqlitePreferenceStore::readCollection(QString key, PreferenceCollection::Shape shape,
                                      std::optional<QStringList> ids, MissingApart lost) const {
    // The worker reads the file some time after the held records are copied: a write stored in
    // between may have replaced or removed values they name. Such a read is made again from a
    // fresh copy, a few times; one whose records name a value the file lacks fails then.
    // Each attempt reads the file as it stood when the records were copied (a snapshot begun before
    // the copy: what a write stored later replaced is still there for it), so it gives a state
    // the store held; one more is made only to give the newer state, and reads only the values of
    // the records written since.
    constexpr int kAttempts = 3;
    const QPointer<const SqlitePreferenceStore> self(this);
    std::shared_ptr<const Earlier> earlier;
    for (int attempt = 1;; ++attempt) {
        const MemberApart* apart = apartOf(key);
        const PreferenceCollection* held = apart ? heldEntries(*apart) : nullptr;
        if (!held) {
            break; // written anew since a first attempt, as no records
        }
        const auto writes = [&] {
            const auto last = [&](const QString& of) {
                const auto it = m_lastWrite.find(of);
                return it != m_lastWrite.end() ? it->second : 0;
            };
            return std::pair(last(apart->key), last(apart->apartKey));
        };
        const std::pair<quint64, quint64> writesBefore = writes();
        // Copies: the store goes on changing (and may close) while the worker reads.
        PreferenceCollection value = ids ? preference_store_detail::onlyEntries(*held, *ids) : *held;
        OnDiskCollection overlay = *onDisk(apart->apartKey);
        // Begun before anything can change what the copies hold (no write is queued on this
        // thread in between): whatever they name that the file holds, the snapshot holds; what a
        // write stored since gives them is in the overlay copied. Without one, the worker reads
        // in a transaction of its own. A few records (a pull's) that name no values apart need
        // nothing of the file; the records of a whole library are not looked through here.
        std::shared_ptr<sqlite3> snapshot;
        const ApartForm form(*apart);
        if (!ids || std::any_of(value.entries().cbegin(), value.entries().cend(),
                                [&](const PreferenceCollection::Entry& entry) { return form.mayHoldMarker(entry.text); })) {
            try {
                snapshot = beginSnapshot(m_filePath);
                ++m_snapshotsBegun;
            } catch (const PreferenceStoreError&) {
            }
        }
        if (m_options.logicalReadCopied) {
            m_options.logicalReadCopied();
        }
        QCoro::Task<PreferenceCollection> reading =
            inWorker([filePath = m_filePath, apart = *apart, overlay = std::move(overlay), value, snapshot, earlier,
                      lost] {
                // Ended here, not once the result reached the store's thread: a file without a WAL
                // journal takes no commit while it is open.
                const auto ended = qScopeGuard([&] {
                    if (snapshot) {
                        sqlite3_exec(snapshot.get(), "COMMIT", nullptr, nullptr, nullptr);
                    }
                });
                return putBackApart(filePath, apart, overlay, value, lost, snapshot.get(), earlier.get());
            });
        std::optional<PreferenceCollection> read;
        QString failure;
        try {
            read = co_await reading;
        } catch (const PreferenceStoreError& e) {
            failure = QString::fromUtf8(e.what());
        }
        snapshot.reset();
        if (read) {
            earlier = std::make_shared<const Earlier>(Earlier{value.entries(), read->entries()});
        }
        if (self && attempt < kAttempts && (!read || writes() != writesBefore)) {
            continue;
        }
        if (!read) {
            debugLog(QStringLiteral("[Preferences] Could not read \"%1\": %2").arg(key, failure));
            throw PreferenceStoreError(failure.toStdString());
        }
        co_return std::move(*read);
    }
    if (const OnDiskCollection* disk = onDisk(key)) {
        QCoro::Task<std::optional<PreferenceCollection>> reading =
            inWorker([filePath = m_filePath, key, overlay = *disk, ids = std::move(ids)] {
                std::optional<PreferenceCollection> value = readOnDisk(filePath, key, overlay);
                return value && ids ? std::optional(preference_store_detail::onlyEntries(*value, *ids))
                                    : value;
            });
        co_return co_await reading;
    }
    std::optional<PreferenceCollection> value = getCollection(key, shape);
    co_return value&& ids ? std::optional(preference_store_detail::onlyEntries(*value, *ids)) : value;
}

QCoro::Task<std::optional<QByteArray>> SqlitePreferenceStore::readStringUtf8(QString key) const {
    if (const MemberApart* apart = apartOf(key); apart && heldEntries(*apart)) {
        QCoro::Task<std::optional<PreferenceCollection>> reading =
            readCollection(key, PreferenceCollection::Shape::object);
        std::optional<PreferenceCollection> value = co_await reading;
        if (!value) {
            co_return std::nullopt;
        }
        QCoro::Task<QByteArray> assembling = inWorker([value = std::move(*value)] { return value.toText(); });
        co_return co_await assembling;
    }
    if (const OnDiskCollection* disk = onDisk(key)) {
        using Read = std::pair<std::optional<QByteArray>, QString>; // the text, or why it could not be read
        QFuture<Read> reading = QtConcurrent::run([filePath = m_filePath, key, overlay = *disk]() -> Read {
            try {
                const std::optional<PreferenceCollection> value = readOnDisk(filePath, key, overlay);
                return {value ? std::optional<QByteArray>(value->toText()) : std::nullopt, {}};
            } catch (const std::exception& e) {
                return {std::nullopt, QString::fromUtf8(e.what())};
            }
        });
        Read read = co_await reading;
        if (!read.second.isEmpty()) {
            throw PreferenceStoreError(read.second.toStdString());
        }
        co_return std::move(read.first);
    }
    const auto it = heldValue(key);
    const auto* collection = it != m_values.end() ? std::get_if<PreferenceCollection>(&it->second) : nullptr;
    if (!collection || collection->holdsWholeText()) {
        co_return getStringUtf8(key);
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<QByteArray> assembling = QtConcurrent::run([value = *collection] { return value.toText(); });
    co_return co_await assembling;
}

QCoro::Task<std::optional<QByteArrayList>> SqlitePreferenceStore::readStringListUtf8(QString key) const {
    if (!leftInFile(key) || !m_unread.count(key)) {
        co_return getStringListUtf8(key);
    }
    const QPointer<SqlitePreferenceStore> self(const_cast<SqlitePreferenceStore*>(this));
    using Read = std::pair<std::optional<QByteArrayList>, QString>; // the list, or why it could not be read
    QFuture<Read> reading = QtConcurrent::run([filePath = m_filePath, key]() -> Read {
        try {
            std::optional<Value> read = readFromFile(filePath, key);
            if (!read) {
                return {std::nullopt, {}};
            }
            if (Utf8List* list = std::get_if<Utf8List>(&*read)) {
                return {std::move(list->entries), {}};
            }
            return {std::nullopt, QStringLiteral("it holds no string list")};
        } catch (const std::exception& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    Read read = co_await reading;
    if (!self) {
        co_return std::move(read.first);
    }
    if (read.second.isEmpty()) {
        if (self->m_unread.count(key)) {
            self->m_unreadable.erase(key); // read again after a failure: writes of it are taken again
        }
        co_return std::move(read.first);
    }
    // As a read on the calling thread: nothing for readers, and writes refused until it reads.
    if (self->m_unread.count(key)) {
        self->markUnreadable(key, read.second);
    }
    co_return std::nullopt;
}

std::optional<QStringList> SqlitePreferenceStore::getStringList(const QString& key) const {
    std::optional<Value> scratch;
    const Value* held = valueOf(key, scratch);
    if (const Utf8List* utf8 = held ? std::get_if<Utf8List>(held) : nullptr) {
        return fromUtf8List(utf8->entries);
    }
    return as<QStringList>(key, held, kTypeStringList);
}

std::optional<QByteArrayList> SqlitePreferenceStore::getStringListUtf8(const QString& key) const {
    std::optional<Value> scratch;
    const Value* held = valueOf(key, scratch);
    if (const Utf8List* utf8 = held ? std::get_if<Utf8List>(held) : nullptr) {
        return utf8->entries;
    }
    const std::optional<QStringList> list = as<QStringList>(key, held, kTypeStringList);
    return list ? std::optional<QByteArrayList>(toUtf8List(*list)) : std::nullopt;
}

std::optional<bool> SqlitePreferenceStore::getBool(const QString& key) const {
    return get<bool>(key, kTypeBool);
}

QCoro::Task<QHash<QString, QByteArray>> SqlitePreferenceStore::readEntries(QString key, QStringList ids) const {
    const OnDiskCollection* disk = onDisk(key);
    if (const MemberApart* apart = apartOf(key); !disk && apart && heldEntries(*apart)) {
        // Records held as tokens are read from the file, as it holds them now.
        const QPointer<SqlitePreferenceStore> self(const_cast<SqlitePreferenceStore*>(this));
        for (int attempt = 1;; ++attempt) {
            QList<PreferenceCollection::Entry> wanted =
                preference_store_detail::onlyEntries(*heldEntries(*apart), ids).entries();
            using Read = std::pair<QHash<QString, QByteArray>, QString>;
            QFuture<Read> reading = QtConcurrent::run([filePath = m_filePath, key, wanted]() mutable -> Read {
                try {
                    textsOfTokens(filePath, key, wanted, nullptr);
                    QHash<QString, QByteArray> texts;
                    for (PreferenceCollection::Entry& entry : wanted) {
                        texts.insert(entry.id, std::move(entry.text));
                    }
                    return {std::move(texts), {}};
                } catch (const std::exception& e) {
                    return {{}, QString::fromUtf8(e.what())};
                }
            });
            Read read = co_await reading;
            if (read.second.isEmpty()) {
                co_return std::move(read.first);
            }
            if (!self || attempt >= 3 || !heldEntries(*apart)) {
                throw PreferenceStoreError(read.second.toStdString());
            }
        }
    }
    if (!disk) {
        QCoro::Task<QHash<QString, QByteArray>> held = PreferenceStore::readEntries(key, ids);
        co_return co_await held;
    }
    using Read = std::pair<QHash<QString, QByteArray>, QString>; // the entries, or why they could not be read
    const MemberApart* apart = apartHolding(key);
    const PreferenceCollection* records = apart ? heldEntries(*apart) : nullptr;
    // The records held now name the values wanted: a copy apart of another value (left over, or
    // replaced since) is not one of them.
    QFuture<Read> reading = QtConcurrent::run([filePath = m_filePath, key, overlay = *disk, ids = std::move(ids),
                                               valuesOf = apart ? std::optional<MemberApart>(*apart) : std::nullopt,
                                               records = records ? *records : PreferenceCollection()]() -> Read {
            try {
                const QHash<QString, QByteArray> markers =
                    valuesOf ? markersOf(preference_store_detail::onlyEntries(records, ids).entries(),
                                         ApartForm(*valuesOf))
                             : QHash<QString, QByteArray>();
                return {readOnDisk(filePath, key, overlay, ids, valuesOf ? &*valuesOf : nullptr,
                                   valuesOf ? &markers : nullptr),
                        {}};
            } catch (const std::exception& e) {
                return {{}, QString::fromUtf8(e.what())};
            }
        });
    Read read = co_await reading;
    if (!read.second.isEmpty()) {
        throw PreferenceStoreError(read.second.toStdString());
    }
    co_return std::move(read.first);
}

namespace {
QCoro::Task<bool> refusedOnDisk(QString key, QString why) {
    throw PreferenceStoreError(
        QStringLiteral("Preference store: could not save \"%1\": %2").arg(key, why).toStdString());
    co_return false;
}
} // namespace

class SqlitePreferenceStore::NotedWrite {
public:
    NotedWrite(SqlitePreferenceStore& store, const QString& key)
        : m_store(store), m_key(key), m_before(store.lastWriteOf(key)) {}
    ~NotedWrite() { m_store.noteChange(m_key, m_before); }
    NotedWrite(const NotedWrite&) = delete;
    NotedWrite& operator=(const NotedWrite&) = delete;

private:
    SqlitePreferenceStore& m_store;
    QString m_key;
    quint64 m_before;
};

quint64 SqlitePreferenceStore::lastWriteOf(const QString& key) const {
    const auto it = m_lastWrite.find(key);
    return it == m_lastWrite.end() ? 0 : it->second;
}

void SqlitePreferenceStore::noteChange(const QString& key, quint64 before) {
    const quint64 sequence = lastWriteOf(key);
    if (sequence == before || m_internal.count(key)) {
        return; // refused before it reached the writer, or no change of the DJ's
    }
    std::map<quint64, Changes>& writes = m_changes[key];
    if (!writes.count(sequence)) {
        writes.emplace(sequence, changesOfWrite());
    }
}

void SqlitePreferenceStore::forgetStoredChanges() {
    for (auto it = m_changes.begin(); it != m_changes.end();) {
        if (!m_unsaved.count(it->first)) {
            std::map<quint64, Changes>& writes = it->second;
            writes.erase(writes.begin(), writes.upper_bound(m_finished));
        }
        it = it->second.empty() ? m_changes.erase(it) : std::next(it);
    }
}

QCoro::Task<bool> SqlitePreferenceStore::setEntry(QString key, QString id, std::optional<QByteArray> text) {
    const NotedWrite noted(*this, key);
    OnDiskCollection* disk = onDisk(key);
    if (!disk) {
        return PreferenceStore::setEntry(std::move(key), std::move(id), std::move(text));
    }
    if (m_closed) {
        return refusedOnDisk(key, QStringLiteral("the store is closed"));
    }
    disk->present = true;
    auto edit = std::find_if(disk->edits.begin(), disk->edits.end(),
                             [&](const EntryEdit& held) { return held.id == id; });
    if (edit == disk->edits.end()) {
        disk->edits.append({id, std::move(text), 0});
        edit = std::prev(disk->edits.end());
    } else {
        edit->text = std::move(text);
    }
    const qsizetype at = std::distance(disk->edits.begin(), edit);
    const quint64 sequence = queueOnDisk(key);
    disk->edits[at].sequence = sequence;
    return awaitCommit(sequence, key);
}

QCoro::Task<bool> SqlitePreferenceStore::replaceOnDisk(const QString& key,
                                                       std::optional<QList<PreferenceCollection::Entry>> entries) {
    if (m_closed) {
        return refusedOnDisk(key, QStringLiteral("the store is closed"));
    }
    OnDiskCollection& disk = *onDisk(key);
    disk.present = entries.has_value();
    disk.replaceAll = true;
    disk.edits.clear();
    if (entries) {
        disk.edits.reserve(entries->size());
        for (PreferenceCollection::Entry& entry : *entries) {
            disk.edits.append({std::move(entry.id), std::move(entry.text), 0});
        }
    }
    const quint64 sequence = queueOnDisk(key);
    disk.replacedAt = sequence;
    for (EntryEdit& edit : disk.edits) {
        edit.sequence = sequence;
    }
    return awaitCommit(sequence, key);
}

quint64 SqlitePreferenceStore::queueOnDisk(const QString& key) {
    const OnDiskCollection& disk = *onDisk(key);
    const quint64 sequence =
        m_writer->enqueue(key, Value(EntryEdits{disk.replaceAll, !disk.present, disk.edits}), {});
    m_lastWrite[key] = sequence;
    return sequence;
}

void SqlitePreferenceStore::dropStoredEdits() {
    for (auto& [key, disk] : m_onDisk) {
        if (m_unsaved.count(key)) {
            continue; // kept whole until a write of them gets through
        }
        if (disk.replaceAll && disk.replacedAt <= m_finished) {
            disk.replaceAll = false;
        }
        disk.edits.removeIf([&](const EntryEdit& edit) { return edit.sequence <= m_finished; });
    }
}

bool SqlitePreferenceStore::containsKey(const QString& key) const {
    if (const OnDiskCollection* disk = onDisk(key)) {
        return disk->present;
    }
    return m_values.count(key) > 0 || m_unread.count(key) > 0;
}

QStringList SqlitePreferenceStore::keys() const {
    QStringList out;
    out.reserve(qsizetype(m_values.size() + m_onDisk.size()));
    for (const auto& entry : m_values) {
        out.append(entry.first);
    }
    bool added = false;
    for (const QString& key : m_unread) {
        out.append(key);
        added = true;
    }
    for (const auto& [key, disk] : m_onDisk) {
        if (disk.present) {
            out.append(key);
            added = true;
        }
    }
    if (added) {
        out.sort();
    }
    return out;
}

QCoro::Task<bool> SqlitePreferenceStore::setString(const QString& key, QString value) {
    const NotedWrite noted(*this, key);
    if (onDisk(key) || apartOf(key)) {
        return setStringUtf8(key, value.toUtf8());
    }
    return write(key, Value(std::move(value)));
}

QCoro::Task<bool> SqlitePreferenceStore::setStringUtf8(const QString& key, QByteArray utf8) {
    const NotedWrite noted(*this, key);
    if (const MemberApart* apart = apartOf(key)) {
        return writeApartText(*apart, std::move(utf8));
    }
    if (onDisk(key)) {
        QString why;
        std::optional<QList<PreferenceCollection::Entry>> entries = cutHere(utf8, &why);
        if (!entries) {
            return refusedOnDisk(key, QStringLiteral("the text is no JSON object: %1").arg(why));
        }
        return replaceOnDisk(key, std::move(entries));
    }
    if (utf8.size() < kUtf8TextMinBytes) {
        return write(key, Value(QString::fromUtf8(utf8)));
    }
    return write(key, Value(Utf8Text{std::move(utf8)}));
}

QCoro::Task<bool> SqlitePreferenceStore::setStringList(const QString& key, QStringList value) {
    const NotedWrite noted(*this, key);
    if (onDisk(key)) {
        return refusedOnDisk(key, QStringLiteral("it holds a collection"));
    }
    return write(key, Value(std::move(value)));
}

QCoro::Task<bool> SqlitePreferenceStore::setStringListUtf8(const QString& key, QByteArrayList utf8) {
    const NotedWrite noted(*this, key);
    if (onDisk(key)) {
        return refusedOnDisk(key, QStringLiteral("it holds a collection"));
    }
    if (utf8ListBytes(utf8) < kUtf8TextMinBytes) {
        return write(key, Value(fromUtf8List(utf8)));
    }
    return write(key, Value(Utf8List{std::move(utf8)}));
}

QCoro::Task<bool> SqlitePreferenceStore::setBool(const QString& key, bool value) {
    const NotedWrite noted(*this, key);
    if (onDisk(key)) {
        return refusedOnDisk(key, QStringLiteral("it holds a collection"));
    }
    return write(key, Value(value));
}

QCoro::Task<bool> SqlitePreferenceStore::remove(const QString& key) {
    const NotedWrite noted(*this, key);
    if (const MemberApart* apart = apartOf(key)) {
        return writeApart(*apart, std::nullopt, {}, true);
    }
    if (onDisk(key)) {
        return replaceOnDisk(key, std::nullopt);
    }
    return write(key, std::nullopt);
}

QCoro::Task<bool> SqlitePreferenceStore::setCollection(const QString& key, PreferenceCollection value) {
    const NotedWrite noted(*this, key);
    if (const MemberApart* apart = apartOf(key)) {
        if (value.holdsWholeText() || value.shape() != PreferenceCollection::Shape::object) {
            return writeApartText(*apart, value.toText());
        }
        return writeRecords(*apart, std::move(value));
    }
    if (onDisk(key)) {
        if (value.shape() != PreferenceCollection::Shape::object) {
            return refusedOnDisk(key, QStringLiteral("it holds an object"));
        }
        if (value.holdsWholeText()) {
            return setStringUtf8(key, value.toText());
        }
        return replaceOnDisk(key, value.entries());
    }
    return write(key, Value(std::move(value)));
}

void SqlitePreferenceStore::declareCollection(const QString& key, PreferenceCollection::Layout layout) {
    if (m_closed || !m_options.keyedCollections || onDisk(key)) {
        return;
    }
    const auto value = m_values.find(key);
    if (m_unread.count(key) || (value != m_values.end() && (std::holds_alternative<Utf8Text>(value->second) ||
                                                            std::holds_alternative<QString>(value->second)))) {
        m_conversions[key] = Conversion{};
    }
    m_writer->enqueueDeclaration(Writer::Declaration{key, std::move(layout)});
}

bool SqlitePreferenceStore::isConverting() const {
    return std::any_of(m_conversions.begin(), m_conversions.end(),
                       [](const auto& conversion) { return conversion.second.readersWait; });
}

bool SqlitePreferenceStore::isMovingApart() const {
    return std::any_of(m_conversions.begin(), m_conversions.end(),
                       [](const auto& conversion) { return !conversion.second.readersWait; });
}

void SqlitePreferenceStore::takeConversionReports() {
    std::vector<Writer::ConversionReport> reports;
    {
        std::lock_guard lock(m_writer->mutex);
        reports.swap(m_writer->conversionReports);
    }
    // Readers wait for conversions, not for a move apart alone: each is told on its own, so that
    // the percentage of what is waited for is not held back by what is not.
    bool converted = false;
    bool moved = false;
    for (Writer::ConversionReport& report : reports) {
        if (!report.movedApart.empty()) {
            holdMovedApart(report.key, std::move(report.movedApart));
        }
        const auto conversion = m_conversions.find(report.key);
        if (conversion == m_conversions.end()) {
            continue;
        }
        Conversion& counted = conversion->second;
        if (report.ended && report.continues && counted.readersWait) {
            // The move of the values apart that follows counts on from the entries converted.
            counted.doneBefore = report.total;
            counted.done = counted.total = report.total;
        } else if (!report.ended) {
            counted.done = counted.doneBefore + report.done;
            counted.total = counted.doneBefore + report.total;
        } else {
            continue;
        }
        (counted.readersWait ? converted : moved) = true;
    }
    // Told even when the conversion ended meanwhile: a short one is still seen to count up.
    for (const bool waited : {true, false}) {
        if (!(waited ? converted : moved)) {
            continue;
        }
        qint64 done = 0;
        qint64 total = 0;
        for (const auto& [key, conversion] : m_conversions) {
            if (conversion.readersWait == waited) {
                done += conversion.done;
                total += conversion.total;
            }
        }
        if (waited) {
            Q_EMIT conversionProgress(done, total);
        } else {
            Q_EMIT movingApartProgress(done, total);
        }
    }
    bool ended = false;
    for (Writer::ConversionReport& report : reports) {
        const auto conversion = m_conversions.find(report.key);
        if (conversion == m_conversions.end() || !report.ended) {
            continue;
        }
        if (!conversion->second.readersWait) {
            if (!report.continues) {
                m_conversions.erase(conversion);
                m_movedApartAt.clear();
            }
            continue;
        }
        // Unless the key was written since, readers go on with the entries as the file holds
        // them: a later save then finds them unchanged by identity. The whole text goes to the
        // writer to be freed.
        const auto held = m_values.find(report.key);
        if (report.converted && !conversion->second.written) {
            if (held != m_values.end()) {
                m_writer->release(std::exchange(held->second, Value(std::move(*report.converted))));
            } else if (m_unread.erase(report.key)) {
                m_values.emplace(report.key, Value(std::move(*report.converted)));
            }
            if (const MemberApart* apart = apartOf(report.key)) {
                onDisk(apart->apartKey)->present = true; // the conversion wrote the values apart
            }
        }
        if (report.continues) {
            conversion->second.written = false; // what the writer converts next is of what is held now
            continue;
        }
        m_conversions.erase(conversion);
        m_movedApartAt.clear();
        ended = true;
    }
    if (ended && !isConverting()) {
        Q_EMIT conversionsFinished();
    }
}

void SqlitePreferenceStore::holdMovedApart(const QString& key, std::vector<MovedApart> moved, bool valuesMoved) {
    // The texts the values were moved from may be the last copies of a library's points: the
    // writer frees them.
    const auto releaseMoved = qScopeGuard([&] {
        QList<PreferenceCollection::Entry> texts;
        texts.reserve(qsizetype(moved.size()));
        for (MovedApart& entry : moved) {
            texts.append({std::move(entry.id), std::move(entry.before)});
        }
        m_writer->release(Value(PreferenceCollection(PreferenceCollection::Shape::object, std::move(texts))));
    });
    const auto held = m_values.find(key);
    const auto* records = held != m_values.end() ? std::get_if<PreferenceCollection>(&held->second) : nullptr;
    if (!records || records->holdsWholeText()) {
        return;
    }
    if (const MemberApart* apart = apartOf(key); apart && valuesMoved) {
        onDisk(apart->apartKey)->present = true; // the file holds the values moved
    }
    QList<PreferenceCollection::Entry> entries = records->entries();
    bool changed = false;
    for (MovedApart& entry : moved) {
        qsizetype at = m_movedApartAt.value(entry.id, -1);
        if (at < 0 || at >= entries.size() || entries[at].id != entry.id) {
            // Indexed once for the whole conversion, and again when a write moved the entries.
            m_movedApartAt.clear();
            m_movedApartAt.reserve(entries.size());
            for (qsizetype i = 0; i < entries.size(); ++i) {
                m_movedApartAt.insert(entries[i].id, i);
            }
            at = m_movedApartAt.value(entry.id, -1);
        }
        // Only where the entry held is still the one moved: a newer text stays.
        if (at >= 0 && entries[at].text.constData() == entry.before.constData()) {
            entries[at].text = std::move(entry.after);
            changed = true;
        }
    }
    if (changed) {
        m_writer->release(std::exchange(held->second, Value(PreferenceCollection(records->shape(), std::move(entries)))));
    }
}

SqlitePreferenceStore::WriteCounters SqlitePreferenceStore::writeCounters() const {
    std::lock_guard lock(m_writer->mutex);
    return m_writer->counters;
}

namespace {
QCoro::Task<bool> refusedAfterClose(QString key) {
    throw PreferenceStoreError(
        QStringLiteral("Preference store: could not save \"%1\": the store is closed").arg(key).toStdString());
    co_return false;
}
} // namespace

std::optional<SqlitePreferenceStore::Value> SqlitePreferenceStore::hold(const QString& key,
                                                                        const std::optional<Value>& value) {
    if (const auto conversion = m_conversions.find(key); conversion != m_conversions.end()) {
        conversion->second.written = true; // what a conversion of the key wrote is older
    }
    // Readers see the new value at once. The value it replaces goes to the writer to be freed.
    m_unread.erase(key);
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
    return displaced;
}

QCoro::Task<bool> SqlitePreferenceStore::writeTogether(QList<PreferenceWrite> writes) {
    const OneChange change(*this);
    // The text of a collection kept on disk is cut here to be checked before anything of the group
    // is held, and its entries are what is written: a restored library is not cut twice.
    std::vector<std::optional<QList<PreferenceCollection::Entry>>> cut(size_t(writes.size()));
    for (qsizetype i = 0; i < writes.size(); ++i) {
        const PreferenceWrite& write = writes.at(i);
        if (m_closed) {
            return refusedAfterClose(write.key);
        }
        const MemberApart* apart = apartOf(write.key);
        const QString& held = apart ? apart->key : write.key;
        // Read now what the opening left in the file: reading it waits for the writer, which takes
        // nothing while the group forms.
        heldValue(held);
        if (m_unreadable.count(held)) {
            return refusedOnDisk(held, QStringLiteral("what the file holds of it could not be read"));
        }
        if (onDisk(write.key) && write.value) {
            const auto* text = std::get_if<QByteArray>(&*write.value);
            if (!text) {
                return refusedOnDisk(write.key, QStringLiteral("it holds a collection"));
            }
            QString why;
            cut[size_t(i)] = cutHere(*text, &why);
            if (!cut[size_t(i)]) {
                return refusedOnDisk(write.key, QStringLiteral("the text is no JSON object: %1").arg(why));
            }
        }
    }
    std::vector<QCoro::Task<bool>> tasks;
    tasks.reserve(size_t(writes.size()));
    m_writer->beginGroup();
    for (qsizetype i = 0; i < writes.size(); ++i) {
        std::optional<QList<PreferenceCollection::Entry>>& entries = cut[size_t(i)];
        const NotedWrite noted(*this, writes.at(i).key);
        tasks.push_back(entries ? replaceOnDisk(writes.at(i).key, std::move(entries))
                                : writeOne(writes.at(i)));
    }
    m_writer->endGroup();
    return awaitAll(std::move(tasks));
}

QCoro::Task<bool> SqlitePreferenceStore::write(const QString& key, std::optional<Value> value) {
    if (m_closed) {
        return refusedAfterClose(key);
    }
    if (m_unreadable.count(key)) {
        return refusedOnDisk(key, QStringLiteral("what the file holds of it could not be read"));
    }
    std::optional<Value> displaced = hold(key, value);
    const quint64 sequence = m_writer->enqueue(key, std::move(value), std::move(displaced));
    m_lastWrite[key] = sequence;
    return awaitCommit(sequence, key);
}

QCoro::Task<bool> SqlitePreferenceStore::writeApartText(const MemberApart& apart, QByteArray utf8) {
    std::optional<QList<PreferenceCollection::Entry>> entries = cutHere(utf8);
    if (!entries) {
        // No JSON object: stored as it is, as without keeping anything apart; its readers handle it.
        const qsizetype size = utf8.size();
        return writeApart(apart,
                          size < kUtf8TextMinBytes ? Value(QString::fromUtf8(utf8)) : Value(Utf8Text{std::move(utf8)}),
                          {}, true);
    }
    return writeRecords(apart, PreferenceCollection(PreferenceCollection::Shape::object, std::move(*entries)));
}

QString SqlitePreferenceStore::markerWithoutValue(const MemberApart& apart,
                                                  PreferenceCollection& records) const {
    const ApartForm form(apart);
    const PreferenceCollection* held = heldEntries(apart);
    const QList<PreferenceCollection::Entry> none;
    const QList<PreferenceCollection::Entry>& heldList = held ? held->entries() : none;
    const OnDiskCollection& disk = *onDisk(apart.apartKey);
    QHash<QString, qsizetype> heldAt;
    QHash<QString, qsizetype> editAt;
    const auto indexOnce = [](QHash<QString, qsizetype>& index, const auto& list) {
        if (index.isEmpty() && !list.isEmpty()) {
            index.reserve(list.size());
            for (qsizetype i = 0; i < list.size(); ++i) {
                index.insert(list[i].id, i);
            }
        }
    };
    std::optional<QList<PreferenceCollection::Entry>> spliced;
    std::vector<qsizetype> removed;
    const QList<PreferenceCollection::Entry>& entries = records.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PreferenceCollection::Entry& entry = entries[i];
        const PreferenceCollection::Entry* before = nullptr;
        if (i < heldList.size() && heldList[i].id == entry.id) {
            before = &heldList[i];
        } else {
            indexOnce(heldAt, heldList);
            const qsizetype at = heldAt.value(entry.id, -1);
            before = at >= 0 ? &heldList[at] : nullptr;
        }
        // Before a marker is looked for, which reads the whole text: most records are handed on unchanged.
        if (before && before->text.constData() == entry.text.constData() &&
            before->text.size() == entry.text.size()) {
            continue; // handed on unchanged
        }
        if (!form.mayHoldMarker(entry.text)) {
            continue;
        }
        const QByteArrayView marker = form.heldMarker(entry.text);
        if (marker.isEmpty()) {
            continue;
        }
        // What the store holds for the id once every write made so far is stored: the value a
        // record held inline goes apart as the writer cuts it; a value set apart by itself (and not
        // stored yet) is the newest otherwise; a record held with a marker names what is stored.
        const std::optional<std::pair<qsizetype, qsizetype>> inlineAt =
            before ? form.inlineValue(before->text) : std::nullopt;
        const auto edited = [&]() -> QList<PreferenceCollection::Entry>& {
            if (!spliced) {
                spliced = entries;
            }
            return *spliced;
        };
        if (inlineAt) {
            const QByteArrayView points =
                QByteArrayView(before->text).sliced(inlineAt->first, inlineAt->second - inlineAt->first);
            if (form.markerFor(points) == marker) {
                const std::optional<std::pair<qsizetype, qsizetype>> at = form.valueOf(entry.text);
                edited()[i].text = ApartForm::replaced(entry.text, *at, points);
                continue;
            }
        } else if (before && form.heldMarker(before->text) == marker) {
            indexOnce(editAt, disk.edits);
            const qsizetype at = editAt.value(entry.id, -1);
            if (at < 0 ? !disk.replaceAll : disk.edits[at].text && form.markerFor(*disk.edits[at].text) == marker) {
                continue;
            }
            return entry.id; // the record the store holds names that value too: nothing newer to keep
        }
        // Written from a record older than the store's own for the id: a refusal here would be met
        // again by every later save of the same records, losing their other changes too.
        debugLog(QStringLiteral("[Preferences] \"%1\" of \"%2\" was written from a record older than the one"
                                " stored; the newer one is kept")
                     .arg(entry.id, apart.key));
        if (before) {
            edited()[i].text = before->text;
        } else {
            edited();
            removed.push_back(i); // the newer write removed the id
        }
    }
    if (spliced) {
        for (auto at = removed.rbegin(); at != removed.rend(); ++at) {
            spliced->removeAt(*at);
        }
        records = PreferenceCollection(records.shape(), std::move(*spliced));
    }
    return {};
}

QCoro::Task<bool> SqlitePreferenceStore::writeRecords(const MemberApart& apart, PreferenceCollection records) {
    // A record that names points the store will not hold would read as a track without them, and
    // hand that on to sync and backups. One made from a record older than a write that replaced
    // or removed the points gives way to that write; one naming points nothing ever held is
    // refused whole, before anything of it is held.
    if (const QString id = markerWithoutValue(apart, records); !id.isEmpty()) {
        return refusedOnDisk(apart.key,
                             QStringLiteral("the entry \"%1\" names points that \"%2\" does not hold")
                                 .arg(id, apart.apartKey));
    }
    // Held as written, values inline, which readers of the records take as well: the writer cuts
    // the values out and the entries are held as it stored them once it has (holdMovedApart).
    // Any value it stores makes the key of the values apart one that the file holds.
    if (!records.entries().isEmpty()) {
        onDisk(apart.apartKey)->present = true;
    }
    return writeApart(apart, Value(std::move(records)), {}, false);
}

QCoro::Task<bool> SqlitePreferenceStore::writeApart(const MemberApart& apart, std::optional<Value> value,
                                                    QList<EntryEdit> edits, bool removeAll) {
    if (m_closed) {
        return refusedAfterClose(apart.key);
    }
    if (m_unreadable.count(apart.key)) {
        return refusedOnDisk(apart.key, QStringLiteral("what the file holds of it could not be read"));
    }
    OnDiskCollection& disk = *onDisk(apart.apartKey);
    if (removeAll) {
        disk.present = false;
        disk.replaceAll = true;
        disk.edits.clear();
    }
    QHash<QString, qsizetype> editAt;
    editAt.reserve(disk.edits.size() + edits.size());
    for (qsizetype i = 0; i < disk.edits.size(); ++i) {
        editAt.insert(disk.edits[i].id, i);
    }
    std::vector<qsizetype> made;
    made.reserve(size_t(edits.size()));
    for (EntryEdit& edit : edits) {
        disk.present = disk.present || edit.text.has_value();
        const auto found = editAt.constFind(edit.id);
        if (found != editAt.cend()) {
            disk.edits[*found].text = std::move(edit.text);
            made.push_back(*found);
        } else {
            editAt.insert(edit.id, disk.edits.size());
            made.push_back(disk.edits.size());
            disk.edits.append(std::move(edit));
        }
    }
    std::optional<Value> displaced = hold(apart.key, value);
    const auto [sequence, apartSequence] =
        m_writer->enqueueTogether(apart.key, std::move(value), std::move(displaced), apart.apartKey,
                                  Value(EntryEdits{disk.replaceAll, !disk.present, disk.edits}));
    if (removeAll) {
        disk.replacedAt = apartSequence;
    }
    for (const qsizetype at : made) {
        disk.edits[at].sequence = apartSequence;
    }
    m_lastWrite[apart.key] = sequence;
    m_lastWrite[apart.apartKey] = apartSequence;
    return awaitCommit(sequence, apart.key);
}

std::pair<quint64, quint64> SqlitePreferenceStore::queueApart(const MemberApart& apart) {
    if (const auto conversion = m_conversions.find(apart.key); conversion != m_conversions.end()) {
        conversion->second.written = true;
    }
    const OnDiskCollection& disk = *onDisk(apart.apartKey);
    const auto held = heldValue(apart.key);
    const std::pair<quint64, quint64> sequences = m_writer->enqueueTogether(
        apart.key, held != m_values.end() ? std::optional<Value>(held->second) : std::nullopt, std::nullopt,
        apart.apartKey, Value(EntryEdits{disk.replaceAll, !disk.present, disk.edits}));
    m_lastWrite[apart.key] = sequences.first;
    m_lastWrite[apart.apartKey] = sequences.second;
    return sequences;
}

quint64 SqlitePreferenceStore::queueHeld(const QString& key) {
    // Noted for each key the write carries (a record collection goes with its values apart), so
    // that its being stored is told as the retry's.
    const auto retried = [this](const QString& written) {
        if (const auto unsaved = m_unsaved.find(written); unsaved != m_unsaved.end()) {
            unsaved->second.retriedAt = m_lastWrite[written];
        }
    };
    const MemberApart* records = apartOf(key);
    const MemberApart* values = records ? nullptr : apartHolding(key);
    if (const MemberApart* apart = records ? records : values) {
        const std::pair<quint64, quint64> sequences = queueApart(*apart);
        retried(apart->key);
        retried(apart->apartKey);
        return records ? sequences.first : sequences.second;
    }
    quint64 sequence = 0;
    if (onDisk(key)) {
        sequence = queueOnDisk(key);
    } else {
        if (const auto conversion = m_conversions.find(key); conversion != m_conversions.end()) {
            conversion->second.written = true;
        }
        const auto held = heldValue(key);
        sequence = m_writer->enqueue(
            key, held != m_values.end() ? std::optional<Value>(held->second) : std::nullopt, {});
        m_lastWrite[key] = sequence;
    }
    retried(key);
    return sequence;
}

void SqlitePreferenceStore::queueRetries() {
    if (m_closed) {
        return;
    }
    for (const auto& [key, unsaved] : m_unsaved) {
        if (m_lastWrite[key] <= m_finished) { // else a write in flight settles the key anyway
            queueHeld(key);
        }
    }
}

void SqlitePreferenceStore::planRetry(bool anyStored, bool failedNow) {
    if (m_unsaved.empty()) {
        m_retryTimer->stop();
        m_retryDelayMs = m_options.firstRetryDelayMs;
        return;
    }
    if (anyStored) {
        // The disk took a write: it may well take the others now.
        m_retryTimer->stop();
        m_retryDelayMs = m_options.firstRetryDelayMs;
        queueRetries();
    } else if (failedNow && !m_retryTimer->isActive()) {
        m_retryTimer->start(m_retryDelayMs);
    }
}

SqlitePreferenceStore::Unsaved SqlitePreferenceStore::unsaved() const {
    // The DJ's changes whose writes failed: a change that wrote several keys, or a key written by
    // several changes, counts as what it is.
    std::set<quint64> changes;
    int withoutWrite = 0;
    for (const auto& [key, unsaved] : m_unsaved) {
        // The values kept apart from their records go with the records' change.
        if (m_internal.count(key) || apartHolding(key)) {
            continue;
        }
        bool noted = false;
        if (const auto writes = m_changes.find(key); writes != m_changes.end()) {
            for (auto it = writes->second.cbegin(); it != writes->second.cend() && it->first <= unsaved.failedUpTo; ++it) {
                changes.insert(it->second.cbegin(), it->second.cend());
                noted = true;
            }
        }
        // A value no store handed over failed (one being converted): still one of the DJ's.
        withoutWrite += noted ? 0 : 1;
    }
    const int count = int(changes.size()) + withoutWrite;
    return Unsaved{count, count == 0 ? FailureReason::other : m_lastReason};
}

std::optional<SqlitePreferenceStore::FailureReason>
SqlitePreferenceStore::unsavedReason(const QString& key) const {
    const auto it = m_unsaved.find(key);
    return it == m_unsaved.end() ? std::nullopt : std::optional<FailureReason>(it->second.reason);
}

QCoro::Task<bool> SqlitePreferenceStore::retryUnsaved() {
    QPointer<SqlitePreferenceStore> self(this);
    {
        // A write of a key not unsaved yet may be on its way, sent before whatever made room: its
        // refusal would arrive after the keys below were taken and stay unsaved until the store's
        // own retry, while this answered for a store it had not retried. Its outcome comes first.
        std::vector<QCoro::Task<bool>> onTheirWay;
        for (const auto& [key, last] : m_lastWrite) {
            if (last > m_finished && !m_unsaved.contains(key)) {
                onTheirWay.push_back(awaitCommit(last, key));
            }
        }
        for (QCoro::Task<bool>& committing : onTheirWay) {
            try {
                co_await committing;
            } catch (const PreferenceStoreError&) {
                // Unsaved now: retried below.
            }
        }
    }
    // A write already on its way when asked (the store's own retry) was sent before whatever made
    // room: when it fails, one more round sends the key again.
    for (int round = 0; round < 2; ++round) {
        if (!self || self->m_closed) {
            break;
        }
        bool joinedWritesOnTheirWay = false;
        std::vector<std::pair<quint64, QString>> awaited;
        for (const auto& [key, unsaved] : self->m_unsaved) {
            const quint64 last = self->m_lastWrite[key];
            joinedWritesOnTheirWay = joinedWritesOnTheirWay || last > self->m_finished;
            awaited.emplace_back(last <= self->m_finished ? self->queueHeld(key) : last, key);
        }
        // Every wait is registered before the first is awaited: one delivery settles several
        // writes, and a wait registered after the delivery of its write would never end.
        std::vector<QCoro::Task<bool>> commits;
        commits.reserve(awaited.size());
        for (auto& [sequence, key] : awaited) {
            commits.push_back(self->awaitCommit(sequence, key));
        }
        for (QCoro::Task<bool>& committing : commits) {
            try {
                co_await committing;
            } catch (const PreferenceStoreError&) {
                // Kept as unsaved: the answer below says so.
            }
        }
        if (!joinedWritesOnTheirWay || !self) {
            break;
        }
    }
    co_return self ? self->m_unsaved.empty() : false;
}

QCoro::Task<bool> SqlitePreferenceStore::awaitCommit(quint64 sequence, QString key) {
    // A named awaiter: GCC 12 destroys an aggregate temporary in a co_await expression twice.
    CommitWaiter waiter{this, sequence, std::move(key)};
    co_return co_await waiter;
}

void SqlitePreferenceStore::keepTextsInFile(const QString& key) {
    if (m_options.recordTextsInFile && apartOf(key) && !m_closed) {
        m_writer->requestTokens(key);
    }
}

void SqlitePreferenceStore::flush() {
    std::unique_lock lock(m_writer->mutex);
    const quint64 target = m_writer->queued;
    m_writer->settled.wait(lock, [&] { return m_writer->finished >= target; });
}

void SqlitePreferenceStore::deliverCommits() {
    quint64 finished = 0;
    quint64 stored = 0;
    std::vector<Writer::Failure> failures;
    QStringList notices;
    std::vector<std::pair<QString, std::vector<MovedApart>>> cuts;
    std::vector<std::pair<QString, std::vector<MovedApart>>> tokens;
    {
        std::lock_guard lock(m_writer->mutex);
        finished = m_writer->finished;
        stored = m_writer->stored;
        failures.swap(m_writer->failures);
        notices.swap(m_writer->notices);
        cuts.swap(m_writer->cutReports);
        tokens.swap(m_writer->tokenReports);
    }
    for (const QString& notice : std::as_const(notices)) {
        debugLog(notice);
    }
    for (const Writer::Failure& failure : failures) {
        debugLog(QStringLiteral("[Preferences] Could not save \"%1\": %2").arg(failure.key, failure.message));
    }
    if (!m_closed) {
        // Before the writes' tasks complete: once a write is stored, its records are held as stored.
        for (auto& [key, moved] : cuts) {
            holdMovedApart(key, std::move(moved));
        }
        QStringList tokenKeys;
        for (auto& [key, made] : tokens) {
            holdMovedApart(key, std::move(made), false);
            tokenKeys.append(key);
        }
        for (const QString& key : std::as_const(tokenKeys)) {
            Q_EMIT textsLeftInFile(key);
        }
        if (!cuts.empty() && !isConverting()) {
            m_movedApartAt = {};
        }
        takeConversionReports();
        // A failed write is kept until a later write of its key is stored.
        const Unsaved before = unsaved();
        bool keysChanged = false;
        QSet<QString> failedNow;
        for (const Writer::Failure& failure : failures) {
            keysChanged = keysChanged || !m_unsaved.count(failure.key);
            UnsavedKey& unsavedKey = m_unsaved[failure.key];
            unsavedKey.message = failure.message;
            unsavedKey.reason = failure.reason;
            unsavedKey.failedUpTo = std::max(unsavedKey.failedUpTo, failure.upTo);
            if (!m_internal.count(failure.key)) {
                m_lastReason = failure.reason;
            }
            failedNow.insert(failure.key);
        }
        for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
            const quint64 last = m_lastWrite[it->first];
            const bool storedSince =
                !failedNow.contains(it->first) && last > it->second.failedUpTo && last <= finished;
            if (!storedSince) {
                ++it;
                continue;
            }
            if (last == it->second.retriedAt && !m_internal.count(it->first) &&
                !m_storedByRetry.contains(it->first)) {
                m_storedByRetry.append(it->first);
            }
            keysChanged = true;
            it = m_unsaved.erase(it);
        }
        m_finished = std::max(m_finished, finished);
        dropStoredEdits();
        forgetStoredChanges();
        releaseStoredValues();
        const bool anyStored = stored > m_storedSeen;
        m_storedSeen = stored;
        planRetry(anyStored, !failures.empty());
        if (keysChanged || unsaved() != before) {
            Q_EMIT unsavedChanged();
        }
        // Told once none of the retry's writes is on its way: the writer may take the keys of one
        // retry in several batches, and they are one word.
        const bool retryOnItsWay =
            std::any_of(m_unsaved.cbegin(), m_unsaved.cend(), [this](const auto& unsaved) {
                const quint64 last = m_lastWrite[unsaved.first];
                return last == unsaved.second.retriedAt && last > m_finished;
            });
        if (!m_storedByRetry.isEmpty() && !retryOnItsWay) {
            Q_EMIT retryStored(std::exchange(m_storedByRetry, {}));
        }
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
