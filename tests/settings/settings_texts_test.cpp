/*
 * Pins down the wording, icons, colours and address rules of the settings page by calling the
 * functions of SettingsTexts and SettingsActions directly, without a window. Most tests walk a
 * table of inputs and expected results; EXPECT instead of ASSERT lets the remaining rows run after
 * one fails, and the streamed input names the failing row. Ages are given as seconds or measured
 * from a time passed in, so results do not depend on the machine's clock.
 */
#include "ui/desktop/settings/settings_actions.h"
#include "ui/desktop/settings/settings_texts.h"

#include "l10n/app_localizations.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace {

const AppLocalizationsEn kEn;
const AppLocalizationsEs kEs;

// The age is cut to the largest unit that fits whole, not rounded up: 23 h 59 min is 86340 s and
// stays "23h", while 86400 s gives "1d". Days are the last step, so 400 of them are not turned
// into months or years.
TEST(SyncAgoText, LargestWholeUnitInBothLanguages) {
    struct Case {
        qint64 seconds;
        const char* en;
        const char* es;
    };
    const Case cases[] = {
        {0, "0s ago", "Hace 0s"},
        {59, "59s ago", "Hace 59s"},
        {60, "1min ago", "Hace 1min"},
        {3599, "59min ago", "Hace 59min"},
        {3600, "1h ago", "Hace 1h"},
        {23 * 3600 + 59 * 60, "23h ago", "Hace 23h"},
        {24 * 3600, "1d ago", "Hace 1d"},
        {400 * 86400, "400d ago", "Hace 400d"},
        // Ahead of now (a clock set otherwise): never a negative age.
        {-5, "just now", "ahora mismo"},
        {-90000, "just now", "ahora mismo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTexts::syncAgo(c.seconds, kEn), QString::fromUtf8(c.en)) << c.seconds;
        EXPECT_EQ(SettingsTexts::syncAgo(c.seconds, kEs), QString::fromUtf8(c.es)) << c.seconds;
    }
}

// The rows pair conditions that compete. An error or a running sync hides the 3 waiting updates;
// pending is decided before a missing last sync, so it does not read "Never synced"; outside
// pending, 2 remote updates change nothing.
TEST(SyncStatusLineText, FirstMatchingConditionWins) {
    // Timestamps count microseconds, hence the factor in ago: ago(59) lies 59000000 before now.
    const Timestamp now = *Timestamp::parseIso(QStringLiteral("2026-03-05T12:00:00.000Z"));
    const auto ago = [&](qint64 seconds) { return Timestamp{now.usecSinceEpoch - seconds * 1000000}; };
    struct Case {
        SyncStatus status;
        std::optional<Timestamp> last;
        int remote;
        const char* text;
        const char* icon;
        QRgb color;
    };
    // Two rows sit one microsecond off a limit. An age of 59999999 µs reads "59s ago". One
    // microsecond ahead must read "just now", so the sign counts before the division: -1 / 1000000
    // is 0, which would read "0s ago". The LL suffix is needed because 3600 * 1000000 exceeds a
    // 32-bit int.
    const Case cases[] = {
        {SyncStatus::error, ago(10), 3, "Sync error", "cloud_off_rounded", 0xFFEF4444},
        {SyncStatus::syncing, ago(10), 3, "Syncing...", "sync_rounded", 0xFF06B6D4},
        {SyncStatus::pending, std::nullopt, 0, "Local changes pending", "cloud_sync_rounded", 0xFFF59E0B},
        {SyncStatus::pending, ago(10), 3, "3 updates available", "cloud_sync_rounded", 0xFFF59E0B},
        {SyncStatus::pending, ago(10), 1, "1 update available", "cloud_sync_rounded", 0xFFF59E0B},
        {SyncStatus::idle, std::nullopt, 0, "Never synced", "cloud_outlined", qRgba(255, 255, 255, 97)},
        {SyncStatus::success, std::nullopt, 2, "Never synced", "cloud_outlined", qRgba(255, 255, 255, 97)},
        {SyncStatus::success, ago(59), 0, "59s ago", "cloud_done_rounded", 0xFF22C55E},
        // Fractions of a second are dropped, not rounded.
        {SyncStatus::idle, Timestamp{now.usecSinceEpoch - 60 * 1000000 + 1}, 0, "59s ago",
         "cloud_done_rounded", 0xFF22C55E},
        {SyncStatus::idle, Timestamp{now.usecSinceEpoch + 3600 * 1000000LL}, 0, "just now",
         "cloud_done_rounded", 0xFF22C55E},
        {SyncStatus::idle, Timestamp{now.usecSinceEpoch + 1}, 0, "just now", "cloud_done_rounded",
         0xFF22C55E},
    };
    for (const Case& c : cases) {
        const SettingsTexts::SyncStatusLine line = SettingsTexts::syncStatusLine(c.status, c.last, c.remote, now, kEn);
        EXPECT_EQ(line.text, QString::fromUtf8(c.text));
        EXPECT_EQ(line.icon, QString::fromUtf8(c.icon)) << c.text;
        // Compares the opacity too: the muted colour is white with an alpha of 97 out of 255.
        EXPECT_EQ(line.color.rgba(), c.color) << c.text;
    }
    // Spanish changes both the noun and the adjective with the number, so one and several are
    // checked separately.
    EXPECT_EQ(SettingsTexts::syncStatusLine(SyncStatus::pending, std::nullopt, 3, now, kEs).text,
              QStringLiteral("3 novedades disponibles"));
    EXPECT_EQ(SettingsTexts::syncStatusLine(SyncStatus::pending, std::nullopt, 1, now, kEs).text,
              QStringLiteral("1 novedad disponible"));
    EXPECT_EQ(SettingsTexts::syncStatusLine(SyncStatus::idle, ago(60), 0, now, kEs).text, QStringLiteral("Hace 1min"));
    // Without a backend nothing failed and nothing waits for a click, whatever the status says.
    for (const SyncStatus status : {SyncStatus::error, SyncStatus::pending, SyncStatus::idle}) {
        const SettingsTexts::SyncStatusLine line =
            SettingsTexts::syncStatusLine(status, std::nullopt, 0, now, kEn, false);
        EXPECT_EQ(line.text, QStringLiteral("No cloud backend set"));
        EXPECT_EQ(line.color.rgba(), qRgba(255, 255, 255, 97));
        EXPECT_EQ(SettingsTexts::syncStatusLine(status, std::nullopt, 0, now, kEs, false).text,
                  QStringLiteral("Sin backend en la nube"));
    }
}

// The counts come from two shapes: analysis_cache is a string that itself holds JSON, and the
// members of its object are the tracks (a and b give 2), while saved_sessions is a plain array. A
// value of another type counts as 0, as the array text "[1,2,3]" does, and a missing or unreadable
// timestamp gives "?".
TEST(BackupSummaryText, DateAndCountsReadDefensively) {
    struct Case {
        const char* json;
        const char* date;
        int tracks;
        int sessions;
    };
    const Case cases[] = {
        // The stored UTC fields as they are: no conversion to local time, no leading zeros.
        {R"({"timestamp":"2026-03-05T09:07:00.000Z","analysis_cache":"{\"a\":{},\"b\":{}}","saved_sessions":["x","y"]})",
         "5/3/2026 09:07", 2, 2},
        {R"({"timestamp":"2026-12-25T23:59:59.123456Z","analysis_cache":null,"saved_sessions":null})",
         "25/12/2026 23:59", 0, 0},
        {R"({"timestamp":"yesterday","analysis_cache":"not json","saved_sessions":"not a list"})", "?", 0, 0},
        {R"({"analysis_cache":"[1,2,3]","saved_sessions":[]})", "?", 0, 0},
        {R"({"timestamp":5,"analysis_cache":7,"saved_sessions":{"a":1}})", "?", 0, 0},
        {R"([1,2])", "?", 0, 0},
        {"", "?", 0, 0},
    };
    for (const Case& c : cases) {
        const SettingsTexts::BackupSummary s = SettingsTexts::summarizeBackup(QByteArray(c.json));
        EXPECT_EQ(s.date, QString::fromUtf8(c.date)) << c.json;
        EXPECT_EQ(s.tracks, c.tracks) << c.json;
        EXPECT_EQ(s.sessions, c.sessions) << c.json;
    }
}

// Spaces around the address are accepted, spaces inside the host are not. "localhost:8000" fails
// because the part before the colon reads as a scheme.
TEST(EngineAddressCheck, OnlyHttpOrHttpsWithAHost) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"http://localhost:8000", true},
        {"https://engine.example.com", true},
        {"  http://192.168.1.20:8000/  ", true},
        {"localhost:8000", false},
        {"ftp://engine.example.com", false},
        {"file:///etc/passwd", false},
        {"http://", false},
        {"https:///path-only", false},
        {"http://exa mple.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsActions::isValidEngineAddress(QString::fromUtf8(c.address)), c.valid) << c.address;
    }
}

// The limit covers the message alone, not the "Error: " prefix: exactly 50 characters stay whole,
// 52 become the first 50 plus three dots.
TEST(ConnectionErrorText, CutAtFiftyCharacters) {
    const QString fifty(50, QLatin1Char('x'));
    EXPECT_EQ(SettingsActions::connectionErrorText(QStringLiteral("Connection refused")),
              QStringLiteral("Error: Connection refused"));
    EXPECT_EQ(SettingsActions::connectionErrorText(fifty), QStringLiteral("Error: ") + fifty);
    EXPECT_EQ(SettingsActions::connectionErrorText(fifty + QStringLiteral("yz")),
              QStringLiteral("Error: ") + fifty + QStringLiteral("..."));
}

} // namespace
