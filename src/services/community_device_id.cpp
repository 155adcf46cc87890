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
    // The sync learns so that this folder is a copy (or a restored backup): with the id that tells
    // it, in the same write.
    prefs.declareInternal(QString::fromLatin1(kDataFolderCopiedKey));
    QCoro::Task<QString> reading =
        installationDeviceId(prefs, QString::fromLatin1(kCommunityDeviceIdKey), generateCommunityDeviceId,
                             {PreferenceWrite{QString::fromLatin1(kDataFolderCopiedKey), true}});
    co_return co_await std::move(reading);
}

namespace {

// What binds an id to its folder: the folder's identity and the id it was stored with, written in
// one write with the id. An id beside a binding that names another (a write of one without the
// other) is not this folder's.
QString bindingOf(const QString& home, const QString& id) {
    return home + QLatin1Char(' ') + id;
}

} // namespace

QCoro::Task<QString> installationDeviceId(PreferenceStore& prefs, QString key, std::function<QString()> make,
                                          QList<PreferenceWrite> alsoOnCopy) {
    const QString homeKey = key + QStringLiteral("_home");
    // Ids the program made up for itself: none of the DJ's changes.
    prefs.declareInternal(key);
    prefs.declareInternal(homeKey);
    const QString home = dataFolderIdentity(prefs.folder());
    const std::optional<QString> stored = prefs.getString(key);
    const std::optional<QString> boundTo = prefs.getString(homeKey);
    const bool haveId = stored && !stored->isEmpty();
    if (haveId && (home.isEmpty() || boundTo == bindingOf(home, *stored))) {
        co_return *stored;
    }
    // Bound before bindings named their id (the folder alone), or stored before ids were bound at
    // all: whether the two were stored together, or this folder is a copy, cannot be told any
    // more. The id is kept, bound as it is bound from now on.
    if (haveId && (!boundTo || boundTo == home)) {
        QCoro::Task<bool> binding = prefs.setString(homeKey, bindingOf(home, *stored));
        co_await binding;
        co_return *stored;
    }
    QList<PreferenceWrite> writes;
    if (haveId) {
        const bool sameFolder = boundTo && boundTo->section(QLatin1Char(' '), 0, 0) == home;
        debugLog(sameFolder ? QStringLiteral("[DeviceId] The id and its binding to this data folder were not stored "
                                             "together: \"%1\" takes an id of its own")
                                  .arg(key)
                            : QStringLiteral("[DeviceId] The data folder is a copy: \"%1\" takes an id of its own")
                                  .arg(key));
        writes = std::move(alsoOnCopy);
    }
    const QString id = make();
    writes.append(PreferenceWrite{key, id.toUtf8()});
    writes.append(PreferenceWrite{homeKey, home.isEmpty() ? std::nullopt
                                                          : std::optional<std::variant<QByteArray, QStringList, bool>>(
                                                                bindingOf(home, id).toUtf8())});
    // One write: a program stopped at any moment leaves the old pair or the new one, never the
    // old id bound to this folder.
    QCoro::Task<bool> writing = prefs.writeTogether(std::move(writes));
    co_await writing;
    co_return id;
}
