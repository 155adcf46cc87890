#include "utils/api_config.h"

#include "platform/app_root.h"
#include "platform/app_settings.h"

namespace {
QString withoutTrailingSlash(QString address) {
    address = address.trimmed();
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    return address;
}
} // namespace

QString joinEndpoint(const QString& address, const QString& path, const QString& segment) {
    QString out = withoutTrailingSlash(address) + path;
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
        // Dots are unreserved and would pass unencoded, yet as a whole segment they climb.
        out += QString::fromLatin1(QUrl::toPercentEncoding(segment, {}, "."));
    } else {
        out += QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return out;
}

ApiConfig::ApiConfig(AppRoot& root) : m_backend(withoutTrailingSlash(root.settings().cloudBackendUrl())) {}

void ApiConfig::setBackend(const QString& address) { m_backend = withoutTrailingSlash(address); }

QString ApiConfig::endpoint(const QString& path, const QString& segment) const {
    return joinEndpoint(m_backend, path, segment);
}

QUrl ApiConfig::endpointUrl(const QString& path, const QString& segment) const {
    if (m_backend.isEmpty()) {
        return {}; // no engine configured: the client refuses it at once, saying so
    }
    // Strict parsing: an address that is not one gives an invalid URL, which the client refuses.
    return QUrl(endpoint(path, segment), QUrl::StrictMode);
}

bool ApiConfig::isLocalBackend() const {
    return m_backend.contains(QLatin1String("192.168")) || m_backend.contains(QLatin1String("localhost"));
}

QString ApiConfig::toString() const { return QStringLiteral("ApiConfig(backend: %1, dev: false)").arg(m_backend); }
