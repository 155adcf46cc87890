#include "providers/analysis_cache_provider.h"

#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"

#include <algorithm>
#include <exception>

namespace {

const QString kKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);

// Below this many characters per part, cutting a stored library costs more than it saves.
constexpr qsizetype kMinPartChars = 256 * 1024;

struct EntryError {
    QString trackId;
    QString message;
};

// The outcome of reading one stored text, made in a worker and logged on the UI thread.
struct DecodedLibrary {
    bool decoded = false; // false: the text as a whole is no JSON object
    QString error;
    AnalysisMap entries;
    UnreadableEntries unreadable;
    QList<EntryError> entryErrors;
    QStringList readerLog; // lines the record readers logged (bad sections)
};

// What one member of the stored object became.
struct DecodedEntry {
    QString trackId;
    AnalysisPtr analysis; // null when unreadable
    QString error;
    QByteArray raw; // the unreadable entry's JSON
};

// Reads the members of one object (the whole stored text or a part of it) whose ids `skip` does
// not name, in stored order. An entry that cannot be read keeps its JSON text.
QList<DecodedEntry> decodeMembers(const JsonValue& root, const AnalysisMap* skip) {
    QList<DecodedEntry> entries;
    entries.reserve(root.size());
    for (const JsonMember member : root.members()) {
        if (skip && skip->contains(member.key)) {
            continue;
        }
        try {
            entries.append({member.key, makeAnalysisPtr(AudioAnalysis::fromFullJson(member.value)), {}, {}});
        } catch (const std::exception& e) {
            entries.append({member.key, nullptr, QString::fromUtf8(e.what()), member.value.raw()});
        }
    }
    return entries;
}

void collect(DecodedLibrary& result, const QList<DecodedEntry>& entries) {
    for (const DecodedEntry& entry : entries) {
        if (entry.analysis) {
            result.entries.insert(entry.trackId, entry.analysis);
        } else {
            result.entryErrors.append({entry.trackId, entry.error});
            result.unreadable.insert(entry.trackId, entry.raw);
        }
    }
}

// The whole text in one document, on this thread.
DecodedLibrary decodeWhole(const QString& text, const AnalysisMap* skip) {
    DecodedLibrary result;
    ReadLogCollector log;
    try {
        const JsonDocument document = JsonDocument::parse(text);
        const JsonValue root = document.root();
        if (!root.isObject()) {
            throw JsonError("the stored library is not a JSON object");
        }
        result.entries.reserve(root.size());
        collect(result, decodeMembers(root, skip));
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
QList<qsizetype> cutPoints(QStringView text, qsizetype partChars) {
    static constexpr QStringView kEntryStart = u"\":{\"track\":";
    QList<qsizetype> cuts;
    for (qsizetype from = partChars; from < text.size();) {
        const qsizetype found = text.indexOf(kEntryStart, from);
        if (found < 0) {
            break;
        }
        const qsizetype opening = text.lastIndexOf(u'"', found - 1);
        if (opening >= 2 && text[opening - 1] == u',' && text[opening - 2] == u'}' &&
            !text.sliced(opening, found - opening).contains(u'\\')) {
            cuts.append(opening - 1);
            from = std::max(found + 1, opening - 1 + partChars);
        } else {
            from = found + 1;
        }
    }
    return cuts;
}

struct Part {
    QStringView text;
    bool first = false;
    bool last = false;
};

struct DecodedPart {
    bool decoded = false;
    QList<DecodedEntry> entries;
    QStringList readerLog;
};

// The entries are independent, so a large library is cut into parts read on all cores; the
// parts are put together in stored order, so the result is that of reading it whole.
DecodedLibrary decodeLibrary(const QString& text, const AnalysisMap* skip, qsizetype partChars) {
    if (partChars <= 0) {
        // A few parts per core even out parts that take longer, without many small documents.
        partChars = std::max<qsizetype>(kMinPartChars, text.size() / (4 * QThread::idealThreadCount()));
    }
    const QList<qsizetype> cuts = cutPoints(text, partChars);
    if (cuts.isEmpty()) {
        return decodeWhole(text, skip);
    }
    QList<Part> parts;
    qsizetype begin = 0;
    for (const qsizetype cut : cuts) {
        parts.append({QStringView(text).sliced(begin, cut - begin), parts.isEmpty(), false});
        begin = cut;
    }
    parts.append({QStringView(text).sliced(begin), false, true});
    const QList<DecodedPart> decoded = QtConcurrent::blockingMapped(parts, [skip](const Part& part) {
        DecodedPart result;
        ReadLogCollector log;
        try {
            const JsonDocument document = JsonDocument::parseObjectPart(part.text, part.first, part.last);
            result.entries = decodeMembers(document.root(), skip);
            result.decoded = true;
        } catch (const std::exception&) {
            // Not a run of whole entries: read below in one piece, which tells what is wrong.
        }
        result.readerLog = log.takeLines();
        return result;
    });
    DecodedLibrary result;
    qsizetype count = 0;
    for (const DecodedPart& part : decoded) {
        if (!part.decoded) {
            return decodeWhole(text, skip);
        }
        count += part.entries.size();
    }
    result.entries.reserve(count);
    for (const DecodedPart& part : decoded) {
        collect(result, part.entries);
        result.readerLog += part.readerLog;
    }
    result.decoded = true;
    return result;
}

} // namespace

AnalysisCacheNotifier::AnalysisCacheNotifier(AppRoot& root) : m_root(root) {
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    QObject::connect(&m_saveTimer, &QTimer::timeout, this,
                     [this] { fireAndForget(saveToDisk(), "AnalysisCache: save"); });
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
    const std::optional<QString> text = m_root.prefs().getString(kKey);
    if (!text) {
        debugLog(QStringLiteral("AnalysisCache: No hay cache guardado en disco"));
        co_return;
    }
    const QPointer<Observable> self(this);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<DecodedLibrary> reading =
        QtConcurrent::run([text = *text, partChars = m_decodePartChars] {
            return decodeLibrary(text, nullptr, partChars);
        });
    DecodedLibrary decoded = co_await reading;
    if (!self) {
        co_return;
    }
    for (const QString& line : std::as_const(decoded.readerLog)) {
        debugLog(line);
    }
    if (!decoded.decoded) {
        debugLog(QStringLiteral("AnalysisCache: Error cargando desde disco: ") + decoded.error);
        backupUnreadableText(m_root.prefs(), kKey, *text);
        m_lastLoadFailed = true;
        co_return;
    }
    for (const EntryError& error : std::as_const(decoded.entryErrors)) {
        debugLog(
            QStringLiteral("AnalysisCache: Error parseando track %1: %2").arg(error.trackId, error.message));
    }
    const qsizetype loaded = decoded.entries.size();
    // Additions the store has not seen yet are newer than what it holds.
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
        decoded.entries.insert(it.key(), it.value());
        decoded.unreadable.remove(it.key());
    }
    m_unreadable = std::move(decoded.unreadable);
    setState(std::move(decoded.entries));
    debugLog(QStringLiteral("AnalysisCache: %1 analisis cargados desde disco").arg(loaded));
}

QCoro::Task<> AnalysisCacheNotifier::mergeFromDisk() {
    const std::optional<QString> text = m_root.prefs().getString(kKey);
    if (!text) {
        co_return;
    }
    const QPointer<Observable> self(this);
    QFuture<DecodedLibrary> reading =
        QtConcurrent::run([text = *text, present = state(), partChars = m_decodePartChars] {
            return decodeLibrary(text, &present, partChars);
        });
    DecodedLibrary decoded = co_await reading;
    if (!self) {
        co_return;
    }
    for (const QString& line : std::as_const(decoded.readerLog)) {
        debugLog(line);
    }
    if (!decoded.decoded) {
        debugLog(QStringLiteral("AnalysisCache: Error en mergeFromDisk: ") + decoded.error);
        backupUnreadableText(m_root.prefs(), kKey, *text);
        co_return;
    }
    for (const EntryError& error : std::as_const(decoded.entryErrors)) {
        debugLog(
            QStringLiteral("AnalysisCache: Error parseando remoto %1: %2").arg(error.trackId, error.message));
    }
    // The state may have changed while the worker read: ids added meanwhile keep their record.
    const AnalysisMap& current = state();
    for (const UnreadableEntries::Entry& entry : std::as_const(decoded.unreadable)) {
        if (!current.contains(entry.key) && !m_unreadable.contains(entry.key)) {
            m_unreadable.insert(entry.key, entry.value);
        }
    }
    AnalysisMap next = current;
    qsizetype added = 0;
    for (const AnalysisMap::Entry& entry : std::as_const(decoded.entries)) {
        if (!next.contains(entry.key)) {
            next.insert(entry.key, entry.value);
            m_unreadable.remove(entry.key);
            ++added;
        }
    }
    if (added == 0) {
        co_return;
    }
    setState(std::move(next));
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
    const quint64 sequence = ++m_saveSequence;
    const AnalysisMap snapshot = state();
    const QPointer<Observable> self(this);
    QFuture<QString> encoding = QtConcurrent::run(
        [snapshot, unreadable = m_unreadable] { return QString::fromUtf8(encode(snapshot, unreadable)); });
    QString text;
    try {
        text = co_await encoding;
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("AnalysisCache: Error guardando en disco: ") +
                     QString::fromUtf8(e.what()));
        }
        co_return;
    }
    // Gone: its destruction wrote the latest state. Superseded: a newer snapshot is written.
    if (!self || sequence < m_writtenSequence) {
        co_return;
    }
    m_writtenSequence = sequence;
    forgetSaved(snapshot);
    try {
        // The store's readers see the text as soon as this call returns; the wait is for disk.
        QCoro::Task<bool> writing = m_root.prefs().setString(kKey, std::move(text));
        co_await writing;
        if (self) {
            debugLog(QStringLiteral("AnalysisCache: %1 analisis guardados en disco").arg(snapshot.size()));
        }
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("AnalysisCache: Error guardando en disco: ") +
                     QString::fromUtf8(e.what()));
        }
    }
}

QCoro::Task<> AnalysisCacheNotifier::flushPendingSave() {
    if (!hasPendingSave()) {
        co_return;
    }
    m_saveTimer.stop();
    co_await saveToDisk();
}

bool AnalysisCacheNotifier::hasPendingSave() const {
    return m_saveTimer.isActive() || !m_unsaved.isEmpty();
}

void AnalysisCacheNotifier::clear() {
    m_unreadable = {};
    setState({});
}

void AnalysisCacheNotifier::setState(AnalysisMap next) {
    // What left the library must not come back with a reload.
    for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
        it = next.contains(it.key()) ? std::next(it) : m_unsaved.erase(it);
    }
    Notifier<AnalysisMap>::setState(std::move(next));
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
    QString text = QString::fromUtf8(encode(state(), m_unreadable));
    fireAndForget(m_root.prefs().setString(kKey, std::move(text)), "AnalysisCache: final save");
    debugLog(QStringLiteral("AnalysisCache: %1 analisis guardados en disco").arg(state().size()));
}

// ---- accessors ----

AnalysisCacheNotifier& analysisCacheProvider() {
    return AppRoot::current().get<AnalysisCacheNotifier>();
}

// The library is asked for first so that it outlives the family (the root destroys newest first).
AnalysisFamily::AnalysisFamily(AppRoot& root)
    : m_members([&cache = root.get<AnalysisCacheNotifier>()](const QString& trackId) {
          return std::make_unique<Computed<AnalysisPtr>>(
              [&cache, trackId] { return cache.state().value(trackId); },
              std::initializer_list<const Observable*>{&cache});
      }) {}

Computed<AnalysisPtr>& analysisProvider(const QString& trackId) {
    return AppRoot::current().get<AnalysisFamily>()(trackId);
}

AnalysisRefreshNotifier& analysisRefreshNotifier() {
    return AppRoot::current().get<AnalysisRefreshNotifier>();
}

const AnalysisMap& analysisCache() {
    return analysisCacheProvider().state();
}
