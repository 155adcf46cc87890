#pragma once

#include <QString>

// Where this build put the programs that tests start, and where screenshots go. Only this file's
// source knows the build folder, so every other test source compiles the same in any checkout and
// a fresh clone reuses the compiler cache.
QString testScreenshotDir();
QString testEngineBinary();
QString testPreferenceStoreWriter();
QString testProgramBinary();
QString testHarnessBinary();
// The checkout the build was made from, for tests that read the program's own sources.
QString testSourceDir();
QString testBackendBinary();
