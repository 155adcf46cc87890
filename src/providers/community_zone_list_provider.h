#pragma once

#include "models/community_zone.h"
#include "platform/state.h"

#include <QHash>
#include <QList>
#include <QString>

class AppRoot;

// The community zones of each track, keyed as the editor asks for them (by track id). The
// community client fills it when it fetches; until then every track has none, and the editor's
// zone layer, count and pop-up stay empty.
class CommunityZoneListHolder : public StateHolder<QHash<QString, QList<CommunityZone>>> {
    Q_OBJECT
public:
    explicit CommunityZoneListHolder(AppRoot&) {}

    QList<CommunityZone> zonesFor(const QString& key) const { return get().value(key); }
};
