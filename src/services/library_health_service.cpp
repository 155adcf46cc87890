#include "services/library_health_service.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/app_root.h"
#include "platform/debug_console.h"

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

LibraryHealthService::LibraryHealthService(AppRoot& /*root*/) {}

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
