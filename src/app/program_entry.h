#pragma once

#include "platform/sqlite_preference_store.h"

#include <functional>

class AppRoot;
class QApplication;

// The program as `main` runs it once the application object exists: the one-program-per-library
// lock, the audio layer, the window with its loading screen while the store is read, the root
// and the start-up order, then the event loop until the window has closed. Returns the exit code.
// The end-to-end harness of the tests runs this same function, so what it drives is the
// program's own start-up and close; it is shown the root once made, which lives until the
// function returns. `storeReadingStarts`: for the tests, called on the thread that reads the
// store before it opens the file (it may hold the read there).
int runMirevo(QApplication& app, const std::function<void(AppRoot&)>& rootMade = {},
              const std::function<void()>& storeReadingStarts = {});

// How the program opens its store (which values it keeps apart from their records); the tests
// and benchmarks open the program's stores the same way.
SqlitePreferenceStore::Options programStoreOptions();
