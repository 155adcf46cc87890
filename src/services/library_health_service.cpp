#include "services/library_health_service.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/shell_providers.h"

#include <QPointer>
#include <QSet>

#include <filesystem>
#include <system_error>

namespace {

struct ScanResult {
    QStringList missing;
    QList<std::pair<QString, QString>> untestable; // path, reason
};

ScanResult testPaths(const LibraryHealthService::TrackPaths& paths) {
    ScanResult result;
    for (const auto& [trackId, path] : paths) {
        if (path.isEmpty()) {
            result.missing.append(trackId);
            continue;
        }
        std::error_code error;
        const auto status =
            std::filesystem::status(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
        if (status.type() == std::filesystem::file_type::regular) {
            continue;
        }
        // Absence (of the file or of a folder on its way) is reported as not_found; any other
        // failure leaves the type unknown.
        if (status.type() == std::filesystem::file_type::none && error) {
            result.untestable.append({path, QString::fromStdString(error.message())});
            continue;
        }
        result.missing.append(trackId);
    }
    return result;
}

} // namespace

LibraryHealthService::LibraryHealthService(AppRoot& root) : m_root(root) {}

bool LibraryHealthService::isScanning() const {
    return m_root.get<HealthScanningHolder>().get();
}

void LibraryHealthService::noteMissing(const QString& trackId) {
    MissingFilesHolder& missing = m_root.get<MissingFilesHolder>();
    if (missing.get().contains(trackId) || !m_root.get<AnalysisCacheNotifier>().state().contains(trackId)) {
        return;
    }
    QSet<QString> next = missing.get();
    next.insert(trackId);
    missing.set(std::move(next));
    if (isScanning()) {
        m_notedMissing.insert(trackId);
        return;
    }
    fireAndForget(rescan(), "missing-file scan");
}

QCoro::Task<> LibraryHealthService::rescan() {
    if (isScanning()) {
        m_scanAgain = true;
        co_return;
    }
    const QPointer<LibraryHealthService> self(this);
    const QPointer<HealthScanningHolder> scanning(&m_root.get<HealthScanningHolder>());
    const QPointer<MissingFilesHolder> missing(&m_root.get<MissingFilesHolder>());
    AppRoot* root = &m_root;
    scanning->set(true);
    bool again = true;
    while (again) {
        m_scanAgain = false;
        m_notedMissing.clear();
        std::optional<QSet<QString>> result;
        try {
            // The scan holds its own reference to the library: one replaced meanwhile is then
            // freed in its worker.
            QStringList ids = co_await scan(root->get<AnalysisCacheNotifier>().state());
            // A library on an unplugged drive misses every file: a set of 50,000 ids is built, and
            // the list dropped, off the UI thread.
            QFuture<QSet<QString>> building =
                QtConcurrent::run([ids = std::move(ids)] { return QSet<QString>(ids.cbegin(), ids.cend()); });
            result = co_await qCoro(building).waitForFinished();
        } catch (...) {
            result.reset();
        }
        if (!self) {
            break;
        }
        again = m_scanAgain;
        // A result for a library that changed meanwhile is stale: the next round replaces it.
        if (result && !again && missing) {
            result->unite(m_notedMissing);
            missing->set(std::move(*result));
        }
    }
    if (scanning) {
        scanning->set(false);
    }
}

QCoro::Task<QStringList> LibraryHealthService::scanPaths(TrackPaths paths) {
    return scanIn([paths = std::move(paths)] { return paths; });
}

QCoro::Task<QStringList> LibraryHealthService::scanIn(std::function<TrackPaths()> pathsOf) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys a lambda temporary
    // there twice, which frees the copied paths twice.
    QFuture<ScanResult> scan = QtConcurrent::run([pathsOf = std::move(pathsOf)] { return testPaths(pathsOf()); });
    ScanResult result = co_await qCoro(scan).waitForFinished();
    for (const auto& [path, reason] : std::as_const(result.untestable)) {
        debugLog(QStringLiteral("[LibraryHealth] No se pudo comprobar %1: %2").arg(path, reason));
    }
    co_return result.missing;
}
