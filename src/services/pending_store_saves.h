#pragma once

#include <QStringList>
#include <qcorotask.h>

class AppRoot;

// The library's stores hold a change back for a moment before writing it (a debounced save, a
// change still being encoded in a worker). Whatever replaces their stored values wholesale (the
// window's close, a backup's restore) hands those changes to the preference store first: written
// after it, a change made before would put back what was just replaced, or be lost.
// Every store is tried; the failures' texts come back (the preference store keeps a refused
// write for its retry).
QCoro::Task<QStringList> flushPendingStoreSaves(AppRoot& root);
