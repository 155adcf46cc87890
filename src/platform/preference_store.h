#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "platform/preference_collection.h"
#include "platform/write_failure.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

// One key's new value in a write of several keys together (PreferenceStore::writeTogether): a
// string as its UTF-8 bytes, a string list or a boolean; none removes the key.
struct PreferenceWrite {
    QString key;
    std::optional<std::variant<QByteArray, QStringList, bool>> value;
};

// The per-user key-value store every local store of the library writes into: strings, string
// lists and booleans under fixed keys. Reads are served from memory and never block; a write
// changes what reads see at once and is persisted in the background, so even a value of
// hundreds of megabytes (the analysis cache of a large library) never stalls the UI thread.
//
// The largest values are keyed collections (PreferenceCollection): still one JSON text to every
// reader of the key, but written entry by entry, so that a save costs what it changed.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PreferenceStore() override = default;

    // Absent keys and keys of another type read as nullopt; an empty value is not absent.
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString& key) const = 0;
    virtual std::optional<bool> getBool(const QString& key) const = 0;
    // A string's UTF-8 bytes, for the largest values, which their readers parse as bytes: a store
    // that holds them as bytes hands them over shared, without converting or copying them.
    virtual std::optional<QByteArray> getStringUtf8(const QString& key) const {
        std::optional<QString> text = getString(key);
        return text ? std::optional<QByteArray>(text->toUtf8()) : std::nullopt;
    }
    // A string list's entries as their UTF-8 bytes, for the largest lists (the saved sessions),
    // which their readers parse as bytes: a store that holds them as bytes hands them over shared,
    // the same list (by identity) on every read until the key is written again.
    virtual std::optional<QByteArrayList> getStringListUtf8(const QString& key) const {
        std::optional<QStringList> list = getStringList(key);
        if (!list) {
            return std::nullopt;
        }
        QByteArrayList utf8;
        utf8.reserve(list->size());
        for (const QString& entry : std::as_const(*list)) {
            utf8.append(entry.toUtf8());
        }
        return utf8;
    }
    virtual bool containsKey(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    // Each write takes effect for readers immediately; the task completes once the value (or
    // a later write of the same key that replaced it) is durably stored, and throws
    // PreferenceStoreError when it could not be.
    virtual QCoro::Task<bool> setString(const QString& key, QString value) = 0;
    // A string given as its UTF-8 bytes (well formed), which a store may keep as they are.
    virtual QCoro::Task<bool> setStringUtf8(const QString& key, QByteArray utf8) {
        return setString(key, QString::fromUtf8(utf8));
    }
    virtual QCoro::Task<bool> setStringList(const QString& key, QStringList value) = 0;
    // A string list given as its entries' UTF-8 bytes (well formed), which a store may keep as
    // they are; stored as setStringList stores the same texts.
    virtual QCoro::Task<bool> setStringListUtf8(const QString& key, QByteArrayList utf8) {
        QStringList list;
        list.reserve(utf8.size());
        for (const QByteArray& entry : std::as_const(utf8)) {
            list.append(QString::fromUtf8(entry));
        }
        return setStringList(key, std::move(list));
    }
    virtual QCoro::Task<bool> setBool(const QString& key, bool value) = 0;
    virtual QCoro::Task<bool> remove(const QString& key) = 0;
    // Several keys as one change: a store that can stores all of them or none of them, also when
    // the write fails and is written again later, so that a program stopped at any moment leaves
    // either every old value or every new one. Readers see the new values at once, as with single
    // writes; the task completes once all are stored, and throws PreferenceStoreError (the first
    // failure) when they could not be. Here each is written on its own.
    virtual QCoro::Task<bool> writeTogether(QList<PreferenceWrite> writes);

    // ---- keyed collections ----
    // From now on `key` is a keyed collection of `layout`: a store that can keeps it one entry per
    // row, cuts a whole text written under the key into entries, and converts a value that an
    // earlier version stored whole. Others keep the value whole, as text.
    virtual void declareCollection(const QString& key, PreferenceCollection::Layout layout) {
        Q_UNUSED(key);
        Q_UNUSED(layout);
    }
    // The key's value as a collection of `shape`: its entries, or a whole text when the value was
    // written or is stored as one (the caller then reads the text). Nullopt when absent or not text.
    virtual std::optional<PreferenceCollection> getCollection(const QString& key,
                                                              PreferenceCollection::Shape shape) const {
        std::optional<QByteArray> text = getStringUtf8(key);
        return text ? std::optional<PreferenceCollection>(
                          PreferenceCollection::wholeText(shape, std::move(*text)))
                    : std::nullopt;
    }
    // Replaces the key's value with the collection: what readers of its text see at once is the
    // JSON text it stands for. Entries handed on unchanged from an earlier value cost nothing.
    virtual QCoro::Task<bool> setCollection(const QString& key, PreferenceCollection value) {
        return setStringUtf8(key, value.toText());
    }
    // The value's UTF-8 text like getStringUtf8, with a collection's text put together in a
    // worker instead of on the calling thread.
    virtual QCoro::Task<std::optional<QByteArray>> readStringUtf8(QString key) const;
    // The value like getStringListUtf8, read from a file in a worker where the store reads it
    // from there (a value it does not hold) instead of on the calling thread.
    virtual QCoro::Task<std::optional<QByteArrayList>> readStringListUtf8(QString key) const;
    // A logical read of an entry that names a part kept elsewhere the store no longer holds: the
    // read fails (PreferenceStoreError naming the entry), or (keepMark) the entry is handed on as
    // held, the mark in that part's place, for a reader that can do without it (the sync's merge,
    // which takes such a track from another computer).
    enum class MissingApart { fail, keepMark };
    // The key's value as a collection like getCollection, but always the value every reader of
    // its text sees: a store that keeps a part of the entries elsewhere (see
    // SqlitePreferenceStore::Options::membersApart) puts it back, in a worker. For the readers
    // that hand the value on (sync, backups); getCollection suits those that only need records.
    // `ids`: only those of the object collection's entries, in its order (a text that is no JSON
    // object is handed on whole, as its readers handle it). `lost`: what becomes of an entry whose
    // part kept elsewhere the store no longer holds (see MissingApart).
    virtual QCoro::Task<std::optional<PreferenceCollection>>
    readCollection(QString key, PreferenceCollection::Shape shape, std::optional<QStringList> ids = std::nullopt,
                   MissingApart lost = MissingApart::fail) const;

    // ---- single entries of an object collection ----
    // The texts of those of the entries `ids` of the object collection `key` that it holds. A store
    // that keeps the key's entries on disk reads them there, off the calling thread.
    virtual QCoro::Task<QHash<QString, QByteArray>> readEntries(QString key, QStringList ids) const;
    // Sets the entry `id` of the object collection `key` to `text` (UTF-8 JSON), or removes it when
    // `text` is nullopt, leaving the other entries as they are; the task completes as a write's.
    virtual QCoro::Task<bool> setEntry(QString key, QString id, std::optional<QByteArray> text);

    // Asks the store to hold the entries of `key` that its file holds as tokens of their texts
    // (StoredTextToken) instead of the texts, once it can: a reader that has read the texts into
    // records of its own keeps them once, not twice. textsLeftInFile tells when it did. A store
    // that holds no tokens ignores it.
    virtual void keepTextsInFile(const QString& key) { Q_UNUSED(key); }

    // True while values stored whole by an earlier version are being converted to entries (see
    // declareCollection); readers see them as they were meanwhile.
    virtual bool isConverting() const { return false; }

    // Blocks until every write made so far is stored; used at shutdown and by tests.
    virtual void flush() = 0;

    // The folder the store keeps its file in, where data too large for it (the sync backups)
    // lives beside it; empty for a store without one.
    virtual QString folder() const { return {}; }

    // ---- writes that failed ----
    // Why a value could not be stored, in the terms the user is told.
    using FailureReason = WriteFailure;
    // The keys whose newest value is not stored because its write failed, and why the newest of
    // those failures happened. A store that can keeps such values and writes them again on its own.
    struct Unsaved {
        int count = 0;
        FailureReason reason = FailureReason::other;
        bool operator==(const Unsaved&) const = default;
    };
    virtual Unsaved unsaved() const { return {}; }
    // `key` holds what the program keeps for itself (a cache of the first rows, the window's
    // layout, its own bookkeeping), no change of the DJ's: its failed writes are written again
    // like any other, but unsaved() counts only the DJ's changes.
    virtual void declareInternal(const QString& key) { Q_UNUSED(key); }
    // unsaved() counts the DJ's changes, not the keys they wrote: the writes handed over while
    // one of these is open are one change, however many keys they write (the folders with the
    // tracks' folders, the cues with their pairs). Without one, each write is a change of its own;
    // a writeTogether is always one.
    //
    // An action that writes again and again (an import's batches, a dialog's "try again", a
    // located file analysed anew) takes its change once (newChange) and opens it around each of
    // its writes; a store that writes later what it was given now (a saver's round) opens the
    // changes it was given then, or none for a write that only writes again what it holds.
    using Changes = QList<quint64>;
    quint64 newChange() { return ++m_lastChange; }
    // The changes a write handed over now counts as, when one is open.
    const std::optional<Changes>& changesInHand() const { return m_inHand; }
    class OneChange {
    public:
        // The open change, else a new one.
        explicit OneChange(PreferenceStore& store) : m_store(store), m_previous(store.m_inHand) {
            if (!m_store.m_inHand) {
                m_store.m_inHand = Changes{m_store.newChange()};
            }
        }
        // Exactly these changes, whatever is open (none: the writes carry no new change).
        OneChange(PreferenceStore& store, Changes changes)
            : m_store(store), m_previous(std::exchange(store.m_inHand, std::move(changes))) {}
        ~OneChange() { m_store.m_inHand = std::move(m_previous); }
        OneChange(const OneChange&) = delete;
        OneChange& operator=(const OneChange&) = delete;

    private:
        PreferenceStore& m_store;
        std::optional<Changes> m_previous;
    };
    // Why the newest value of `key` is not stored, when its write failed; nullopt when it is
    // stored or still on its way.
    virtual std::optional<FailureReason> unsavedReason(const QString& key) const {
        Q_UNUSED(key);
        return std::nullopt;
    }
    // Writes every unsaved value again now; true once nothing is unsaved any more.
    virtual QCoro::Task<bool> retryUnsaved() { co_return true; }

protected:
    // The changes of the DJ's that a write handed over now belongs to (see OneChange).
    Changes changesOfWrite() { return m_inHand ? *m_inHand : Changes{newChange()}; }
    // One write of writeTogether, handed to the setter of its kind.
    QCoro::Task<bool> writeOne(const PreferenceWrite& write);
    // Awaits every task (all handed over before the first is awaited), then throws the first failure.
    static QCoro::Task<bool> awaitAll(std::vector<QCoro::Task<bool>> writes);

Q_SIGNALS:
    // unsaved() changed, or the keys whose newest value is not stored (unsavedReason) did: a key
    // stored while another fails in the same step is told too.
    void unsavedChanged();
    // The store's own retry stored the newest values of `keys`, whose writes had failed: told once
    // the retry's writes are all settled. No caller waits for those writes, so this is the only
    // word that they are stored (a caller's later write that stores a key tells its caller
    // instead). Keys declared internal are left out.
    void retryStored(const QStringList& keys);
    // `done` of the `total` entries of the values being converted are written.
    void conversionProgress(qint64 done, qint64 total);
    // Every conversion declared so far has ended, whether it converted the value or left it whole.
    void conversionsFinished();
    // Entries of `key` are held as tokens of their texts now (see keepTextsInFile).
    void textsLeftInFile(const QString& key);

private:
    std::optional<Changes> m_inHand;
    quint64 m_lastChange = 0;
};

class PreferenceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    PreferenceStoreError(const std::string& what, WriteFailure cause)
        : std::runtime_error(what), m_cause(cause) {}

    // Why the store could not be written, where the failure was one of writing (opening the store
    // for writing above all); none for other failures (a file of a newer version).
    std::optional<WriteFailure> cause() const { return m_cause; }

private:
    std::optional<WriteFailure> m_cause;
};

inline QCoro::Task<bool> PreferenceStore::writeOne(const PreferenceWrite& write) {
    if (!write.value) {
        return remove(write.key);
    }
    if (const auto* text = std::get_if<QByteArray>(&*write.value)) {
        return setStringUtf8(write.key, *text);
    }
    if (const auto* list = std::get_if<QStringList>(&*write.value)) {
        return setStringList(write.key, *list);
    }
    return setBool(write.key, std::get<bool>(*write.value));
}

inline QCoro::Task<bool> PreferenceStore::awaitAll(std::vector<QCoro::Task<bool>> writes) {
    std::exception_ptr first;
    for (QCoro::Task<bool>& writing : writes) {
        try {
            co_await writing;
        } catch (const PreferenceStoreError&) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
    co_return true;
}

inline QCoro::Task<bool> PreferenceStore::writeTogether(QList<PreferenceWrite> writes) {
    const OneChange change(*this);
    std::vector<QCoro::Task<bool>> tasks;
    tasks.reserve(size_t(writes.size()));
    for (const PreferenceWrite& write : writes) {
        tasks.push_back(writeOne(write));
    }
    return awaitAll(std::move(tasks));
}

inline QCoro::Task<std::optional<QByteArray>> PreferenceStore::readStringUtf8(QString key) const {
    co_return getStringUtf8(key);
}

inline QCoro::Task<std::optional<QByteArrayList>> PreferenceStore::readStringListUtf8(QString key) const {
    co_return getStringListUtf8(key);
}

namespace preference_store_detail {
// The entries of an object collection's value, whole text or not; nullopt for a text that is no
// JSON object.
inline std::optional<QList<PreferenceCollection::Entry>> objectEntries(const PreferenceCollection& value) {
    if (!value.holdsWholeText()) {
        return value.entries();
    }
    return PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, value.toText());
}
// Those of the entries `ids` that `value` holds, in its order; a text that is no JSON object as it is.
inline PreferenceCollection onlyEntries(const PreferenceCollection& value, const QStringList& ids) {
    std::optional<QList<PreferenceCollection::Entry>> entries = objectEntries(value);
    if (!entries) {
        return value;
    }
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    entries->removeIf([&](const PreferenceCollection::Entry& entry) { return !wanted.contains(entry.id); });
    return PreferenceCollection(PreferenceCollection::Shape::object, std::move(*entries));
}
} // namespace preference_store_detail

inline QCoro::Task<std::optional<PreferenceCollection>>
PreferenceStore::readCollection(QString key, PreferenceCollection::Shape shape, std::optional<QStringList> ids,
                                MissingApart lost) const {
    Q_UNUSED(lost); // nothing is kept elsewhere here
    std::optional<PreferenceCollection> value = getCollection(key, shape);
    if (value && ids) {
        co_return preference_store_detail::onlyEntries(*value, *ids);
    }
    co_return value;
}

inline QCoro::Task<QHash<QString, QByteArray>> PreferenceStore::readEntries(QString key, QStringList ids) const {
    QHash<QString, QByteArray> found;
    if (const std::optional<PreferenceCollection> value = getCollection(key, PreferenceCollection::Shape::object)) {
        // A text that is no JSON object is handed back whole, holding no entries.
        // Named: the entries belong to it, and a range-for over a temporary's member outlives it.
        const PreferenceCollection only = preference_store_detail::onlyEntries(*value, ids);
        for (const PreferenceCollection::Entry& entry : only.entries()) {
            found.insert(entry.id, entry.text);
        }
    }
    co_return found;
}

inline QCoro::Task<bool> PreferenceStore::setEntry(QString key, QString id, std::optional<QByteArray> text) {
    const std::optional<PreferenceCollection> value = getCollection(key, PreferenceCollection::Shape::object);
    std::optional<QList<PreferenceCollection::Entry>> entries =
        value ? preference_store_detail::objectEntries(*value) : QList<PreferenceCollection::Entry>{};
    if (!entries) {
        throw PreferenceStoreError(
            QStringLiteral("Preference store: \"%1\" holds no JSON object").arg(key).toStdString());
    }
    const auto at = std::find_if(entries->begin(), entries->end(),
                                 [&](const PreferenceCollection::Entry& entry) { return entry.id == id; });
    if (at != entries->end() && text) {
        at->text = std::move(*text);
    } else if (at != entries->end()) {
        entries->erase(at);
    } else if (text) {
        entries->append({id, std::move(*text)});
    }
    co_return co_await setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object,
                                                               std::move(*entries)));
}
