#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "support/test_root.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<QString>* g_events = nullptr;

struct First {
    explicit First(AppRoot&) { g_events->push_back(QStringLiteral("+first")); }
    ~First() { g_events->push_back(QStringLiteral("-first")); }
};

// Uses First in its constructor, so it must be destroyed before First.
struct Second {
    explicit Second(AppRoot& root) : first(root.get<First>()) { g_events->push_back(QStringLiteral("+second")); }
    ~Second() { g_events->push_back(QStringLiteral("-second")); }
    First& first;
};

} // namespace

TEST(AppRoot, CreatesServicesOnceAndDestroysThemNewestFirst) {
    std::vector<QString> events;
    g_events = &events;
    {
        TestRoot t;
        Second& a = t.root().get<Second>();
        Second& b = t.root().get<Second>();
        EXPECT_EQ(&a, &b);
        EXPECT_TRUE(t.root().has<First>());
    }
    const std::vector<QString> expected{"+first", "+second", "-second", "-first"};
    EXPECT_EQ(events, expected);
    g_events = nullptr;
}

TEST(AppRoot, TwoLiveRootsKeepTheirOwnStoresAndServices) {
    TestRoot outer;
    {
        TestRoot inner;
        EXPECT_NE(&inner.root().settings(), &outer.root().settings());
        QCoro::waitFor(inner.prefs().setString(QStringLiteral("k"), QStringLiteral("inner")));
        EXPECT_FALSE(outer.prefs().getString(QStringLiteral("k")).has_value());
    }
    // The newer root gone, the older one still answers from its own store.
    QCoro::waitFor(outer.prefs().setString(QStringLiteral("k"), QStringLiteral("outer")));
    EXPECT_EQ(outer.prefs().getString(QStringLiteral("k")), QStringLiteral("outer"));
}

TEST(AppRoot, RestartSeesWhatThePreviousRunWrote) {
    TestRoot t;
    // Not awaited on purpose: dropping the root must still store it.
    fireAndForget(t.prefs().setString(QStringLiteral("device_id"), QStringLiteral("abc")), "test");
    AppRoot& second = t.restart();
    EXPECT_EQ(second.prefs().getString(QStringLiteral("device_id")), QStringLiteral("abc"));
}

TEST(AppSettings, DefaultsStoredValuesAndEnvironmentInThatOrder) {
    TestRoot t;
    AppSettings& s = t.root().settings();
    qunsetenv("MIREVO_CLOUD_URL");
    qunsetenv("MIREVO_LOCAL_ENGINE_URL");
    EXPECT_EQ(s.localEngineUrl(), QStringLiteral("http://localhost:8000"));
    EXPECT_TRUE(s.localEngineUrl().contains(QStringLiteral("localhost")));
    EXPECT_FALSE(s.isCloudConfigured());
    EXPECT_TRUE(s.syncSigningKey().isEmpty()) << "no key may be built in";

    s.setCloudBackendUrl(QStringLiteral(" http://127.0.0.1:9 "));
    EXPECT_EQ(s.cloudBackendUrl(), QStringLiteral("http://127.0.0.1:9"));
    qputenv("MIREVO_CLOUD_URL", "http://127.0.0.1:10");
    EXPECT_EQ(s.cloudBackendUrl(), QStringLiteral("http://127.0.0.1:10"));
    qunsetenv("MIREVO_CLOUD_URL");
    EXPECT_EQ(s.cloudBackendUrl(), QStringLiteral("http://127.0.0.1:9"));
}

TEST(AppSettings, SigningKeyIsNeverLogged) {
    TestRoot t;
    DebugLogCapture log;
    t.root().settings().setSyncSigningKey(QStringLiteral("0123456789abcdef0123456789abcde"));
    EXPECT_EQ(t.root().settings().syncSigningKey().size(), 31);
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("0123456789abcdef"))) << line.toStdString();
    }
}

TEST(DebugConsole, CapturesNest) {
    DebugLogCapture outer;
    debugLog(QStringLiteral("[Main] one"));
    {
        DebugLogCapture inner;
        debugLog(QStringLiteral("[Main] two"));
        EXPECT_EQ(inner.lines(), QStringList{QStringLiteral("[Main] two")});
    }
    debugLog(QStringLiteral("[Main] three"));
    EXPECT_EQ(outer.lines(), (QStringList{QStringLiteral("[Main] one"), QStringLiteral("[Main] three")}));
    EXPECT_EQ(outer.count(QStringLiteral("[Main]")), 2);
}
