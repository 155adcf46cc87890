#pragma once

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "platform/preference_store.h"

#include <functional>

// The id under which this installation shares cues with the community and talks to the cloud
// backend: one value under "community_device_id" for both clients, whichever needs it first.
//
// The id also names this computer in the sync requests, so its tail must not be guessable from
// the time it was made: it comes from the system's cryptographic source.

inline constexpr const char* kCommunityDeviceIdKey = "community_device_id";
// Set, with the new id, when the data folder turned out to be a copy of another one or a restored
// backup: what it holds may be older than what other computers built on since. The sync clears it
// once it has merged with the backend.
inline constexpr const char* kDataFolderCopiedKey = "community_device_id_copied";

// "mrv_", the current time in microseconds since the epoch in base 36, "_" and eight characters
// from the lowercase letters and digits.
QString generateCommunityDeviceId();

// The stored id, or a new one. A new id is visible to readers before the write is awaited, so a
// second caller on a fresh store gets the same id.
QCoro::Task<QString> communityDeviceId(PreferenceStore& prefs);

// The id stored under `key` as long as the store is in the data folder it was made in; a new one
// from `make` otherwise, and on a store without one. Kept beside it under `key` + "_home" is the
// identity of that folder (dataFolderIdentity) with the id, written in one write with it: a copied
// data folder, or one restored onto another computer, is told by it and takes an id of its own
// (with `alsoOnCopy` written in the same write), so no two installations ever share one; the rest
// of the store (the library, the changes not yet synced) stays as it is. An id stored before ids
// were bound is kept and bound to the folder it is found in. A new id is visible to readers before
// its write is awaited.
QCoro::Task<QString> installationDeviceId(PreferenceStore& prefs, QString key, std::function<QString()> make,
                                          QList<PreferenceWrite> alsoOnCopy = {});
