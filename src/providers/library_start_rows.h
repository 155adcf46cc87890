#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "domain/sort_config.h"
#include "domain/track_list_totals.h"
#include "models/track_meta.h"
#include "platform/preference_collection.h"
#include "platform/state.h"

class AppRoot;
class PreferenceStore;
class TrackIndex;

// The first rows of the library table as a start shows them (its first sort, no search, no
// filter), kept in the store with a stamp of the stored library and overrides they were made
// from: the next start shows them while the library is still being decoded, and only when the
// store holds exactly what they were made from. Nothing else reads them; the sync and the
// backups name the keys they carry, and this is none of them.
struct LibraryStartRows {
    static constexpr const char* kStorageKey = "library_start_rows_v1";
    static constexpr qsizetype kRowCount = 64;

    QList<TrackMeta> rows;
    qint64 libraryCount = 0;
    TrackListTotals totals; // of every row the start shows, not only of these

    // The first rows of `library` (display records, library order) in `sort`, with the figures
    // of the whole list.
    static LibraryStartRows of(const QList<TrackMeta>& library, const SortConfig& sort);
    // The same from every row the start shows, already in its sort (the table's list while it
    // shows the start view), of a library of `libraryCount` tracks.
    static LibraryStartRows ofSorted(const TrackIndex& sorted, qint64 libraryCount);

    // What the store holds of the library and its overrides, taken on the UI thread (shared
    // copies); its stamp is computed in any thread and changes with any byte of either.
    struct Sources {
        std::optional<PreferenceCollection> library;
        std::optional<QByteArray> overrides;
    };
    static Sources sourcesOf(const PreferenceStore& prefs);
    static QByteArray stampOf(const Sources& sources);

    QByteArray encode(const QByteArray& stamp, const SortConfig& sort) const;
    // The rows of a stored text when it was made from `stamp` for `sort`; none otherwise or when
    // the text cannot be read.
    static std::optional<LibraryStartRows> decode(const QByteArray& text, const QByteArray& stamp,
                                                  const SortConfig& sort);

    // The stored rows when the store still holds what they were made from; the stamp is
    // computed in workers. None while the store converts.
    static QCoro::Task<std::optional<LibraryStartRows>> readFresh(const PreferenceStore& prefs, SortConfig sort);
};

// The start rows the library table shows until the library has been read; none once it has.
class LibraryStartRowsHolder : public StateHolder<std::shared_ptr<const LibraryStartRows>> {
    Q_OBJECT
public:
    explicit LibraryStartRowsHolder(AppRoot&) {}
};

// Keeps the stored start rows up to date: a while after the library or its overrides last
// changed (and both are stored), the rows are made in a worker and written when they differ from
// those stored. While the library table shows the start view, its sorted list gives the rows;
// otherwise the library's display records are sorted again.
class LibraryStartRowsWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int kWriteDelayMs = 5000;

    explicit LibraryStartRowsWriter(AppRoot& root);

    // Begins following the library (once it is loaded); the rows are checked once soon after.
    void follow();
    // Makes the rows now and writes them when they differ from those stored; false when they
    // could not be made from what the library and the overrides were last read from or written
    // as (a save still pending, or a change since or meanwhile): they are tried again later.
    QCoro::Task<bool> writeNow();
    // Tests shorten the wait.
    void setWriteDelay(int ms) { m_timer.setInterval(ms); }
    // How many checks sorted the whole library because the table showed another view (or none);
    // for tests and benchmarks.
    int librarySorts() const { return m_librarySorts; }

Q_SIGNALS:
    // After each writeNow, whether or not it wrote.
    void checked();

private:
    void changed();

    AppRoot& m_root;
    QTimer m_timer;
    bool m_following = false;
    quint64 m_changes = 0;
    int m_librarySorts = 0;
};
