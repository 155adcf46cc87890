/*
 * Looks each setting up anew at every call: the environment first, then the preference store, then
 * a fallback. No value is held here, so a change in either source shows at the next read. Setters
 * reach only the store, so what they save stays hidden while the matching environment variable is
 * set.
 */
#include "platform/app_settings.h"

#include "platform/async.h"
#include "platform/preference_store.h"

namespace {
// The names values are stored under; after renaming one, what was saved under the old name is no
// longer found.
constexpr const char* kCloudKey = "cloud_backend_url";
constexpr const char* kLocalEngineKey = "local_engine_url";
constexpr const char* kLanKey = "lan_server_url";
constexpr const char* kSearchKey = "music_search_url";
constexpr const char* kSigningKey = "sync_signing_key";
constexpr const char* kDevEnginesKey = "dev_engine_locations";
constexpr const char* kYoutubeSearchKey = "youtube_search_url";
constexpr const char* kBeatportSearchKey = "beatport_search_url";
constexpr const char* kSoundcloudSearchKey = "soundcloud_search_url";
} // namespace

// Only a reference is kept, so the store must outlive this object.
AppSettings::AppSettings(PreferenceStore& prefs) : m_prefs(prefs) {}

QString AppSettings::read(const char* envName, const char* prefKey, const QString& fallback) const {
    const QString env = qEnvironmentVariable(envName);
    // An empty variable counts as unset and cannot blank out a stored value.
    if (!env.isEmpty()) {
        return env;
    }
    const auto stored = m_prefs.getString(QString::fromLatin1(prefKey));
    // A stored empty text also gives way to the fallback, so saving "" as the local engine address
    // brings back the default one.
    return stored && !stored->isEmpty() ? *stored : fallback;
}

void AppSettings::write(const char* prefKey, const QString& value) {
    // Spaces are trimmed only on this way in; a value from the environment is returned as it
    // stands. The save is not awaited, and a failure is logged under "settings" instead of
    // reaching the caller.
    fireAndForget(m_prefs.setString(QString::fromLatin1(prefKey), value.trimmed()), "settings");
}

QString AppSettings::youtubeSearchAddress() const {
    return read("MIREVO_YOUTUBE_SEARCH_URL", kYoutubeSearchKey, QStringLiteral("https://www.youtube.com"));
}
QString AppSettings::beatportSearchAddress() const {
    return read("MIREVO_BEATPORT_SEARCH_URL", kBeatportSearchKey, QStringLiteral("https://www.beatport.com"));
}
QString AppSettings::soundcloudSearchAddress() const {
    return read("MIREVO_SOUNDCLOUD_SEARCH_URL", kSoundcloudSearchKey, QStringLiteral("https://soundcloud.com"));
}
void AppSettings::setYoutubeSearchAddress(const QString& address) { write(kYoutubeSearchKey, address); }

// The empty fallback is what isCloudConfigured tests for.
QString AppSettings::cloudBackendUrl() const { return read("MIREVO_CLOUD_URL", kCloudKey, {}); }
QString AppSettings::localEngineUrl() const {
    return read("MIREVO_LOCAL_ENGINE_URL", kLocalEngineKey, QString::fromLatin1(kDefaultLocalEngineUrl));
}
QString AppSettings::lanServerUrl() const { return read("MIREVO_LAN_SERVER_URL", kLanKey, {}); }
QString AppSettings::musicSearchUrl() const { return read("MIREVO_MUSIC_SEARCH_URL", kSearchKey, {}); }
QString AppSettings::syncSigningKey() const { return read("MIREVO_SYNC_KEY", kSigningKey, {}); }

bool AppSettings::searchDevelopmentEngines() const {
    const QString env = qEnvironmentVariable("MIREVO_DEV_ENGINE_LOCATIONS");
    // A variable that is set decides alone: "1" or "TRUE" turns the search on, while "0" or "yes"
    // turns it off even if the store holds true.
    if (!env.isEmpty()) {
        return env == QLatin1String("1") || env.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return m_prefs.getBool(QString::fromLatin1(kDevEnginesKey)).value_or(false);
}

void AppSettings::setCloudBackendUrl(const QString& url) { write(kCloudKey, url); }
void AppSettings::setLocalEngineUrl(const QString& url) { write(kLocalEngineKey, url); }
void AppSettings::setLanServerUrl(const QString& url) { write(kLanKey, url); }
void AppSettings::setMusicSearchUrl(const QString& url) { write(kSearchKey, url); }
void AppSettings::setSyncSigningKey(const QString& key) { write(kSigningKey, key); }
void AppSettings::setSearchDevelopmentEngines(bool enabled) {
    fireAndForget(m_prefs.setBool(QString::fromLatin1(kDevEnginesKey), enabled), "settings");
}
