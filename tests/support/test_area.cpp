/*
 * Reads a test's area from its source path, and builds a gtest filter by comparing that area with
 * the one of each registered test's file.
 */
#include "support/test_area.h"

namespace mirevo::test {

std::string_view testAreaOfSource(std::string_view path) {
    std::string_view area;
    size_t start = 0;
    std::string_view previous;
    // With `<=`, an empty path or a trailing separator still yields one last, empty part, after
    // which start passes the size and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        // A folder right after "tests" that is not the file itself.
        if (previous == "tests" && !last) {
            // No break here, so the last "tests" folder wins: "tests/a/tests/ui/x.cpp" gives "a"
            // first, then "ui".
            area = part;
        }
        previous = part;
        start = end + 1;
    }
    return area;
}

std::string areaFilter(const ::testing::UnitTest& unit, std::string_view area) {
    std::string filter;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite* suite = unit.GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const ::testing::TestInfo* info = suite->GetTestInfo(j);
            if (testAreaOfSource(info->file()) != area) {
                continue;
            }
            if (!filter.empty()) {
                filter += ':';
            }
            filter += suite->name();
            filter += '.';
            filter += info->name();
        }
    }
    return filter;
}

}  // namespace mirevo::test
