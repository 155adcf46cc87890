#include "services/community_device_id.h"

#include "platform/data_folder_identity.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "utils/timestamp.h"

#include <QRandomGenerator>

QString generateCommunityDeviceId() {
    static constexpr char kDeviceIdAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    suffix.reserve(8);
    QRandomGenerator* source = QRandomGenerator::system();
    for (int i = 0; i < 8; ++i) {
        suffix.append(QLatin1Char(kDeviceIdAlphabet[source->bounded(36)]));
    }
    return QStringLiteral("mrv_") + QString::number(Timestamp::now().usecSinceEpoch, 36) + QLatin1Char('_') + suffix;
}

QCoro::Task<QString> communityDeviceId(PreferenceStore& prefs) {
    QCoro::Task<QString> reading =
        installationDeviceId(prefs, QString::fromLatin1(kCommunityDeviceIdKey), generateCommunityDeviceId);
    co_return co_await std::move(reading);
}

QCoro::Task<QString> installationDeviceId(PreferenceStore& prefs, QString key,
                                          std::function<QString()> make) {
    const QString homeKey = key + QStringLiteral("_home");
    // Ids the program made up for itself: none of the DJ's changes.
    prefs.declareInternal(key);
    prefs.declareInternal(homeKey);
    const QString home = dataFolderIdentity(prefs.folder());
    const std::optional<QString> stored = prefs.getString(key);
    const std::optional<QString> boundTo = prefs.getString(homeKey);
    const bool haveId = stored && !stored->isEmpty();
    if (haveId && (home.isEmpty() || boundTo == home)) {
        co_return *stored;
    }
    // Both writes change what readers see before the first is awaited.
    std::optional<QCoro::Task<bool>> writingHome;
    if (!home.isEmpty()) {
        writingHome.emplace(prefs.setString(homeKey, home));
    }
    if (haveId && !boundTo) {
        // Stored before ids were bound: whether this folder is a copy cannot be told any more.
        co_await *writingHome;
        co_return *stored;
    }
    if (haveId) {
        debugLog(
            QStringLiteral("[DeviceId] The data folder is a copy: \"%1\" takes an id of its own").arg(key));
    }
    const QString id = make();
    QCoro::Task<bool> writingId = prefs.setString(key, id);
    if (writingHome) {
        co_await *writingHome;
    }
    co_await writingId;
    co_return id;
}
