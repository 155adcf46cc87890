#include "providers/library_table_state.h"

#include "domain/track_filter.h"
#include "domain/track_sorter.h"
#include "platform/app_root.h"
#include "platform/release_in_worker.h"
#include "platform/run_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"

#include <vector>

namespace {

QSet<QString> toSet(const QStringList& ids) {
    return QSet<QString>(ids.cbegin(), ids.cend());
}

} // namespace

ShowOnlyMissingHolder::ShowOnlyMissingHolder(AppRoot& root) : StateHolder(false) {
    const MissingFilesHolder& missing = root.get<MissingFilesHolder>();
    missing.watch(this, [this, &missing] {
        if (missing.get().isEmpty() && get()) {
            set(false);
        }
    });
}

FavoritesSetHolder::FavoritesSetHolder(AppRoot& root)
    : StateHolder(toSet(root.get<FavoritesService>().ids())) {}

FilteredSortedIndexProvider::FilteredSortedIndexProvider(AppRoot& root)
    : Computed<TrackIndex>([this] { return compute(); }), m_root(root) {
    dependsOn(root.get<AllTracksProvider>());
    dependsOn(root.get<TrackTableSortHolder>());
    dependsOn(root.get<TrackTableSearchHolder>());
    dependsOn(root.get<SelectedFolderHolder>());
    dependsOn(root.get<FoldersVersionHolder>());
    dependsOn(root.get<ShowOnlyFavoritesHolder>());
    dependsOn(root.get<FavoritesSetHolder>());
    dependsOn(root.get<OriginFilterHolder>());
    dependsOn(root.get<ShowOnlyMissingHolder>());
    dependsOn(root.get<MissingFilesHolder>());
    // A library list built ahead (a pulled library about to be shown) has its index and the rows
    // of the inputs of that moment made in the same worker: indexing and sorting 50,000 records
    // would otherwise hold the turn that shows them.
    root.get<AllTracksProvider>().addListDerivation(this, [this]() -> LibraryTracksProvider::ListDerivation {
        Inputs in = currentInputs();
        QSet<QString> folderTracks = folderTracksOf(in);
        return [in = std::move(in), folderTracks = std::move(folderTracks),
                previous = m_index](const QList<TrackMeta>& list) -> std::shared_ptr<const void> {
            auto derived = std::make_shared<Derived>();
            derived->in = in;
            derived->index = TrackIndex::sharing(list, previous);
            derived->rows = narrowedAndSorted(derived->index, in, folderTracks);
            return derived;
        };
    });
}

FilteredSortedIndexProvider::~FilteredSortedIndexProvider() {
    // The library list was made before this index and goes after it.
    m_root.get<AllTracksProvider>().removeListDerivation(this);
}

bool FilteredSortedIndexProvider::Inputs::operator==(const Inputs& o) const {
    return libraryVersion == o.libraryVersion && sort == o.sort &&
           search == o.search && folder == o.folder && foldersVersion == o.foldersVersion &&
           favoritesOnly == o.favoritesOnly && favorites == o.favorites && origin == o.origin &&
           missingOnly == o.missingOnly && missing == o.missing;
}

namespace {

bool isFavoritesScope(const std::optional<QString>& folder) {
    return folder && *folder == QLatin1String(SelectedFolderHolder::kFavoritesScope);
}

} // namespace

FilteredSortedIndexProvider::Inputs FilteredSortedIndexProvider::currentInputs() const {
    Inputs in;
    in.sort = m_root.get<TrackTableSortHolder>().get();
    in.search = m_root.get<TrackTableSearchHolder>().get();
    in.folder = m_root.get<SelectedFolderHolder>().get();
    in.favoritesOnly = m_root.get<ShowOnlyFavoritesHolder>().get();
    in.origin = m_root.get<OriginFilterHolder>().get();
    in.missingOnly = m_root.get<ShowOnlyMissingHolder>().get();
    const bool favoritesScope = isFavoritesScope(in.folder);
    // Memberships matter only in a folder's scope: assigning 50,000 tracks to a folder while the
    // whole library shows keeps the rows as they are.
    if (in.folder && !favoritesScope) {
        in.foldersVersion = m_root.get<FoldersVersionHolder>().get();
    }
    if (in.favoritesOnly || favoritesScope) {
        in.favorites = m_root.get<FavoritesSetHolder>().get();
    }
    if (in.missingOnly) {
        in.missing = m_root.get<MissingFilesHolder>().get();
    }
    return in;
}

QSet<QString> FilteredSortedIndexProvider::folderTracksOf(const Inputs& in) const {
    if (!in.folder || isFavoritesScope(in.folder)) {
        return {};
    }
    return toSet(m_root.get<FoldersService>().getTracksInFolderDeep(*in.folder));
}

TrackIndex FilteredSortedIndexProvider::narrowedAndSorted(const TrackIndex& index, const Inputs& in,
                                                          const QSet<QString>& folderTracks) {
    const bool favoritesScope = isFavoritesScope(in.folder);
    TrackIndex narrowed = index;
    if (in.favoritesOnly || in.origin || in.folder || in.missingOnly) {
        std::vector<qsizetype> keep;
        keep.reserve(std::size_t(index.size()));
        for (qsizetype i = 0; i < index.size(); ++i) {
            const TrackMeta& track = index.at(i);
            if ((in.favoritesOnly || favoritesScope) && !in.favorites.contains(track.id)) {
                continue;
            }
            if (in.origin && track.origin != *in.origin) {
                continue;
            }
            if (in.folder && !favoritesScope && !folderTracks.contains(track.id)) {
                continue;
            }
            if (in.missingOnly && !in.missing.contains(track.id)) {
                continue;
            }
            keep.push_back(i);
        }
        narrowed = index.select(keep);
    }
    if (!in.search.isEmpty()) {
        FilterConfig config;
        config.searchQuery = in.search;
        narrowed = TrackFilter(config).filter(narrowed);
    }
    return TrackSorter::sortIndex(narrowed, in.sort);
}

TrackIndex FilteredSortedIndexProvider::compute() {
    AllTracksProvider& library = m_root.get<AllTracksProvider>();
    const QList<TrackMeta>& all = library.get();
    Inputs in = currentInputs();
    in.libraryVersion = library.version();
    if (m_lastInputs && *m_lastInputs == in) {
        return m_lastResult;
    }
    std::shared_ptr<const Derived> derived;
    // A new version of the library list: the index takes the new list, prepares the keys of the
    // records rebuilt in it and drops those of the removed ones, sharing the chunks of keys before
    // the first removal; after a reorder it reuses the keys of the records that did not change. A
    // list built ahead comes with its index made in the worker.
    if (m_indexVersion != in.libraryVersion) {
        derived = std::static_pointer_cast<const Derived>(library.takeDerived(this));
        const LibraryTracksProvider::Patch& patch = library.lastPatch();
        TrackIndex previous = m_index;
        if (derived) {
            m_index = derived->index;
        } else if (m_indexVersion != 0 && patch.from == m_indexVersion) {
            m_index = previous.patched(all, patch.rebuilt, patch.removed);
        } else {
            m_index = TrackIndex::sharing(all, previous);
        }
        m_indexVersion = in.libraryVersion;
        releaseInWorker(std::move(previous));
    }
    Inputs derivedFor = derived ? derived->in : Inputs();
    derivedFor.libraryVersion = in.libraryVersion;
    if (derived && derivedFor == in) {
        // Made for these very inputs (the sort, the search and the filters did not change while
        // the worker built).
        m_lastResult = derived->rows;
        ++m_preparedTaken;
    } else {
        m_lastResult = narrowedAndSorted(m_index, in, folderTracksOf(in));
    }
    if (derived) {
        releaseInWorker(std::move(derived));
    }
    m_lastInputs = std::move(in);
    return m_lastResult;
}

FilteredSortedTracksProvider::FilteredSortedTracksProvider(AppRoot& root)
    : Computed<QList<TrackMeta>>([this, &root] {
          const TrackIndex& index = root.get<FilteredSortedIndexProvider>().get();
          if (!index.isSameAs(m_lastIndex)) {
              m_lastIndex = index;
              m_lastResult = index.tracks();
          }
          return m_lastResult;
      }) {
    dependsOn(root.get<FilteredSortedIndexProvider>());
}

QStringList selectedIdsInOrder(AppRoot& root) {
    return selectedIdsInOrder(root.get<TrackTableSelectionHolder>().get(), root.get<FilteredSortedIndexProvider>().get(),
                              root.get<AnalysisCacheNotifier>().state());
}

QStringList selectedIdsInOrder(const QSet<QString>& selection, const TrackIndex& shown, const AnalysisMap& library) {
    QStringList ordered;
    ordered.reserve(selection.size());
    QSet<QString> placed;
    for (qsizetype i = 0; i < shown.size() && ordered.size() < selection.size(); ++i) {
        const QString& id = shown.at(i).id;
        if (selection.contains(id)) {
            ordered.append(id);
            placed.insert(id);
        }
    }
    if (ordered.size() < selection.size()) {
        for (const AnalysisMap::Entry& entry : library) {
            if (selection.contains(entry.key) && !placed.contains(entry.key)) {
                ordered.append(entry.key);
                placed.insert(entry.key);
            }
        }
        // Ids the library no longer holds still belong to the selection.
        QStringList rest;
        for (const QString& id : selection) {
            if (!placed.contains(id)) {
                rest.append(id);
            }
        }
        rest.sort();
        ordered += rest;
    }
    return ordered;
}

QList<TrackMeta> libraryTrackCopies(AppRoot& root, const QStringList& trackIds) {
    return libraryTrackCopies(root.get<AnalysisCacheNotifier>().state(), root.get<TrackOverridesNotifier>().state(),
                              trackIds, root.get<AllTracksProvider>().get());
}

QList<TrackMeta> libraryTrackCopies(const AnalysisMap& analyses, const OverridesMap& overrides,
                                    const QStringList& trackIds, const QList<TrackMeta>& library) {
    QList<TrackMeta> copies;
    copies.reserve(trackIds.size());
    for (const QString& id : trackIds) {
        const qsizetype at = analyses.indexOf(id);
        const AnalysisPtr* analysis = at >= 0 ? &analyses.valueAt(at) : nullptr;
        if (!analysis || !*analysis) {
            continue;
        }
        TrackMeta copy = TrackMeta::fromAnalysis(id, **analysis, overrides.find(id));
        copy.year.reset();
        // The library's list has a record per analysis in the same order; one of another version
        // (or placed otherwise) is only used when it is this track's and its title is the same.
        if (at < library.size()) {
            const TrackMeta& record = library.at(at);
            if (record.id == id && record.title == copy.title) {
                copy.title = record.title;
            }
        }
        copies.append(std::move(copy));
    }
    return copies;
}

namespace {

// The ids whose analysis the library holds (read), in the order given.
QStringList heldIds(QStringList trackIds, const AnalysisMap& analyses) {
    QStringList held;
    held.reserve(trackIds.size());
    for (QString& id : trackIds) {
        const AnalysisPtr* analysis = analyses.find(id);
        if (analysis && *analysis) {
            held.append(std::move(id));
        }
    }
    return held;
}

} // namespace

LibraryTrackCopies::LibraryTrackCopies(AppRoot& root, QStringList trackIds) : m_data(std::make_shared<Data>()) {
    m_data->analyses = root.get<AnalysisCacheNotifier>().state();
    m_data->overrides = root.get<TrackOverridesNotifier>().state();
    m_data->library = root.get<AllTracksProvider>().get();
    m_data->ids = heldIds(std::move(trackIds), m_data->analyses);
}

QCoro::Task<LibraryTrackCopies> LibraryTrackCopies::ofSelection(AppRoot& root) {
    auto data = std::make_shared<Data>();
    data->analyses = root.get<AnalysisCacheNotifier>().state();
    data->overrides = root.get<TrackOverridesNotifier>().state();
    data->library = root.get<AllTracksProvider>().get();
    const QSet<QString> selection = root.get<TrackTableSelectionHolder>().get();
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<QStringList> ordering =
        runInWorkerFrom(selection.size(), kTrackWorkInWorkerFrom,
                        [selection, shown = root.get<FilteredSortedIndexProvider>().get(), analyses = data->analyses] {
                            return heldIds(selectedIdsInOrder(selection, shown, analyses), analyses);
                        });
    data->ids = co_await std::move(ordering);
    LibraryTrackCopies copies;
    copies.m_data = std::move(data);
    co_return copies;
}

LibraryTrackCopies::LibraryTrackCopies(QList<TrackMeta> made) : m_data(std::make_shared<Data>()) {
    m_data->ids.reserve(made.size());
    for (const TrackMeta& track : made) {
        m_data->ids.append(track.id);
    }
    m_data->made = std::move(made);
}

TrackMeta LibraryTrackCopies::at(qsizetype i) const {
    if (m_data->made) {
        return m_data->made->at(i);
    }
    return libraryTrackCopies(m_data->analyses, m_data->overrides, {m_data->ids.at(i)}, m_data->library).value(0);
}

QCoro::Task<QList<TrackMeta>> LibraryTrackCopies::tracks() const {
    if (!m_data) {
        co_return QList<TrackMeta>();
    }
    if (m_data->made) {
        // A copy made here: co_return of a non-const lvalue moves from it (QCoro's return_value).
        co_return QList<TrackMeta>(*m_data->made);
    }
    // The worker reads the snapshots only, never the stores. Named, not a temporary of the
    // co_await expression: GCC 12 destroys those twice.
    QCoro::Task<QList<TrackMeta>> making =
        runInWorkerFrom(m_data->ids.size(), kTrackWorkInWorkerFrom, [data = m_data] {
            return libraryTrackCopies(data->analyses, data->overrides, data->ids, data->library);
        });
    co_return co_await std::move(making);
}
