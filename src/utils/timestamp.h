#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A point in time with microsecond precision. Stored records carry local times written as
// ISO-8601 text without a zone and with microseconds when there are any; QDateTime keeps only
// milliseconds, so a record read and written back would otherwise lose digits.
struct Timestamp {
    qint64 usecSinceEpoch = 0;

    static Timestamp now();
    static Timestamp fromDateTime(const QDateTime& dt);
    // Accepts "yyyy-MM-ddTHH:mm:ss" with 0 to 9 fractional digits (digits past the sixth are
    // dropped), a "T" or a space between date and time, and an optional "Z" or "±hh:mm" zone;
    // a text without a zone is local time. nullopt when the text is not such a date.
    static std::optional<Timestamp> parseIso(const QString& text);

    // Whether such a text names its zone ("Z" or an offset); false for a text that is no date.
    static bool isoTextHasZone(const QString& text);

    // Local time without a zone: three fractional digits, six when the microseconds are not zero.
    QString toIso() const;
    // The same digits in UTC, ending in "Z".
    QString toUtcIso() const;
    QDateTime toDateTime() const;
    qint64 msecSinceEpoch() const;

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Ids made from the creation time in milliseconds ("1718000000000"). Two ids made within the
// same millisecond would collide, so each id is at least one more than the previous one made by
// this process.
QString uniqueMillisecondsId();
qint64 uniqueMilliseconds();
// The first of `count` consecutive such values, as `count` calls in a row would give them.
qint64 reserveUniqueMilliseconds(qint64 count);
