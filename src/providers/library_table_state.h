#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "domain/sort_config.h"
#include "domain/track_index.h"
#include "models/track_meta.h"
#include "platform/state.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"

class AppRoot;

// The library page's shared state: the track lists and the small holders that the toolbar,
// header, rows, chips and folder tree read and write. Nothing here is stored; every start
// begins with the initial values.

class TrackTableSearchHolder : public StateHolder<QString> {
    Q_OBJECT
public:
    explicit TrackTableSearchHolder(AppRoot&) : StateHolder(QString()) {}
};

class TrackTableSortHolder : public StateHolder<SortConfig> {
    Q_OBJECT
public:
    // The sort every start begins with (the start rows are made in it).
    static constexpr SortConfig kFirstSort{SortField::recent, SortDirection::desc};

    explicit TrackTableSortHolder(AppRoot&) : StateHolder(kFirstSort) {}
};

// Always replaced by a new set; it may hold ids that the current list does not show.
class TrackTableSelectionHolder : public StateHolder<QSet<QString>> {
    Q_OBJECT
public:
    explicit TrackTableSelectionHolder(AppRoot&) : StateHolder(QSet<QString>{}) {}
};

// The rows the library's keys work from, by track id so that they outlive a search, a sort and
// the page itself (built anew on each visit): the anchor that Shift ranges grow from, and the far
// end of the range the keys made with the selection that range gave (the range holds while the
// selection is still that one).
struct TrackTableKeyRows {
    std::optional<QString> anchor;
    std::optional<QString> rangeEnd;
    QSet<QString> rangeSelection;
    bool operator==(const TrackTableKeyRows&) const = default;
};

class TrackTableKeyRowsHolder : public StateHolder<TrackTableKeyRows> {
    Q_OBJECT
public:
    explicit TrackTableKeyRowsHolder(AppRoot&) : StateHolder(TrackTableKeyRows{}) {}
};

class TrackTableHoverHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit TrackTableHoverHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

class ShowOnlyFavoritesHolder : public StateHolder<bool> {
    Q_OBJECT
public:
    explicit ShowOnlyFavoritesHolder(AppRoot&) : StateHolder(false) {}
};

// "desktop", "mobile", or none for every device.
class OriginFilterHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    explicit OriginFilterHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// A mirror of the favourites service's ids for views that rebuild when favourites change;
// starts as the service's ids at first read (empty before the service has loaded).
class FavoritesSetHolder : public StateHolder<QSet<QString>> {
    Q_OBJECT
public:
    explicit FavoritesSetHolder(AppRoot& root);
};

// The folder scope: none = the whole library, kFavoritesScope = the favourites, else a folder
// id (that folder with all its descendants).
class SelectedFolderHolder : public StateHolder<std::optional<QString>> {
    Q_OBJECT
public:
    static constexpr const char* kFavoritesScope = "__favs__";
    explicit SelectedFolderHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// Only ever incremented, after folder memberships changed.
class FoldersVersionHolder : public StateHolder<int> {
    Q_OBJECT
public:
    explicit FoldersVersionHolder(AppRoot&) : StateHolder(0) {}
    void bump() { set(get() + 1); }
};

// Every analysed track as a display record (TrackMeta::fromAnalysis), in library order: the
// library list itself. One name of the same provider, so the table, the shell and the designer
// read one list of 50,000 records instead of each keeping an equal one.
using AllTracksProvider = LibraryTracksProvider;

// What the library table shows, as positions into the prepared index of the whole library:
// every active filter applied, then sorted. The search and sort keys are built once per library
// list, not per keystroke, and no record is copied; a view resolves a row's record when it needs
// it.
class FilteredSortedIndexProvider : public Computed<TrackIndex> {
    Q_OBJECT
public:
    explicit FilteredSortedIndexProvider(AppRoot& root);
    ~FilteredSortedIndexProvider() override;

    // How many computations took the index and rows derived in the worker that built the
    // library's list ahead; for tests and benchmarks.
    int preparedTaken() const { return m_preparedTaken; }
    // The prepared index of the whole library in library order, one record per analysis, as of
    // the current analyses and edits: what other views show the library's records through
    // instead of preparing copies of their own.
    TrackIndex wholeLibrary() {
        get();
        return m_index;
    }

private:
    // What the index was computed from; equal inputs give back the very same index, so views can
    // tell "nothing changed" (a missing-file scan while the missing filter is off) by identity.
    struct Inputs {
        quint64 libraryVersion = 0; // of AllTracksProvider
        SortConfig sort;
        QString search;
        std::optional<QString> folder;
        int foldersVersion = 0;
        bool favoritesOnly = false;
        QSet<QString> favorites; // only while a favourites filter is on
        std::optional<QString> origin;
        bool missingOnly = false;
        QSet<QString> missing; // only while the missing filter is on
        bool operator==(const Inputs& o) const;
    };

    // The index of a whole list and the rows it shows for `in` (its library version aside).
    struct Derived {
        Inputs in;
        TrackIndex index;
        TrackIndex rows;
    };

    TrackIndex compute();
    // The present inputs, but the library's version.
    Inputs currentInputs() const;
    // The tracks of the folder scope, read on the UI thread; empty without one.
    QSet<QString> folderTracksOf(const Inputs& in) const;
    // The rows `in` shows of a whole index: every active filter applied, then sorted. Pure.
    static TrackIndex narrowedAndSorted(const TrackIndex& index, const Inputs& in, const QSet<QString>& folderTracks);

    AppRoot& m_root;
    // The whole library over the list's own records: a second set of 50,000 copies held about
    // 20 MB for the whole run. An edit then has the list provider copy the list it would have
    // patched in place (about 16 ms on the UI thread for 50,000); a new version of the list has
    // the keys of the records rebuilt in it prepared again, and only those.
    TrackIndex m_index;
    quint64 m_indexVersion = 0;
    std::optional<Inputs> m_lastInputs;
    TrackIndex m_lastResult;
    int m_preparedTaken = 0;
};

// The same rows as a list of records, for those that need one (the player's queue, the shell's
// hooks). Built only when read, and once per new index.
class FilteredSortedTracksProvider : public Computed<QList<TrackMeta>> {
    Q_OBJECT
public:
    explicit FilteredSortedTracksProvider(AppRoot& root);

private:
    TrackIndex m_lastIndex;
    QList<TrackMeta> m_lastResult;
};

// The selected ids in a stable order: those shown, in the table's order, then the selected ids
// that the filters hide, in library order (a set has no order of its own, and actions that
// append tracks somewhere should follow what the user sees).
QStringList selectedIdsInOrder(AppRoot& root);
// The same over snapshots (the selection, the rows shown, the library), for any thread.
QStringList selectedIdsInOrder(const QSet<QString>& selection, const TrackIndex& shown, const AnalysisMap& library);

// Display copies of library tracks for handing elsewhere (a saved session, an export): for each
// id that the library holds, in the order given, the track's record built from its analysis and
// override as everywhere else, with the year left empty. Ids without an analysis are skipped.
// `library`, the library's records (AllTracksProvider) where at hand: a title a copy makes from
// the file name takes the equal text of the library's record instead of holding one of its own.
QList<TrackMeta> libraryTrackCopies(AppRoot& root, const QStringList& trackIds);
QList<TrackMeta> libraryTrackCopies(const AnalysisMap& analyses, const OverridesMap& overrides,
                                    const QStringList& trackIds, const QList<TrackMeta>& library = {});

// The copies of libraryTrackCopies for a selection handed to a dialog and on to a session, as
// large as the whole library: the library and its overrides are taken as they are now (a few
// reference counts, shared by every copy of this value), the ids it holds are counted, and the
// 50,000 records are made only when asked for, in a worker when there are many, as a list of the
// caller's own (a session then takes them without copying them again).
class LibraryTrackCopies {
public:
    LibraryTrackCopies() = default;
    LibraryTrackCopies(AppRoot& root, QStringList trackIds);
    // Copies made already (a single track, a list from elsewhere): handed on as they are.
    explicit LibraryTrackCopies(QList<TrackMeta> made);
    // Those of the table's selection in selectedIdsInOrder's order, taken as it is now; the ids
    // are put in order and counted in a worker when there are many (a whole library selected).
    static QCoro::Task<LibraryTrackCopies> ofSelection(AppRoot& root);

    // How many tracks the list holds: the ids the library held when it was taken.
    qsizetype size() const { return m_data ? m_data->ids.size() : 0; }
    bool isEmpty() const { return size() == 0; }
    // Track i alone (the title of a single track), without making the others.
    TrackMeta at(qsizetype i) const;
    // Every track, in the order given; made anew on each call.
    QCoro::Task<QList<TrackMeta>> tracks() const;

private:
    struct Data {
        QStringList ids; // those the library held
        AnalysisMap analyses;
        OverridesMap overrides;
        QList<TrackMeta> library; // the library's records, whose texts the copies share
        std::optional<QList<TrackMeta>> made;
    };
    std::shared_ptr<Data> m_data;
};
