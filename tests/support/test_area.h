#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mirevo::test {

// The area of a test source: the folder right under the last "tests" folder of its path
// ("../../tests/ui/menu_test.cpp" → "ui"), empty when the path has none.
std::string_view testAreaOfSource(std::string_view path);

// A gtest filter naming every registered test whose source lies in `area`; empty when none does.
std::string areaFilter(const ::testing::UnitTest& unit, std::string_view area);

}  // namespace mirevo::test
