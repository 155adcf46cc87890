#include "platform/debug_console.h"

#include <gtest/gtest.h>

namespace {

// A cloud address set with a user name and password is logged by several services as it is; the
// log keeps the address and never the credentials.
TEST(DebugConsoleTest, AddressCredentialsNeverReachTheLog) {
    const struct {
        const char* line;
        const char* logged;
    } cases[] = {
        {"[Engine] API URL → https://dj:s3cret@cloud.example:8443/api",
         "[Engine] API URL → https://cloud.example:8443/api"},
        {"[CloudSync] a http://token@127.0.0.1:8100 and ftp://u:p@h/x@y", "[CloudSync] a http://127.0.0.1:8100 and ftp://h/x@y"},
        {"mail dj@example.com at https://cloud.example/u@x", "mail dj@example.com at https://cloud.example/u@x"},
        {"no address here", "no address here"},
    };
    DebugLogCapture log;
    for (const auto& c : cases) {
        debugLog(QString::fromUtf8(c.line));
        EXPECT_EQ(log.lines().last(), QString::fromUtf8(c.logged));
    }
}

} // namespace
