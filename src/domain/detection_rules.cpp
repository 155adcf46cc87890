/*
 * Finds a detected track in the library, scores it against the track now playing, and turns both
 * into the texts, colours, links and records a card needs. DetectionLibraryIndex is built once
 * from the library and answers find(); the match it returns goes, as a nullable analysis, into the
 * functions that merge library values with the detection's own. The two merges rank their sources
 * in opposite ways: detectionShownValues prefers the library, detectionSessionTrack the detection.
 * Nothing here keeps state between calls except two constant tables, so results depend on the
 * arguments and, for local times, on the system's time zone.
 */
#include "domain/detection_rules.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Missing and blank text both become the empty string, so callers need a single isEmpty() test.
QString detectionNorm(const std::optional<QString>& text) { return text ? text->trimmed().toLower() : QString(); }

// The separator keeps the two parts apart: without it "ab" + "c" and "a" + "bc" would give the
// same key.
QString detectionExactKey(const QString& artist, const QString& title) {
    return artist + QLatin1Char('\n') + title;
}

// An empty text is contained in every other, so both sides must be non-empty. The index
// constructor keeps blank artists and titles out of the groups, and find() returns early on a
// blank detection.
bool detectionTextsAgree(const QString& a, const QString& b) { return a == b || a.contains(b) || b.contains(a); }

// Compares cut titles by prefix. A title such as "(intro)" cuts to nothing, and since every text
// starts with the empty one, empty cuts are refused here rather than left to the caller.
bool detectionCutsAgree(const QString& a, const QString& b) {
    return !a.isEmpty() && !b.isEmpty() && (a == b || a.startsWith(b) || b.startsWith(a));
}

// Pads to at least two digits, so 5 becomes "05"; longer numbers are not shortened.
QString detectionTwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The detection's time as its wall clock shows it: UTC parts for a time read with a zone.
QDateTime detectionWallTime(const DetectedTrack& detection) {
    const QDateTime instant = detection.timestamp.toDateTime();
    return detection.timestampIsUtc ? instant.toTimeZone(QTimeZone::utc()) : instant.toLocalTime();
}

} // namespace

// "strobe (club mix)" gives "strobe", and a title with no mark comes back whole but trimmed. A
// hyphen inside a word cuts as well, so "anti-hero" gives "anti", and a title that opens with a
// mark gives an empty text.
QString detectionCutTitle(const QString& title) {
    // A plain scan: the index of a large library cuts every title, and a pattern compiled per
    // call cost most of its build.
    const auto cut = std::find_if(title.cbegin(), title.cend(), [](QChar c) {
        return c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('-');
    });
    return QStringView(title.cbegin(), cut).trimmed().toString();
}

// One pass fills three structures that refer to each other by position in m_entries. These
// positions are not library positions, because null analyses are skipped, but they rise in the
// same order, which find() relies on to return the earliest match.
DetectionLibraryIndex::DetectionLibraryIndex(const OrderedMap<AnalysisPtr>& library) {
    m_entries.reserve(library.size());
    // Maps an artist's name to its place in m_artists; needed just while building, as find() walks
    // the groups instead.
    QHash<QString, qsizetype> artistSlots;
    for (qsizetype i = 0; i < library.size(); ++i) {
        const auto& entry = library.at(i);
        if (!entry.value) {
            continue;
        }
        const QString artist = detectionNorm(entry.value->track.artist);
        const QString title = detectionNorm(entry.value->track.title);
        // Taken before the append, so it is the position the new entry is about to get.
        const qsizetype index = m_entries.size();
        m_entries.append(Entry{entry.key, entry.value, title, detectionCutTitle(title)});
        const QString exactKey = detectionExactKey(artist, title);
        // With duplicate artist and title the first entry stays, so that the exact lookup also
        // answers with the earliest in library order.
        if (!m_exact.contains(exactKey)) {
            m_exact.insert(exactKey, index);
        }
        // Such an entry still counts in size(), but it joins no group, where its empty text would
        // agree with every detection.
        if (artist.isEmpty() || title.isEmpty()) {
            continue;
        }
        auto slot = artistSlots.constFind(artist);
        if (slot == artistSlots.cend()) {
            slot = artistSlots.insert(artist, m_artists.size());
            m_artists.append(Artist{artist, {}});
        }
        m_artists[*slot].entries.append(index);
    }
}

std::optional<DetectionLibraryIndex::Match> DetectionLibraryIndex::find(const QString& artist,
                                                                        const QString& title) const {
    const QString a = artist.trimmed().toLower();
    const QString t = title.trimmed().toLower();
    if (a.isEmpty() || t.isEmpty()) {
        return std::nullopt;
    }
    // The exact hit comes before the scan, so it wins even over a looser match that stands earlier
    // in the library.
    if (const auto exact = m_exact.constFind(detectionExactKey(a, t)); exact != m_exact.cend()) {
        const Entry& e = m_entries.at(*exact);
        return Match{e.trackId, e.analysis};
    }
    const QString cut = detectionCutTitle(t);
    // Holds the smallest matching position over all agreeing artists. Groups stand in the order of
    // their first entry, so the first group to match need not hold the earliest match: if one
    // artist has entries 0 and 5 and matches at 5, a later group matching at 2 must still win.
    qsizetype best = -1;
    for (const Artist& candidate : m_artists) {
        if (!detectionTextsAgree(candidate.name, a)) {
            continue;
        }
        for (const qsizetype index : candidate.entries) {
            // Positions rise within a group, so once one reaches the best so far, the rest of this
            // group cannot improve on it.
            if (best >= 0 && index >= best) {
                break;
            }
            const Entry& e = m_entries.at(index);
            // The cut titles catch different versions of one track: "strobe (club mix)" and
            // "strobe - radio edit" do not contain each other, but both cut to "strobe".
            if (detectionTextsAgree(e.title, t) || detectionCutsAgree(e.cutTitle, cut)) {
                best = index;
                break;
            }
        }
    }
    if (best < 0) {
        return std::nullopt;
    }
    return Match{m_entries.at(best).trackId, m_entries.at(best).analysis};
}

// The pattern is strict: numbers 1 to 12 without a leading zero and a capital A or B, so "08A" and
// "8a" give an empty list.
QStringList compatibleCamelotCodes(const QString& code) {
    static const QRegularExpression pattern(QStringLiteral("^(1[0-2]|[1-9])([AB])$"));
    const QRegularExpressionMatch m = pattern.match(code);
    if (!m.hasMatch()) {
        return {};
    }
    const int n = m.captured(1).toInt();
    const QString letter = m.captured(2);
    const QString other = letter == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A");
    // The numbers form a ring, so 12 and 1 are neighbours: "12B" gives 12B, 11B, 1B and 12A.
    const int previous = n == 1 ? 12 : n - 1;
    const int next = n == 12 ? 1 : n + 1;
    return {code, QString::number(previous) + letter, QString::number(next) + letter, QString::number(n) + other};
}

// Adds up to 40 points for tempo, 40 for key and 20 for energy, 100 at most. An empty result means
// there was nothing to compare, whereas a score of 0 means that the values were compared and did
// not fit. The detection's energy alone is not enough for a result.
std::optional<DetectionCompatibility> detectionCompatibility(const DetectedTrack& detection,
                                                             const AudioAnalysis* playing,
                                                             const TrackOverride* playingOverride) {
    if (!playing || (!detection.bpm && !detection.camelot)) {
        return std::nullopt;
    }
    DetectionCompatibility result;
    const double playingTempo = TrackMeta::tempoInUse(*playing, playingOverride);
    if (detection.bpm && playingTempo > 0) {
        const double difference = std::abs(*detection.bpm - playingTempo);
        // Both limits are inclusive, and bpmOk is set for the closer one alone. Against 128, a
        // detection at 124 gets 40 points, one at 121 gets 20 and one at 119 none. Half and double
        // tempos are not folded, so 64 against 128 gets none.
        if (difference <= 4) {
            result.score += 40;
            result.bpmOk = true;
        } else if (difference <= 8) {
            result.score += 20;
        }
    }
    const QString playingCode = playing->key.camelot.value_or(QString());
    // The playing track's code is the centre of the comparison; if it is no valid code the list is
    // empty and no points are given.
    if (detection.camelot && !playingCode.isEmpty() &&
        compatibleCamelotCodes(playingCode).contains(*detection.camelot)) {
        result.keyOk = true;
        result.score += 40;
    }
    // A playing energy of 0 or below counts as unknown, since it would otherwise lie within 2 of a
    // low detected level.
    if (detection.energyDj && playing->energy.energyDJ > 0 && std::abs(*detection.energyDj - playing->energy.energyDJ) <= 2) {
        result.score += 20;
    }
    return result;
}

// Fallback works field by field, with a different test for each kind: texts must be present or
// non-empty and a duration above zero, while tempo and energy come from the match whenever there
// is one, even if they are 0.
DetectionShownValues detectionShownValues(const DetectedTrack& detection, const AudioAnalysis* match,
                                          const TrackOverride* matchOverride) {
    DetectionShownValues v;
    v.bpm = match ? std::optional<double>(TrackMeta::tempoInUse(*match, matchOverride)) : detection.bpm;
    v.key = match && match->key.key ? match->key.key : detection.key;
    v.camelot = match && match->key.camelot ? match->key.camelot : detection.camelot;
    v.energy = match ? std::optional<int>(match->energy.energyDJ) : detection.energyDj;
    v.genre = match && !match->genre.isEmpty() ? std::optional<QString>(match->genre) : detection.genre;
    v.subgenre = match && match->subgenre ? match->subgenre : detection.subgenre;
    v.trackType = match && !match->trackType.isEmpty() ? std::optional<QString>(match->trackType) : detection.trackType;
    v.duration = match && match->duration > 0 ? std::optional<double>(match->duration) : detection.duration;
    // The flags change over as a block: with a match, its false hides a true in the detection,
    // because a plain flag cannot say "unknown". Without one, an unset flag is shown as false.
    if (match) {
        v.intro = match->structure.hasIntro;
        v.drop = match->structure.hasDrop;
        v.breakdown = match->structure.hasBreakdown;
        v.outro = match->structure.hasOutro;
        v.vocals = match->hasVocals;
        v.heavyBass = match->hasHeavyBass;
    } else {
        v.intro = detection.hasIntro.value_or(false);
        v.drop = detection.hasDrop.value_or(false);
        v.breakdown = detection.hasBreakdown.value_or(false);
        v.outro = detection.hasOutro.value_or(false);
        v.vocals = detection.hasVocals.value_or(false);
        v.heavyBass = detection.hasHeavyBass.value_or(false);
    }
    return v;
}

// Scores from detectionCompatibility move in steps of 20, and tempo and energy together reach just
// 60. Green therefore needs an agreeing key plus 40 points more, while a close tempo alone gives
// amber.
QColor detectionScoreColor(int score) {
    if (score >= 70) {
        return QColor(0xFF00E676u);
    }
    return score >= 40 ? QColor(0xFFFFD740u) : QColor(0xFFFF5252u);
}

// The limits 3, 5 and 7 are the same as in detectionEnergyWord; change them together, or the
// colour and the word will disagree.
QColor detectionEnergyColor(std::optional<int> level) {
    if (!level) {
        return QColor(0xFF9E9E9Eu);
    }
    if (*level <= 3) {
        return QColor(0xFF00E676u);
    }
    if (*level <= 5) {
        return QColor(0xFFFFD740u);
    }
    return *level <= 7 ? QColor(0xFFFFAB40u) : QColor(0xFFFF5252u);
}

QString detectionEnergyWord(int level, bool spanish) {
    if (level > 7) {
        return spanish ? QStringLiteral("MUY ALTA") : QStringLiteral("VERY HIGH");
    }
    if (level > 5) {
        return spanish ? QStringLiteral("ALTA") : QStringLiteral("HIGH");
    }
    if (level > 3) {
        return spanish ? QStringLiteral("MEDIA") : QStringLiteral("MEDIUM");
    }
    return spanish ? QStringLiteral("BAJA") : QStringLiteral("LOW");
}

QString detectionRelativeDate(const DetectedTrack& detection, const QDateTime& now, bool spanish,
                              const QString& justNow) {
    const qint64 msec = now.toMSecsSinceEpoch() - detection.timestamp.msecSinceEpoch();
    // Must come before the division, which truncates towards zero: 30 seconds ahead would
    // otherwise give 0 minutes and read as "0m ago".
    if (msec < 0) {
        return justNow;
    }
    // Each unit is cut, not rounded: 119 minutes read as 1h, and 6 days 23 hours as 6d. Days are
    // spans of 24 hours, not calendar days, and less than a minute reads as 0m.
    const qint64 minutes = msec / 60000;
    if (minutes < 60) {
        return spanish ? QStringLiteral("Hace %1m").arg(minutes) : QStringLiteral("%1m ago").arg(minutes);
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return spanish ? QStringLiteral("Hace %1h").arg(hours) : QStringLiteral("%1h ago").arg(hours);
    }
    const qint64 days = hours / 24;
    if (days <= 6) {
        return spanish ? QStringLiteral("Hace %1d").arg(days) : QStringLiteral("%1d ago").arg(days);
    }
    const QDate date = detectionWallTime(detection).date();
    return detectionTwoDigits(date.day()) + QLatin1Char('/') + detectionTwoDigits(date.month());
}

QString detectionDateTimeText(const DetectedTrack& detection) {
    const QDateTime wall = detectionWallTime(detection);
    return detectionTwoDigits(wall.date().day()) + QLatin1Char('/') + detectionTwoDigits(wall.date().month()) + QLatin1Char('/') +
           QString::number(wall.date().year()) + QLatin1Char(' ') + detectionTwoDigits(wall.time().hour()) + QLatin1Char(':') +
           detectionTwoDigits(wall.time().minute());
}

// Rounds before splitting, so 59.6 becomes "1:00" and not "0:60". There is no hour part: 3725
// seconds give "62:05".
QString detectionDurationText(double seconds) {
    const qint64 whole = std::llround(seconds);
    return QString::number(whole / 60) + QLatin1Char(':') + detectionTwoDigits(int(whole % 60));
}

QString detectionTrackTypeLabel(const QString& type) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("warmup"), QStringLiteral("Warm-up")},
        {QStringLiteral("peak_time"), QStringLiteral("Peak Time")},
        {QStringLiteral("peaktime"), QStringLiteral("Peak Time")},
        {QStringLiteral("peak"), QStringLiteral("Peak Time")},
        {QStringLiteral("mainstage"), QStringLiteral("Mainstage")},
        {QStringLiteral("opener"), QStringLiteral("Opener")},
        {QStringLiteral("closing"), QStringLiteral("Closing")},
        {QStringLiteral("builder"), QStringLiteral("Builder")},
        {QStringLiteral("breakdown"), QStringLiteral("Breakdown")},
        {QStringLiteral("transition"), QStringLiteral("Transition")},
        {QStringLiteral("filler"), QStringLiteral("Filler")},
        {QStringLiteral("cooldown"), QStringLiteral("Cooldown")},
        {QStringLiteral("intro"), QStringLiteral("Intro")},
        {QStringLiteral("outro"), QStringLiteral("Outro")},
        {QStringLiteral("anthem"), QStringLiteral("Anthem")},
        {QStringLiteral("tool"), QStringLiteral("Tool")},
        {QStringLiteral("acapella"), QStringLiteral("Acapella")},
        {QStringLiteral("instrumental"), QStringLiteral("Instrumental")},
    };
    // Keys are lower case, so the type is lowered for the lookup. An unknown type keeps its own
    // spelling after the first letter: "festival_tool" becomes "Festival_tool".
    if (const auto it = labels.constFind(type.toLower()); it != labels.cend()) {
        return *it;
    }
    return type.isEmpty() ? type : type.left(1).toUpper() + type.mid(1);
}

TrackMeta detectionSessionTrack(const DetectedTrack& detection, const AudioAnalysis* match,
                                const TrackOverride* matchOverride, Timestamp now) {
    // The id depends on artist and title alone, so adding the same detection again gives the same
    // id whatever its time, tempo or match.
    const QString hashed = QString::fromLatin1(
        QCryptographicHash::hash((QStringLiteral("detected_") + detection.artist + QLatin1Char('_') + detection.title)
                                     .toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex());
    // The match is not asked for energy: without a detected level the word stays "medium".
    QString energy = QStringLiteral("medium");
    if (detection.energyDj) {
        energy = TrackMeta::energyWord(*detection.energyDj);
    }
    // Rounded to whole seconds below, before the change to milliseconds: 245.4 becomes 245000 ms.
    const double seconds = detection.duration ? *detection.duration : match ? match->duration : 0.0;
    TrackMeta track(hashed, detection.artist + QStringLiteral(" - ") + detection.title, detection.title,
                    detection.genre ? *detection.genre : match ? match->genre : QString(), energy,
                    QStringLiteral("detected"), std::chrono::milliseconds(std::llround(seconds) * 1000));
    track.artist = detection.artist;
    if (match) {
        track.path = match->track.filePath;
    }
    track.bpm = detection.bpm ? detection.bpm
                : match       ? std::optional<double>(TrackMeta::tempoInUse(*match, matchOverride))
                              : std::nullopt;
    track.key = detection.key ? detection.key : match ? match->key.key : std::nullopt;
    track.camelot = detection.camelot ? detection.camelot : match ? match->key.camelot : std::nullopt;
    track.addedAt = now;
    return track;
}

// Absent values leave out their brackets altogether. The tempo is rounded to a whole number, so
// 127.6 is written as 128.
QString detectionLongCopy(const DetectedTrack& detection, const DetectionShownValues& shown) {
    QString text = detection.artist + QStringLiteral(" - ") + detection.title;
    if (shown.bpm) {
        text += QStringLiteral(" [%1 BPM]").arg(std::llround(*shown.bpm));
    }
    if (shown.camelot) {
        text += QStringLiteral(" [%1]").arg(*shown.camelot);
    }
    if (shown.energy) {
        text += QStringLiteral(" [E%1]").arg(*shown.energy);
    }
    if (shown.genre) {
        text += QStringLiteral(" [%1]").arg(*shown.genre);
    }
    return text;
}

QString detectionShortCopy(const DetectedTrack& detection) {
    QString text = detection.artist + QStringLiteral(" - ") + detection.title;
    if (detection.bpm) {
        text += QStringLiteral(" [%1 BPM]").arg(std::llround(*detection.bpm));
    }
    if (detection.camelot) {
        text += QStringLiteral(" [%1]").arg(*detection.camelot);
    }
    return text;
}

QString detectionSearchUrl(DetectionSearchSite site, const QString& baseAddress, const QString& artist,
                           const QString& title) {
    QString base = baseAddress;
    // Each search path starts with a slash, so trailing ones are removed from the base to avoid
    // doubling it.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // The last branch takes every site that is not one of the first two, so a new enum value needs
    // its own case here.
    const char* path = site == DetectionSearchSite::youtube    ? "/results?search_query="
                       : site == DetectionSearchSite::beatport ? "/search?q="
                                                               : "/search/sounds?q=";
    // As a URI component: only letters, digits and - _ . ! ~ * ' ( ) stay as they are.
    const QByteArray query = QUrl::toPercentEncoding(artist + QLatin1Char(' ') + title, "!~*'()");
    // The encoded query is plain ASCII, so Latin-1 loses nothing: "Above & Beyond" becomes
    // "Above%20%26%20Beyond", and its ampersand cannot start a new parameter.
    return base + QLatin1String(path) + QString::fromLatin1(query);
}

// The host test refuses addresses such as "http:page", which have an accepted scheme but name no
// server.
bool isOpenableWebAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The first way fills just filePath, the second just streamTrackId. A match whose analysis has no
// file path also goes on to the search.
std::optional<DetectionPreviewSource> detectionPreviewSource(const DetectedTrack& detection,
                                                             const std::optional<DetectionLibraryIndex::Match>& match,
                                                             const OrderedMap<AnalysisPtr>& library) {
    if (match && match->analysis && !match->analysis->track.filePath.isEmpty()) {
        return DetectionPreviewSource{match->analysis->track.filePath, {}};
    }
    const QString a = detection.artist.toLower();
    const QString t = detection.title.toLower();
    // Without this, a detection with no artist and title would equal the first library track that
    // lacks both.
    if (a.isEmpty() || t.isEmpty()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < library.size(); ++i) {
        const AnalysisPtr& analysis = library.valueAt(i);
        if (!analysis) {
            continue;
        }
        const QString la = analysis->track.artist.value_or(QString()).toLower();
        const QString lt = analysis->track.title.value_or(QString()).toLower();
        // Containment runs one way here, unlike in find(): a detected "strobe (club mix)" accepts
        // the library's "strobe", but not the reverse. The empty checks are needed because every
        // text contains the empty one.
        if ((la == a && lt == t) || (!la.isEmpty() && !lt.isEmpty() && a.contains(la) && t.contains(lt))) {
            return DetectionPreviewSource{{}, library.keyAt(i)};
        }
    }
    return std::nullopt;
}

// Milliseconds are dropped first: 245000 gives 245 seconds, a third is 81.67, and the preview
// starts at 82.
qint64 detectionPreviewStartSeconds(qint64 durationMs) {
    const qint64 wholeSeconds = durationMs / 1000;
    return std::llround(double(wholeSeconds) / 3.0);
}
