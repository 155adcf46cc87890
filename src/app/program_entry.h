#pragma once

#include "platform/sqlite_preference_store.h"

#include <functional>

class AppRoot;
class QApplication;

// The program as `main` runs it once the application object exists: the one-program-per-library
// lock, the audio layer, the store, the root and the start-up order, then the event loop until
// the window has closed. Returns the exit code. The end-to-end harness of the tests runs this
// same function, so what it drives is the program's own start-up and close; it is shown the root
// once made, which lives until the function returns.
int runMirevo(QApplication& app, const std::function<void(AppRoot&)>& rootMade = {});

// How the program opens its store (which values it keeps apart from their records); the tests
// and benchmarks open the program's stores the same way.
SqlitePreferenceStore::Options programStoreOptions();
