#include "providers/waveform_points_source.h"

#include <QPointer>

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"

#include <exception>

WaveformPointsSource::WaveformPointsSource(AppRoot& root) : m_root(root) {
    root.get<AnalysisCacheNotifier>().watch(this, [this] { dropChanged(); });
}

QCoro::Task<WaveformPointsPtr> WaveformPointsSource::points(QString trackId) {
    AnalysisPtr record = m_root.get<AnalysisCacheNotifier>().state().value(trackId);
    return pointsOf(std::move(trackId), std::move(record));
}

QCoro::Task<WaveformPointsPtr> WaveformPointsSource::pointsOf(QString trackId, AnalysisPtr record) {
    if (!record || record->waveformData.isEmpty()) {
        co_return WaveformPointsPtr{};
    }
    if (auto it = m_entries.find(trackId);
        it != m_entries.end() && (it->record == record || it->record->waveformData == record->waveformData)) {
        m_uses.splice(m_uses.begin(), m_uses, it->use);
        // A copy: QCoro's task moves from an lvalue handed to co_return, which would empty the entry.
        WaveformPointsPtr cached = it->points;
        co_return cached;
    }
    WaveformPointsPtr found;
    if (record->waveformData.isKeptApart()) {
        const QPointer<WaveformPointsSource> self(this);
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        QCoro::Task<WaveformPointsPtr> reading = readApart(trackId, record);
        found = co_await reading;
        if (!self) {
            co_return found;
        }
    } else {
        QString none; // points held by the record are always readable
        found = pointsIn(trackId, record, {}, none);
    }
    // Only the library's record is cached: the cache follows the library's changes.
    if (found && m_root.get<AnalysisCacheNotifier>().state().value(trackId) == record) {
        remember(trackId, std::move(record), found);
    }
    co_return found;
}

namespace {

QString errorLine(const QString& trackId, const QString& why) {
    return QStringLiteral("[Waveform] Error leyendo los puntos de %1: %2").arg(trackId, why);
}

} // namespace

QCoro::Task<WaveformPointsSource::ReadTexts> WaveformPointsSource::readTexts(QStringList trackIds) {
    const QString collection = QString::fromLatin1(WaveformData::kApartCollection.data(),
                                                   qsizetype(WaveformData::kApartCollection.size()));
    ReadTexts read;
    try {
        QCoro::Task<QHash<QString, QByteArray>> reading =
            m_root.prefs().readEntries(collection, std::move(trackIds));
        read.texts = co_await reading;
    } catch (const std::exception& e) {
        read.failure = QString::fromUtf8(e.what());
    }
    co_return read;
}

WaveformPointsPtr WaveformPointsSource::pointsIn(const QString& trackId, const AnalysisPtr& record,
                                                 const ReadTexts& read, QString& problem) {
    if (!record || record->waveformData.isEmpty()) {
        return {};
    }
    const std::optional<quint64> hash = record->waveformData.apartHash();
    if (!hash) {
        // The record's own points, not a copy: they live as long as anyone draws them.
        return WaveformPointsPtr(record, &record->waveformData);
    }
    if (!read.failure.isEmpty()) {
        problem = errorLine(trackId, read.failure);
        return {};
    }
    const auto text = read.texts.constFind(trackId);
    if (text == read.texts.cend()) {
        problem = QStringLiteral("[Waveform] No hay puntos guardados para %1").arg(trackId);
        return {};
    }
    // Points stored for another analysis of the track (written meanwhile, or left behind) are not
    // the ones its record names: better none than another analysis' waveform.
    if (WaveformData::pointsHash(*text) != *hash) {
        problem =
            QStringLiteral("[Waveform] Los puntos guardados de %1 no son los de su analisis").arg(trackId);
        return {};
    }
    try {
        return std::make_shared<const WaveformData>(WaveformData::fromJsonText(*text));
    } catch (const std::exception& e) {
        problem = errorLine(trackId, QString::fromUtf8(e.what()));
    }
    return {};
}

QCoro::Task<WaveformPointsPtr> WaveformPointsSource::readApart(QString trackId, AnalysisPtr record) {
    const QPointer<WaveformPointsSource> self(this);
    QCoro::Task<ReadTexts> reading = readTexts(QStringList(trackId));
    const ReadTexts read = co_await reading;
    if (!self) {
        co_return WaveformPointsPtr{};
    }
    QString problem;
    WaveformPointsPtr found = pointsIn(trackId, record, read, problem);
    if (!found) {
        reportOnce(trackId, record, problem);
    }
    co_return found;
}

void WaveformPointsSource::reportOnce(const QString& trackId, const AnalysisPtr& record, const QString& line) {
    if (const auto it = m_reported.constFind(trackId); it == m_reported.cend() || *it != record) {
        m_reported.insert(trackId, record);
        debugLog(line);
    }
}

bool WaveformPointsSource::hasPoints(const QString& trackId) const {
    const AnalysisPtr record = m_root.get<AnalysisCacheNotifier>().state().value(trackId);
    return record && !record->waveformData.isEmpty();
}

void WaveformPointsSource::remember(const QString& trackId, AnalysisPtr record, WaveformPointsPtr points) {
    if (auto it = m_entries.find(trackId); it != m_entries.end()) {
        m_uses.erase(it->use);
        m_entries.erase(it);
    }
    if (m_entries.size() >= kCapacity) {
        m_entries.remove(m_uses.back());
        m_uses.pop_back();
    }
    m_uses.push_front(trackId);
    m_entries.insert(trackId, Entry{std::move(record), std::move(points), m_uses.begin()});
}

void WaveformPointsSource::dropChanged() {
    const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const AnalysisPtr current = library.value(it.key());
        // A record replaced by one with the same points (an edit, or its points gone apart into
        // the store) keeps them cached.
        if (current == it->record || (current && current->waveformData == it->record->waveformData)) {
            it->record = current;
            ++it;
            continue;
        }
        m_uses.erase(it->use);
        it = m_entries.erase(it);
    }
    for (auto it = m_reported.begin(); it != m_reported.end();) {
        it = library.value(it.key()) == it.value() ? std::next(it) : m_reported.erase(it);
    }
}
