/*
 * Keeps analysed tracks, beat-grid corrections and shared cues in three SQLite tables that are
 * tied together by the fingerprint text alone, with no foreign keys. The constructor opens the
 * file and creates the tables. After that each operation holds m_mutex while a Statement is
 * prepared, bound, stepped and finalised on the one connection, and results are copied out into
 * plain structs. A failed prepare or step comes out as an exception, with a full disk on a step or
 * exec told apart as EngineDiskFull.
 */
#include "engine_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace mirevo::engine {

namespace {

// A prepared statement that is finalised on every path.
class Statement {
public:
    // SQLite keeps its own copy of the SQL, so callers may pass c_str() of a temporary string.
    // When preparing fails m_statement is left null, so there is nothing to finalise although the
    // destructor does not run after this throw.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the argument may be gone
    // before step(). Parameter indexes start at 1, while the column indexes of the readers below
    // start at 0.
    Statement& bind(int index, const std::string& text) {
        sqlite3_bind_text(m_statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, double value) {
        sqlite3_bind_double(m_statement, index, value);
        return *this;
    }
    // Has its own name because an integer given to bind() would pick the double overload and be
    // converted.
    Statement& bindInt(int index, long long value) {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Statement& bindNull(int index) {
        sqlite3_bind_null(m_statement, index);
        return *this;
    }
    // An empty vector may have a null data(), which SQLite stores as NULL instead of an empty
    // blob. Both read back with a length of zero.
    Statement& bindBlob(int index, const std::vector<std::uint8_t>& bytes) {
        sqlite3_bind_blob(m_statement, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Gives true while a row is ready and false once the statement is done, so a successful write
    // gives false. Column values belong to the current row and must be read before the next step.
    bool step() {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            const std::string message = std::string("SQL: ") + sqlite3_errmsg(sqlite3_db_handle(m_statement));
            // The low byte holds the primary result code; extended codes carry their detail in the
            // bits above it, so the mask catches either form.
            if ((rc & 0xff) == SQLITE_FULL) {
                throw EngineDiskFull(message);
            }
            throw std::runtime_error(message);
        }
        return false;
    }
    std::string text(int column) const {
        // The text is fetched before its length because this call may convert the value, and the
        // byte count must be that of the converted form. NULL becomes an empty string; callers
        // that need the difference ask isNull() first.
        const auto* value = sqlite3_column_text(m_statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value), std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string();
    }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    long long integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    RawFingerprint fingerprint(int column) const {
        return fromBytes(sqlite3_column_blob(m_statement, column), std::size_t(sqlite3_column_bytes(m_statement, column)));
    }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// The order is a contract: readTrack() reads these as columns 0 to 16 and saveTrack() binds them
// as parameters 1 to 17. A column added or moved here has to change in both, along with the
// placeholders.
constexpr const char* kTrackColumns =
    "track_id, fingerprint, raw_fingerprint, duration, file_name, original_path, title, artist, album, label, "
    "genre, year, isrc, artwork_file, preview_file, drop_timestamp, analyzed_at";

// Takes a copy because it sorts. For 120, 122, 124, 130 it gives (122 + 124) / 2 = 123; for 1, 5,
// 2 it gives 2.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

}  // namespace

EngineStore::EngineStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open normally still hands back a handle, which carries the message and has to
        // be closed. The message is copied first, and the close happens here because the
        // destructor does not run when a constructor throws.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    // Waits up to five seconds for a lock held by another connection before giving up. It is set
    // first so that the statements below profit from it too.
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    // An existing table is left as it is, so a column added here does not reach a file created
    // earlier. Only track_id is unique: several analyses of one recording may share a fingerprint.
    exec("CREATE TABLE IF NOT EXISTS tracks ("
         " track_id TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, raw_fingerprint BLOB, duration REAL,"
         " file_name TEXT, original_path TEXT, title TEXT, artist TEXT, album TEXT, label TEXT, genre TEXT,"
         " year TEXT, isrc TEXT, artwork_file TEXT, preview_file TEXT, drop_timestamp REAL, analyzed_at TEXT)");
    exec("CREATE INDEX IF NOT EXISTS tracks_fingerprint ON tracks(fingerprint)");
    // The two-part key allows one correction per device and recording, which is why beatGrid() can
    // take its row count as the number of contributors.
    exec("CREATE TABLE IF NOT EXISTS beat_grid_corrections ("
         " fingerprint TEXT NOT NULL, device_id TEXT NOT NULL, bpm_adjust REAL, beat_offset REAL,"
         " original_bpm REAL, updated_at TEXT, PRIMARY KEY (fingerprint, device_id))");
    // There is no unique key, since a device shares many cues for a recording; replaceCues()
    // clears the old ones itself.
    exec("CREATE TABLE IF NOT EXISTS community_cues ("
         " fingerprint TEXT NOT NULL, device_id TEXT NOT NULL, type TEXT NOT NULL, position_ms INTEGER NOT NULL,"
         " end_position_ms INTEGER, note TEXT, updated_at TEXT)");
    exec("CREATE INDEX IF NOT EXISTS community_cues_fingerprint ON community_cues(fingerprint)");
}

EngineStore::~EngineStore() {
    sqlite3_close(m_db);
}

// For SQL without parameters. Takes no lock, as replaceCues() calls it with m_mutex already held
// and the mutex is not recursive.
void EngineStore::exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        if ((rc & 0xff) == SQLITE_FULL) {
            throw EngineDiskFull("SQL: " + message);
        }
        throw std::runtime_error("SQL: " + message);
    }
}

// The handle is a void pointer because Statement exists only inside this file. It must point to a
// Statement standing on a row selected with kTrackColumns, and the caller holds the lock. NULL
// columns come out as empty strings or 0.0.
TrackRecord EngineStore::readTrack(void* handle) const {
    auto& s = *static_cast<Statement*>(handle);
    TrackRecord t;
    t.trackId = s.text(0);
    t.fingerprint = s.text(1);
    t.rawFingerprint = s.fingerprint(2);
    t.duration = s.real(3);
    t.fileName = s.text(4);
    t.originalPath = s.text(5);
    t.title = s.text(6);
    t.artist = s.text(7);
    t.album = s.text(8);
    t.label = s.text(9);
    t.genre = s.text(10);
    t.year = s.text(11);
    t.isrc = s.text(12);
    t.artworkFile = s.text(13);
    t.previewFile = s.text(14);
    t.dropTimestamp = s.real(15);
    t.analyzedAt = s.text(16);
    return t;
}

// A second save with the same track_id replaces the whole row, so every field has to be filled,
// including a preview name set earlier by setPreviewFile().
void EngineStore::saveTrack(const TrackRecord& t) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, (std::string("INSERT OR REPLACE INTO tracks (") + kTrackColumns +
                       ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                          .c_str());
    s.bind(1, t.trackId).bind(2, t.fingerprint).bindBlob(3, toBytes(t.rawFingerprint)).bind(4, t.duration);
    s.bind(5, t.fileName).bind(6, t.originalPath).bind(7, t.title).bind(8, t.artist).bind(9, t.album);
    s.bind(10, t.label).bind(11, t.genre).bind(12, t.year).bind(13, t.isrc).bind(14, t.artworkFile);
    s.bind(15, t.previewFile).bind(16, t.dropTimestamp).bind(17, t.analyzedAt);
    s.step();
}

std::optional<TrackRecord> EngineStore::trackById(const std::string& trackId) const {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, (std::string("SELECT ") + kTrackColumns + " FROM tracks WHERE track_id = ?").c_str());
    s.bind(1, trackId);
    if (!s.step()) {
        return std::nullopt;
    }
    return readTrack(&s);
}

std::optional<TrackRecord> EngineStore::trackByFingerprint(const std::string& fingerprint) const {
    std::lock_guard lock(m_mutex);
    // analyzed_at is compared as text, so the newest comes first only for timestamps whose text
    // order is their time order.
    Statement s(m_db, (std::string("SELECT ") + kTrackColumns +
                       " FROM tracks WHERE fingerprint = ? ORDER BY analyzed_at DESC LIMIT 1")
                          .c_str());
    s.bind(1, fingerprint);
    if (!s.step()) {
        return std::nullopt;
    }
    return readTrack(&s);
}

std::vector<TrackRecord> EngineStore::recordings() const {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, (std::string("SELECT ") + kTrackColumns + " FROM tracks ORDER BY analyzed_at DESC").c_str());
    std::vector<TrackRecord> result;
    std::vector<std::string> seen;
    // Rows come newest first, so the first one met for a fingerprint is kept and older analyses
    // are dropped. The search through seen is linear, so its cost grows with the square of the
    // number of recordings.
    while (s.step()) {
        TrackRecord t = readTrack(&s);
        if (std::find(seen.begin(), seen.end(), t.fingerprint) == seen.end()) {
            seen.push_back(t.fingerprint);
            result.push_back(std::move(t));
        }
    }
    return result;
}

bool EngineStore::fingerprintTaken(const std::string& fingerprint) const {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT 1 FROM tracks WHERE fingerprint = ? LIMIT 1");
    s.bind(1, fingerprint);
    return s.step();
}

void EngineStore::setPreviewFile(const std::string& fingerprint, const std::string& fileName) {
    std::lock_guard lock(m_mutex);
    // Touches every row with this fingerprint, so all analyses of a recording share the preview.
    // Matching no row is not an error.
    Statement s(m_db, "UPDATE tracks SET preview_file = ? WHERE fingerprint = ?");
    s.bind(1, fileName).bind(2, fingerprint);
    s.step();
}

void EngineStore::saveBeatGrid(const BeatGridCorrection& c, const std::string& now) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "INSERT OR REPLACE INTO beat_grid_corrections"
                      " (fingerprint, device_id, bpm_adjust, beat_offset, original_bpm, updated_at)"
                      " VALUES (?,?,?,?,?,?)");
    s.bind(1, c.fingerprint).bind(2, c.deviceId).bind(3, c.bpmAdjust).bind(4, c.beatOffset).bind(5, c.originalBpm);
    s.bind(6, now);
    s.step();
}

BeatGridSummary EngineStore::beatGrid(const std::string& fingerprint) const {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT bpm_adjust, beat_offset, original_bpm FROM beat_grid_corrections WHERE fingerprint = ?");
    s.bind(1, fingerprint);
    // Each median is taken on its own, so the three results may come from different devices.
    // Without corrections all are 0.0 and the count is 0.
    std::vector<double> adjust, offset, original;
    while (s.step()) {
        adjust.push_back(s.real(0));
        offset.push_back(s.real(1));
        original.push_back(s.real(2));
    }
    // The median: one careless correction cannot drag the community's grid away.
    return {int(adjust.size()), median(adjust), median(offset), median(original)};
}

void EngineStore::replaceCues(const std::string& fingerprint, const std::string& deviceId,
                              const std::vector<SharedCue>& cues, const std::string& now) {
    std::lock_guard lock(m_mutex);
    // Takes the write lock at once, so a wait for another writer happens before anything is
    // deleted. An empty cue list is valid and simply removes what the device had shared.
    exec("BEGIN IMMEDIATE");
    try {
        Statement remove(m_db, "DELETE FROM community_cues WHERE fingerprint = ? AND device_id = ?");
        remove.bind(1, fingerprint).bind(2, deviceId);
        remove.step();
        for (const SharedCue& cue : cues) {
            Statement insert(m_db, "INSERT INTO community_cues"
                                   " (fingerprint, device_id, type, position_ms, end_position_ms, note, updated_at)"
                                   " VALUES (?,?,?,?,?,?,?)");
            insert.bind(1, fingerprint).bind(2, deviceId).bind(3, cue.type).bindInt(4, cue.positionMs);
            // Absent values are stored as NULL, so cues() can tell a missing note from an empty
            // one.
            cue.endPositionMs ? insert.bindInt(5, *cue.endPositionMs) : insert.bindNull(5);
            cue.note ? insert.bind(6, *cue.note) : insert.bindNull(6);
            insert.bind(7, now);
            insert.step();
        }
        exec("COMMIT");
    } catch (...) {
        // Calls SQLite directly because exec() could throw here and hide the error that is passed
        // on below.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<SharedCue> EngineStore::cues(const std::string& fingerprint) const {
    std::lock_guard lock(m_mutex);
    // Cues at the same position are ordered by rowid, which keeps the order in which they were
    // inserted.
    Statement s(m_db, "SELECT device_id, type, position_ms, end_position_ms, note FROM community_cues"
                      " WHERE fingerprint = ? ORDER BY position_ms, rowid");
    s.bind(1, fingerprint);
    std::vector<SharedCue> result;
    while (s.step()) {
        SharedCue cue;
        cue.deviceId = s.text(0);
        cue.type = s.text(1);
        cue.positionMs = s.integer(2);
        if (!s.isNull(3)) {
            cue.endPositionMs = s.integer(3);
        }
        if (!s.isNull(4)) {
            cue.note = s.text(4);
        }
        result.push_back(std::move(cue));
    }
    return result;
}

int EngineStore::cueContributors(const std::string& fingerprint) const {
    std::lock_guard lock(m_mutex);
    // Counts devices, not cues: one device with five cues counts once, and one that shared an
    // empty list does not count.
    Statement s(m_db, "SELECT COUNT(DISTINCT device_id) FROM community_cues WHERE fingerprint = ?");
    s.bind(1, fingerprint);
    return s.step() ? int(s.integer(0)) : 0;
}

std::string EngineStore::cuesUpdatedAt(const std::string& fingerprint) const {
    std::lock_guard lock(m_mutex);
    // MAX over no rows still gives one row, holding NULL, which text() turns into an empty string.
    Statement s(m_db, "SELECT MAX(updated_at) FROM community_cues WHERE fingerprint = ?");
    s.bind(1, fingerprint);
    return s.step() ? s.text(0) : std::string();
}

}  // namespace mirevo::engine
