#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/child_processes.h"
#include "support/test_area.h"

namespace {

// ctest runs each area of the one test program as entries of its own; the area is the folder
// under tests/ that a test's source lies in. A filter given on the command line wins.
bool selectArea(const char* area) {
    if (area == nullptr || *area == '\0' || GTEST_FLAG_GET(filter) != "*") {
        return true;
    }
    const std::string filter = mirevo::test::areaFilter(*::testing::UnitTest::GetInstance(), area);
    if (filter.empty()) {
        std::fprintf(stderr, "No tests in the area \"%s\"\n", area);
        return false;
    }
    GTEST_FLAG_SET(filter, filter);
    return true;
}

}  // namespace

// The test command runs the sanitized suite without leak checking: tasks a test leaves waiting
// on a reply (a beat grid looked up after an import) are still suspended when the program ends,
// and their frames would be reported as leaks of a passing run. The same default holds for runs
// started by hand or by other tools; a run that sets ASAN_OPTIONS itself decides.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// Every test executable runs with a real QApplication so widgets, timers, network and
// coroutines behave as in the program; the platform is offscreen unless a test says otherwise.
int main(int argc, char** argv) {
    mirevo::test::adoptDescendants();
    // A sanitized engine the tests start reports its leaks as it ends, and that report would be
    // the last line of its output, which the program reads as the cause of a failed start. Runs
    // that set their own sanitizer options (the test command) keep them.
    if (qEnvironmentVariableIsEmpty("ASAN_OPTIONS")) {
        qputenv("ASAN_OPTIONS", "detect_leaks=0");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!selectArea(std::getenv("MIREVO_TEST_AREA"))) {
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MirevoProTests"));
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
