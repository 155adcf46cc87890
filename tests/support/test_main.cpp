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

// Every test executable runs with a real QApplication so widgets, timers, network and
// coroutines behave as in the program; the platform is offscreen unless a test says otherwise.
int main(int argc, char** argv) {
    mirevo::test::adoptDescendants();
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
