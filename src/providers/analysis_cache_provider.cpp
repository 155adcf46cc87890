#include "providers/analysis_cache_provider.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"

#include <exception>

namespace {

const QString kKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);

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

// Reads every stored entry whose id `skip` does not name. An entry that cannot be read keeps its
// JSON text; the others load.
DecodedLibrary decodeLibrary(const QString& text, const AnalysisMap* skip) {
    DecodedLibrary result;
    ReadLogCollector log;
    try {
        const JsonDocument document = JsonDocument::parse(text);
        const JsonValue root = document.root();
        if (!root.isObject()) {
            throw JsonError("the stored library is not a JSON object");
        }
        result.entries.reserve(root.size());
        for (const JsonMember member : root.members()) {
            if (skip && skip->contains(member.key)) {
                continue;
            }
            try {
                result.entries.insert(member.key, makeAnalysisPtr(AudioAnalysis::fromFullJson(member.value)));
            } catch (const std::exception& e) {
                result.entryErrors.append({member.key, QString::fromUtf8(e.what())});
                result.unreadable.insert(member.key, member.value.raw());
            }
        }
        result.decoded = true;
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    result.readerLog = log.takeLines();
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
    const std::optional<QString> text = m_root.prefs().getString(kKey);
    if (!text) {
        debugLog(QStringLiteral("AnalysisCache: No hay cache guardado en disco"));
        co_return;
    }
    const QPointer<Observable> self(this);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<DecodedLibrary> reading =
        QtConcurrent::run([text = *text] { return decodeLibrary(text, nullptr); });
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
        QtConcurrent::run([text = *text, present = state()] { return decodeLibrary(text, &present); });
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
