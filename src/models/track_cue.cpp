/*
 * Holds the fixed look and stored id of each cue type, converts cues to JSON and back, formats
 * them for display and assigns hot-cue pads for export. The lookups by type go through one table
 * indexed by the enum value. Reading is lenient about unknown types, snap modes and pad numbers,
 * which fall back to a default, but strict about dates, where text that does not parse throws.
 * Equality of cues compares ids only, so code that needs to see an edit must compare the fields.
 */
#include "models/track_cue.h"

#include "platform/json.h"

#include <algorithm>
#include <array>

namespace {

// The row repeats its type because cueTypeFromId searches by id and returns it, while info() goes
// by position. Both must agree, so the rows have to follow the enum.
struct CueTypeInfo {
    CueType type;
    const char* id;
    const char* displayName;
    quint32 color;
    const char* icon;
};

// In the order of CueType.
constexpr CueTypeInfo kCueTypes[] = {
    {CueType::mixIn, "mix_in", "Mix In", 0xFF22C55E, "login"},
    {CueType::mixOut, "mix_out", "Mix Out", 0xFFEF4444, "logout"},
    {CueType::drop, "drop", "Drop", 0xFFF59E0B, "flash_on"},
    {CueType::breakdown, "breakdown", "Breakdown", 0xFF3B82F6, "waves"},
    {CueType::vocal, "vocal", "Vocal", 0xFFA855F7, "mic"},
    {CueType::buildup, "buildup", "Build-up", 0xFFF97316, "trending_up"},
    {CueType::loop, "loop", "Loop", 0xFFE2E8F0, "loop"},
    {CueType::custom, "custom", "Custom", 0xFF64748B, "flag"},
};

const CueTypeInfo& info(CueType type) {
    return kCueTypes[static_cast<int>(type)];
}

QString twoDigits(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

Timestamp readCueRecordTime(const JsonValue& json, std::string_view key) {
    const std::optional<QString> text = json.optString(key);
    // An absent date becomes now, but a text that is present and does not parse is an error, so a
    // damaged date is not silently replaced.
    if (!text) {
        return Timestamp::now();
    }
    const std::optional<Timestamp> parsed = Timestamp::parseIso(*text);
    if (!parsed) {
        throw JsonError("\"" + std::string(key) + "\" is not an ISO-8601 date: " + text->toStdString());
    }
    return *parsed;
}

QString cueTypeId(CueType type) {
    return QString::fromLatin1(info(type).id);
}

CueType cueTypeFromId(const QString& id) {
    for (const CueTypeInfo& entry : kCueTypes) {
        if (id == QLatin1String(entry.id)) {
            return entry.type;
        }
    }
    // The unknown id itself is not kept: such a cue is written back as "custom".
    return CueType::custom;
}

QString cueTypeDisplayName(CueType type) {
    return QString::fromLatin1(info(type).displayName);
}

quint32 cueTypeColor(CueType type) {
    return info(type).color;
}

QString cueTypeIconName(CueType type) {
    return QString::fromLatin1(info(type).icon);
}

QString cueSnapModeId(CueSnapMode mode) {
    switch (mode) {
    case CueSnapMode::beat:
        return QStringLiteral("beat");
    case CueSnapMode::bar:
        return QStringLiteral("bar");
    case CueSnapMode::free:
        break;
    }
    // Placed after the switch so that the function returns a valid id for any value, not just for
    // `free`.
    return QStringLiteral("free");
}

CueSnapMode cueSnapModeFromId(const QString& id) {
    if (id == QLatin1String("beat")) {
        return CueSnapMode::beat;
    }
    if (id == QLatin1String("bar")) {
        return CueSnapMode::bar;
    }
    return CueSnapMode::free;
}

QString TrackCue::displayName() const {
    // An empty label counts as none, so the cue never shows a blank name in its place.
    if (label && !label->isEmpty()) {
        return *label;
    }
    return cueTypeDisplayName(type);
}

QString TrackCue::formattedTimeShort() const {
    // Minutes are not wrapped at 60, but seconds are: 125430 ms gives 2 minutes and 5 seconds,
    // "02:05".
    return twoDigits(positionMs / 60000) + QLatin1Char(':') + twoDigits((positionMs / 1000) % 60);
}

QString TrackCue::formattedTime() const {
    // The remainder below a second is cut to hundredths, not rounded: 125430 ms leaves 430, which
    // reads "02:05.43".
    return formattedTimeShort() + QLatin1Char('.') + twoDigits((positionMs % 1000) / 10);
}

quint32 TrackCue::color() const {
    if (customColor && !customColor->isEmpty()) {
        // Works on a copy because the stored text must stay as it was. The "FF" put in front below
        // makes a six-digit colour opaque: "#22C55E" becomes 0xFF22C55E.
        QString hex = *customColor;
        if (const qsizetype hash = hex.indexOf(QLatin1Char('#')); hash >= 0) {
            hex.remove(hash, 1);
        }
        bool ok = false;
        // "#AARRGGBB" becomes ten digits; the colour is the low 32 bits.
        const qulonglong value = (QStringLiteral("FF") + hex).toULongLong(&ok, 16);
        // Text that is not hexadecimal, or too long for 64 bits, fails the conversion and falls
        // through to the type colour.
        if (ok) {
            return quint32(value & 0xFFFFFFFFu);
        }
    }
    return cueTypeColor(type);
}

// Two passes: cues with a pad of their own first, then the rest from the lowest free pad. With pad
// 0 held and cues asking for 2, none, 2 and memory, the first gets 2, the second 1, the third 3
// because 2 is gone, and the last stays a memory cue. The result has one entry per cue, in the
// order of `cues`.
QList<int> hotCuePads(const QList<TrackCue>& cues, const QList<int>& held) {
    QList<int> pads(cues.size(), kMemoryCuePad);
    std::array<bool, kHotCuePadCount> taken{};
    for (const int pad : held) {
        // A held number outside the pads, such as the memory mark, is ignored, as it would index
        // outside `taken`.
        if (pad >= 0 && pad < kHotCuePadCount) {
            taken[std::size_t(pad)] = true;
        }
    }
    QList<qsizetype> unplaced;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const std::optional<int> own = cues[i].hotCue;
        // An absent number does not equal the mark, so a cue without one goes on to be given a
        // pad.
        if (own == kMemoryCuePad) {
            continue;
        }
        // The range is tested before `taken` is indexed, since the field can hold any int. A cue
        // whose number is no pad is placed like one without a number.
        if (own && *own >= 0 && *own < kHotCuePadCount && !taken[std::size_t(*own)]) {
            taken[std::size_t(*own)] = true;
            pads[i] = *own;
        } else {
            unplaced.append(i);
        }
    }
    // Only after every cue with a pad of its own has it, so none of them is pushed off its pad.
    std::size_t next = 0;
    // `next` only moves forward, because a pad once taken is not released within this call.
    for (const qsizetype i : std::as_const(unplaced)) {
        while (next < taken.size() && taken[next]) {
            ++next;
        }
        if (next == taken.size()) {
            // All eight pads are in use; the cues left over keep the memory mark that `pads` was
            // filled with.
            break;
        }
        taken[next] = true;
        pads[i] = int(next);
    }
    return pads;
}

// Passing both ends makes lists of different length unequal instead of reading past the shorter
// one. The fields are compared by hand because == on cues would look at the id alone.
bool sameCueLooks(const QList<TrackCue>& a, const QList<TrackCue>& b) {
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const TrackCue& x, const TrackCue& y) {
        return x.positionMs == y.positionMs && x.endPositionMs == y.endPositionMs && x.looksLikeButTimes(y);
    });
}

// An absent `newNote` means "leave the note", so it cannot also mean "remove it"; that is what
// `clearNote` is for, and it is tested first. The id stays, so the copy equals the original under
// ==.
TrackCue TrackCue::copyWith(std::optional<qint64> newPositionMs, std::optional<QString> newNote,
                            bool clearNote, std::optional<Timestamp> newUpdatedAt) const {
    TrackCue copy = *this;
    if (newPositionMs) {
        copy.positionMs = *newPositionMs;
    }
    if (clearNote) {
        copy.note.reset();
    } else if (newNote) {
        copy.note = std::move(newNote);
    }
    copy.updatedAt = newUpdatedAt.value_or(Timestamp::now());
    return copy;
}

void TrackCue::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("id", id);
    out.field("trackId", trackId);
    out.field("type", cueTypeId(type));
    out.field("positionMs", positionMs);
    out.field("endPositionMs", endPositionMs);
    out.field("snapMode", cueSnapModeId(snapMode));
    out.field("label", label);
    out.field("note", note);
    out.field("customColor", customColor);
    out.field("isPublic", isPublic);
    out.field("createdAt", createdAt.toIso());
    out.field("updatedAt", updatedAt.toIso());
    // Written only where set, so the stored form of every cue placed here stays as it was.
    if (hotCue) {
        out.field("hotCue", qint64(*hotCue));
    }
    if (foreignKind) {
        out.field("foreignKind", *foreignKind);
    }
    out.endObject();
}

QByteArray TrackCue::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}

TrackCue TrackCue::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a cue is not a JSON object");
    }
    const std::optional<QString> id = json.optString("id");
    const std::optional<QString> trackId = json.optString("trackId");
    // Only absent texts are refused; an empty id or track id passes.
    if (!id || !trackId) {
        throw JsonError("a cue needs the texts \"id\" and \"trackId\"");
    }
    TrackCue cue;
    cue.id = *id;
    cue.trackId = *trackId;
    if (const std::optional<QString> type = json.optString("type")) {
        cue.type = cueTypeFromId(*type);
    }
    cue.positionMs = json.integer("positionMs", 0);
    cue.endPositionMs = json.optInteger("endPositionMs");
    if (const std::optional<QString> snapMode = json.optString("snapMode")) {
        cue.snapMode = cueSnapModeFromId(*snapMode);
    }
    cue.label = json.optString("label");
    cue.note = json.optString("note");
    cue.customColor = json.optString("customColor");
    cue.isPublic = json.boolean("isPublic", false);
    cue.createdAt = readCueRecordTime(json, "createdAt");
    cue.updatedAt = readCueRecordTime(json, "updatedAt");
    // hotCueOf takes the full 64-bit number and checks it before narrowing, so 4294967296 gives no
    // pad instead of wrapping round to pad 0.
    if (const std::optional<qint64> pad = json.optInteger("hotCue")) {
        // Anything but a pad or the memory mark is as good as no pad: the exports choose one.
        cue.hotCue = hotCueOf(*pad);
    }
    cue.foreignKind = json.optString("foreignKind");
    return cue;
}

// These names are a separate list, also indexed by the enum value, so a new type needs an entry
// here as well as in kCueTypes.
QString cueTypeText(CueType type) {
    static constexpr const char* kCueTypeEnumNames[] = {"mixIn", "mixOut",  "drop", "breakdown",
                                                        "vocal", "buildup", "loop", "custom"};
    return QStringLiteral("CueType.") + QString::fromLatin1(kCueTypeEnumNames[int(type)]);
}

QString cueSnapModeText(CueSnapMode mode) {
    return QStringLiteral("CueSnapMode.") + cueSnapModeId(mode);
}

QString TrackCue::toString() const {
    return QStringLiteral("TrackCue(") + cueTypeId(type) + QStringLiteral(" @ ") + formattedTimeShort() +
           QStringLiteral(", track=") + trackId + QLatin1Char(')');
}
