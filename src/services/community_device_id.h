#pragma once

#include <QString>
#include <QCoro/QCoroTask>

class PreferenceStore;

// The id under which this installation shares cues with the community and talks to the cloud
// backend: one value under "community_device_id" for both clients, whichever needs it first.
//
// The id also names this computer in the sync requests, so its tail must not be guessable from
// the time it was made: it comes from the system's cryptographic source.

inline constexpr const char* kCommunityDeviceIdKey = "community_device_id";

// "mrv_", the current time in microseconds since the epoch in base 36, "_" and eight characters
// from the lowercase letters and digits.
QString generateCommunityDeviceId();

// The stored id, or a new one. A new id is visible to readers before the write is awaited, so a
// second caller on a fresh store gets the same id.
QCoro::Task<QString> communityDeviceId(PreferenceStore& prefs);
