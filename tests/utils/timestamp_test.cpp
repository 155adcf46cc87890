#include "utils/timestamp.h"

#include <QSet>

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

TEST(Timestamp, ReadsAndWritesStoredForms) {
    struct Case {
        const char* text;
        const char* written; // "" when unreadable
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00.123", "2024-05-01T12:00:00.123"},
        {"2024-05-01T12:00:00.123456", "2024-05-01T12:00:00.123456"},
        {"2024-05-01T12:00:00.120000", "2024-05-01T12:00:00.120"},
        {"2024-05-01T12:00:00", "2024-05-01T12:00:00.000"},
        {"2024-05-01 12:00:00.5", "2024-05-01T12:00:00.500"},
        {"2024-05-01T12:00:00.1234567", "2024-05-01T12:00:00.123456"},
        {"2024-13-01T12:00:00", ""},
        {"yesterday", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = Timestamp::parseIso(QString::fromLatin1(c.text));
        if (*c.written == '\0') {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->toIso(), QString::fromLatin1(c.written)) << c.text;
        }
    }
}

TEST(Timestamp, ZoneSuffixIsConvertedToTheSameInstant) {
    const auto utc = Timestamp::parseIso(QStringLiteral("2024-05-01T12:00:00.000Z"));
    const auto plusTwo = Timestamp::parseIso(QStringLiteral("2024-05-01T14:00:00.000+02:00"));
    ASSERT_TRUE(utc && plusTwo);
    EXPECT_EQ(*utc, *plusTwo);
    // Written back as local time without a zone, which reads as the same instant.
    EXPECT_EQ(Timestamp::parseIso(utc->toIso()), utc);
}

// Local readings go through an offset found once per hour; around the clock changes of a zone
// with summer time every reading must still be the instant the full conversion gives.
TEST(Timestamp, LocalReadingsAroundClockChangesMatchTheFullConversion) {
    const QByteArray previousZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    for (const QDate day : {QDate(2031, 3, 30), QDate(2031, 10, 26)}) { // days not read by any other test
        for (int minute = 0; minute < 24 * 60; minute += 7) {
            const QTime time(minute / 60, minute % 60, minute % 59);
            const QString text = QStringLiteral("%1T%2.250").arg(day.toString(Qt::ISODate), time.toString(Qt::ISODate));
            const QDateTime full(day, time, Qt::LocalTime);
            const std::optional<Timestamp> parsed = Timestamp::parseIso(text);
            if (!full.isValid()) {
                EXPECT_FALSE(parsed) << text.toStdString();
                continue;
            }
            ASSERT_TRUE(parsed) << text.toStdString();
            EXPECT_EQ(parsed->usecSinceEpoch, full.toMSecsSinceEpoch() * 1000 + 250'000) << text.toStdString();
        }
    }
    if (previousZone.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", previousZone);
    }
    tzset();
}

TEST(Timestamp, MillisecondIdsNeverRepeat) {
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        seen.insert(uniqueMillisecondsId());
    }
    EXPECT_EQ(seen.size(), 1000);
}
