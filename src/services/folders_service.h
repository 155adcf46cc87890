#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/library_folder.h"
#include "platform/coalesced_store_saver.h"
#include "platform/state.h"
#include "platform/work_in_flight.h"
#include "providers/analysis_cache_provider.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppRoot;

// The user's folder tree and which tracks sit in which folders (a track may sit in any number),
// kept under "library_folders" and "track_folders". Every change saves both keys whole, reports
// a local change for the cloud sync and then tells the listeners (changed(), synchronously). The
// keys are encoded in a worker (CoalescedStoreSaver): changes made while one save is encoded are
// written together, and each change's caller resumes once a write holding it is stored.
//
// Stored data is read entry by entry: an entry that cannot be read is logged, left out of the
// library and written back unchanged on every save, so a fault in one folder never costs the
// others; a stored text that is not JSON at all is copied to "<key>.unreadable" before anything
// can overwrite it. The tree is read defensively: a folder whose parent does not exist is shown
// as a root, and a parent-link cycle is broken at its oldest folder, which is then shown as a
// root; the stored parent links themselves stay as they are.
//
// An assignment may name a track the library does not hold (yet): an import writes a folder's
// assignments before its files are analysed, and one that was interrupted leaves some that never
// arrived. Such assignments are kept as stored, but a folder's tracks and counts are those of the
// library only; a change of the library makes them be worked out again when next asked for (the
// views that show them watch the library themselves).
class FoldersService : public Observable {
    Q_OBJECT
public:
    static constexpr const char* kFoldersKey = "library_folders";
    static constexpr const char* kTrackFoldersKey = "track_folders";
    static constexpr const char* kUnreadableSuffix = ".unreadable";

    explicit FoldersService(AppRoot& root);
    ~FoldersService() override;

    // Queries, answered from memory.
    QList<LibraryFolder> folders() const { return m_folders; } // creation order
    QList<LibraryFolder> rootFolders() const;
    QList<LibraryFolder> getSubfolders(const QString& folderId) const;
    std::optional<LibraryFolder> getFolderById(const QString& folderId) const;
    // Track ids of the library in the order the tracks were first assigned.
    QStringList getTracksInFolder(const QString& folderId) const;
    // The folder's own tracks, then those of each subfolder (deeply, in list order), each once;
    // library tracks only, as the counts.
    QStringList getTracksInFolderDeep(const QString& folderId) const;
    int getTrackCountInFolder(const QString& folderId) const;
    int getTrackCountInFolderDeep(const QString& folderId) const;
    QStringList getFoldersForTrack(const QString& trackId) const;
    // The folder and every folder below it, in the order of getTracksInFolderDeep.
    QStringList deepFolderIds(const QString& folderId) const;
    bool isTrackInFolder(const QString& trackId, const QString& folderId) const;

    // Reads both keys; a key that is absent leaves its part of memory as it is. Never fails: read
    // errors are logged. Neither saves nor reports a local change; notifies.
    QCoro::Task<> load();

    // Changes: memory first, then both keys are saved, a local change is reported and the
    // listeners are told. A failing write fails the change (PreferenceStoreError): what changed
    // in memory stays, but the report and the notification do not happen.
    QCoro::Task<LibraryFolder> createFolder(QString name, quint32 color = LibraryFolder::kDefaultColor,
                                            int icon = LibraryFolder::kDefaultIcon,
                                            std::optional<QString> parentId = std::nullopt);
    // Replaces the folder of the same id; does nothing at all for an unknown id.
    QCoro::Task<> updateFolder(LibraryFolder folder);
    // Deletes the folder and, first, each of its subfolders in the same way (each one saving and
    // notifying on its own). Tracks stay; a track left in no folder keeps an empty entry.
    QCoro::Task<> deleteFolder(QString folderId);
    QCoro::Task<> addTrackToFolder(QString trackId, QString folderId);
    // One save and one notification for the whole list. From kAssignInWorkerFrom tracks on (a
    // whole library dropped onto a folder) the assignments are worked out on copies in a worker
    // and put in place at once; the window's close waits for them (flushPendingSave).
    QCoro::Task<> addTracksToFolder(QStringList trackIds, QString folderId);
    static constexpr qsizetype kAssignInWorkerFrom = 2000;
    // A track left in no folder loses its entry.
    QCoro::Task<> removeTrackFromFolder(QString trackId, QString folderId);
    QCoro::Task<> removeTrackFromAllFolders(QString trackId);
    // An empty list removes the track's entry; duplicates fall away.
    QCoro::Task<> setFoldersForTrack(QString trackId, QStringList folderIds);
    // Many tracks at once, each as the call above for one track would leave it, with one save
    // and one notification: a selection of 50,000 tracks is not 50,000 writes of the store.
    QCoro::Task<> removeTracksFromAllFolders(QSet<QString> trackIds);
    // Each track's folders become exactly its list (an empty list removes its entry), in order.
    QCoro::Task<> setFoldersForTracks(QList<std::pair<QString, QStringList>> assignments);

    // Hands a change not yet handed to the store over now, encoding on this thread (the
    // window's close); a change still being worked out in a worker is waited for first.
    QCoro::Task<> flushPendingSave();
    bool hasPendingSave() const { return m_saver.hasPendingSave() || m_inFlight.isRunning(); }
    // Held by a change that reaches this service only after work of its own (a drop whose
    // tracks are listed in a worker first): the window's close waits for it as for the service's
    // own changes.
    WorkInFlight::Hold holdChange() { return m_inFlight.hold(); }
    // How many times the counts were made over every assignment (on this thread or in a worker);
    // for tests.
    int fullCounts() const { return m_fullCounts; }

    // onChange runs after every change for as long as context lives, in registration order.
    QMetaObject::Connection addListener(const QObject* context, std::function<void()> onChange) const {
        return watch(context, std::move(onChange));
    }
    static bool removeListener(const QMetaObject::Connection& listener) {
        return QObject::disconnect(listener);
    }

private:
    // The tree as it is shown, by position in m_folders; rebuilt after each change of the list.
    struct Tree {
        QHash<QString, qsizetype> indexById;
        QList<qsizetype> parent; // -1 for a folder shown as a root
        QList<QList<qsizetype>> children;
        QStringList cycleBreaks; // folders whose stored parent was set aside to end a cycle
    };

    const Tree& tree() const;
    void foldersChanged() {
        m_tree.reset();
        m_counts.reset();
        ++m_shapeVersion;
    }
    // The folder and everything below it, parents before children, siblings in list order.
    QList<qsizetype> subtree(qsizetype index) const;
    // Folder id → its tracks in assignment order; rebuilt after each change of the assignments,
    // so a tree that shows every folder's count reads the 50,000 assignments once, not per folder.
    const QHash<QString, QStringList>& tracksByFolder() const;
    void assignmentsChanged() {
        m_tracksByFolder.reset();
        ++m_shapeVersion;
    }
    // How many tracks each folder holds, itself and with everything below it. Counted once over
    // the assignments, then kept up to date by each change of a track's folders, so the tree
    // redraws its counts after a change without reading the whole library again.
    struct Counts {
        QHash<QString, int> direct; // also for ids of folders that are gone
        QList<int> deep;            // by position in m_folders
    };
    const Counts& counts() const;
    // Every folder's counts over the assignments of the tracks `library` holds. Pure: the counts
    // of a coming library are made in a worker.
    static Counts countsOf(const Tree& tree, qsizetype folderCount, const QHash<QString, QStringList>& trackFolders,
                           const AnalysisMap& library);
    // Adds (+1) or takes away (-1) one track held by these folders.
    static void count(Counts& counts, const Tree& tree, const QStringList& folderIds, int delta);
    // The same for a track of the library; nothing before the counts are first needed.
    void countTrack(const QString& trackId, const QStringList& folderIds, int delta) const;
    bool inLibrary(const QString& trackId) const;
    // Counts and the tracks by folder hold as long as the library holds the same tracks: an edit
    // of a record keeps them. A library with other tracks takes counts made for it in a worker,
    // else they are counted again when next read.
    void libraryChanged();
    // Makes the counts of a library that a reload is about to put in place, in a worker.
    QCoro::Task<> prepareCounts(AnalysisMap coming);
    // Replaces the track's folders (an entry it has) and keeps the counts.
    void replaceTrackFolders(QHash<QString, QStringList>::iterator entry, QStringList folderIds);

    // Each returns false when the text as a whole could not be read; memory then stays as it was.
    bool readFolders(const QString& text);
    bool readTrackFolders(const QByteArray& utf8);
    // Copies the stored value of key to "<key>.unreadable" before a save can overwrite it.
    QCoro::Task<> backUpUnreadable(QString key, QString errorPrefix);
    // Pure; the saves run them in a worker.
    static QString encodeFolders(const QList<LibraryFolder>& folders, const QList<QByteArray>& unreadable);
    // As UTF-8: a whole library's assignments are megabytes, which the store keeps as they are.
    static QByteArray encodeTrackFolders(const QStringList& trackOrder,
                                         const QHash<QString, QStringList>& trackFolders,
                                         const QList<std::pair<QString, QByteArray>>& unreadable);
    // The folder lists one change gave, by the list each track had before: the tracks of a drop
    // that were in the same folders share their new list instead of holding an equal one each.
    using NextLists = QHash<QStringList, QStringList>;
    // Adds (true) when the track had no such folder yet.
    bool assign(const QString& trackId, const QString& folderId, NextLists& made);
    // What assign() does, over the parts it changes, so a worker can run it on copies: the
    // entries, their order and the counts (none while nobody has read them). `entryMade` hears
    // each track that had no entry before.
    template <class EntryMade>
    static bool assignIn(QStringList& trackOrder, QHash<QString, QStringList>& trackFolders, Counts* counts,
                         const Tree& tree, const AnalysisMap& library, const QString& trackId,
                         const QString& folderId, NextLists& made, EntryMade entryMade);
    // Removes the track's entry (a readable one or one kept unread).
    void dropEntry(const QString& trackId);
    // The same for many tracks, in one pass over the entries.
    void dropEntries(const QSet<QString>& trackIds);
    // A change of the track's folders supersedes an entry of it that could not be read.
    void forgetUnreadableEntry(const QString& trackId);
    // addTracksToFolder's work on copies in a worker, put in place at once; false (nothing done)
    // when the folders or assignments changed meanwhile.
    QCoro::Task<bool> assignInWorker(QStringList trackIds, QString folderId);
    QCoro::Task<> deleteFolderTree(QString folderId, std::shared_ptr<QSet<QString>> visited);
    QCoro::Task<> saveAndNotify();
    void notifyListeners();

    AppRoot& m_root;
    const AnalysisCacheNotifier& m_library;
    QList<LibraryFolder> m_folders;
    QStringList m_trackOrder;                   // tracks with an entry, in insertion order
    QHash<QString, QStringList> m_trackFolders; // track id → its folder ids, in insertion order
    // Stored entries that could not be read, kept as they were to be written back.
    QList<QByteArray> m_unreadableFolders;
    QList<std::pair<QString, QByteArray>> m_unreadableTrackFolders;
    mutable std::optional<Tree> m_tree;
    mutable std::optional<QHash<QString, QStringList>> m_tracksByFolder;
    mutable std::optional<Counts> m_counts;
    // The library the counts and the tracks by folder are of: always the present one.
    AnalysisMap m_countedLibrary;
    // Changed with every change of the folders or the assignments.
    quint64 m_shapeVersion = 0;
    // Counts made in a worker for a coming library, with what they were made from.
    struct PreparedCounts {
        AnalysisMap library;
        quint64 shapeVersion = 0;
        Counts counts;
    };
    std::optional<PreparedCounts> m_preparedCounts;
    mutable int m_fullCounts = 0;
    WorkInFlight m_inFlight;
    CoalescedStoreSaver m_saver; // last: its final save reads the members above
};
