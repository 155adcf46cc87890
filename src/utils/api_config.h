#pragma once

#include <QString>
#include <QUrl>

class AppRoot;

// The one engine base address of the process. Every engine, identification, artwork, preview
// and community request is built from it when the request is made, so a switch (the local
// engine coming up, the settings screen) applies to the next request without any event.
class ApiConfig {
public:
    explicit ApiConfig(AppRoot& root);

    // Scheme and host with optional port, no trailing slash; starts on the cloud backend,
    // which is "" while none is configured (every engine call then fails at once).
    QString backend() const { return m_backend; }
    void setBackend(const QString& address);
    // The same value, for clients that have no base address of their own.
    QString backendUrl() const { return m_backend; }

    // backend + path, with `segment` (an id or fingerprint) appended percent-encoded as one
    // path segment, so its "/", "?", "#" or ".." cannot change where the request goes.
    QString endpoint(const QString& path, const QString& segment = {}) const;
    QUrl endpointUrl(const QString& path, const QString& segment = {}) const;

    QString previewEndpoint(const QString& id) const { return endpoint(QStringLiteral("/preview/"), id); }
    bool isLocalBackend() const;
    QString toString() const;

private:
    QString m_backend;
};

// `address` + `path` + `segment` percent-encoded as one path segment.
QString joinEndpoint(const QString& address, const QString& path, const QString& segment = {});
