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

// Every form a store holds reads as the instant a full conversion gives: local readings (no zone)
// as the local clock, "Z" as UTC, an offset as that offset; on days far apart, so each finds its
// own offset, and twice in a row, so the second reading reuses what the first found.
TEST(Timestamp, StoredDateFormsReadAsTheFullConversion) {
    struct Case {
        const char* text;
        QDate date;
        QTime time;
        std::optional<int> offsetSeconds; // none: local time
        qint64 micros;
    };
    const Case cases[] = {
        {"2024-01-01T00:00:00.000", {2024, 1, 1}, {0, 0}, std::nullopt, 0},
        {"2024-07-15T23:59:59.999999", {2024, 7, 15}, {23, 59, 59, 999}, std::nullopt, 999'999},
        {"1999-12-31 08:30:15.5", {1999, 12, 31}, {8, 30, 15, 500}, std::nullopt, 500'000},
        {"2031-06-01T12:00", {2031, 6, 1}, {12, 0}, std::nullopt, 0},
        {"2024-05-01T12:00:00.123456Z", {2024, 5, 1}, {12, 0, 0, 123}, 0, 123'456},
        {"2024-05-01T14:00:00+02:00", {2024, 5, 1}, {14, 0}, 7200, 0},
        {"2024-05-01T06:30:00.250-0530", {2024, 5, 1}, {6, 30, 0, 250}, -19800, 250'000},
        {"2024-12-31T23:00:00-03:00", {2024, 12, 31}, {23, 0}, -10800, 0},
        {"2024-01-01T00:15:00+14:00", {2024, 1, 1}, {0, 15}, 14 * 3600, 0},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            const QDateTime full = c.offsetSeconds
                                       ? QDateTime(c.date, c.time, Qt::OffsetFromUTC, *c.offsetSeconds)
                                       : QDateTime(c.date, c.time, Qt::LocalTime);
            ASSERT_TRUE(full.isValid()) << c.text;
            const std::optional<Timestamp> parsed = Timestamp::parseIso(QString::fromLatin1(c.text));
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->usecSinceEpoch, (full.toMSecsSinceEpoch() - c.time.msec()) * 1000 + c.micros) << c.text;
        }
    }
    // No zone lies further than fourteen hours from UTC.
    EXPECT_FALSE(Timestamp::parseIso(QStringLiteral("2024-05-01T14:00:00+15:00")));
    EXPECT_FALSE(Timestamp::parseIso(QStringLiteral("2024-05-01T14:00:00-14:01")));
}

// Local readings go through an offset found once per day; around the clock changes of a zone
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
