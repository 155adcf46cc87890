#pragma once

#include <QObject>

#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

class PreferenceStore;
class AppSettings;
class WindowService;

// Owns everything that lives once per running application: the preference store, the settings,
// the window service and every provider and service. `main` creates one root; each test creates
// its own over a temporary store, so tests never share state and a "restart" is simply a second
// root over the same store.
//
// Services are created on first use with `get<T>()`; T must be constructible from `AppRoot&`, or,
// when the preference store is all it uses, from `PreferenceStore&` (it is then given just that).
// They are destroyed in the reverse order of their creation, so a service may use the services
// it asked for in its constructor until its own destruction. There is no global way to reach a
// root: whoever makes a piece hands it the root, or the few services it uses.
class AppRoot : public QObject {
    Q_OBJECT
public:
    explicit AppRoot(std::unique_ptr<PreferenceStore> prefs, QObject* parent = nullptr);
    ~AppRoot() override;

    PreferenceStore& prefs() { return *m_prefs; }
    AppSettings& settings() { return *m_settings; }

    // The window is a platform service that only the program (and UI tests) provide.
    void setWindowService(std::unique_ptr<WindowService> service);
    WindowService* windowService() const { return m_windowService.get(); }

    template <class T> T& get() {
        const std::type_index type(typeid(T));
        if (auto it = m_services.find(type); it != m_services.end()) {
            return *static_cast<T*>(it->second);
        }
        std::unique_ptr<T> owned;
        if constexpr (std::is_constructible_v<T, AppRoot&>) {
            owned = std::make_unique<T>(*this);
        } else {
            owned = std::make_unique<T>(*m_prefs);
        }
        T* raw = owned.get();
        m_services.emplace(type, raw);
        m_owned.push_back(Owned{raw, [](void* p) { delete static_cast<T*>(p); }});
        owned.release();
        return *raw;
    }

    template <class T> bool has() const { return m_services.count(std::type_index(typeid(T))) > 0; }

    // Every store that the cloud sync carries reports each of its changes here; the sync client
    // listens and marks the sync status pending. Stores need not know whether it exists yet.
    void markLocalChange() { Q_EMIT localChangeMarked(); }

Q_SIGNALS:
    void localChangeMarked();

private:
    struct Owned {
        void* object;
        void (*destroy)(void*);
    };

    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<WindowService> m_windowService;
    std::unordered_map<std::type_index, void*> m_services;
    std::vector<Owned> m_owned;
};
