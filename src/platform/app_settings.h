#pragma once

#include <QString>

class PreferenceStore;

// The addresses of the outside peers and the sync signing key. They are settings, not constants
// in the source: a user (or a deployment, or a test) points the program at its own engine and
// backend. An environment variable wins over the stored value, which wins over the default.
//
// The signing key is a secret: it is never logged or shown, and has no default.
class AppSettings {
public:
    explicit AppSettings(PreferenceStore& prefs);

    // "" while no cloud backend is configured: every cloud call then fails at once.
    QString cloudBackendUrl() const;
    bool isCloudConfigured() const { return !cloudBackendUrl().isEmpty(); }
    // The engine on this machine; always a "localhost" address on port 8000 by default.
    QString localEngineUrl() const;
    // An engine elsewhere on the local network; "" when none is configured.
    QString lanServerUrl() const;
    // The public music search service used as the last artwork source; "" disables it.
    QString musicSearchUrl() const;
    QString syncSigningKey() const;
    // The sites a detected track is searched on (scheme and host); their public https sites
    // unless set.
    QString youtubeSearchAddress() const;
    QString beatportSearchAddress() const;
    QString soundcloudSearchAddress() const;
    // Developer machines only: also look for the engine executable in the development
    // locations (below the current folder and the user's folder). Off unless enabled.
    bool searchDevelopmentEngines() const;

    void setCloudBackendUrl(const QString& url);
    void setLocalEngineUrl(const QString& url);
    void setLanServerUrl(const QString& url);
    void setMusicSearchUrl(const QString& url);
    void setSyncSigningKey(const QString& key);
    void setSearchDevelopmentEngines(bool enabled);
    void setYoutubeSearchAddress(const QString& address);

    static constexpr const char* kDefaultLocalEngineUrl = "http://localhost:8000";

private:
    QString read(const char* envName, const char* prefKey, const QString& fallback) const;
    void write(const char* prefKey, const QString& value);

    PreferenceStore& m_prefs;
};
