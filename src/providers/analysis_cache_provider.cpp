#include "providers/analysis_cache_provider.h"

#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/background_priority.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "platform/stored_text_token.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace {

// The library's decode runs on workers of its own. Qt paints large images with the shared pool's
// workers and waits for them on the UI thread: with the decode filling that pool, the first frame
// of the window waited for the decode to end. They run behind the UI thread (runBehindUiThread):
// while the start rows are shown the window is built beside them, and it waits on no decode.
QThreadPool& libraryDecodePool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool; // never destroyed: workers may still hold work at exit
        made->setObjectName(QStringLiteral("library decode"));
        made->setMaxThreadCount(QThread::idealThreadCount());
        return made;
    }();
    return *pool;
}

const QString kAnalysisCacheKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);

// Below this many bytes per part, cutting a stored library costs more than it saves.
constexpr qsizetype kMinPartBytes = 256 * 1024;

// The waveform points are most of the stored text and are only ever drawn or written back, so
// they are kept as that text instead of being parsed into values.
constexpr std::string_view kWaveformKey = "waveformData";

struct EntryError {
    QString trackId;
    QString message;
};

using StoredAnalyses = AnalysisCacheNotifier::StoredAnalyses;

// The outcome of reading the stored library, made in a worker and logged on the UI thread.
struct DecodedLibrary {
    bool decoded = false; // false: the text as a whole is no JSON object
    QString error;
    AnalysisMap entries;
    StoredAnalyses stored; // the entries with the texts they were read from
    UnreadableEntries unreadable;
    std::optional<PreferenceCollection> source; // what was read
    QList<EntryError> entryErrors;
    QStringList readerLog; // lines the record readers logged (bad sections)
};

// What one member of the stored object became.
struct DecodedEntry {
    QString trackId;
    AnalysisPtr analysis; // null when unreadable
    QString error;
    QByteArray raw; // the entry's text, as stored
};

// Reads the members of one object (the whole stored text or a part of it) whose ids `skip` does
// not name, in stored order. An entry that cannot be read keeps its text.
// A stored record read into the library's form, its repeated texts shared through `pool`.
AnalysisPtr readRecord(const JsonValue& json, TextPool& pool) {
    AudioAnalysis analysis = AudioAnalysis::fromFullJson(json);
    analysis.shareTexts(pool);
    return makeAnalysisPtr(std::move(analysis));
}

QList<DecodedEntry> decodeMembers(const JsonDocument& document, const AnalysisMap* skip) {
    const JsonValue root = document.root();
    TextPool pool;
    QList<DecodedEntry> entries;
    entries.reserve(root.size());
    qsizetype index = 0;
    for (const JsonMember member : root.members()) {
        const qsizetype position = index++;
        if (skip && skip->contains(member.key)) {
            continue;
        }
        try {
            entries.append({member.key, readRecord(member.value, pool), {}, document.memberSourceText(position)});
        } catch (const std::exception& e) {
            entries.append(
                {member.key, nullptr, QString::fromUtf8(e.what()), document.memberSourceText(position)});
        }
    }
    return entries;
}

void collect(DecodedLibrary& result, const QList<DecodedEntry>& entries) {
    for (const DecodedEntry& entry : entries) {
        if (entry.analysis) {
            result.entries.insert(entry.trackId, entry.analysis);
            result.stored.insert(entry.trackId, {entry.analysis, entry.raw});
        } else {
            result.entryErrors.append({entry.trackId, entry.error});
            result.unreadable.insert(entry.trackId, entry.raw);
        }
    }
}

// The whole text in one document, on this thread.
DecodedLibrary decodeWhole(const QByteArray& text, const AnalysisMap* skip) {
    DecodedLibrary result;
    ReadLogCollector log;
    try {
        const JsonDocument document = JsonDocument::parseObjectPart(text, 0, text.size(), true, true, kWaveformKey);
        if (!document.root().isObject()) {
            throw JsonError("the stored library is not a JSON object");
        }
        const QList<DecodedEntry> entries = decodeMembers(document, skip);
        result.entries.reserve(entries.size());
        collect(result, entries);
        result.decoded = true;
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    result.readerLog = log.takeLines();
    return result;
}

// Where the stored text can be cut between two entries: at the comma before a member that
// starts the way the library writes an entry, `},"<id>":{"track":`. Finding the pattern
// elsewhere (inside an entry) is harmless, only slower: that part does not read as whole
// members, and the text is then read in one piece.
QList<qsizetype> cutPoints(QByteArrayView text, qsizetype partBytes) {
    static constexpr QByteArrayView kEntryStart = "\":{\"track\":";
    QList<qsizetype> cuts;
    for (qsizetype from = partBytes; from < text.size();) {
        const qsizetype found = text.indexOf(kEntryStart, from);
        if (found < 0) {
            break;
        }
        const qsizetype opening = found > 0 ? text.lastIndexOf('"', found - 1) : -1;
        if (opening >= 2 && text[opening - 1] == ',' && text[opening - 2] == '}' &&
            !text.sliced(opening, found - opening).contains('\\')) {
            cuts.append(opening - 1);
            from = std::max(found + 1, opening - 1 + partBytes);
        } else {
            from = found + 1;
        }
    }
    return cuts;
}

struct Part {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool first = false;
    bool last = false;
};

struct DecodedPart {
    bool decoded = false;
    QList<DecodedEntry> entries;
    QStringList readerLog;
};

// The parts of a library read on several threads, put together in stored order.
DecodedLibrary gatherDecodedParts(const QList<DecodedPart>& parts) {
    DecodedLibrary result;
    qsizetype count = 0;
    for (const DecodedPart& part : parts) {
        count += part.entries.size();
    }
    result.entries.reserve(count);
    result.stored.reserve(count);
    for (const DecodedPart& part : parts) {
        collect(result, part.entries);
        result.readerLog += part.readerLog;
    }
    result.decoded = true;
    return result;
}

// The entries are independent, so a large library is cut into parts, each parsed and read into
// records on its own core where it lies in the stored text; the parts are put together in stored
// order, so the result is that of reading it whole.
DecodedLibrary decodeLibrary(const QByteArray& text, const AnalysisMap* skip, qsizetype partBytes) {
    if (partBytes <= 0) {
        // A few parts per core even out parts that take longer, without many small documents.
        partBytes = std::max<qsizetype>(kMinPartBytes, text.size() / (4 * QThread::idealThreadCount()));
    }
    const QList<qsizetype> cuts = cutPoints(text, partBytes);
    if (cuts.isEmpty()) {
        return decodeWhole(text, skip);
    }
    QList<Part> parts;
    qsizetype begin = 0;
    for (const qsizetype cut : cuts) {
        parts.append({begin, cut, parts.isEmpty(), false});
        begin = cut;
    }
    parts.append({begin, text.size(), false, true});
    const QList<DecodedPart> decoded =
        QtConcurrent::blockingMapped(&libraryDecodePool(), parts, [&text, skip](const Part& part) {
        runBehindUiThread();
        DecodedPart result;
        ReadLogCollector log;
        try {
            const JsonDocument document =
                JsonDocument::parseObjectPart(text, part.begin, part.end, part.first, part.last, kWaveformKey);
            result.entries = decodeMembers(document, skip);
            result.decoded = true;
        } catch (const std::exception&) {
            // Not a run of whole entries: read below in one piece, which tells what is wrong.
        }
        result.readerLog = log.takeLines();
        return result;
    });
    for (const DecodedPart& part : decoded) {
        if (!part.decoded) {
            return decodeWhole(text, skip);
        }
    }
    return gatherDecodedParts(decoded);
}

// One stored entry read on its own. Its waveform points stay the entry's own bytes, shared with
// the store, as in a library read whole.
AnalysisPtr decodeEntry(const QByteArray& text, TextPool& pool) {
    const qsizetype start = text.indexOf('{');
    if (start < 0 || !text.left(start).trimmed().isEmpty()) {
        // Not an object: reading it the plain way names what it is instead.
        return readRecord(JsonDocument::parse(text).root(), pool);
    }
    const JsonDocument document = JsonDocument::parseRecord(text, kWaveformKey);
    return readRecord(document.root(), pool);
}

// The entries of a library stored one per row, read on all cores in runs of consecutive
// entries and put together in stored order.
DecodedLibrary decodeEntries(const QList<PreferenceCollection::Entry>& stored, const AnalysisMap* skip) {
    const qsizetype count = stored.size();
    const qsizetype runLength = std::max<qsizetype>(64, count / (8 * QThread::idealThreadCount()) + 1);
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype begin = 0; begin < count; begin += runLength) {
        runs.append({begin, std::min(count, begin + runLength)});
    }
    const QList<DecodedPart> decoded =
        QtConcurrent::blockingMapped(&libraryDecodePool(), runs,
                                     [&stored, skip](const std::pair<qsizetype, qsizetype>& run) {
            runBehindUiThread();
            DecodedPart part;
            ReadLogCollector log;
            TextPool pool;
            for (qsizetype i = run.first; i < run.second; ++i) {
                const PreferenceCollection::Entry& entry = stored[i];
                if (skip && skip->contains(entry.id)) {
                    continue;
                }
                try {
                    part.entries.append({entry.id, decodeEntry(entry.text, pool), {}, entry.text});
                } catch (const std::exception& e) {
                    part.entries.append({entry.id, nullptr, QString::fromUtf8(e.what()), entry.text});
                }
            }
            part.readerLog = log.takeLines();
            part.decoded = true;
            return part;
        });
    return gatherDecodedParts(decoded);
}

// What loadFromDisk and mergeFromDisk share: reads the stored library, leaving out the ids in
// `skip`, in a worker and logs what could not be read: the readers' lines, each unreadable entry
// (entryError with its id and the error), or a text unreadable as a whole (wholeError and the
// error; it is then backed up, and the result is not `decoded`). Nullopt when there is no stored
// text, or the notifier went away meanwhile (nothing is touched then).
QCoro::Task<std::optional<DecodedLibrary>> readStoredLibrary(Observable* notifier, PreferenceStore& prefs,
                                                             std::optional<AnalysisMap> skip,
                                                             qsizetype partBytes, QString wholeError,
                                                             QString entryError) {
    const std::optional<PreferenceCollection> held =
        prefs.getCollection(kAnalysisCacheKey, PreferenceCollection::Shape::object);
    std::optional<PreferenceCollection> stored = held;
    if (held && !held->holdsWholeText()) {
        // Records the store holds as tokens are read from its file.
        QStringList tokens;
        for (const PreferenceCollection::Entry& entry : held->entries()) {
            if (StoredTextToken::isToken(entry.text)) {
                tokens.append(entry.id);
            }
        }
        if (!tokens.isEmpty()) {
            const QPointer<Observable> alive(notifier);
            std::optional<QHash<QString, QByteArray>> texts;
            QString why;
            try {
                QCoro::Task<QHash<QString, QByteArray>> readingTexts = prefs.readEntries(kAnalysisCacheKey, tokens);
                texts = co_await readingTexts;
            } catch (const std::exception& e) {
                why = QString::fromUtf8(e.what());
            }
            if (!alive) {
                co_return std::nullopt;
            }
            QList<PreferenceCollection::Entry> entries = held->entries();
            for (PreferenceCollection::Entry& entry : entries) {
                if (texts && StoredTextToken::isToken(entry.text)) {
                    const auto found = texts->constFind(entry.id);
                    if (found == texts->cend()) {
                        why = QStringLiteral("the entry %1 is missing").arg(entry.id);
                        break;
                    }
                    entry.text = *found;
                }
            }
            if (!why.isEmpty()) {
                DecodedLibrary failed;
                failed.error = QStringLiteral("the stored library could not be read: ") + why;
                debugLog(wholeError + failed.error);
                co_return failed;
            }
            stored = PreferenceCollection(held->shape(), std::move(entries));
        }
    }
    if (!stored && prefs.containsKey(kAnalysisCacheKey)) {
        // Stored but not readable now: a failed load, not an empty library that sessions would
        // be judged by.
        DecodedLibrary failed;
        failed.error = QStringLiteral("the stored library could not be read");
        debugLog(wholeError + failed.error);
        co_return failed;
    }
    if (!stored) {
        co_return std::nullopt;
    }
    const QPointer<Observable> self(notifier);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<DecodedLibrary> reading =
        QtConcurrent::run(&libraryDecodePool(), [stored = *stored, skip = std::move(skip), partBytes] {
            // On the decode's own workers: it takes part in its parts, and is lowered with them.
            runBehindUiThread();
            // A text written whole (by the sync, a restore, an earlier version) is read as one.
            return stored.holdsWholeText()
                       ? decodeLibrary(stored.toText(), skip ? &*skip : nullptr, partBytes)
                       : decodeEntries(stored.entries(), skip ? &*skip : nullptr);
        });
    DecodedLibrary decoded = co_await reading;
    if (!self) {
        co_return std::nullopt;
    }
    for (const QString& line : std::as_const(decoded.readerLog)) {
        debugLog(line);
    }
    if (!decoded.decoded) {
        debugLog(wholeError + decoded.error);
        backupUnreadableText(prefs, kAnalysisCacheKey, QString::fromUtf8(stored->toText()));
        co_return std::move(decoded);
    }
    for (const EntryError& error : std::as_const(decoded.entryErrors)) {
        debugLog(entryError.arg(error.trackId, error.message));
    }
    decoded.source = held;
    co_return std::move(decoded);
}

// What a save hands the store: every entry of the library in its order, a record that is the one
// a stored text stands for as that text (the same bytes the store holds, so it leaves the row
// alone), any other encoded anew; then the unreadable entries as they were read.
struct EncodedLibrary {
    QList<PreferenceCollection::Entry> entries;
    StoredAnalyses stored;  // `stored` of the save's start, brought up to date with the library
    StoredAnalyses written; // the records encoded anew, with their texts
    StoredAnalyses handedWithPoints; // the records handed on as known texts holding their points
};

// `unsaved`: the additions not written yet. One put with its stored text that still holds its
// points (a record put as stored) may be held otherwise by a store that keeps them apart, so it is
// read back as a text written is.
EncodedLibrary encodeEntries(const AnalysisMap& map, const UnreadableEntries& unreadable,
                             StoredAnalyses stored, const QHash<QString, AnalysisPtr>& unsaved) {
    EncodedLibrary result;
    result.entries.reserve(map.size() + unreadable.size());
    for (const AnalysisMap::Entry& entry : map) {
        const AnalysisCacheNotifier::StoredAnalysis* known = stored.find(entry.key);
        if (known && known->record == entry.value) {
            if (entry.value->waveformData.size() > 0 && unsaved.value(entry.key) == entry.value) {
                result.handedWithPoints.insert(entry.key, *known);
            }
            result.entries.append({entry.key, known->text});
            continue;
        }
        QByteArray text = entry.value->toJson();
        stored.insert(entry.key, {entry.value, text});
        result.written.insert(entry.key, {entry.value, text});
        result.entries.append({entry.key, std::move(text)});
    }
    for (const UnreadableEntries::Entry& entry : unreadable) {
        if (!map.contains(entry.key)) {
            result.entries.append({entry.key, entry.value});
        }
    }
    // Every id of the library is in `stored` now; more ids are those of removed tracks.
    if (stored.size() > map.size()) {
        StoredAnalyses kept;
        kept.reserve(map.size());
        for (const AnalysisMap::Entry& entry : map) {
            kept.insert(entry.key, *stored.find(entry.key));
        }
        stored = std::move(kept);
    }
    result.stored = std::move(stored);
    return result;
}

// The very same text, not only equal bytes: what the store holds is handed on as it is.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    return a.constData() == b.constData() && a.size() == b.size();
}

// Whether `now` is `before` with only the entries of `swapped` given other texts.
bool onlySwappedDiffer(const PreferenceCollection& before, const PreferenceCollection& now,
                       const QSet<QString>& swapped) {
    if (before.holdsWholeText() || now.holdsWholeText() || before.entries().size() != now.entries().size()) {
        return false;
    }
    const QList<PreferenceCollection::Entry>& a = before.entries();
    const QList<PreferenceCollection::Entry>& b = now.entries();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) {
            return false;
        }
        // A token the store holds for a text stands for it (the digest is looked at only then).
        const bool same = (a[i].text.constData() == b[i].text.constData() && a[i].text.size() == b[i].text.size()) ||
                          ((StoredTextToken::isToken(a[i].text) || StoredTextToken::isToken(b[i].text)) &&
                           StoredTextToken::sameText(a[i].text, b[i].text));
        if (!same && !swapped.contains(a[i].id)) {
            return false;
        }
    }
    return true;
}

// What the store holds for a record a save wrote, when it is not the text the save gave it: a
// store that keeps waveform points apart holds the record with their mark in their place.
struct HeldText {
    QString trackId;
    AnalysisPtr written;
    QByteArray text;       // as the store holds it
    AnalysisPtr keptApart; // the record read from it when its points went apart; else null
};

// The texts the store holds for the records written, read in a worker. A text is taken only when
// it reads as the record written (points held equal the ones kept apart that a mark names), so
// handing it on later stands for that record.
// The records written whose held texts are tokens of another text than the one written (their points
// went apart): what the file holds for them is read to tell what they are now.
QStringList tokensOfOtherTexts(const PreferenceCollection& held, const StoredAnalyses& written,
                               const StoredAnalyses& handedWithPoints) {
    QStringList ids;
    for (const PreferenceCollection::Entry& entry : held.entries()) {
        const AnalysisCacheNotifier::StoredAnalysis* record = written.find(entry.id);
        if (!record) {
            record = handedWithPoints.find(entry.id);
        }
        if (record && StoredTextToken::isToken(entry.text) && !StoredTextToken::sameText(entry.text, record->text)) {
            ids.append(entry.id);
        }
    }
    return ids;
}

// `fileTexts`: what the file holds for the records held as tokens of another text than the one written.
QList<HeldText> heldTexts(const PreferenceCollection& held, const StoredAnalyses& written,
                          const StoredAnalyses& handedWithPoints, const QHash<QString, QByteArray>& fileTexts) {
    QList<HeldText> result;
    TextPool pool;
    ReadLogCollector log; // a record the library wrote reads without lines; none reach the UI thread
    for (const PreferenceCollection::Entry& entry : held.entries()) {
        const AnalysisCacheNotifier::StoredAnalysis* record = written.find(entry.id);
        if (!record) {
            record = handedWithPoints.find(entry.id);
        }
        if (!record || sameBytes(entry.text, record->text)) {
            continue;
        }
        QByteArray source = entry.text;
        if (StoredTextToken::isToken(entry.text)) {
            // The same text written: its token is taken once the store tells it holds tokens.
            const auto found = fileTexts.constFind(entry.id);
            if (found == fileTexts.cend() || !StoredTextToken::sameText(entry.text, *found)) {
                continue;
            }
            source = *found;
        }
        try {
            AnalysisPtr read = decodeEntry(source, pool);
            if (*read != *record->record) {
                continue;
            }
            const bool wentApart =
                read->waveformData.isKeptApart() && !record->record->waveformData.isKeptApart();
            result.append({entry.id, record->record, entry.text, wentApart ? std::move(read) : nullptr});
        } catch (const std::exception&) {
            // Not the record written: the next save gives the store the library's own text again.
        }
    }
    return result;
}

// Each record as its stored text reads, with that text: the record then holds its points as
// bytes of the text the store keeps. What a record writes it reads back; should it ever not, the
// record is kept as it is, without a text. The texts records repeat (genre, key, types) are the
// given record's, which it shares with the rest of the library, not new copies read from the text.
// The texts are all made before any record is read from them: a store that keeps tokens of them
// lets them go once it holds them, and texts made between the records would leave holes among
// them that the system never gets back.
StoredAnalyses storedForms(const AnalysisMap& entries) {
    StoredAnalyses result;
    result.reserve(entries.size());
    TextPool pool;
    QList<QByteArray> texts;
    texts.reserve(entries.size());
    for (const AnalysisMap::Entry& entry : entries) {
        AudioAnalysis(*entry.value).shareTexts(pool);
        texts.append(entry.value->toJson());
    }
    qsizetype i = 0;
    for (const AnalysisMap::Entry& entry : entries) {
        QByteArray& text = texts[i++];
        try {
            AnalysisPtr record = decodeEntry(text, pool);
            result.insert(entry.key, {std::move(record), std::move(text)});
        } catch (const std::exception&) {
            result.insert(entry.key, {entry.value, {}});
        }
    }
    return result;
}

PreferenceCollection libraryValue(QList<PreferenceCollection::Entry> entries) {
    return PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries));
}

} // namespace

AnalysisCacheNotifier::AnalysisCacheNotifier(AppRoot& root) : m_root(root) {
    m_root.prefs().declareCollection(kAnalysisCacheKey, {PreferenceCollection::Shape::object, {}});
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    // Every replacement, whichever way it is made.
    QObject::connect(this, &Observable::invalidated, this, [this] { ++m_version; });
    QObject::connect(&m_root.prefs(), &PreferenceStore::textsLeftInFile, this, [this](const QString& key) {
        if (key == kAnalysisCacheKey) {
            fireAndForget(takeTokens(), "AnalysisCache: tokens");
        }
    });
    QObject::connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (m_savesHeld) {
            m_saveWanted = true;
            return;
        }
        fireAndForget(saveToDisk(), "AnalysisCache: save");
    });
}

AnalysisCacheNotifier::~AnalysisCacheNotifier() {
    // The root is going away (the program ends): what the timer or a save still in a worker
    // would have written is written now, before the store flushes and closes.
    if (hasPendingSave()) {
        writeNowBlocking();
    }
}

QByteArray AnalysisCacheNotifier::encode(const AnalysisMap& map, const UnreadableEntries& unreadable) {
    JsonWriter w;
    w.beginObject();
    for (const AnalysisMap::Entry& entry : map) {
        w.key(entry.key);
        entry.value->writeJson(w);
    }
    for (const UnreadableEntries::Entry& entry : unreadable) {
        if (!map.contains(entry.key)) {
            w.key(entry.key);
            w.raw(entry.value);
        }
    }
    w.endObject();
    return w.toUtf8();
}

QCoro::Task<> AnalysisCacheNotifier::loadFromDisk() {
    m_lastLoadFailed = false;
    if (!m_root.prefs().containsKey(kAnalysisCacheKey)) {
        debugLog(QStringLiteral("AnalysisCache: No hay cache guardado en disco"));
        co_return;
    }
    const QPointer<Observable> self(this);
    const quint64 sequence = ++m_loadSequence;
    QCoro::Task<std::optional<DecodedLibrary>> reading =
        readStoredLibrary(this, m_root.prefs(), std::nullopt, m_decodePartBytes,
                          QStringLiteral("AnalysisCache: Error cargando desde disco: "),
                          QStringLiteral("AnalysisCache: Error parseando track %1: %2"));
    std::optional<DecodedLibrary> decoded = co_await reading;
    if (!self || !decoded || sequence < m_appliedLoadSequence) {
        co_return;
    }
    const qsizetype loaded = decoded->entries.size();
    if (decoded->decoded && !m_preparers.empty()) {
        addUnsavedTo(decoded->entries, decoded->unreadable);
        QCoro::Task<> preparing = prepareReplacement(decoded->entries);
        co_await preparing;
        if (!self || sequence < m_appliedLoadSequence) {
            co_return;
        }
    }
    m_appliedLoadSequence = sequence;
    if (m_savesHeld) {
        releaseSaves();
    }
    m_lastLoadFailed = !decoded->decoded;
    if (!decoded->decoded) {
        co_return;
    }
    // Additions made while the readers prepared are put on top too.
    addUnsavedTo(decoded->entries, decoded->unreadable);
    m_unreadable = std::move(decoded->unreadable);
    // The library replaced and the texts it was stored as go in a worker: freeing the records
    // of tens of thousands of tracks would hold the UI thread.
    AnalysisMap replaced = state();
    releaseInWorker(std::exchange(m_stored, std::move(decoded->stored)));
    replaceState(std::move(decoded->entries));
    releaseInWorker(std::move(replaced));
    keepHeldCopy(std::move(decoded->source), m_version);
    debugLog(QStringLiteral("AnalysisCache: %1 analisis cargados desde disco").arg(loaded));
    // The records hold what the texts said: the store need not hold the texts too.
    m_root.prefs().keepTextsInFile(kAnalysisCacheKey);
}

QCoro::Task<> AnalysisCacheNotifier::takeTokens() {
    const std::optional<PreferenceCollection> held = heldNow();
    if (!held || held->holdsWholeText()) {
        co_return;
    }
    StoredAnalyses stored = m_stored;
    const std::optional<PreferenceCollection> copy = m_heldCopy ? m_heldCopy->held : std::nullopt;
    const quint64 copyVersion = m_heldCopy ? m_heldCopy->version : 0;
    const QPointer<Observable> self(this);
    struct Taken {
        QHash<QString, QByteArray> tokens; // by id, for the texts of `stored` they stand for
        bool copyIsHeld = false;           // the held copy stands for the same texts as `held`
        // `stored` with the tokens in place of the texts they stand for, and those texts: kept
        // as they are when nothing was saved meanwhile, so that the UI thread does not put
        // 50,000 tokens in one by one (a tenth of a second after a large library is read).
        StoredAnalyses withTokens;
        QList<QByteArray> replaced;
    };
    // Digests are compared, not bytes: each token is checked to stand for the very text replaced.
    QFuture<Taken> comparing = QtConcurrent::run([held = *held, stored, copy] {
        Taken taken;
        taken.withTokens = stored;
        for (const PreferenceCollection::Entry& entry : held.entries()) {
            if (!StoredTextToken::isToken(entry.text)) {
                continue;
            }
            const StoredAnalysis* known = stored.find(entry.id);
            if (known && !StoredTextToken::isToken(known->text) &&
                StoredTextToken::sameText(entry.text, known->text)) {
                taken.tokens.insert(entry.id, entry.text);
                taken.replaced.append(known->text);
                taken.withTokens.insert(entry.id, {known->record, entry.text});
            }
        }
        if (copy && !copy->holdsWholeText() && copy->entries().size() == held.entries().size()) {
            taken.copyIsHeld = true;
            for (qsizetype i = 0; i < held.entries().size() && taken.copyIsHeld; ++i) {
                const PreferenceCollection::Entry& a = copy->entries()[i];
                const PreferenceCollection::Entry& b = held.entries()[i];
                taken.copyIsHeld = a.id == b.id && StoredTextToken::sameText(a.text, b.text);
            }
        }
        return taken;
    });
    Taken taken = co_await comparing;
    if (!self) {
        releaseInWorker(std::move(taken));
        co_return;
    }
    struct Released {
        StoredAnalyses before;
        StoredAnalyses compared;
        QList<QByteArray> texts;
        Taken rest;
    } released;
    if (m_stored.sharesStorageWith(stored)) {
        released.before = std::exchange(m_stored, std::move(taken.withTokens));
        released.texts = std::move(taken.replaced);
    } else {
        // Saved meanwhile: only where the text is still the one compared, a later save has its own.
        released.texts.reserve(taken.tokens.size());
        for (auto it = taken.tokens.cbegin(); it != taken.tokens.cend(); ++it) {
            const StoredAnalysis* now = m_stored.find(it.key());
            const StoredAnalysis* then = stored.find(it.key());
            if (now && then && now->record == then->record && sameBytes(now->text, then->text)) {
                released.texts.append(now->text);
                m_stored.insert(it.key(), {now->record, it.value()});
            }
        }
    }
    if (taken.copyIsHeld && m_heldCopy && m_heldCopy->version == copyVersion && m_heldCopy->held && copy &&
        m_heldCopy->held->entries().constData() == copy->entries().constData()) {
        m_heldCopy->held = *held;
    }
    // The texts replaced are the library's stored texts: freed in a worker, with every map that
    // still held them.
    released.compared = std::move(stored);
    released.rest = std::move(taken);
    releaseInWorker(std::move(released));
}

void AnalysisCacheNotifier::addUnsavedTo(AnalysisMap& entries, UnreadableEntries& unreadable) const {
    // Additions the store has not seen yet are newer than what it holds. One already there is
    // not put again: the map a reader prepared for stays the same map.
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
        const AnalysisPtr* present = std::as_const(entries).find(it.key());
        if (!present || *present != it.value()) {
            entries.insert(it.key(), it.value());
        }
        unreadable.remove(it.key());
    }
}

void AnalysisCacheNotifier::addReplacementPreparer(const void* owner, ReplacementPreparer prepare) {
    removeReplacementPreparer(owner);
    m_preparers.emplace_back(owner, std::move(prepare));
}

void AnalysisCacheNotifier::removeReplacementPreparer(const void* owner) {
    std::erase_if(m_preparers, [owner](const auto& preparer) { return preparer.first == owner; });
}

QCoro::Task<> AnalysisCacheNotifier::prepareReplacement(const AnalysisMap& coming) {
    // All start at once (each in its own worker), then are awaited in turn. `this` is not used
    // after the first wait: the notifier may go meanwhile.
    std::vector<QCoro::Task<>> running;
    running.reserve(m_preparers.size());
    for (const auto& preparer : m_preparers) {
        running.push_back(preparer.second(coming));
    }
    for (QCoro::Task<>& task : running) {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            // Only the head start is lost: the reader builds on the publishing turn.
            debugLog(QStringLiteral("AnalysisCache: Error preparando la recarga: ") + QString::fromUtf8(e.what()));
        }
    }
}

QCoro::Task<> AnalysisCacheNotifier::mergeFromDisk() {
    const QPointer<Observable> self(this);
    QCoro::Task<std::optional<DecodedLibrary>> reading =
        readStoredLibrary(this, m_root.prefs(), state(), m_decodePartBytes,
                          QStringLiteral("AnalysisCache: Error en mergeFromDisk: "),
                          QStringLiteral("AnalysisCache: Error parseando remoto %1: %2"));
    std::optional<DecodedLibrary> decoded = co_await reading;
    if (!self || !decoded || !decoded->decoded) {
        co_return;
    }
    // The state may have changed while the worker read: ids added meanwhile keep their record.
    const AnalysisMap& current = state();
    for (const UnreadableEntries::Entry& entry : std::as_const(decoded->unreadable)) {
        if (!current.contains(entry.key) && !m_unreadable.contains(entry.key)) {
            m_unreadable.insert(entry.key, entry.value);
        }
    }
    AnalysisMap next = current;
    qsizetype added = 0;
    for (const AnalysisMap::Entry& entry : std::as_const(decoded->entries)) {
        if (!next.contains(entry.key)) {
            next.insert(entry.key, entry.value);
            m_unreadable.remove(entry.key);
            if (const StoredAnalysis* read = decoded->stored.find(entry.key)) {
                m_stored.insert(entry.key, *read);
            }
            ++added;
        }
    }
    if (added == 0) {
        co_return;
    }
    replaceState(std::move(next));
    debugLog(QStringLiteral("AnalysisCache: %1 tracks remotos añadidos").arg(added));
}

void AnalysisCacheNotifier::addAnalysis(const QString& trackId, AudioAnalysis analysis) {
    addAnalysis(trackId, makeAnalysisPtr(std::move(analysis)));
}

void AnalysisCacheNotifier::addAnalysis(const QString& trackId, AnalysisPtr analysis) {
    AnalysisMap added;
    added.insert(trackId, std::move(analysis));
    addAll(added);
}

void AnalysisCacheNotifier::addAll(const OrderedMap<AudioAnalysis>& entries) {
    AnalysisMap shared;
    shared.reserve(entries.size());
    for (const OrderedMap<AudioAnalysis>::Entry& entry : entries) {
        shared.insert(entry.key, makeAnalysisPtr(entry.value));
    }
    addAll(shared);
}

QCoro::Task<QStringList> AnalysisCacheNotifier::addAsStored(AnalysisMap entries) {
    // What each id stands for as the batch is handed over: a change made meanwhile is newer.
    AnalysisMap bases;
    bases.reserve(entries.size());
    for (const AnalysisMap::Entry& entry : std::as_const(entries)) {
        bases.insert(entry.key, state().value(entry.key));
    }
    const QPointer<Observable> self(this);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<StoredAnalyses> making = QtConcurrent::run([entries = std::move(entries)] { return storedForms(entries); });
    // Put on a later turn of the loop even when the worker is done by then, never within this
    // call: what the caller changes right after it is newer than the batch.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    StoredAnalyses made = co_await making;
    if (!self) {
        co_return QStringList();
    }
    QStringList superseded;
    AnalysisMap added;
    added.reserve(made.size());
    for (const StoredAnalyses::Entry& entry : std::as_const(made)) {
        if (state().value(entry.key) != *bases.find(entry.key)) {
            superseded.append(entry.key);
            continue;
        }
        if (!entry.value.text.isEmpty()) {
            m_stored.insert(entry.key, entry.value);
        }
        added.insert(entry.key, entry.value.record);
    }
    if (!added.isEmpty()) {
        addAll(added);
    }
    co_return superseded;
}

void AnalysisCacheNotifier::addAll(const AnalysisMap& entries) {
    AnalysisMap next = state();
    for (const AnalysisMap::Entry& entry : entries) {
        next.insert(entry.key, entry.value);
    }
    afterAddition(next, entries);
}

void AnalysisCacheNotifier::afterAddition(const AnalysisMap& next, const AnalysisMap& added) {
    for (const AnalysisMap::Entry& entry : added) {
        m_unsaved.insert(entry.key, entry.value);
        // A readable record now stands for the id; its unreadable text is gone for good.
        m_unreadable.remove(entry.key);
    }
    setState(next);
    m_saveTimer.start();
    m_root.markLocalChange();
}

QCoro::Task<> AnalysisCacheNotifier::saveToDisk() {
    return save(true);
}

QCoro::Task<> AnalysisCacheNotifier::save(bool untilTextsTaken) {
    const quint64 sequence = ++m_saveSequence;
    const AnalysisMap snapshot = state();
    const quint64 version = m_version;
    const StoredAnalyses started = m_stored;
    const QPointer<Observable> self(this);
    QFuture<EncodedLibrary> encoding =
        QtConcurrent::run([snapshot, unreadable = m_unreadable, stored = started, unsaved = m_unsaved] {
            return encodeEntries(snapshot, unreadable, stored, unsaved);
        });
    EncodedLibrary encoded;
    try {
        encoded = co_await encoding;
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("AnalysisCache: Error guardando en disco: ") +
                     QString::fromUtf8(e.what()));
        }
        co_return;
    }
    // Gone: its destruction wrote the latest state.
    if (!self) {
        co_return;
    }
    // Superseded: a newer snapshot, holding this one's changes, is on its way to the store. Its
    // caller still waits for that write, so what it then asks of the store (did the disk refuse
    // it?) is about its own changes too.
    if (sequence < m_writtenSequence) {
        const QFuture<void> newer = m_newestWrite;
        co_await newer;
        co_return;
    }
    m_writtenSequence = sequence;
    const auto written = std::make_shared<QPromise<void>>();
    written->start();
    m_newestWrite = written->future();
    // Also when the write throws or this library goes: a superseded save never waits for ever.
    const auto settled = qScopeGuard([written] { written->finish(); });
    forgetSaved(snapshot);
    // Texts taken while the worker encoded (records put with their stored texts, the texts an
    // earlier save read back from the store) stand for the library's records as they are now:
    // dropped, the next save would encode those records again, and the store would hold a second
    // copy of each, or a record would hold again the points the store keeps apart.
    keepTextsTakenSince(started, encoded.stored);
    // The texts of records written over or deleted are freed off the UI thread.
    releaseInWorker(std::exchange(m_stored, std::move(encoded.stored)));
    try {
        // The store's readers see the library as soon as this call returns; the wait is for disk.
        QCoro::Task<bool> writing = [&] {
            const PreferenceStore::OneChange change(m_root.prefs(), changesWrittenUpTo(version));
            return m_root.prefs().setCollection(kAnalysisCacheKey, libraryValue(std::move(encoded.entries)));
        }();
        // Read back at once: the store's readers see a write as soon as it is handed over, and
        // no other writer comes in between on this thread.
        keepHeldCopy(heldNow(), version);
        co_await writing;
        if (!self) {
            co_return;
        }
        debugLog(QStringLiteral("AnalysisCache: %1 analisis guardados en disco").arg(snapshot.size()));
        if (!encoded.written.isEmpty() || !encoded.handedWithPoints.isEmpty()) {
            QCoro::Task<> taking = takeHeldTexts(std::move(encoded.written), std::move(encoded.handedWithPoints));
            if (untilTextsTaken) {
                co_await taking;
            } else {
                // It reads everything written back in a worker; it checks the library is still
                // there, and what it takes still stands for the library's records, when it is done.
                fireAndForget(std::move(taking), "AnalysisCache: held texts");
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("AnalysisCache: Error guardando en disco: ") +
                     QString::fromUtf8(e.what()));
        }
    }
}

QCoro::Task<> AnalysisCacheNotifier::takeHeldTexts(StoredAnalyses written, StoredAnalyses handedWithPoints) {
    const std::optional<PreferenceCollection> held =
        m_root.prefs().getCollection(kAnalysisCacheKey, PreferenceCollection::Shape::object);
    if (!held || held->holdsWholeText()) {
        co_return;
    }
    const QPointer<Observable> self(this);
    QFuture<QStringList> finding = QtConcurrent::run(
        [held = *held, written, handed = handedWithPoints] { return tokensOfOtherTexts(held, written, handed); });
    const QStringList tokens = co_await finding;
    if (!self) {
        co_return;
    }
    QHash<QString, QByteArray> fileTexts;
    if (!tokens.isEmpty()) {
        try {
            QCoro::Task<QHash<QString, QByteArray>> readingFile = m_root.prefs().readEntries(kAnalysisCacheKey, tokens);
            fileTexts = co_await readingFile;
        } catch (const std::exception&) {
            // Changed since: the records stay as they are, and the next save tells the store again.
        }
        if (!self) {
            co_return;
        }
    }
    QFuture<QList<HeldText>> reading =
        QtConcurrent::run([held = *held, written = std::move(written), handed = std::move(handedWithPoints),
                           fileTexts = std::move(fileTexts)] { return heldTexts(held, written, handed, fileTexts); });
    QList<HeldText> texts = co_await reading;
    if (!self || texts.isEmpty()) {
        co_return;
    }
    // Only where the record written is still the one the library and its stored text stand for:
    // a later save or change has its own text.
    AnalysisMap next = state();
    QList<AnalysisPtr> replaced;
    QSet<QString> swapped;
    for (HeldText& text : texts) {
        const StoredAnalysis* known = m_stored.find(text.trackId);
        if (!known || known->record != text.written) {
            continue;
        }
        if (text.keptApart && state().value(text.trackId) == text.written) {
            // The record without its points: they are in the store, and drawn from there.
            next.insert(text.trackId, text.keptApart);
            if (m_unsaved.value(text.trackId) == text.written) {
                m_unsaved.insert(text.trackId, text.keptApart);
            }
            m_stored.insert(text.trackId, {text.keptApart, std::move(text.text)});
            replaced.append(std::move(text.written));
            swapped.insert(text.trackId);
        } else {
            m_stored.insert(text.trackId, {text.written, std::move(text.text)});
        }
    }
    if (replaced.isEmpty()) {
        co_return;
    }
    // One change for the whole batch; each record equals the one it replaces. The records that
    // held the points are freed off the UI thread.
    AnalysisMap previous = state();
    const quint64 version = m_version;
    Notifier<AnalysisMap>::setState(std::move(next));
    if (m_heldCopy && m_heldCopy->version == version) {
        // Equal records: the store holds what it held for them, as it holds them now (the texts
        // with their points would stay in memory otherwise, and would not be what a later start
        // reads) when nothing else of it changed since the copy was taken.
        if (m_heldCopy->held && onlySwappedDiffer(*m_heldCopy->held, *held, swapped)) {
            m_heldCopy->held = held;
        }
        m_heldCopy->version = m_version;
    }
    releaseInWorker(std::move(previous));
    releaseInWorker(std::move(replaced));
}

QCoro::Task<> AnalysisCacheNotifier::flushPendingSave() {
    if (!hasPendingSave()) {
        co_return;
    }
    m_saveTimer.stop();
    co_await save(false);
}

void AnalysisCacheNotifier::releaseSaves() {
    const bool wanted = m_saveWanted;
    m_savesHeld = false;
    m_saveWanted = false;
    if (wanted || !m_unsaved.isEmpty()) {
        m_saveTimer.start();
    }
}

std::optional<PreferenceCollection> AnalysisCacheNotifier::heldNow() const {
    return m_root.prefs().getCollection(kAnalysisCacheKey, PreferenceCollection::Shape::object);
}

void AnalysisCacheNotifier::keepHeldCopy(std::optional<PreferenceCollection> held, quint64 version) {
    m_heldCopy = HeldCopy{std::move(held), version};
}

bool AnalysisCacheNotifier::heldCopy(std::optional<PreferenceCollection>& held) const {
    if (!m_heldCopy || m_heldCopy->version != m_version) {
        return false;
    }
    held = m_heldCopy->held;
    return true;
}

bool AnalysisCacheNotifier::hasPendingSave() const {
    return m_saveTimer.isActive() || !m_unsaved.isEmpty();
}

void AnalysisCacheNotifier::clear() {
    m_unreadable = {};
    m_stored = {};
    replaceState({});
}

QCoro::Task<bool> AnalysisCacheNotifier::deleteAll() {
    const AnalysisMap previous = state();
    const UnreadableEntries previousUnreadable = m_unreadable;
    const QHash<QString, AnalysisPtr> previousUnsaved = m_unsaved;
    const StoredAnalyses previousStored = m_stored;
    const bool wasPending = m_saveTimer.isActive();
    clear();
    // A snapshot of the old library still encoding in a worker must not write it back later.
    m_saveTimer.stop();
    m_writtenSequence = ++m_saveSequence;
    const QPointer<Observable> self(this);
    bool stored = false;
    try {
        QCoro::Task<bool> writing = m_root.prefs().setCollection(kAnalysisCacheKey, libraryValue({}));
        keepHeldCopy(heldNow(), m_version);
        stored = co_await writing;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("AnalysisCache: Error guardando en disco: ") + QString::fromUtf8(e.what()));
    }
    if (!self) {
        co_return stored;
    }
    if (stored) {
        debugLog(QStringLiteral("AnalysisCache: 0 analisis guardados en disco"));
    } else if (state().isEmpty()) {
        // The store still holds the library: show it again rather than a deletion that did not
        // happen and would be undone at the next start.
        m_unreadable = previousUnreadable;
        m_unsaved = previousUnsaved;
        m_stored = previousStored;
        Notifier<AnalysisMap>::setState(previous);
        if (wasPending || !m_unsaved.isEmpty()) {
            m_saveTimer.start();
        }
    }
    co_return stored;
}

void AnalysisCacheNotifier::setState(AnalysisMap next) {
    replaceState(std::move(next));
    const std::optional<PreferenceStore::Changes>& inHand = m_root.prefs().changesInHand();
    if (!inHand && m_ownChange == 0) {
        m_ownChange = m_root.prefs().newChange();
    }
    for (const quint64 change : inHand ? *inHand : PreferenceStore::Changes{m_ownChange}) {
        m_changes[change] = m_version;
    }
}

PreferenceStore::Changes AnalysisCacheNotifier::changesWrittenUpTo(quint64 version) {
    PreferenceStore::Changes held;
    for (auto it = m_changes.begin(); it != m_changes.end();) {
        held.append(it->first);
        if (it->second > version) {
            ++it;
            continue;
        }
        if (it->first == m_ownChange) {
            m_ownChange = 0;
        }
        it = m_changes.erase(it);
    }
    return held;
}

void AnalysisCacheNotifier::replaceState(AnalysisMap next) {
    // What left the library must not come back with a reload.
    for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
        it = next.contains(it.key()) ? std::next(it) : m_unsaved.erase(it);
    }
    // Tracks that left may be freed with the replaced state: off the UI thread.
    std::optional<AnalysisMap> replaced;
    if (next.size() < state().size()) {
        replaced = state();
    }
    Notifier<AnalysisMap>::setState(std::move(next));
    if (replaced) {
        releaseInWorker(*std::move(replaced));
    }
}

void AnalysisCacheNotifier::keepTextsTakenSince(const StoredAnalyses& started, StoredAnalyses& stored) const {
    // The two mostly hold the same entries in the same places: only the changed ones are looked up.
    const AnalysisMap& library = state();
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
        const StoredAnalyses::Entry& entry = m_stored.at(i);
        const StoredAnalysis* was = i < started.size() && started.at(i).key == entry.key ? &started.at(i).value
                                                                                          : started.find(entry.key);
        if (was && was->record == entry.value.record && sameBytes(was->text, entry.value.text)) {
            continue;
        }
        const AnalysisPtr* current = library.find(entry.key);
        if (current && *current == entry.value.record) {
            stored.insert(entry.key, entry.value);
        }
    }
}

void AnalysisCacheNotifier::forgetSaved(const AnalysisMap& snapshot) {
    for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
        const AnalysisPtr* written = snapshot.find(it.key());
        if (written && *written == it.value()) {
            it = m_unsaved.erase(it);
        } else {
            ++it;
        }
    }
}

void AnalysisCacheNotifier::writeNowBlocking() {
    m_saveTimer.stop();
    ++m_saveSequence;
    m_writtenSequence = m_saveSequence;
    forgetSaved(state());
    EncodedLibrary encoded = encodeEntries(state(), m_unreadable, m_stored, {});
    m_stored = std::move(encoded.stored);
    fireAndForget(m_root.prefs().setCollection(kAnalysisCacheKey, libraryValue(std::move(encoded.entries))),
                  "AnalysisCache: final save");
    debugLog(QStringLiteral("AnalysisCache: %1 analisis guardados en disco").arg(state().size()));
}

// The library is asked for first so that it outlives the family (the root destroys newest first).
AnalysisFamily::AnalysisFamily(AppRoot& root)
    : m_members([&cache = root.get<AnalysisCacheNotifier>()](const QString& trackId) {
          return std::make_unique<Computed<AnalysisPtr>>(
              [&cache, trackId] { return cache.state().value(trackId); },
              std::initializer_list<const Observable*>{&cache});
      }) {}
