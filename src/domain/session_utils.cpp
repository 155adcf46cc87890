/*
 * Reduces tracks to small comparable values and scores transitions on them. A TrackMeta becomes a
 * MixingKey holding code bits, an energy level and an optional tempo, and the pair score is then
 * computed from two such keys, so the single-pair call and the callers that prepare whole lists
 * share one formula. Camelot codes are upper-cased before they are looked up.
 */
#include "domain/session_utils.h"

#include <QHash>

#include "constants/camelot_constants.h"
#include "constants/energy_constants.h"

#include <algorithm>

namespace {

// A negative result means the text is none of the known codes; callers test for that before
// shifting or indexing with it.
int sessionUpperCodeIndex(const QString& code) {
    return camelotCodeIndex(code.toUpper());
}

} // namespace

const QMap<QString, QStringList>& SessionConstants::compatibleKeys() {
    static const QMap<QString, QStringList> table = [] {
        QMap<QString, QStringList> rows;
        for (int index = 0; index < kCamelotCodeCount; ++index) {
            // Indices 0 to 11 are 1A to 12A and 12 to 23 are 1B to 12B: index 14 gives 14 % 12 + 1
            // = 3 and B, so its row is 3B, 3A, 2B, 4B.
            const int number = index % 12 + 1;
            const QChar letter = index < 12 ? u'A' : u'B';
            const QChar other = index < 12 ? u'B' : u'A';
            const auto code = [](int n, QChar l) { return QString::number(n) + l; };
            rows.insert(code(number, letter), {code(number, letter), code(number, other),
                                               code(number == 1 ? 12 : number - 1, letter),
                                               code(number == 12 ? 1 : number + 1, letter)});
        }
        return rows;
    }();
    return table;
}

bool SessionConstants::isHarmonicallyCompatible(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    const int from = sessionUpperCodeIndex(a);
    const int to = sessionUpperCodeIndex(b);
    return from >= 0 && to >= 0 && areCamelotIndicesCompatible(from, to);
}

int SessionUtils::calculateTransitionScore(const TrackMeta& from, const TrackMeta& to) {
    // Only equality of the text numbers matters, so 0 and 1 are enough for one pair. Two tracks
    // without a code both read as "" and earn the 40 key points.
    const bool sameText = from.camelot.value_or(QString()) == to.camelot.value_or(QString());
    return MixingKey::of(from, 0).transitionScore(MixingKey::of(to, sameText ? 0 : 1));
}

int SessionUtils::compareEnergy(const TrackMeta& a, const TrackMeta& b) {
    const int la = energyLevel(a);
    const int lb = energyLevel(b);
    return la < lb ? -1 : la > lb ? 1 : 0;
}

QString SessionUtils::formatDuration(std::chrono::milliseconds duration) {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(duration).count();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count() - 60 * hours;
    if (hours == 0) {
        return QStringLiteral("%1m").arg(minutes);
    }
    return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
}

QString SessionUtils::transitionQuality(int score) {
    if (score >= 80) {
        return QStringLiteral("perfect");
    }
    if (score >= 60) {
        return QStringLiteral("good");
    }
    if (score >= 40) {
        return QStringLiteral("acceptable");
    }
    return QStringLiteral("difficult");
}

int SessionUtils::energyLevel(const TrackMeta& track) {
    return EnergyUtils::displayEnergyToDjLevel(track.displayEnergy);
}

std::vector<MixingKey> MixingKey::of(const QList<TrackMeta>& tracks) {
    std::vector<MixingKey> keys;
    keys.reserve(tracks.size());
    QHash<QString, int> texts;
    for (const TrackMeta& track : tracks) {
        const QString text = track.camelot.value_or(QString());
        auto it = texts.constFind(text);
        if (it == texts.cend()) {
            // The size is read before the insertion, so new texts get 0, 1, 2 and so on. The
            // numbers compare only within one list.
            it = texts.insert(text, int(texts.size()));
        }
        keys.push_back(of(track, *it));
    }
    return keys;
}

MixingKey MixingKey::of(const TrackMeta& track, int codeText) {
    MixingKey key;
    key.codeText = codeText;
    const int code = track.camelot ? sessionUpperCodeIndex(*track.camelot) : -1;
    if (code >= 0) {
        // A code outside the table leaves both masks 0, so such a track matches by equal text
        // alone.
        key.codeBit = 1U << code;
        for (int other = 0; other < kCamelotCodeCount; ++other) {
            if (areCamelotIndicesCompatible(code, other)) {
                key.compatible |= 1U << other;
            }
        }
    }
    // The tables of the chains are indexed by level; displayEnergyToDjLevel stays within 1..10.
    key.level = std::clamp(SessionUtils::energyLevel(track), 1, 10);
    if (const std::optional<double> bpm = SessionUtils::knownBpm(track)) {
        key.bpm = *bpm;
        key.hasBpm = true;
    }
    return key;
}

