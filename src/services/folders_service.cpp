/*
 * Holds the folder tree and the assignment of tracks to folders, and saves both together. The
 * stored state is m_folders, m_trackOrder and m_trackFolders, plus the raw text of entries that
 * could not be read; the tree, the tracks by folder and the counts are derived from it on demand
 * and cached. A change alters the stored state, adjusts or drops the caches, and ends in
 * saveAndNotify(). Large assignments and counts for a coming library run in a worker on copies,
 * and their results are taken over only if m_shapeVersion has not moved.
 */
#include "services/folders_service.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QVarLengthArray>

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "providers/unreadable_store_text.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace {

const QString kFoldersErrorPrefix = QStringLiteral("Error cargando carpetas: ");
const QString kTrackFoldersErrorPrefix = QStringLiteral("Error cargando track-folders: ");

} // namespace

FoldersService::FoldersService(AppRoot& root)
    : m_root(root),
      m_library(root.get<AnalysisCacheNotifier>()),
      m_saver(
          root.prefs(),
          [this] {
              // Captures copies instead of this, so the encoder works on one fixed state while the
              // members go on changing. Qt containers share their data, so a copy costs little
              // until one side is modified.
              return [folders = m_folders, unreadableFolders = m_unreadableFolders, trackOrder = m_trackOrder,
                      trackFolders = m_trackFolders,
                      unreadableTrackFolders = m_unreadableTrackFolders]() -> StoreTexts {
                  return {{QString::fromLatin1(kFoldersKey), encodeFolders(folders, unreadableFolders)},
                          {QString::fromLatin1(kTrackFoldersKey),
                           encodeTrackFolders(trackOrder, trackFolders, unreadableTrackFolders)}};
              };
          },
          [&root] { root.markLocalChange(); }) {
    // The baseline for libraryChanged(), which compares the track ids of each new library with it.
    m_countedLibrary = m_library.state();
    // Before any view's changed() handler can read a count of the old library.
    connect(&m_library, &Observable::invalidated, this, [this] { libraryChanged(); });
    root.get<AnalysisCacheNotifier>().addReplacementPreparer(
        this, [this](AnalysisMap coming) { return prepareCounts(std::move(coming)); });
}

FoldersService::~FoldersService() {
    // The library was made before this service and goes after it.
    m_root.get<AnalysisCacheNotifier>().removeReplacementPreparer(this);
}

// ---- the tree as shown ----

const FoldersService::Tree& FoldersService::tree() const {
    // The indices in a tree are positions in m_folders, so a tree is valid only for the list it
    // was built from; code that changes m_folders calls foldersChanged() afterwards.
    if (m_tree) {
        return *m_tree;
    }
    Tree t;
    const qsizetype n = m_folders.size();
    t.indexById.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        t.indexById.insert(m_folders[i].id, i);
    }
    // -1 stands for "no parent". A folder whose parent id names no known folder also keeps -1 and
    // is therefore shown as a root.
    t.parent.fill(-1, n);
    for (qsizetype i = 0; i < n; ++i) {
        if (const auto& parentId = m_folders[i].parentId) {
            t.parent[i] = t.indexById.value(*parentId, -1);
        }
    }
    // Walk up from each folder; meeting a folder of the current walk again means a cycle, which
    // is ended at its oldest member so that every folder stays reachable from a root.
    enum : char { unseen, onPath, done };
    // onPath marks the walk in progress and done the finished ones. Stopping at a done folder is
    // right because its way up has been checked already, and so each folder is walked only once.
    std::vector<char> seen(std::size_t(n), unseen);
    QList<qsizetype> path;
    for (qsizetype start = 0; start < n; ++start) {
        path.clear();
        qsizetype x = start;
        while (x != -1 && seen[x] == unseen) {
            seen[x] = onPath;
            path.append(x);
            x = t.parent[x];
        }
        if (x != -1 && seen[x] == onPath) {
            // The path may enter the cycle from outside, so only the part from x on belongs to it.
            // With 0 under 1, 1 under 2 and 2 under 1, the path is 0, 1, 2 and x is 1; the cycle
            // is 1 and 2, folder 1 becomes a root, and 0 stays below it.
            const auto cycleStart = std::find(path.cbegin(), path.cend(), x);
            const qsizetype oldest = *std::min_element(cycleStart, path.cend());
            // Only the derived tree is cut; the folder in m_folders keeps its parentId and is
            // saved with it.
            t.parent[oldest] = -1;
            t.cycleBreaks.append(m_folders[oldest].id);
        }
        for (const qsizetype p : std::as_const(path)) {
            seen[p] = done;
        }
    }
    t.children.resize(n);
    // Going up by index keeps the children of a folder in the order of m_folders.
    for (qsizetype i = 0; i < n; ++i) {
        if (t.parent[i] != -1) {
            t.children[t.parent[i]].append(i);
        }
    }
    m_tree = std::move(t);
    return *m_tree;
}

// Gives the folder itself and all its descendants, parents before children. It ends because tree()
// has cut the cycles.
QList<qsizetype> FoldersService::subtree(qsizetype index) const {
    const Tree& t = tree();
    QList<qsizetype> order;
    QList<qsizetype> stack{index};
    while (!stack.isEmpty()) {
        const qsizetype current = stack.takeLast();
        order.append(current);
        const QList<qsizetype>& children = t.children[current];
        // Pushed in reverse, so the first child is taken off the stack first. If 0 has the
        // children 1 and 2, and 1 has the child 3, the order is 0, 1, 3, 2.
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            stack.append(*it);
        }
    }
    return order;
}

QStringList FoldersService::deepFolderIds(const QString& folderId) const {
    const qsizetype index = tree().indexById.value(folderId, -1);
    if (index == -1) {
        return {folderId}; // tracks may still name a folder that is gone
    }
    QStringList ids;
    for (const qsizetype i : subtree(index)) {
        ids.append(m_folders[i].id);
    }
    return ids;
}

const QHash<QString, QStringList>& FoldersService::tracksByFolder() const {
    // Built on first use. Walking m_trackOrder instead of the hash gives each folder its tracks in
    // a stable order, and tracks that are not in the library are left out.
    if (!m_tracksByFolder) {
        QHash<QString, QStringList> byFolder;
        for (const QString& trackId : m_trackOrder) {
            if (!inLibrary(trackId)) {
                continue;
            }
            for (const QString& folderId : m_trackFolders.value(trackId)) {
                byFolder[folderId].append(trackId);
            }
        }
        m_tracksByFolder = std::move(byFolder);
    }
    return *m_tracksByFolder;
}

const FoldersService::Counts& FoldersService::counts() const {
    // The full count runs only when no counts exist; after that countTrack() and assignIn() keep
    // them up to date by differences.
    if (!m_counts) {
        m_counts = countsOf(tree(), m_folders.size(), m_trackFolders, m_library.state());
        ++m_fullCounts;
    }
    return *m_counts;
}

FoldersService::Counts FoldersService::countsOf(const Tree& tree, qsizetype folderCount,
                                                const QHash<QString, QStringList>& trackFolders,
                                                const AnalysisMap& library) {
    // Works on its arguments alone, which lets prepareCounts() run it in a worker on copies. The
    // direct counts go by folder id, the deep ones by index in the tree.
    Counts counts{{}, QList<int>(folderCount, 0)};
    for (auto it = trackFolders.cbegin(); it != trackFolders.cend(); ++it) {
        if (!it->isEmpty() && library.contains(it.key())) {
            count(counts, tree, *it, 1);
        }
    }
    return counts;
}

bool FoldersService::inLibrary(const QString& trackId) const { return m_library.state().contains(trackId); }

// Must be called with the old list and -1 before a change, and with the new list and +1 after it.
// Without counts there is nothing to adjust, since the next reader counts from scratch.
void FoldersService::countTrack(const QString& trackId, const QStringList& folderIds, int delta) const {
    if (!m_counts || folderIds.isEmpty() || !inLibrary(trackId)) {
        return;
    }
    count(*m_counts, tree(), folderIds, delta);
}

// With House and Techno both inside Music, a track in House and Techno adds 1 to the direct count
// of each, and 1 to the deep count of House, Techno and Music; Music does not get 2.
void FoldersService::count(Counts& counts, const Tree& tree, const QStringList& folderIds, int delta) {
    // The folders that hold the track deeply: each of its folders and their ancestors, once.
    QVarLengthArray<qsizetype, 16> holders;
    for (const QString& folderId : folderIds) {
        counts.direct[folderId] += delta;
        // A folder id that is not in the tree starts at -1, so it gets a direct count and no deep
        // one.
        for (qsizetype i = tree.indexById.value(folderId, -1); i != -1; i = tree.parent[i]) {
            if (std::find(holders.cbegin(), holders.cend(), i) != holders.cend()) {
                // A folder enters holders together with its ancestors, so meeting one means the
                // rest of the way up is there too.
                break; // the rest of this line upwards is counted already
            }
            holders.append(i);
        }
    }
    for (const qsizetype i : holders) {
        counts.deep[i] += delta;
    }
}

void FoldersService::libraryChanged() {
    const AnalysisMap& library = m_library.state();
    // Counts depend on which tracks exist, not on their contents; a library with the same ids
    // leaves both caches as they are.
    if (!library.hasSameKeysAs(m_countedLibrary)) {
        m_tracksByFolder.reset();
        m_counts.reset();
        // Prepared counts fit only if folders and assignments are as they were when counting began
        // and the library is the very map that was counted.
        if (m_preparedCounts && m_preparedCounts->shapeVersion == m_shapeVersion &&
            m_preparedCounts->library.sharesStorageWith(library)) {
            m_counts = std::move(m_preparedCounts->counts);
        }
    }
    // Whether used or not, the preparation is over; it also holds a reference to its library,
    // which would otherwise stay in memory.
    if (m_preparedCounts) {
        releaseInWorker(std::exchange(m_preparedCounts, std::nullopt));
    }
    // This may be the last reference to a library that went.
    releaseInWorker(std::exchange(m_countedLibrary, library));
}

// Counts for a library that is about to replace the current one, so that libraryChanged() can take
// the result instead of making a view wait for a full count.
QCoro::Task<> FoldersService::prepareCounts(AnalysisMap coming) {
    // Only counts some view has read are worth making ahead; others are counted when first read.
    if (!m_counts) {
        co_return;
    }
    const QPointer<FoldersService> self(this);
    // Remembered before the await, because folders and assignments can change while the worker
    // counts.
    const quint64 shapeVersion = m_shapeVersion;
    ++m_fullCounts;
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<Counts> counting =
        QtConcurrent::run([tree = tree(), folderCount = m_folders.size(), trackFolders = m_trackFolders, coming] {
            return countsOf(tree, folderCount, trackFolders, coming);
        });
    Counts counts = co_await counting;
    // A stale result is dropped without a retry; the counts are then made when next read.
    if (!self || m_shapeVersion != shapeVersion) {
        co_return;
    }
    m_preparedCounts = PreparedCounts{std::move(coming), shapeVersion, std::move(counts)};
}

// The old list is uncounted before it is overwritten, since afterwards the folders to subtract
// from would be unknown. The entry must already exist; an empty old or new list changes no count.
void FoldersService::replaceTrackFolders(QHash<QString, QStringList>::iterator entry, QStringList folderIds) {
    countTrack(entry.key(), *entry, -1);
    *entry = std::move(folderIds);
    countTrack(entry.key(), *entry, 1);
    assignmentsChanged();
}

// ---- queries ----

QList<LibraryFolder> FoldersService::rootFolders() const {
    // Uses the parents in the tree and not parentId, so folders with a lost parent and those where
    // a cycle was cut are included.
    const Tree& t = tree();
    QList<LibraryFolder> roots;
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        if (t.parent[i] == -1) {
            roots.append(m_folders[i]);
        }
    }
    return roots;
}

QList<LibraryFolder> FoldersService::getSubfolders(const QString& folderId) const {
    const Tree& t = tree();
    QList<LibraryFolder> subfolders;
    // Gives direct children only, and an empty list for an unknown id.
    if (const qsizetype index = t.indexById.value(folderId, -1); index != -1) {
        for (const qsizetype child : t.children[index]) {
            subfolders.append(m_folders[child]);
        }
    }
    return subfolders;
}

std::optional<LibraryFolder> FoldersService::getFolderById(const QString& folderId) const {
    const qsizetype index = tree().indexById.value(folderId, -1);
    if (index == -1) {
        return std::nullopt;
    }
    return m_folders[index];
}

QStringList FoldersService::getTracksInFolder(const QString& folderId) const {
    return tracksByFolder().value(folderId);
}

QStringList FoldersService::getTracksInFolderDeep(const QString& folderId) const {
    const QHash<QString, QStringList>& byFolder = tracksByFolder();
    QStringList tracks;
    QSet<QString> seen;
    // A folder's own tracks come before those of its subfolders, and a track found in several of
    // them appears once, at its first place.
    for (const QString& id : deepFolderIds(folderId)) {
        for (const QString& trackId : byFolder.value(id)) {
            if (!seen.contains(trackId)) {
                seen.insert(trackId);
                tracks.append(trackId);
            }
        }
    }
    return tracks;
}

int FoldersService::getTrackCountInFolder(const QString& folderId) const {
    return counts().direct.value(folderId);
}

int FoldersService::getTrackCountInFolderDeep(const QString& folderId) const {
    const qsizetype index = tree().indexById.value(folderId, -1);
    // Tracks may still name a folder that is gone: it counts its own tracks.
    return index == -1 ? counts().direct.value(folderId) : counts().deep.at(index);
}

QStringList FoldersService::getFoldersForTrack(const QString& trackId) const {
    // Reads the assignments as stored: unlike the counts, it does not ask whether the track is in
    // the library, and it may name folders that are gone.
    return m_trackFolders.value(trackId);
}

bool FoldersService::isTrackInFolder(const QString& trackId, const QString& folderId) const {
    return m_trackFolders.value(trackId).contains(folderId);
}

// ---- loading ----

QCoro::Task<> FoldersService::load() {
    // The two keys are read independently, so an unreadable one is backed up and the other is
    // still taken in. An absent key leaves the state in memory as it is.
    const QPointer<FoldersService> self(this);
    PreferenceStore& prefs = m_root.prefs();

    if (prefs.containsKey(QString::fromLatin1(kFoldersKey))) {
        const std::optional<QString> text = prefs.getString(QString::fromLatin1(kFoldersKey));
        // A value that is not a text gives none here and takes the same way as text that cannot be
        // parsed.
        if (!text || !readFolders(*text)) {
            co_await backUpUnreadable(QString::fromLatin1(kFoldersKey), kFoldersErrorPrefix);
            // The backup may wait for the store, and the service can be destroyed in that time.
            if (!self) {
                co_return;
            }
        }
    }
    if (prefs.containsKey(QString::fromLatin1(kTrackFoldersKey))) {
        const std::optional<QByteArray> text = prefs.getStringUtf8(QString::fromLatin1(kTrackFoldersKey));
        if (!text || !readTrackFolders(*text)) {
            co_await backUpUnreadable(QString::fromLatin1(kTrackFoldersKey), kTrackFoldersErrorPrefix);
            if (!self) {
                co_return;
            }
        }
    }
    // Comes after the reading, because asking for the tree here builds it from the folders just
    // loaded.
    for (const QString& id : tree().cycleBreaks) {
        debugLog(kFoldersErrorPrefix +
                 QStringLiteral("la carpeta %1 es su propio ancestro; se muestra como raíz").arg(id));
    }
    debugLog(QStringLiteral("Carpetas cargadas: %1").arg(m_folders.size()));
    notifyListeners();
}

// Returns false, with the members untouched, only when the text as a whole is no JSON list. A
// single bad entry does not fail the reading.
bool FoldersService::readFolders(const QString& text) {
    JsonDocument document;
    try {
        document = JsonDocument::parse(text);
        if (!document.root().isArray()) {
            throw JsonError("the stored folders are not a JSON list");
        }
    } catch (const std::exception& e) {
        debugLog(kFoldersErrorPrefix + QString::fromUtf8(e.what()));
        return false;
    }
    QList<LibraryFolder> folders;
    QList<QByteArray> unreadable;
    QSet<QString> ids;
    qsizetype position = 0;
    // position counts bad entries too, so the number in the log is the place in the stored list.
    for (const JsonValue entry : document.root().elements()) {
        try {
            LibraryFolder folder = LibraryFolder::fromJson(entry);
            // The first folder with an id wins; a second one would make lookups by id ambiguous
            // and goes with the unreadable entries.
            if (ids.contains(folder.id)) {
                throw JsonError("a second folder with the id " + folder.id.toStdString());
            }
            ids.insert(folder.id);
            folders.append(std::move(folder));
        } catch (const std::exception& e) {
            debugLog(kFoldersErrorPrefix +
                     QStringLiteral("[%1] %2").arg(position).arg(QString::fromUtf8(e.what())));
            // Kept as raw text so that encodeFolders() writes it back; otherwise the next save
            // would erase what could not be understood.
            unreadable.append(entry.raw());
        }
        ++position;
    }
    // Replaced only once the whole list has been gone through, so no reader sees a half-filled
    // state.
    m_folders = std::move(folders);
    m_unreadableFolders = std::move(unreadable);
    foldersChanged();
    return true;
}

// Follows readFolders(): false only when the whole is no JSON object, while a bad entry is logged
// and kept raw under its track id.
bool FoldersService::readTrackFolders(const QByteArray& utf8) {
    JsonDocument document;
    try {
        document = JsonDocument::parse(utf8);
        if (!document.root().isObject()) {
            throw JsonError("the stored track folders are not a JSON object");
        }
    } catch (const std::exception& e) {
        debugLog(kTrackFoldersErrorPrefix + QString::fromUtf8(e.what()));
        return false;
    }
    QStringList order;
    QHash<QString, QStringList> trackFolders;
    QList<std::pair<QString, QByteArray>> unreadable;
    // Tracks in the same folders share one list (a whole library dropped onto a folder is tens
    // of thousands of them), as the drop that made them left them.
    QSet<QStringList> lists;
    for (const JsonMember& entry : document.root().members()) {
        try {
            if (!entry.value.isArray()) {
                throw JsonError("the folders of a track are not a JSON list");
            }
            QStringList folderIds;
            for (const JsonValue id : entry.value.elements()) {
                const QString folderId = id.toString();
                // A folder repeated in the list is taken once, because count() would add to its
                // direct count for each mention.
                if (!folderIds.contains(folderId)) {
                    folderIds.append(folderId);
                }
            }
            if (trackFolders.contains(entry.key)) {
                throw JsonError("the track is listed twice");
            }
            order.append(entry.key);
            // QSet::insert() hands back the element already in the set when an equal list is
            // there, so the hash gets a shared copy of the first one.
            trackFolders.insert(entry.key, *lists.insert(folderIds));
        } catch (const std::exception& e) {
            debugLog(kTrackFoldersErrorPrefix +
                     QStringLiteral("%1: %2").arg(entry.key, QString::fromUtf8(e.what())));
            unreadable.append({entry.key, entry.value.raw()});
        }
    }
    m_trackOrder = std::move(order);
    m_trackFolders = std::move(trackFolders);
    assignmentsChanged();
    // There is no single difference to apply when all assignments are replaced, so the counts
    // start over at the next read.
    m_counts.reset();
    m_unreadableTrackFolders = std::move(unreadable);
    return true;
}

// A failure in here is logged and goes no further, so load() carries on with the rest.
QCoro::Task<> FoldersService::backUpUnreadable(QString storeKey, QString errorPrefix) {
    PreferenceStore& prefs = m_root.prefs();
    try {
        if (const std::optional<QString> text = prefs.getString(storeKey)) {
            // Blank text holds nothing worth keeping and is not copied.
            if (!text->trimmed().isEmpty()) {
                backupUnreadableText(prefs, storeKey, *text);
            }
            co_return;
        }
        // Only this service and the sync client write these keys, and both write texts; a value
        // of another type is still copied rather than overwritten.
        const QString backupKey = storeKey + QLatin1String(kUnreadableSuffix);
        if (const std::optional<QStringList> list = prefs.getStringList(storeKey)) {
            co_await prefs.setStringList(backupKey, *list);
        } else if (const std::optional<bool> flag = prefs.getBool(storeKey)) {
            co_await prefs.setBool(backupKey, *flag);
        }
        debugLog(errorPrefix + QStringLiteral("el valor guardado se copió a \"%1\"").arg(backupKey));
    } catch (const std::exception& e) {
        debugLog(errorPrefix + QString::fromUtf8(e.what()));
    }
}

// ---- saving ----

QString FoldersService::encodeFolders(const QList<LibraryFolder>& folders,
                                      const QList<QByteArray>& unreadable) {
    JsonWriter out;
    out.beginArray();
    for (const LibraryFolder& folder : folders) {
        folder.writeJson(out);
    }
    // Unreadable entries follow the readable ones, so they may move within the list but keep their
    // exact text.
    for (const QByteArray& raw : unreadable) {
        out.raw(raw);
    }
    out.endArray();
    return out.toString();
}

QByteArray FoldersService::encodeTrackFolders(const QStringList& trackOrder,
                                              const QHash<QString, QStringList>& trackFolders,
                                              const QList<std::pair<QString, QByteArray>>& unreadable) {
    JsonWriter out;
    out.beginObject();
    // The order comes from trackOrder because a QHash has no dependable order of its own; the
    // saved text would otherwise vary for the same state.
    for (const QString& trackId : trackOrder) {
        out.key(trackId);
        out.beginArray();
        for (const QString& folderId : trackFolders.value(trackId)) {
            out.value(folderId);
        }
        out.endArray();
    }
    for (const auto& [trackId, raw] : unreadable) {
        out.key(trackId);
        out.raw(raw);
    }
    out.endObject();
    return out.toUtf8();
}

QCoro::Task<> FoldersService::saveAndNotify() {
    const QPointer<FoldersService> self(this);
    // Both keys are encoded from the same state in a worker and handed over together. A write
    // the disk refused keeps the change and retries it, so the views show it all the same (the
    // folder a DJ created while the disk was full is there); the caller still hears the failure.
    std::exception_ptr failure;
    // The exception is held back so that the listeners are notified in both cases, and is thrown
    // again only after that.
    try {
        co_await m_saver.save();
    } catch (...) {
        failure = std::current_exception();
    }
    // The service may have gone during the save; the failure, a local, can still be passed on.
    if (self) {
        notifyListeners();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void FoldersService::notifyListeners() {
    // invalidated() goes first so that caches depending on this service can drop old values before
    // the changed() handlers read them.
    Q_EMIT invalidated();
    Q_EMIT changed();
}

// ---- changes ----

QCoro::Task<LibraryFolder> FoldersService::createFolder(QString name, quint32 color, int icon,
                                                        std::optional<QString> parentId) {
    LibraryFolder folder;
    // Ids are creation times; one made in the same millisecond as another, or equal to a folder
    // made elsewhere and loaded, moves on to the next free millisecond.
    qint64 millis = uniqueMilliseconds();
    // If 1000 and 1001 are taken, a folder made at 1000 gets 1001 and then 1002.
    while (tree().indexById.contains(QString::number(millis))) {
        ++millis;
    }
    folder.id = QString::number(millis);
    folder.name = std::move(name);
    folder.color = color;
    folder.icon = icon;
    folder.createdAt = Timestamp::now();
    folder.parentId = std::move(parentId);
    // Appended at the end, which keeps the list in the order of arrival; tree() relies on that
    // when it takes the lowest index of a cycle as the oldest.
    m_folders.append(folder);
    foldersChanged();
    co_await saveAndNotify();
    // The result is a local of the coroutine and does not depend on the service outliving the
    // save.
    co_return folder;
}

QCoro::Task<> FoldersService::updateFolder(LibraryFolder folder) {
    const qsizetype index = tree().indexById.value(folder.id, -1);
    // An unknown id ends here, with nothing saved and nobody notified.
    if (index == -1) {
        co_return;
    }
    // Replaced at the same index, so the folder keeps its place among its siblings.
    m_folders[index] = std::move(folder);
    foldersChanged();
    co_await saveAndNotify();
}

QCoro::Task<> FoldersService::deleteFolder(QString folderId) {
    co_await deleteFolderTree(std::move(folderId), std::make_shared<QSet<QString>>());
}

// Deletes from the bottom up: the subfolders go first, each with its own save, and then the folder
// itself. A failed save ends the walk by its exception, and the folders above it remain.
QCoro::Task<> FoldersService::deleteFolderTree(QString folderId, std::shared_ptr<QSet<QString>> visited) {
    const QPointer<FoldersService> self(this);
    // The visited set ends the walk even when the tree is changed between its saves.
    visited->insert(folderId);
    // The ids are collected before the first recursive call, because that call removes folders
    // from m_folders.
    QStringList subfolderIds;
    for (const LibraryFolder& subfolder : getSubfolders(folderId)) {
        if (!visited->contains(subfolder.id)) {
            subfolderIds.append(subfolder.id);
        }
    }
    for (const QString& subfolderId : std::as_const(subfolderIds)) {
        co_await deleteFolderTree(subfolderId, visited);
        if (!self) {
            co_return;
        }
    }
    // Looked up only now, since deleting the subfolders has shifted the positions.
    const qsizetype index = tree().indexById.value(folderId, -1);
    if (index != -1) {
        m_folders.removeAt(index);
        foldersChanged();
    }
    // Runs even if the folder is no longer in the list, because tracks may still name it. A track
    // that loses its last folder keeps an entry with an empty list, which the counts pass over.
    for (QStringList& folderIds : m_trackFolders) {
        folderIds.removeAll(folderId);
    }
    assignmentsChanged();
    m_counts.reset();
    co_await saveAndNotify();
}

void FoldersService::forgetUnreadableEntry(const QString& trackId) {
    const auto it = std::find_if(m_unreadableTrackFolders.cbegin(), m_unreadableTrackFolders.cend(),
                                 [&](const auto& entry) { return entry.first == trackId; });
    // The track is getting a new entry or losing its entry altogether; the raw text would
    // otherwise be saved under the same key again.
    if (it != m_unreadableTrackFolders.cend()) {
        debugLog(kTrackFoldersErrorPrefix +
                 QStringLiteral("%1: la entrada ilegible queda sustituida").arg(trackId));
        m_unreadableTrackFolders.erase(it);
    }
}

// Puts one track into one folder, working only on the containers passed in: assign() gives it the
// members, assignInWorker() gives it copies. Returns false if the track was in the folder already.
// entryMade is called just when the track had no entry, before one is inserted.
template <class EntryMade>
bool FoldersService::assignIn(QStringList& trackOrder, QHash<QString, QStringList>& trackFolders, Counts* counts,
                              const Tree& tree, const AnalysisMap& library, const QString& trackId,
                              const QString& folderId, NextLists& made, EntryMade entryMade) {
    auto it = trackFolders.find(trackId);
    if (it == trackFolders.end()) {
        entryMade(trackId);
        trackOrder.append(trackId);
        it = trackFolders.insert(trackId, {});
    }
    if (it->contains(folderId)) {
        return false;
    }
    // made maps an old list to the list with folderId added, so tracks with equal lists end up
    // sharing one. Of three tracks in [A] dropped onto B, the first creates [A, B] and the other
    // two reuse it. One made must therefore serve a single folderId.
    auto madeIt = made.find(*it);
    if (madeIt == made.end()) {
        QStringList next = *it;
        next.append(folderId);
        madeIt = made.insert(*it, std::move(next));
    }
    QStringList next = *madeIt;
    // As replaceTrackFolders() keeps them.
    const bool counted = counts && library.contains(trackId);
    if (counted && !it->isEmpty()) {
        count(*counts, tree, *it, -1);
    }
    *it = std::move(next);
    if (counted) {
        count(*counts, tree, *it, 1);
    }
    return true;
}

bool FoldersService::assign(const QString& trackId, const QString& folderId, NextLists& made) {
    // A null pointer for the counts means that none exist yet, and assignIn() then skips the
    // counting.
    const bool added = assignIn(m_trackOrder, m_trackFolders, m_counts ? &*m_counts : nullptr, tree(),
                                m_library.state(), trackId, folderId, made,
                                [this](const QString& made) { forgetUnreadableEntry(made); });
    if (added) {
        assignmentsChanged();
    }
    return added;
}

void FoldersService::dropEntry(const QString& trackId) {
    forgetUnreadableEntry(trackId);
    if (const auto it = m_trackFolders.constFind(trackId); it != m_trackFolders.cend()) {
        // Uncounted before the erase, while the list of folders is still there.
        countTrack(trackId, *it, -1);
        m_trackFolders.erase(it);
        m_trackOrder.removeOne(trackId);
        assignmentsChanged();
    }
}

void FoldersService::dropEntries(const QSet<QString>& trackIds) {
    if (trackIds.isEmpty()) {
        return;
    }
    m_unreadableTrackFolders.removeIf([&](const std::pair<QString, QByteArray>& entry) {
        if (!trackIds.contains(entry.first)) {
            return false;
        }
        debugLog(kTrackFoldersErrorPrefix + QStringLiteral("%1: la entrada ilegible queda sustituida").arg(entry.first));
        return true;
    });
    bool removed = false;
    // With 10 entries, removing 5 rebuilds the index and removing 4 erases them one by one.
    if (trackIds.size() * 2 >= m_trackFolders.size()) {
        // Most entries go (a whole library deleted): the kept ones move to a new index and the
        // counts are made again from them, instead of erasing and uncounting entry by entry.
        QHash<QString, QStringList> kept;
        QStringList keptOrder;
        // The set may hold ids without an entry and so be larger than the index; the lower bound
        // keeps the size from going negative.
        kept.reserve(std::max<qsizetype>(0, m_trackFolders.size() - trackIds.size()));
        for (const QString& trackId : std::as_const(m_trackOrder)) {
            if (trackIds.contains(trackId)) {
                removed = true;
            } else {
                kept.insert(trackId, m_trackFolders.value(trackId));
                keptOrder.append(trackId);
            }
        }
        // If none of the ids had an entry, the copies are discarded and the caches stay valid.
        if (removed) {
            releaseInWorker(std::exchange(m_trackFolders, std::move(kept)));
            releaseInWorker(std::exchange(m_trackOrder, std::move(keptOrder)));
            m_counts.reset();
            assignmentsChanged();
        }
        return;
    }
    for (const QString& trackId : trackIds) {
        if (const auto it = m_trackFolders.constFind(trackId); it != m_trackFolders.cend()) {
            countTrack(trackId, *it, -1);
            m_trackFolders.erase(it);
            removed = true;
        }
    }
    if (removed) {
        // The order list is filtered in one pass instead of being searched once per removed track.
        m_trackOrder.removeIf([&](const QString& trackId) { return trackIds.contains(trackId); });
        assignmentsChanged();
    }
}

QCoro::Task<> FoldersService::addTrackToFolder(QString trackId, QString folderId) {
    NextLists made;
    // The result is not looked at: a track already in the folder still leads to a save and a
    // notification.
    assign(trackId, folderId, made);
    co_await saveAndNotify();
}

QCoro::Task<> FoldersService::addTracksToFolder(QStringList trackIds, QString folderId) {
    // Held until this coroutine ends, so that flushPendingSave() also waits for an assignment
    // still in the worker, whose save has not begun.
    const WorkInFlight::Hold holding = m_inFlight.hold();
    if (trackIds.size() >= kAssignInWorkerFrom) {
        const QPointer<FoldersService> self(this);
        const bool assigned = co_await assignInWorker(trackIds, folderId);
        if (!self) {
            co_return;
        }
        // When the worker's result was not taken, the members are unchanged and the loop below
        // does the whole job on this thread.
        if (assigned) {
            co_await saveAndNotify();
            co_return;
        }
    }
    NextLists made;
    for (const QString& trackId : std::as_const(trackIds)) {
        assign(trackId, folderId, made);
    }
    co_await saveAndNotify();
}

// Copies the state, lets a worker assign the tracks in the copies, and swaps the result in if
// nothing else changed meanwhile. Returns false without touching the members otherwise; saving is
// left to the caller.
QCoro::Task<bool> FoldersService::assignInWorker(QStringList trackIds, QString folderId) {
    struct Assigned {
        QStringList trackOrder;
        QHash<QString, QStringList> trackFolders;
        std::optional<Counts> counts;
        QStringList entriesMade; // of tracks whose stored entry could not be read
    };
    const QPointer<FoldersService> self(this);
    const quint64 shapeVersion = m_shapeVersion;
    const AnalysisMap library = m_library.state();
    // The worker must not touch m_unreadableTrackFolders, so it gets the ids, notes which of them
    // received an entry, and the raw texts are dropped back on this thread.
    QSet<QString> unreadable;
    for (const auto& [trackId, text] : std::as_const(m_unreadableTrackFolders)) {
        unreadable.insert(trackId);
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<Assigned> assigning = QtConcurrent::run(
        [tree = tree(), library, unreadable, trackIds = std::move(trackIds), folderId,
         assigned = Assigned{m_trackOrder, m_trackFolders, m_counts, {}}]() mutable {
            Counts* counts = assigned.counts ? &*assigned.counts : nullptr;
            NextLists made;
            for (const QString& trackId : std::as_const(trackIds)) {
                assignIn(assigned.trackOrder, assigned.trackFolders, counts, tree, library, trackId, folderId, made,
                         [&](const QString& entry) {
                             if (unreadable.contains(entry)) {
                                 assigned.entriesMade.append(entry);
                             }
                         });
            }
            return std::move(assigned);
        });
    Assigned assigned = co_await assigning;
    // Another change in the meantime: the caller assigns on this thread, over what is there now.
    if (!self || m_shapeVersion != shapeVersion) {
        co_return false;
    }
    for (const QString& trackId : std::as_const(assigned.entriesMade)) {
        forgetUnreadableEntry(trackId);
    }
    // The old entries may be their last holders: tens of thousands of nodes to free.
    releaseInWorker(std::exchange(m_trackOrder, std::move(assigned.trackOrder)));
    releaseInWorker(std::exchange(m_trackFolders, std::move(assigned.trackFolders)));
    // Counts of the library the worker saw; one of other tracks is counted again when read.
    if (assigned.counts && m_counts && m_library.state().hasSameKeysAs(library)) {
        m_counts = std::move(assigned.counts);
    } else {
        m_counts.reset();
    }
    assignmentsChanged();
    co_return true;
}

// The order matters: assignments in progress start their own save when they finish, and only then
// is there something for the saver to flush.
QCoro::Task<> FoldersService::flushPendingSave() {
    co_await m_inFlight.finished();
    co_await m_saver.flush();
}

QCoro::Task<> FoldersService::removeTrackFromFolder(QString trackId, QString folderId) {
    if (auto it = m_trackFolders.find(trackId); it != m_trackFolders.end()) {
        QStringList next = *it;
        next.removeAll(folderId);
        // Replacing comes before the check for emptiness, so the counts are already right when
        // dropEntry() removes the entry; uncounting its empty list does nothing more.
        replaceTrackFolders(it, std::move(next));
        if (it->isEmpty()) {
            dropEntry(trackId);
        }
    }
    co_await saveAndNotify();
}

QCoro::Task<> FoldersService::removeTrackFromAllFolders(QString trackId) {
    dropEntry(trackId);
    co_await saveAndNotify();
}

QCoro::Task<> FoldersService::setFoldersForTrack(QString trackId, QStringList folderIds) {
    // Duplicates must go before counting, for count() adds to the direct count once per mention.
    folderIds.removeDuplicates();
    if (folderIds.isEmpty()) {
        dropEntry(trackId);
    } else {
        auto it = m_trackFolders.find(trackId);
        if (it == m_trackFolders.end()) {
            forgetUnreadableEntry(trackId);
            m_trackOrder.append(trackId);
            // An empty entry gives replaceTrackFolders() an iterator to work on; uncounting an
            // empty list has no effect.
            it = m_trackFolders.insert(trackId, {});
        }
        replaceTrackFolders(it, std::move(folderIds));
    }
    co_await saveAndNotify();
}

QCoro::Task<> FoldersService::removeTracksFromAllFolders(QSet<QString> trackIds) {
    dropEntries(trackIds);
    co_await saveAndNotify();
}

QCoro::Task<> FoldersService::setFoldersForTracks(QList<std::pair<QString, QStringList>> assignments) {
    // Tracks left without folders are gathered and dropped together at the end, which lets
    // dropEntries() choose between rebuilding and erasing.
    QSet<QString> emptied;
    for (auto& [trackId, folderIds] : assignments) {
        folderIds.removeDuplicates();
        if (folderIds.isEmpty()) {
            emptied.insert(trackId);
            continue;
        }
        // The last assignment of a track wins: an empty list followed by [A] leaves the track in
        // A, while [A] followed by an empty list drops it.
        emptied.remove(trackId);
        auto it = m_trackFolders.find(trackId);
        if (it == m_trackFolders.end()) {
            forgetUnreadableEntry(trackId);
            m_trackOrder.append(trackId);
            it = m_trackFolders.insert(trackId, {});
        }
        replaceTrackFolders(it, std::move(folderIds));
    }
    assignmentsChanged();
    dropEntries(emptied);
    co_await saveAndNotify();
}
