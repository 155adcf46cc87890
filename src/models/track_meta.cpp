/*
 * Settles what a track shows and plays by laying the user's override over the analysis, and turns
 * the resulting record into JSON and back. fromAnalysis asks the rule functions for title, type,
 * tempo and energy word and copies the remaining fields from the analysis; mixingRecord goes
 * through fromAnalysis and then narrows the result. An override pointer may be null, which means
 * no edits. writeJson and fromJson are tied only by their key names, so a key changed in one must
 * change in the other.
 */
#include "models/track_meta.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Halves away from zero; a value beyond what milliseconds can hold is held at the limit.
std::chrono::milliseconds roundedSeconds(double seconds) {
    // The limit is one below the largest whole second count because doubles of this size hold only
    // even integers: 9223372036854775 would become 9223372036854776, and a thousand times that
    // exceeds qint64. 9223372036854774 is held exactly and fits.
    constexpr double kLimit = double(std::numeric_limits<qint64>::max() / 1000 - 1);
    const double whole = std::clamp(std::round(seconds), -kLimit, kLimit);
    return std::chrono::milliseconds(qint64(whole) * 1000);
}

QString percentText(double fraction) {
    double whole = std::round(fraction * 100);
    // A fraction of -0.004 becomes -0.4 and rounds to negative zero, which compares equal to 0 and
    // is replaced by plain zero.
    if (whole == 0) {
        whole = 0; // no "-0%"
    }
    // Nearly every track's confidence is a whole percentage from 0 to 100: those tens of
    // thousands of display records share the 101 texts instead of holding one each.
    static const QList<QString> kPercents = [] {
        QList<QString> texts;
        for (int p = 0; p <= 100; ++p) {
            texts.append(QString::number(p) + QLatin1Char('%'));
        }
        return texts;
    }();
    // Rounding has already happened, so the index is exact: 0.876 gives 88. Values outside the
    // table, such as 1.2, get a text of their own, "120%".
    if (whole >= 0 && whole <= 100) {
        return kPercents.at(qsizetype(whole));
    }
    return QString::number(whole, 'f', 0) + QLatin1Char('%');
}

} // namespace

QString TrackMeta::energyWord(int level) {
    // Tested from the highest threshold down, so each test can rely on the ones before it: 8 is
    // "very_high", 7 "high", 5 "medium" and 3 "low".
    if (level > 7) {
        return QStringLiteral("very_high");
    }
    if (level > 5) {
        return QStringLiteral("high");
    }
    if (level > 3) {
        return QStringLiteral("medium");
    }
    return QStringLiteral("low");
}

QString TrackMeta::titleFromFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or with nothing after its last dot, stays whole. Only the last
    // extension goes: "set.live.mp3" becomes "set.live".
    if (dot < 0 || dot == fileName.size() - 1) {
        return fileName;
    }
    return fileName.left(dot);
}

QString TrackMeta::displayTitle(const AudioAnalysis& analysis, const TrackOverride* trackOverride) {
    if (trackOverride && trackOverride->title) {
        return *trackOverride->title;
    }
    const std::optional<QString>& tagTitle = analysis.track.title;
    return tagTitle && !tagTitle->isEmpty() ? *tagTitle : titleFromFileName(analysis.track.fileName);
}

double TrackMeta::tempoInUse(double analysedBpm, std::optional<double> bpmAdjust) {
    // The adjustment is a difference, not a tempo: 120 with 2.5 plays at 122.5, and an analysed 0
    // with 128 plays at 128.
    return bpmAdjust ? analysedBpm + *bpmAdjust : analysedBpm;
}

double TrackMeta::tempoInUse(const AudioAnalysis& analysis, const TrackOverride* o) {
    return tempoInUse(analysis.tempo.bpm, o ? o->bpmAdjust : std::nullopt);
}

std::optional<double> TrackMeta::tempoInUse(const TrackMeta& track, const AudioAnalysis* analysis,
                                            const TrackOverride* o) {
    // Without an analysis the override is left out: a bpm that fromAnalysis stored already
    // includes the adjustment, and adding it again would count it twice.
    return analysis ? std::optional<double>(tempoInUse(*analysis, o)) : track.bpm;
}

const QString* TrackMeta::typeInUse(const AudioAnalysis* analysis, const TrackOverride* o) {
    if (o && o->trackType) {
        // The result points into the override or the analysis passed in, so callers must copy the
        // text before that object changes or goes away.
        return &*o->trackType;
    }
    return analysis ? &analysis->trackType : nullptr;
}

TrackMeta TrackMeta::fromAnalysis(const QString& trackId, const AudioAnalysis& analysis,
                                  const TrackOverride* o) {
    // Gives a pointer to the override's field when it holds a value, else null. The test is for
    // presence, so an empty text still wins; reading the text takes two dereferences, one for the
    // pointer and one for the optional.
    const auto pick =
        [&](const std::optional<QString> TrackOverride::*field) -> const std::optional<QString>* {
        return o && (o->*field) ? &(o->*field) : nullptr;
    };
    const std::optional<QString>* artist = pick(&TrackOverride::artist);
    const std::optional<QString>* title = pick(&TrackOverride::title);
    const std::optional<QString>* style = pick(&TrackOverride::style);
    const std::optional<QString>* energy = pick(&TrackOverride::energy);

    // The override's title has been checked by now, so displayTitle gets no override and decides
    // between tag and file name only.
    TrackMeta t(trackId, analysis.track.fileName, title ? **title : displayTitle(analysis, nullptr),
                style ? **style : analysis.genre, energy ? **energy : energyWord(analysis.energy.energyDJ),
                percentText(analysis.key.confidence), roundedSeconds(analysis.duration));
    t.path = analysis.track.filePath;
    t.artist = artist ? *artist : analysis.track.artist;
    // The dereference relies on the analysis being given, since typeInUse returns null only when
    // it has neither source.
    t.trackType = *typeInUse(&analysis, o);
    t.bpm = tempoInUse(analysis, o);
    t.key = analysis.key.key;
    t.camelot = analysis.key.camelot;
    t.addedAt = analysis.analyzedAt;
    t.year = analysis.year;
    t.origin = analysis.analysisSource;
    t.fingerprint = analysis.fingerprint;
    return t;
}

TrackMeta TrackMeta::mixingRecord(const QString& trackId, const AudioAnalysis& analysis,
                                  const TrackOverride* o) {
    TrackMeta t;
    // The override is copied only when it has a type to hide. With the type cleared in the copy,
    // typeInUse falls through to the analysis while the other edits still apply, and the caller's
    // override stays untouched.
    if (o && o->trackType) {
        TrackOverride shown = *o;
        shown.trackType.reset();
        t = fromAnalysis(trackId, analysis, &shown);
    } else {
        t = fromAnalysis(trackId, analysis, o);
    }
    t.year.reset();
    t.origin = QStringLiteral("desktop");
    t.fingerprint.reset();
    return t;
}

void TrackMeta::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("id", id);
    w.field("fileName", fileName);
    w.field("path", path);
    w.field("artist", artist);
    w.field("title", title);
    w.field("displayStyle", displayStyle);
    w.field("displayEnergy", displayEnergy);
    w.field("trackType", trackType);
    w.field("bpm", bpm);
    w.field("key", key);
    w.field("camelot", camelot);
    w.field("confidence", confidence);
    w.field("durationMs", qint64(duration.count()));
    w.field("addedAt", addedAt.toIso());
    w.field("year", year);
    w.field("origin", origin);
    w.field("fingerprint", fingerprint);
    w.endObject();
}

QByteArray TrackMeta::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.toUtf8();
}

TrackMeta TrackMeta::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("track: expected an object");
    }
    // Tests for presence only, and names the missing key in the error; the other fields fall back
    // to a default or stay unset.
    const auto required = [&](std::string_view key) {
        std::optional<QString> text = json.optString(key);
        if (!text) {
            throw JsonError("\"" + std::string(key) + "\": expected text, found nothing");
        }
        return *std::move(text);
    };
    TrackMeta t;
    t.id = required("id");
    t.fileName = required("fileName");
    t.path = json.optString("path");
    t.artist = json.optString("artist");
    t.title = required("title");
    t.displayStyle = json.string("displayStyle", QStringLiteral("techno"));
    t.displayEnergy = json.string("displayEnergy", QStringLiteral("medium"));
    t.trackType = json.optString("trackType");
    t.bpm = json.optNumber("bpm");
    t.key = json.optString("key");
    t.camelot = json.optString("camelot");
    t.confidence = json.string("confidence", QStringLiteral("0%"));
    t.duration = std::chrono::milliseconds(json.integer("durationMs", 0));
    const std::optional<QString> addedAt = json.optString("addedAt");
    const std::optional<Timestamp> parsed = addedAt ? Timestamp::parseIso(*addedAt) : std::nullopt;
    // A missing or unreadable date does not reject the track but becomes the time of reading, so
    // the same text read twice can give records that compare unequal.
    t.addedAt = parsed ? *parsed : Timestamp::now();
    t.year = json.optString("year");
    t.origin = json.string("origin", QStringLiteral("desktop"));
    t.fingerprint = json.optString("fingerprint");
    return t;
}
