/*
 * Fetches community zones by fingerprint and turns them into the lists that views draw. zonesFor
 * gets the member from CommunityDataProvider::watch, which starts or retries the fetch, then
 * follows that member and maps its status to a list. Changes of a member and the service's
 * cacheChanged signal both end in announceSoon, which invalidates at once and queues a single
 * changed().
 */
#include "providers/community_zone_list_provider.h"

#include "platform/app_root.h"
#include "services/community_cues_service.h"

#include <stdexcept>

CommunityDataProvider::CommunityDataProvider(AppRoot& root)
    : m_service(&root.get<CommunityCuesService>()), m_now([] { return std::chrono::steady_clock::now(); }),
      m_family([service = m_service](QString fingerprint) -> QCoro::Task<CommunityData> {
          // The service is held through a QPointer, which turns null when the service is
          // destroyed, so a fetch started after that ends as an error instead of a call on a dead
          // object.
          if (!service) {
              throw std::runtime_error("the community client is gone");
          }
          std::optional<CommunityData> data = co_await service->tryFetchCommunityZones(std::move(fingerprint));
          if (!data) {
              // Not cached by the service either: the member turns to an error and is asked again.
              throw std::runtime_error("the community's zones could not be fetched");
          }
          co_return std::move(*data);
      }) {}

CommunityDataProvider::Member& CommunityDataProvider::watch(const QString& fingerprint) {
    Member* existing = m_family.find(fingerprint);
    if (!existing) {
        m_lastAttempt.insert(fingerprint, m_now());
        return m_family(fingerprint);
    }
    // With the last attempt at 10 s, a watch at 39 s still returns the error and one at 40 s
    // starts a new fetch.
    if (existing->get().hasError()) {
        const auto now = m_now();
        if (now - m_lastAttempt.value(fingerprint) >= kRetryInterval) {
            m_lastAttempt.insert(fingerprint, now);
            m_family.refresh(fingerprint);
        }
    }
    return *existing;
}

CommunityZoneListProvider::CommunityZoneListProvider(AppRoot& root)
    : m_service(root.get<CommunityCuesService>()), m_data(root.get<CommunityDataProvider>()) {
    connect(&m_service, &CommunityCuesService::cacheChanged, this, [this](const QString& fingerprint) {
        // Only a loading member shows the cache; the others do not change, but one turn's
        // announcement is cheaper than asking.
        if (m_followed.contains(fingerprint)) {
            announceSoon();
        }
    });
}

QList<CommunityZone> CommunityZoneListProvider::zonesFor(const QString& fingerprint) {
    CommunityDataProvider::Member& member = m_data.watch(fingerprint);
    // Comparing the pointers subscribes once per member, so repeated calls from a view add no
    // further watchers.
    if (m_followed.value(fingerprint) != &member) {
        m_followed.insert(fingerprint, &member);
        member.watch(this, [this] { announceSoon(); });
    }
    const AsyncValue<CommunityData>& value = member.get();
    switch (value.status()) {
    case AsyncValue<CommunityData>::Status::data:
        return value.value().zones;
    case AsyncValue<CommunityData>::Status::loading:
        if (const std::optional<CommunityData> cached = m_service.getCached(fingerprint)) {
            return cached->zones;
        }
        return {};
    case AsyncValue<CommunityData>::Status::error:
        return {};
    }
    return {};
}

void CommunityZoneListProvider::announceSoon() {
    Q_EMIT invalidated();
    if (m_announcing) {
        return;
    }
    m_announcing = true;
    // Queued on this object: dropped if it is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a change made by a listener queues a new announcement
            // instead of being swallowed.
            m_announcing = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}
