#include "platform/app_root.h"

#include "platform/app_settings.h"
#include "platform/preference_store.h"
#include "platform/window_service.h"

AppRoot::AppRoot(std::unique_ptr<PreferenceStore> prefs, QObject* parent)
    : QObject(parent), m_prefs(std::move(prefs)), m_settings(std::make_unique<AppSettings>(*m_prefs)) {}

AppRoot::~AppRoot() {
    // Services first (newest first), then the window, then the store they write into, which
    // flushes what they wrote on its way out.
    while (!m_owned.empty()) {
        Owned last = m_owned.back();
        m_owned.pop_back();
        last.destroy(last.object);
    }
    m_services.clear();
    m_windowService.reset();
    if (m_prefs) {
        m_prefs->flush();
    }
}

void AppRoot::setWindowService(std::unique_ptr<WindowService> service) { m_windowService = std::move(service); }
