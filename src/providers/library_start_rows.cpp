#include "providers/library_start_rows.h"

#include "domain/track_index.h"
#include "domain/track_sorter.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/stamp_hash.h"
#include "platform/stored_text_token.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>

namespace {

const QString kStartRowsKey = QString::fromLatin1(LibraryStartRows::kStorageKey);

QString sortName(const SortConfig& sort) {
    return toString(sort.field) + QLatin1Char(' ') + toString(sort.direction);
}

QByteArrayView bytesOf(const QString& text) {
    return QByteArrayView(reinterpret_cast<const char*>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
}

// Of each entry's digest, not its text: a store may hold a token of the text instead, which
// stands for the same text (StoredTextToken).
quint64 entriesHash(const QList<PreferenceCollection::Entry>& entries) {
    quint64 hash = 0;
    for (const PreferenceCollection::Entry& entry : entries) {
        const StoredTextToken::Digest digest = StoredTextToken::digestOf(entry.text);
        const quint64 words[2] = {digest.hash, quint64(digest.size)};
        hash = stampHash(QByteArrayView(reinterpret_cast<const char*>(words), sizeof words),
                         stampHash(bytesOf(entry.id), hash));
    }
    return hash;
}

// The start's check runs on a thread of its own: the library's decode, begun just before, fills
// the global pool, and the rows must not wait for it.
QThreadPool& startCheckWorker() {
    struct Worker : QThreadPool {
        Worker() { setMaxThreadCount(1); }
    };
    static Worker worker;
    return worker;
}

// The library table's rows while it shows what a start shows: `sort` over the whole library, no
// search, no filter, no folder. Its list is then every track in that sort, computed already for
// the table (or, when the library changed since, computed now as the table's next turn would).
// None in any other view, and without a table.
std::optional<TrackIndex> heldStartView(AppRoot& root, const SortConfig& sort) {
    if (!root.has<FilteredSortedIndexProvider>() || root.get<TrackTableSortHolder>().get() != sort ||
        !root.get<TrackTableSearchHolder>().get().isEmpty() || root.get<SelectedFolderHolder>().get() ||
        root.get<ShowOnlyFavoritesHolder>().get() || root.get<OriginFilterHolder>().get() ||
        root.get<ShowOnlyMissingHolder>().get()) {
        return std::nullopt;
    }
    return root.get<FilteredSortedIndexProvider>().get();
}

} // namespace

LibraryStartRows LibraryStartRows::of(const QList<TrackMeta>& library, const SortConfig& sort) {
    return ofSorted(TrackSorter::sortIndex(TrackIndex(library), sort), library.size());
}

LibraryStartRows LibraryStartRows::ofSorted(const TrackIndex& sorted, qint64 libraryCount) {
    LibraryStartRows start;
    const qsizetype shown = std::min(sorted.size(), kRowCount);
    start.rows.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        start.rows.append(sorted.at(i));
    }
    start.libraryCount = libraryCount;
    start.totals = TrackListTotals::of(sorted);
    return start;
}

LibraryStartRows::Sources LibraryStartRows::sourcesOf(const PreferenceStore& prefs) {
    return {prefs.getCollection(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey),
                                PreferenceCollection::Shape::object),
            prefs.getStringUtf8(QString::fromLatin1(TrackOverridesNotifier::kStorageKey))};
}

QByteArray LibraryStartRows::stampOf(const Sources& sources) {
    QByteArray stamp;
    if (!sources.library) {
        stamp += "library none";
    } else if (sources.library->holdsWholeText()) {
        stamp += "library whole " + QByteArray::number(stampHash(sources.library->toText()), 16);
    } else {
        stamp += "library " + QByteArray::number(sources.library->entries().size()) + ' ' +
                 QByteArray::number(entriesHash(sources.library->entries()), 16);
    }
    stamp += sources.overrides ? "; overrides " + QByteArray::number(stampHash(*sources.overrides), 16)
                               : QByteArray("; overrides none");
    return stamp;
}

QByteArray LibraryStartRows::encode(const QByteArray& stamp, const SortConfig& sort) const {
    JsonWriter w;
    w.beginObject();
    w.field("stamp", QString::fromLatin1(stamp));
    w.field("sort", sortName(sort));
    w.field("libraryCount", libraryCount);
    w.field("durationSeconds", totals.durationSeconds);
    w.field("bpmSum", totals.bpmSum);
    w.field("bpmCount", totals.bpmCount);
    w.key("rows");
    w.beginArray();
    for (const TrackMeta& row : rows) {
        row.writeJson(w);
    }
    w.endArray();
    w.endObject();
    return w.toUtf8();
}

std::optional<LibraryStartRows> LibraryStartRows::decode(const QByteArray& text, const QByteArray& stamp,
                                                         const SortConfig& sort) {
    try {
        const JsonDocument document = JsonDocument::parse(text);
        const JsonValue root = document.root();
        if (!root.isObject() || root.optString("stamp") != QString::fromLatin1(stamp) ||
            root.optString("sort") != sortName(sort)) {
            return std::nullopt;
        }
        LibraryStartRows start;
        start.libraryCount = root.integer("libraryCount");
        start.totals.durationSeconds = root.integer("durationSeconds");
        start.totals.bpmSum = root.number("bpmSum");
        start.totals.bpmCount = root.integer("bpmCount");
        for (const JsonValue row : root.array("rows").elements()) {
            start.rows.append(TrackMeta::fromJson(row));
        }
        return start;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[StartRows] ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QCoro::Task<std::optional<LibraryStartRows>> LibraryStartRows::readFresh(const PreferenceStore& prefs,
                                                                         SortConfig sort) {
    const std::optional<QByteArray> text = prefs.getStringUtf8(kStartRowsKey);
    if (!text || prefs.isConverting()) {
        co_return std::nullopt;
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<std::optional<LibraryStartRows>> reading =
        QtConcurrent::run(&startCheckWorker(), [sources = sourcesOf(prefs), text = *text, sort] {
            return decode(text, stampOf(sources), sort);
        });
    co_return co_await reading;
}

LibraryStartRowsWriter::LibraryStartRowsWriter(AppRoot& root) : m_root(root) {
    root.prefs().declareInternal(kStartRowsKey);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWriteDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { fireAndForget(writeNow(), "start rows"); });
}

void LibraryStartRowsWriter::follow() {
    if (m_following) {
        return;
    }
    m_following = true;
    m_root.get<AnalysisCacheNotifier>().watch(this, [this] { changed(); });
    m_root.get<TrackOverridesNotifier>().watch(this, [this] { changed(); });
    m_timer.start();
}

void LibraryStartRowsWriter::changed() {
    ++m_changes;
    m_timer.start();
}

QCoro::Task<bool> LibraryStartRowsWriter::writeNow() {
    PreferenceStore& prefs = m_root.prefs();
    // The stamp is of what the library and the overrides in memory were last read from or
    // written as, never of what the store holds now: another writer (a sync) may have written
    // it, and the records in memory are not those yet. A start after such a write then finds
    // a store that is not what the rows were made from. A save still pending or encoding, or a
    // change since the last one, waits for the save.
    const AnalysisCacheNotifier& library = m_root.get<AnalysisCacheNotifier>();
    const TrackOverridesNotifier& overrides = m_root.get<TrackOverridesNotifier>();
    LibraryStartRows::Sources sources;
    if (library.hasPendingSave() || overrides.hasPendingSave() || prefs.isConverting() ||
        !library.heldCopy(sources.library) || !overrides.heldCopy(sources.overrides)) {
        m_timer.start();
        Q_EMIT checked();
        co_return false;
    }
    const quint64 changes = m_changes;
    const QPointer<LibraryStartRowsWriter> self(this);
    const SortConfig sort = TrackTableSortHolder::kFirstSort;
    const AllTracksProvider& tracks = m_root.get<AllTracksProvider>();
    const qint64 count = tracks.get().size();
    std::optional<TrackIndex> held = heldStartView(m_root, sort);
    // Without the table's list, a copy of the records to sort; none is kept otherwise, so the
    // library's list stays free to be patched in place meanwhile.
    QList<TrackMeta> unsorted;
    if (!held) {
        unsorted = tracks.get();
        ++m_librarySorts;
    }
    QFuture<QByteArray> making = QtConcurrent::run(
        [held = std::move(held), unsorted = std::move(unsorted), count, sources = std::move(sources), sort] {
            const LibraryStartRows start =
                held ? LibraryStartRows::ofSorted(*held, count) : LibraryStartRows::of(unsorted, sort);
            return start.encode(LibraryStartRows::stampOf(sources), sort);
        });
    const QByteArray text = co_await making;
    if (!self) {
        co_return false;
    }
    bool written = false;
    if (changes == m_changes) {
        written = true;
        if (prefs.getStringUtf8(kStartRowsKey) != text) {
            QCoro::Task<bool> writing = prefs.setStringUtf8(kStartRowsKey, text);
            co_await writing;
        }
    }
    if (self) {
        Q_EMIT checked();
    }
    co_return written;
}
