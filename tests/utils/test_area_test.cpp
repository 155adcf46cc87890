#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_area.h"

namespace {

TEST(TestAreaTest, IsTheFolderRightUnderTheLastTestsFolder) {
    struct Case {
        const char* path;
        const char* area;
    };
    const Case cases[] = {
        {"../../../tests/ui/menu_test.cpp", "ui"},
        {"/home/dj/tests/mirevo/tests/services/export/rekordbox_test.cpp", "services"},
        {"C:\\src\\tests\\library\\chips_test.cpp", "library"},
        {"tests/menu_test.cpp", ""},
        {"src/ui/menu.cpp", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirevo::test::testAreaOfSource(c.path), c.area) << c.path;
    }
}

// ctest runs the program once per area folder of tests/ (not support/): a test whose source maps
// to no area would never run there.
TEST(TestAreaTest, EveryRegisteredTestBelongsToAnExistingArea) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::set<std::string> areas;
    int tests = 0;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite* suite = unit.GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const ::testing::TestInfo* info = suite->GetTestInfo(j);
            const std::string area(mirevo::test::testAreaOfSource(info->file()));
            EXPECT_FALSE(area.empty()) << suite->name() << "." << info->name() << " in " << info->file();
            EXPECT_NE(area, "support") << suite->name() << "." << info->name() << " in " << info->file();
            areas.insert(area);
            ++tests;
        }
    }
    EXPECT_GT(tests, 100);
    EXPECT_TRUE(areas.count("utils") == 1 && areas.count("ui") == 1);
    // The filter of an area names its tests and no other area's.
    const std::string filter = mirevo::test::areaFilter(unit, "utils");
    EXPECT_NE(filter.find("TestAreaTest.EveryRegisteredTestBelongsToAnExistingArea"), std::string::npos);
    EXPECT_TRUE(mirevo::test::areaFilter(unit, "no_such_area").empty());
}

}  // namespace
