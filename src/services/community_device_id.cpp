#include "services/community_device_id.h"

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
    const QString key = QString::fromLatin1(kCommunityDeviceIdKey);
    // An id the program made up for itself: none of the DJ's changes.
    prefs.declareInternal(key);
    if (const std::optional<QString> stored = prefs.getString(key); stored && !stored->isEmpty()) {
        co_return *stored;
    }
    const QString id = generateCommunityDeviceId();
    QCoro::Task<bool> writing = prefs.setString(key, id);
    co_await writing;
    co_return id;
}
