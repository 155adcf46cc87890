/*
 * Returns paths fixed at compile time by macros, each of which must expand to a string literal, as
 * QStringLiteral requires; whether a path exists is not checked here.
 */
#include "support/build_paths.h"

QString testScreenshotDir() {
    return QStringLiteral(MIREVO_SCREENSHOT_DIR);
}

QString testEngineBinary() {
    return QStringLiteral(MIREVO_ENGINE_BINARY);
}

QString testPreferenceStoreWriter() {
    return QStringLiteral(MIREVO_PREFERENCE_STORE_WRITER);
}

QString testProgramBinary() {
    return QStringLiteral(MIREVO_PROGRAM_BINARY);
}

QString testHarnessBinary() {
    return QStringLiteral(MIREVO_HARNESS_BINARY);
}

QString testSourceDir() {
    return QStringLiteral(MIREVO_SOURCE_DIR);
}

QString testBackendBinary() {
    return QStringLiteral(MIREVO_BACKEND_BINARY);
}
