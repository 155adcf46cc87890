#pragma once

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/preference_store.h"

class QTimer;
struct sqlite3;

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <variant>

// The program's preference store: one SQLite file (WAL journal) with one row per key holding its
// type and value, and for a keyed collection one row per entry in a table of its own. Every row
// (but those of the collections kept on disk, see Options) is read into memory when the store
// opens, so reads never touch the disk; writes change the
// memory at once and are committed by one background thread, one transaction per key, so that a
// crash leaves each value either old or new but never half written. Pending writes of the same
// key coalesce: only the latest value is committed. A write whose commit fails stays what readers
// see, and the store keeps writing it again (after a growing pause, and at once whenever another
// write gets through, which tells that the disk takes writes again) until it is stored, the key
// is written anew or the store closes. A large string is held once, as the UTF-8 bytes it is
// stored as.
//
// A collection is written by comparing it with what the file holds: entries whose text is the
// one stored (the same bytes, found by identity before they are compared) are left alone, so a
// save writes the rows of the entries added, replaced or removed, and the positions of entries
// whose order changed. Positions leave gaps, so an entry put between two others moves no other.
//
// The store belongs to the thread that opened it (the UI thread): every call is made there and
// every write's task completes there.
class SqlitePreferenceStore final : public PreferenceStore {
    Q_OBJECT
public:
    struct Options {
        // False keeps every value as one row, a collection as its whole text: the layout of
        // earlier versions, which the benchmarks measure beside the keyed one.
        bool keyedCollections = true;
        // The pause before a failed write is tried again, doubled after each try up to the longest.
        int firstRetryDelayMs = 1000;
        int longestRetryDelayMs = 60000;
        // Object collections whose entries stay on disk: opening the store does not read them; a
        // read of some entries, or of the whole value, goes to the file (off the calling thread
        // where the call is a task), with the writes not yet stored laid over what it finds. For
        // the values too large to hold of which only a few entries are wanted at a time. A key that
        // the file holds as one whole value (not as entries) is held in memory as any other.
        // Each write hands the writer every change not stored yet: setEntry suits a few entries at
        // a time, a whole write many. An entry added goes last; one removed and set again before
        // the removal is stored may come back at its old place or last.
        QStringList onDiskCollections = {};
        // Keys of strings and string lists that are held only until the file holds them: the
        // opening leaves them in the file, a write is held until the writer has stored it (or,
        // failed, until a later write of the key is stored), and a read of a value not held reads
        // the file on the calling thread each time, holding nothing. For the large values read
        // once or twice in a run (the saved sets, read at the start and by a sync).
        QStringList valuesLeftInFile = {};

        // A member of the entries of an object collection whose values are kept apart from them:
        // the largest part of each entry, which most readers of the collection never look at. An
        // entry whose member holds a non-empty JSON list holds instead, in memory and in its row,
        // the string "<apartKey>:<16 hex digits of the list's 64-bit FNV-1a hash>", and the list,
        // byte for byte, is the entry of the same id in the collection `apartKey`, kept on disk.
        // getCollection hands out the entries as held (with those strings); every read of the
        // key's text, and readCollection, puts the lists back, and fails (no value, or a
        // PreferenceStoreError from a task, logged with the entry's id) when one is missing. A record and the
        // values of its members kept apart are stored in one transaction. The writer thread moves the values
        // of a write apart: until it has stored them, the entries written are held as they were given, values
        // inline.
        struct MemberApart {
            QString key;
            QByteArray member;
            QString apartKey;
        };
        QList<MemberApart> membersApart = {};
        // The entries whose member values a file holds inline (stored before they were kept apart)
        // are held with their markers from the opening, which drops the values as it reads them,
        // and are moved apart from the file after it, this many in a transaction; `apartConversionBatchLimit`
        // batches at most when not negative (for the tests: a program stopped between two batches).
        int apartConversionBatch = 500;
        int apartConversionBatchLimit = -1;
        // For the tests: called on the store's thread each time a read of the records' logical
        // value on a worker has copied what the store holds, before the worker reads the file.
        std::function<void()> logicalReadCopied = {};
        // For the tests: called on the writer's thread before it moves the first batch of values apart.
        std::function<void()> apartMoveStarting = {};
        // For the tests: called on the thread that reads the file (see beginOpen), before it opens it.
        std::function<void()> readingStarts = {};
        // The records of membersApart are held, once the file holds them, as tokens of their texts
        // (see StoredTextToken) instead of the texts: the entries getCollection hands out may be
        // tokens then, whose texts readEntries and the logical reads read from the file.
        bool recordTextsInFile = false;
    };

    // Whether the store holds the value of `key` in memory (false for a value left in the file,
    // see Options::valuesLeftInFile): for the tests.
    bool holdsValue(const QString& key) const { return m_values.count(key) > 0; }

    // How many logical reads read the file in a snapshot of their own: for the tests.
    quint64 snapshotsBegun() const { return m_snapshotsBegun; }
    // How many whole texts written under a key kept entry by entry were cut into entries on the
    // calling thread: for the tests and the benchmarks.
    quint64 textsCutHere() const { return m_textsCutHere; }

    // What the writer did since the store opened: for the tests and the benchmarks.
    struct WriteCounters {
        quint64 transactions = 0; // committed
        quint64 entriesInserted = 0;
        quint64 entriesReplaced = 0; // an entry's text rewritten
        quint64 entriesMoved = 0;    // only an entry's position rewritten
        quint64 entriesDeleted = 0;
        quint64 entryBytes = 0;   // entry texts handed to SQLite
        quint64 valueBytes = 0;   // whole values handed to SQLite
        quint64 pagesWritten = 0; // database pages SQLite wrote to its journal
        quint64 valuesHashed = 0; // member values of written or moved records hashed to be kept apart
        qint64 writerNs = 0;      // time the writer spent storing and converting
    };

    // Opens (creating it and its folders when missing) the store at filePath and reads it whole.
    // Throws PreferenceStoreError when the file cannot be opened or read; when SQLite could not
    // open or write it, the error's cause() says why.
    static std::unique_ptr<SqlitePreferenceStore> open(const QString& filePath);
    static std::unique_ptr<SqlitePreferenceStore> open(const QString& filePath, Options options);

    // An opening as open() does it, whose file is opened and read on a thread of its own, so that
    // the caller's thread goes on meanwhile: a large library takes a second to read. The store is
    // made from what was read by take(), on the thread that calls it, which it then belongs to.
    // Dropped untaken, it waits for the read to end and closes the file: the store never runs, so
    // nothing is written but the empty tables that an opening makes in a new file.
    class Opening {
    public:
        Opening();
        Opening(Opening&&) noexcept;
        Opening& operator=(Opening&&) noexcept;
        ~Opening();

        // Finished once the file is read, or could not be.
        QFuture<void> read() const;
        // The store, waiting for the read if it is not over. Throws as open() does.
        std::unique_ptr<SqlitePreferenceStore> take();

    private:
        friend class SqlitePreferenceStore;
        struct Reading;
        std::unique_ptr<Reading> m_reading;
    };
    static Opening beginOpen(const QString& filePath, Options options);

    // "$MIREVO_DATA_DIR/preferences.sqlite" when that variable is set and not empty, otherwise
    // "preferences.sqlite" in the application's data folder.
    static QString defaultFilePath();

    // Waits for every queued write, stops the writer; tasks still waiting complete afterwards, on
    // the next turn of the event loop.
    ~SqlitePreferenceStore() override;

    std::optional<QString> getString(const QString& key) const override;
    std::optional<QByteArray> getStringUtf8(const QString& key) const override;
    std::optional<QStringList> getStringList(const QString& key) const override;
    std::optional<QByteArrayList> getStringListUtf8(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;

    QCoro::Task<bool> setString(const QString& key, QString value) override;
    QCoro::Task<bool> setStringUtf8(const QString& key, QByteArray utf8) override;
    QCoro::Task<bool> setStringList(const QString& key, QStringList value) override;
    QCoro::Task<bool> setStringListUtf8(const QString& key, QByteArrayList utf8) override;
    QCoro::Task<bool> setBool(const QString& key, bool value) override;
    QCoro::Task<bool> remove(const QString& key) override;
    // The writes are committed in one transaction. When it fails, each key is unsaved as after a
    // failed single write, and the group is kept: every later write of any of its keys (a retry
    // among them) is committed together with the group's other values, so the file never holds
    // some of them without the others. A write refused before it reaches the writer (the store
    // closed, a key that could not be read, a value of the wrong kind for a collection kept on
    // disk) refuses the whole group, nothing of it held.
    QCoro::Task<bool> writeTogether(QList<PreferenceWrite> writes) override;

    // A value stored whole under a declared key (by an earlier version) is converted by the
    // writer: in one transaction the whole value is replaced by its entries, so a conversion that
    // fails or is cut off leaves it as it was. A text that is no JSON of the layout's shape stays
    // one value; so does the key when the conversion fails, and the program goes on with the
    // value as it was. Meanwhile isConverting() holds and conversionProgress counts the entries
    // written; once it is over, readers are handed the entries as the file holds them.
    void declareCollection(const QString& key, PreferenceCollection::Layout layout) override;
    std::optional<PreferenceCollection> getCollection(const QString& key,
                                                      PreferenceCollection::Shape shape) const override;
    QCoro::Task<bool> setCollection(const QString& key, PreferenceCollection value) override;
    QCoro::Task<std::optional<QByteArray>> readStringUtf8(QString key) const override;
    QCoro::Task<std::optional<QByteArrayList>> readStringListUtf8(QString key) const override;
    QCoro::Task<std::optional<PreferenceCollection>>
    readCollection(QString key, PreferenceCollection::Shape shape, std::optional<QStringList> ids = std::nullopt,
                   MissingApart lost = MissingApart::fail) const override;
    bool isConverting() const override;
    QCoro::Task<QHash<QString, QByteArray>> readEntries(QString key, QStringList ids) const override;
    QCoro::Task<bool> setEntry(QString key, QString id, std::optional<QByteArray> text) override;
    void keepTextsInFile(const QString& key) override;

    void flush() override;
    QString folder() const override { return m_folder; }

    WriteCounters writeCounters() const;
    // Whether the writer is moving apart the member values that records held inline when the
    // store opened (see Options::membersApart). Readers are handed those records as stored from
    // the start, so this is no conversion (isConverting()): its progress is told by
    // movingApartProgress, not conversionProgress.
    bool isMovingApart() const;

    Unsaved unsaved() const override;
    void declareInternal(const QString& key) override { m_internal.insert(key); }
    std::optional<FailureReason> unsavedReason(const QString& key) const override;
    QCoro::Task<bool> retryUnsaved() override;

Q_SIGNALS:
    // `done` of the `total` records whose values isMovingApart() moves are moved.
    void movingApartProgress(qint64 done, qint64 total);

private:
    // Notes, once a call has handed its write over, that write of the key as a change of the DJ's;
    // a call that another one makes for it (setString for setStringUtf8) is noted once.
    class NotedWrite;
    void noteChange(const QString& key, quint64 before);
    quint64 lastWriteOf(const QString& key) const;
    // Forgets the writes of keys that are stored.
    void forgetStoredChanges();
    // A string kept as its UTF-8 bytes: the large ones, which are read and written as bytes, so
    // that neither opening the store nor a save converts hundreds of megabytes to UTF-16 and back.
    struct Utf8Text {
        QByteArray bytes;
    };
    // A string list kept as its entries' UTF-8 bytes, for the same reason (the saved sessions).
    struct Utf8List {
        QByteArrayList entries;
    };
    // Changes of a collection kept on disk, in the order they were made: each entry set or
    // removed (with the sequence number of the write that made it), after the whole collection
    // was replaced (`replaceAll`) or the key removed (`removeKey`, no entries then).
    struct EntryEdit {
        QString id;
        std::optional<QByteArray> text;
        quint64 sequence = 0;
    };
    struct EntryEdits {
        bool replaceAll = false;
        bool removeKey = false;
        QList<EntryEdit> edits;
    };
    // A collection kept on disk: whether the key exists for readers, and the changes made to it
    // that the file does not hold yet (or could not store).
    struct OnDiskCollection {
        bool present = false;
        bool replaceAll = false;
        quint64 replacedAt = 0;
        QList<EntryEdit> edits;
    };
    using Value = std::variant<QString, QStringList, bool, Utf8Text, Utf8List, PreferenceCollection, EntryEdits>;
    struct Writer;
    struct CommitWaiter;
    // A key whose whole value the writer is converting to entries, or whose records' values it
    // is moving apart (see isMovingApart()).
    struct Conversion {
        qint64 done = 0;
        qint64 total = 0;
        qint64 doneBefore = 0; // the entries a conversion wrote before the move apart that ends it
        bool written = false;  // the key was written since it was declared
        bool readersWait = true; // false: only a move apart, which is no conversion
    };

    SqlitePreferenceStore(std::unique_ptr<Writer> writer, std::map<QString, Value> values,
                          std::map<QString, OnDiskCollection> onDisk, Options options);
    // What an opening read of the file, from which the store is made on its own thread.
    struct FileRead;
    // Throws PreferenceStoreError, with its cause when SQLite failed.
    static std::unique_ptr<FileRead> readFile(const QString& filePath, Options options);
    static std::unique_ptr<FileRead> readStoreFile(const QString& filePath, Options options);
    static std::unique_ptr<SqlitePreferenceStore> madeFrom(std::unique_ptr<FileRead> read);

    using MemberApart = Options::MemberApart;

    // The member kept apart from the entries of `key`, if any; of the collection of which `key`
    // holds the values kept apart, with `apartKey`.
    const MemberApart* apartOf(const QString& key) const;
    const MemberApart* apartHolding(const QString& key) const;
    // A write of a collection whose member values are kept apart: the record entries (nullopt
    // removes the key) and the changes of the values apart, stored in one transaction. `value`:
    // the entries, or a whole text that is no JSON object (stored as it is, nothing apart).
    QCoro::Task<bool> writeApart(const MemberApart& apart, std::optional<Value> value, QList<EntryEdit> edits,
                                 bool removeAll);
    QCoro::Task<bool> writeApartText(const MemberApart& apart, QByteArray utf8);
    // A write of the record entries, their values inline or apart; the writer moves them apart.
    QCoro::Task<bool> writeRecords(const MemberApart& apart, PreferenceCollection records);
    // Brings `records` in line with the values the store holds or is about to hold. An entry whose
    // marker names a value held inline, not moved apart yet, is given that value in its place: the
    // write that holds it may be superseded before the writer moves it apart. An entry made from
    // a record older than a write that replaced or removed its value (a save racing a sync) gives
    // way to that newer write: the entry the store holds for its id is kept in its place, or none
    // when that write removed the id. Returns the first entry whose marker names a value the store
    // neither holds nor replaced (the write is then refused); empty otherwise.
    QString markerWithoutValue(const MemberApart& apart, PreferenceCollection& records) const;
    // Queues the held record value and the changes apart not stored yet, together; the two
    // writes' sequence numbers.
    std::pair<quint64, quint64> queueApart(const MemberApart& apart);
    // Records of an earlier read and what it made of them (same ids, same order).
    struct Earlier {
        QList<PreferenceCollection::Entry> records;
        QList<PreferenceCollection::Entry> read;
    };
    // `held` with the values kept apart put back, read from the file as `overlay` makes it.
    // `snapshot`: a read transaction open to read in (else one of its own). `earlier`: a read
    // made before, whose values are taken for the records that are the same texts.
    // Throws PreferenceStoreError when the file cannot be read or (unless `lost` keeps the
    // marker) lacks a value a marker names.
    static PreferenceCollection putBackApart(const QString& filePath, const MemberApart& apart,
                                             const OnDiskCollection& overlay, const PreferenceCollection& held,
                                             MissingApart lost = MissingApart::fail, sqlite3* snapshot = nullptr,
                                             const Earlier* earlier = nullptr);
    // The held collection of a key whose member values are kept apart, if it holds entries.
    const PreferenceCollection* heldEntries(const MemberApart& apart) const;
    // Replaces what readers see of `key` by `value`; the value displaced.
    std::optional<Value> hold(const QString& key, const std::optional<Value>& value);

    OnDiskCollection* onDisk(const QString& key);
    const OnDiskCollection* onDisk(const QString& key) const;
    // A whole text written under a key kept entry by entry, cut into its entries on this thread.
    std::optional<QList<PreferenceCollection::Entry>> cutHere(const QByteArray& utf8, QString* why = nullptr);
    // The whole value of a collection kept on disk as `overlay` makes it of what the file holds,
    // read on the calling thread; nullopt when absent. Throws PreferenceStoreError when the file
    // cannot be read.
    static std::optional<PreferenceCollection> readOnDisk(const QString& filePath, const QString& key,
                                                          const OnDiskCollection& overlay);
    // Those of `ids` that the collection holds, as `overlay` makes them of what the file holds.
    // `valuesOf`: the collection holds the member values kept apart of that one, whose records
    // may still hold some inline, where they are read then. `markers` (with `valuesOf`): the
    // marker, quoted, of the record of an id; only a value that marker names is handed out for it.
    static QHash<QString, QByteArray> readOnDisk(const QString& filePath, const QString& key,
                                                 const OnDiskCollection& overlay, const QStringList& ids,
                                                 const MemberApart* valuesOf = nullptr,
                                                 const QHash<QString, QByteArray>* markers = nullptr,
                                                 sqlite3* snapshot = nullptr);
    // A write of a collection kept on disk: its entries replace the collection's, or nullopt
    // removes the key.
    QCoro::Task<bool> replaceOnDisk(const QString& key, std::optional<QList<PreferenceCollection::Entry>> entries);
    // Queues every change of the collection that the file does not hold yet; the write's sequence number.
    quint64 queueOnDisk(const QString& key);
    // Forgets the changes the file now holds.
    void dropStoredEdits();

    template <class T> std::optional<T> get(const QString& key, const char* typeName) const;
    // `held` (the value of `key`, or null) as a T; nullopt, logged, when it is of another type.
    template <class T> std::optional<T> as(const QString& key, const Value* held, const char* typeName) const;
    // A null value removes the key.
    QCoro::Task<bool> write(const QString& key, std::optional<Value> value);
    QCoro::Task<bool> awaitCommit(quint64 sequence, QString key);
    // Hands the writer's results to the tasks waiting for them and resumes them.
    void deliverCommits();
    // Holds the records whose values the writer moved apart instead of those it moved them from.
    struct MovedApart;
    // `valuesMoved` false: the texts became tokens, no value went apart.
    void holdMovedApart(const QString& key, std::vector<MovedApart> moved, bool valuesMoved = true);
    // Takes the writer's news of the conversions and tells the listeners.
    void takeConversionReports();
    // Hands the held value of every unsaved key without a write in flight to the writer again.
    void queueRetries();
    // Queues the value readers see of `key` (or its removal) again: the store's own retry, no
    // caller's write. The write's sequence number.
    quint64 queueHeld(const QString& key);
    void planRetry(bool anyStored, bool failedNow);

    // The value held for `key` (end when none): a whole text the opening left in the file is
    // read first, once the writer has settled a conversion of it. A value left in the file (see
    // Options::valuesLeftInFile) is not read here: valueOf reads it without holding it.
    std::map<QString, Value>::iterator heldValue(const QString& key) const;
    // Notes that what the file holds of `key` could not be read (logged once): see m_unreadable.
    void markUnreadable(const QString& key, const QString& why) const;
    // The value of `key` held or, left in the file, read into `scratch`; null when there is none.
    const Value* valueOf(const QString& key, std::optional<Value>& scratch) const;
    // What the file holds under `key` as the opening would hold it; nullopt when it holds nothing.
    // Throws PreferenceStoreError when the file cannot be read.
    static std::optional<Value> readFromFile(const QString& filePath, const QString& key);
    bool leftInFile(const QString& key) const { return m_options.valuesLeftInFile.contains(key); }
    // Lets go of the values left in the file whose newest write is stored.
    void releaseStoredValues();

    mutable quint64 m_snapshotsBegun = 0;
    quint64 m_textsCutHere = 0;
    mutable std::map<QString, Value> m_values;
    // Keys whose whole text the opening left in the file (see heldValue); a write replaces it.
    mutable std::set<QString> m_unread;
    // Of those, the keys whose text could not be read when asked for: refused to writes.
    mutable std::set<QString> m_unreadable;
    std::map<QString, OnDiskCollection> m_onDisk;
    QString m_filePath;
    std::unique_ptr<Writer> m_writer;
    QString m_folder;
    Options m_options;
    bool m_closed = false; // being destroyed: reads still answer, writes fail
    std::multimap<quint64, CommitWaiter*> m_waiters; // by write sequence number
    std::map<QString, Conversion> m_conversions; // and the moves apart of isMovingApart()
    QHash<QString, qsizetype> m_movedApartAt;   // entry places while values are moved apart

    // A key whose newest value is not stored: every write of it up to `failedUpTo` failed.
    struct UnsavedKey {
        QString message;
        FailureReason reason = FailureReason::other;
        quint64 failedUpTo = 0;
        quint64 retriedAt = 0; // the store's own newest write of it (queueHeld)
    };
    std::map<QString, UnsavedKey> m_unsaved;
    QStringList m_storedByRetry;                       // not told yet (retryStored)
    std::set<QString> m_internal;                      // see declareInternal
    FailureReason m_lastReason = FailureReason::other; // of the newest failure of a DJ's change
    std::map<QString, quint64> m_lastWrite; // sequence number of each key's newest write queued
    // The writes the program's stores handed over (not the store's own retries) of each key that
    // is not stored yet or was not stored, by sequence number: the changes of the DJ's each held.
    std::map<QString, std::map<quint64, Changes>> m_changes;
    quint64 m_finished = 0;                 // every write up to this one is settled and noted
    quint64 m_storedSeen = 0;               // the writer's count of stored writes, as last noted
    QTimer* m_retryTimer = nullptr;
    int m_retryDelayMs = 0;
};
