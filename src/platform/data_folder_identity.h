#pragma once

#include <QString>

// What tells this data folder, on this computer, from a copy of it. Two installations that sync
// under one device id hide each other's pushes from the backend's view of "what I sent", so an id
// kept in the data folder is bound to this identity and a copy takes an id of its own.
//
// It changes when the folder is copied, to another place or another computer (a new folder has a
// new file number and creation time), and when it is restored from a backup onto another computer
// (new file numbers, another machine id); it stays the same across restarts, and renames and moves
// within one disk. A whole disk cloned block by block onto another computer whose system keeps
// its machine id on that disk keeps it too: the backend's pull does not rely on it for that. The
// machine id goes in only hashed. Empty when the folder cannot be read or none is given.
QString dataFolderIdentity(const QString& folder);
