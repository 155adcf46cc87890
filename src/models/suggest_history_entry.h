#pragma once

#include <QByteArray>
#include <QString>

#include "platform/json.h"
#include "utils/timestamp.h"

// One verdict of the user on a smart-suggest suggestion: which track was suggested after which
// reference, and whether it was accepted or rejected. The engine lowers or raises later scores
// of the same pair by it.
struct SuggestHistoryEntry {
    QString sourceTrackId{};
    QString suggestedTrackId{};
    QString action{}; // "accepted" or "rejected"; other texts are kept as stored
    Timestamp timestamp{};

    static constexpr const char* kAccepted = "accepted";
    static constexpr const char* kRejected = "rejected";

    // Exactly the four keys, all texts; the timestamp in local time without a zone.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // Each key must be a text and the timestamp an ISO date (a zone designator gives that
    // instant); throws JsonError otherwise.
    static SuggestHistoryEntry fromJson(const JsonValue& json);

    bool operator==(const SuggestHistoryEntry&) const = default;
};
