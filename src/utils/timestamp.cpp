#include "utils/timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
} // namespace

Timestamp Timestamp::now() { return fromDateTime(QDateTime::currentDateTime()); }

Timestamp Timestamp::fromDateTime(const QDateTime& dt) { return Timestamp{dt.toMSecsSinceEpoch() * 1000}; }

std::optional<Timestamp> Timestamp::parseIso(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto m = re.match(text.trimmed());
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
    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, QTimeZone::utc());
    } else {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int offset = (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60) *
                           (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        dt = QDateTime(date, time, QTimeZone(offset));
    }
    if (!dt.isValid()) {
        return std::nullopt;
    }
    return Timestamp{dt.toMSecsSinceEpoch() * 1000 + micros};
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

qint64 uniqueMilliseconds() {
    static qint64 last = 0;
    last = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
    return last;
}

QString uniqueMillisecondsId() { return QString::number(uniqueMilliseconds()); }
