#include "utils/timestamp.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

constexpr qint64 kMsPerDay = 86'400'000;
constexpr qint64 kUnixEpochJulianDay = 2'440'588;
constexpr int kMaxUtcOffsetSeconds = 14 * 3600;

// The wall-clock reading as if it were UTC, in milliseconds since the epoch.
qint64 wallMs(const QDate& date, const QTime& time) {
    return (date.toJulianDay() - kUnixEpochJulianDay) * kMsPerDay + time.msecsSinceStartOfDay();
}

// Local wall time to an instant. The C library's conversion looks the zone up (and takes a
// process-wide lock) on every call, and a library load reads one date per record on every core at
// once; so the offset from UTC is found once per local day and reused for the readings within it
// when it is the same at both ends of that day (no change of offset inside: zones change at most
// once a day). Days with a change, and readings the conversion refuses, go through the full
// conversion every time. The offsets are forgotten after a minute, so a change of the system's
// time zone is not missed for long.
std::optional<qint64> localToUtcMs(const QDate& date, const QTime& time) {
    struct Offsets {
        QHash<qint64, std::optional<qint64>> byDay; // none: the offset changes within that day
        std::chrono::steady_clock::time_point since;
    };
    thread_local Offsets cache;
    const auto now = std::chrono::steady_clock::now();
    if (now - cache.since > std::chrono::minutes(1) || cache.byDay.size() > 8192) {
        cache.byDay.clear();
        cache.since = now;
    }
    auto it = cache.byDay.constFind(date.toJulianDay());
    if (it == cache.byDay.cend()) {
        const QTime first(0, 0);
        const QTime last(23, 59, 59, 999);
        const QDateTime start(date, first, Qt::LocalTime);
        const QDateTime end(date, last, Qt::LocalTime);
        std::optional<qint64> offset;
        if (start.isValid() && end.isValid()) {
            const qint64 atStart = wallMs(date, first) - start.toMSecsSinceEpoch();
            if (atStart == wallMs(date, last) - end.toMSecsSinceEpoch()) {
                offset = atStart;
            }
        }
        it = cache.byDay.insert(date.toJulianDay(), offset);
    }
    if (*it) {
        return wallMs(date, time) - **it;
    }
    const QDateTime dt(date, time, Qt::LocalTime);
    return dt.isValid() ? std::optional<qint64>(dt.toMSecsSinceEpoch()) : std::nullopt;
}
} // namespace

// The instant alone: a local QDateTime would look the zone up on every call, and the C library
// re-reads the zone file each time when TZ is unset; every new track record starts with the time
// it was made.
Timestamp Timestamp::now() { return Timestamp{QDateTime::currentMSecsSinceEpoch() * 1000}; }

Timestamp Timestamp::fromDateTime(const QDateTime& dt) { return Timestamp{dt.toMSecsSinceEpoch() * 1000}; }

namespace {
const QRegularExpression& timestampIsoPattern() {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    return re;
}
} // namespace

bool Timestamp::isoTextHasZone(const QString& text) {
    const auto m = timestampIsoPattern().match(text.trimmed());
    return m.hasMatch() && !m.captured(8).isEmpty();
}

std::optional<Timestamp> Timestamp::parseIso(const QString& text) {
    const auto m = timestampIsoPattern().match(text.trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    qint64 micros = 0;
    if (const QString frac = m.captured(7); !frac.isEmpty()) {
        micros = frac.left(6).leftJustified(6, QLatin1Char('0')).toLongLong();
    }
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        const std::optional<qint64> ms = localToUtcMs(date, time);
        return ms ? std::optional<Timestamp>(Timestamp{*ms * 1000 + micros}) : std::nullopt;
    }
    // A named offset is plain arithmetic: building a zone for it would look it up per reading.
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        offsetSeconds = (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60) *
                        (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    if (std::abs(offsetSeconds) > kMaxUtcOffsetSeconds) {
        return std::nullopt; // no zone is that far from UTC
    }
    return Timestamp{(wallMs(date, time) - qint64(offsetSeconds) * 1000) * 1000 + micros};
}

qint64 Timestamp::msecSinceEpoch() const { return floorDiv(usecSinceEpoch, 1000); }

QDateTime Timestamp::toDateTime() const { return QDateTime::fromMSecsSinceEpoch(msecSinceEpoch()); }

QString Timestamp::toIso() const {
    const qint64 ms = msecSinceEpoch();
    const int microRemainder = static_cast<int>(usecSinceEpoch - ms * 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    QString out = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microRemainder != 0) {
        out += QStringLiteral("%1").arg(microRemainder, 3, 10, QLatin1Char('0'));
    }
    return out;
}

QString Timestamp::toUtcIso() const {
    const qint64 ms = msecSinceEpoch();
    const int microRemainder = static_cast<int>(usecSinceEpoch - ms * 1000);
    QString out = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microRemainder != 0) {
        out += QStringLiteral("%1").arg(microRemainder, 3, 10, QLatin1Char('0'));
    }
    return out + QLatin1Char('Z');
}

namespace {
qint64 lastUniqueMilliseconds = 0;
}

qint64 reserveUniqueMilliseconds(qint64 count) {
    const qint64 first = std::max(QDateTime::currentMSecsSinceEpoch(), lastUniqueMilliseconds + 1);
    lastUniqueMilliseconds = first + std::max<qint64>(count, 1) - 1;
    return first;
}

qint64 uniqueMilliseconds() { return reserveUniqueMilliseconds(1); }

QString uniqueMillisecondsId() { return QString::number(uniqueMilliseconds()); }
