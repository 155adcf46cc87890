#include "platform/child_environment.h"

#include <gtest/gtest.h>

namespace {

TEST(ChildEnvironmentTest, TheSyncKeyAndCloudAddressStayWithThisProgram) {
    qputenv("MIREVO_SYNC_KEY", "secret-signing-key");
    qputenv("MIREVO_CLOUD_URL", "https://dj:password@cloud.example");
    qputenv("MIREVO_CHILD_ENV_PROBE", "kept");
    const QProcessEnvironment environment = childProcessEnvironment();
    qunsetenv("MIREVO_SYNC_KEY");
    qunsetenv("MIREVO_CLOUD_URL");
    qunsetenv("MIREVO_CHILD_ENV_PROBE");
    EXPECT_FALSE(environment.contains(QStringLiteral("MIREVO_SYNC_KEY")));
    EXPECT_FALSE(environment.contains(QStringLiteral("MIREVO_CLOUD_URL")));
    EXPECT_EQ(environment.value(QStringLiteral("MIREVO_CHILD_ENV_PROBE")), QStringLiteral("kept"));
    EXPECT_FALSE(environment.value(QStringLiteral("PATH")).isEmpty());
}

} // namespace
