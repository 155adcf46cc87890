#pragma once

#include "models/community_zone.h"
#include "platform/state.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class AppRoot;
class CommunityCuesService;

// The community's data of each fingerprint (the views pass track ids), fetched on the first
// watch and then held for the whole run. A fetch that failed is asked again by the next watch,
// at most once per kRetryInterval: a track shown while the engine was still starting would
// otherwise never show zones.
class CommunityDataProvider : public QObject {
    Q_OBJECT
public:
    using Member = AsyncFamily<QString, CommunityData>::Member;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kRetryInterval{30};

    explicit CommunityDataProvider(AppRoot& root);

    // The member of a fingerprint, its fetch started on first use (or again after a failure
    // once the retry interval has passed). Loading, then data, or an error when the fetch failed.
    Member& watch(const QString& fingerprint);
    Member* find(const QString& fingerprint) const { return m_family.find(fingerprint); }

    void setClock(Clock clock) { m_now = std::move(clock); }

private:
    QPointer<CommunityCuesService> m_service;
    Clock m_now;
    QHash<QString, std::chrono::steady_clock::time_point> m_lastAttempt;
    AsyncFamily<QString, CommunityData> m_family;
};

// The community zones of each fingerprint as the views show them: the fetched zones once they
// arrived; while the fetch runs, the zones an upload reply left in the service's cache (none
// when nothing is cached); none when the fetch failed. Watchers hear one change per event-loop
// turn however many fingerprints changed.
class CommunityZoneListProvider : public Observable {
    Q_OBJECT
public:
    explicit CommunityZoneListProvider(AppRoot& root);

    // Starts the fetch of a fingerprint not asked for yet (see CommunityDataProvider::watch).
    QList<CommunityZone> zonesFor(const QString& fingerprint);

private:
    void announceSoon();

    CommunityCuesService& m_service;
    CommunityDataProvider& m_data;
    QHash<QString, const Observable*> m_followed;
    bool m_announcing = false;
};
