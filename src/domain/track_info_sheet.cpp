/*
 * Turns a track, its optional analysis and its optional override into the finished texts, colours
 * and flags of an information sheet. build settles the overridden values first, because the cards,
 * chips and rows after them read those values back from the sheet. The source, section and time
 * helpers are shared by the rows, the timeline and the tooltips, so one word gets the same name
 * and colour wherever it goes through them. timelineBoxes takes the sections and duration in
 * seconds and scales them to a pixel width, while copyText works from the inputs alone and needs
 * no built sheet.
 */
#include "domain/track_info_sheet.h"

#include "constants/energy_constants.h"
#include "constants/library_colors.h"
#include "domain/track_edit_form.h"
#include "l10n/app_localizations.h"

#include <algorithm>
#include <cmath>

namespace {

const QColor kInfoBpmBlue(0xFF448AFFu);
const QColor kInfoKeyPurple(0xFFE040FBu);
// These two need fromRgba: the QColor constructor taking a QRgb ignores the alpha byte and would
// give opaque white. The alpha is the first byte, so 0x61 is 97 of 255, about 38 %.
const QColor kInfoDimWhite = QColor::fromRgba(0x61FFFFFFu);   // white at 38 %
const QColor kInfoFaintWhite = QColor::fromRgba(0x3DFFFFFFu); // white at 24 %

// Takes a fraction where 1 is the whole and rounds to the nearest percent: 0.876 becomes 87.6 and
// then "88%". Nothing is clamped, so a fraction above 1 shows more than 100%.
QString sheetPercent(double fraction) {
    return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
}

// The tests run upwards, so each one only needs its upper limit: level 4 fails the first, passes
// the second and gets the colour shared by 4 and 5. Anything above 7 falls through to the last
// colour.
QColor djLevelColor(int level) {
    if (level <= 3) {
        return QColor(0xFF00E676u);
    }
    if (level <= 5) {
        return QColor(0xFFFFD740u);
    }
    if (level <= 7) {
        return QColor(0xFFFFAB40u);
    }
    return QColor(0xFFFF5252u);
}

// Treats a missing text and an empty one alike, so a caller may dereference the optional after a
// true result. A text of spaces still counts as text.
bool hasSheetText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

} // namespace

TrackInfoSheet TrackInfoSheet::build(const TrackInfoInputs& in, const AppLocalizations& l) {
    const TrackMeta& track = in.track;
    const std::optional<TrackOverride>& o = in.trackOverride;
    // Points into the inputs, without copying the analysis; null stands for no analysis, and every
    // use below has to check it.
    const AudioAnalysis* analysis = in.analysis ? &*in.analysis : nullptr;

    TrackInfoSheet sheet;
    // An override wins field by field when the field is set, even if it is set to an empty text.
    // Fields it leaves unset fall back to the track's own value.
    sheet.title = o && o->title ? *o->title : track.title;
    sheet.artist = o && o->artist ? *o->artist : track.artist.value_or(QStringLiteral("Unknown"));
    sheet.style = o && o->style ? *o->style : track.displayStyle;
    sheet.energy = o && o->energy ? *o->energy : track.displayEnergy;
    sheet.trackType = o && o->trackType ? o->trackType : track.trackType;

    // Header badges.
    if (in.favorite) {
        sheet.badges.append({QStringLiteral("favorite"), l.infoFavorite(), QColor(0xFFEF4444u)});
    }
    // Also picks the origin icon further down, so the badge and the icon cannot disagree.
    const bool mobile = track.origin == u"mobile";
    sheet.badges.append(mobile ? Badge{QStringLiteral("smartphone"), QStringLiteral("Mobile"), QColor(0xFF06B6D4u)}
                               : Badge{QStringLiteral("computer"), QStringLiteral("Desktop"), QColor(0xFF8B5CF6u)});
    // Depends on an override being present, not on whether its values differ from the track's.
    if (o) {
        sheet.badges.append({QStringLiteral("edit"), QStringLiteral("Edited"), QColor(0xFFF59E0Bu)});
    }
    if (analysis && analysis->bpmSource == u"beatport") {
        sheet.badges.append({QStringLiteral("verified"), QStringLiteral("Beatport"), QColor(0xFF22C55Eu)});
    } else if (analysis && analysis->bpmSource == u"rekordbox") {
        sheet.badges.append({QStringLiteral("verified"), QStringLiteral("Rekordbox"), QColor(0xFF3B82F6u)});
    }
    // Guards both the year badge here and the year chip below, which dereference the optional.
    const bool hasYear = hasSheetText(track.year);
    if (hasYear) {
        sheet.badges.append({QStringLiteral("calendar_today"), *track.year, kInfoDimWhite});
    }

    // Technical.
    const QString dash(QChar(0x2014));
    // Tempo, key and duration come from the track itself; only the energy card follows the
    // override, through sheet.energy. A missing tempo, key or Camelot code shows a dash, and a
    // tempo is given one decimal, so 128 reads "128.0".
    sheet.cards = {
        {track.bpm ? QString::number(*track.bpm, 'f', 1) : dash, QStringLiteral("BPM"), kInfoBpmBlue,
         analysis && analysis->bpmSource == u"id3" ? QStringLiteral("ID3") : QString()},
        {track.key.value_or(dash), QStringLiteral("Key"), kInfoKeyPurple, {}},
        {track.camelot.value_or(dash), QStringLiteral("Camelot"), LibraryColorsStatic::getCamelotColor(track.camelot), {}},
        {EnergyUtils::getDisplayName(EnergyUtils::normalizeKey(sheet.energy), l), l.trackEnergy(),
         EnergyColors::fromKey(sheet.energy), {}},
        {formatDuration(track.duration), l.infoDuration(), kInfoDimWhite, {}},
    };
    if (analysis) {
        sheet.chips.append({l.trackConfidence() + QStringLiteral(" BPM: ") + sheetPercent(analysis->tempo.bpmConfidence),
                            kInfoBpmBlue});
        sheet.chips.append(
            {l.trackConfidence() + QStringLiteral(" Key: ") + sheetPercent(analysis->key.confidence), kInfoKeyPurple});
    }
    // With an analysis the level is the engine's own, also when the user changed the word.
    const int level = analysis ? analysis->energy.energyDJ : EnergyUtils::displayEnergyToDjLevel(sheet.energy);
    sheet.chips.append(
        {l.trackEnergy() + QStringLiteral(" DJ: ") + QString::number(level) + QStringLiteral("/10"), djLevelColor(level)});
    if (hasYear) {
        sheet.chips.append({l.infoYear() + QStringLiteral(": ") + *track.year, kInfoDimWhite});
    }

    // Metadata.
    sheet.metaRows.append({l.trackGenre(), sheet.style, LibraryColorsStatic::getGenreColor(sheet.style)});
    if (hasSheetText(sheet.trackType)) {
        sheet.metaRows.append({QStringLiteral("Track Type"), *sheet.trackType, TrackTypeColors::fromType(sheet.trackType)});
    }
    if (analysis && hasSheetText(analysis->label)) {
        sheet.metaRows.append({QStringLiteral("Label"), *analysis->label, std::nullopt});
    }
    if (analysis && hasSheetText(analysis->album)) {
        sheet.metaRows.append({QStringLiteral("Album"), *analysis->album, std::nullopt});
    }
    // The tempo source row is present even without an analysis or with an empty source: the word
    // "analysis" then stands in and is shown as "Analysis" with the faint dot. The genre source
    // row appears only when the analysis names one.
    const QString bpmSource =
        analysis && !analysis->bpmSource.isEmpty() ? analysis->bpmSource : QStringLiteral("analysis");
    sheet.metaRows.append({QStringLiteral("BPM Source"), displaySource(bpmSource), sourceColor(bpmSource)});
    if (analysis && analysis->genreSource) {
        sheet.metaRows.append(
            {QStringLiteral("Genre Source"), displaySource(*analysis->genreSource), sourceColor(*analysis->genreSource)});
    }

    // Organisation.
    for (const LibraryFolder& folder : in.folders) {
        // fromRgba keeps the alpha byte of the stored colour, so a value without one would paint
        // fully transparent.
        sheet.folderChips.append({folder.name, QColor::fromRgba(folder.color)});
    }
    // An empty list still sets collectionChips, to an empty list, which keeps "in no collection"
    // distinct from "not known".
    if (in.matchingCollections) {
        QList<Chip> chips;
        for (const SmartCollection& collection : *in.matchingCollections) {
            chips.append({collection.name, QColor::fromRgba(collection.color)});
        }
        sheet.collectionChips = chips;
    }
    sheet.originIcon = mobile ? QStringLiteral("smartphone") : QStringLiteral("computer");
    // A community track gets its own word here but keeps the computer icon, since the icon only
    // tells mobile from the rest. Any other origin reads as Desktop.
    const QString origin = mobile                            ? QStringLiteral("Mobile")
                           : track.origin == u"community" ? QStringLiteral("Community")
                                                             : QStringLiteral("Desktop");
    sheet.originText = l.infoSource() + QStringLiteral(": ") + origin;
    // Without an analysis the date the track was added takes the place of the analysis date, under
    // the same caption.
    const Timestamp analyzed = analysis ? analysis->analyzedAt : track.addedAt;
    sheet.analyzedText =
        l.infoAnalyzedOn() + QStringLiteral(": ") + analyzed.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));

    // File.
    if (hasSheetText(track.path)) {
        sheet.path = track.path;
    }
    sheet.fileName = track.fileName;

    // Structure: a buildup alone is no structure worth a section.
    if (analysis) {
        const StructureAnalysis& s = analysis->structure;
        sheet.showStructure = s.hasDrop || s.hasIntro || s.hasBreakdown || s.hasOutro;
        if (sheet.showStructure) {
            // All five flags are listed once the section is shown, those not found with set false,
            // so the view can draw them as absent.
            sheet.flags = {
                {QStringLiteral("Drop"), QColor(0xFFFF5252u), s.hasDrop},
                {QStringLiteral("Intro"), QColor(0xFF69F0AEu), s.hasIntro},
                {QStringLiteral("Buildup"), QColor(0xFFFFD740u), s.hasBuildup},
                {QStringLiteral("Breakdown"), QColor(0xFF448AFFu), s.hasBreakdown},
                {QStringLiteral("Outro"), QColor(0xFFE040FBu), s.hasOutro},
            };
            // Positions on the timeline are fractions of this duration, so without a positive one
            // the sections stay out and the flags are shown alone.
            if (analysis->duration > 0) {
                sheet.sections = s.sections;
            }
        }
        sheet.duration = analysis->duration;
    }
    return sheet;
}

// Scales seconds to pixels by section time / duration * width. With a duration of 200 s and a
// width of 400, a section from 50 s to 100 s starts at 100 and is 100 wide. The first check keeps
// the division from meeting a zero duration and gives no boxes for an empty area.
QList<TrackInfoSheet::TimelineBox> TrackInfoSheet::timelineBoxes(const QList<TrackSection>& sections,
                                                                 double duration, double width) {
    QList<TimelineBox> boxes;
    if (duration <= 0 || width <= 0) {
        return boxes;
    }
    for (const TrackSection& section : sections) {
        const double a = section.start / duration * width;
        const double b = section.end / duration * width;
        boxes.append({std::clamp(a, 0.0, width), std::clamp(b - a, 2.0, width), sectionColor(section.type),
                      section.type + QStringLiteral(" (") + formatSeconds(section.start) + QStringLiteral(" - ") +
                          formatSeconds(section.end) + QLatin1Char(')')});
    }
    return boxes;
}

QString TrackInfoSheet::copyText(const TrackInfoInputs& in) {
    const TrackMeta& track = in.track;
    const std::optional<TrackOverride>& o = in.trackOverride;
    // Title and artist are resolved as in build, so the copied first line matches the sheet; the
    // lines after it read the track and its analysis directly.
    const QString title = o && o->title ? *o->title : track.title;
    const QString artist = o && o->artist ? *o->artist : track.artist.value_or(QStringLiteral("Unknown"));
    const QString unknown = QStringLiteral("?");
    QString text = artist + QStringLiteral(" - ") + title + QLatin1Char('\n');
    text += QStringLiteral("BPM: ") + (track.bpm ? QString::number(*track.bpm, 'f', 1) : unknown) +
            QStringLiteral(" | Key: ") + track.key.value_or(unknown) + QStringLiteral(" | Camelot: ") +
            track.camelot.value_or(unknown) + QLatin1Char('\n');
    text += QStringLiteral("Energy: ") + track.displayEnergy + QStringLiteral(" | Duration: ") +
            formatDuration(track.duration) + QLatin1Char('\n');
    text += QStringLiteral("Genre: ") + track.displayStyle + QLatin1Char('\n');
    if (track.trackType) {
        text += QStringLiteral("Type: ") + *track.trackType + QLatin1Char('\n');
    }
    if (in.analysis && in.analysis->label) {
        text += QStringLiteral("Label: ") + *in.analysis->label + QLatin1Char('\n');
    }
    if (in.analysis && in.analysis->album) {
        text += QStringLiteral("Album: ") + *in.analysis->album + QLatin1Char('\n');
    }
    if (track.year) {
        text += QStringLiteral("Year: ") + *track.year + QLatin1Char('\n');
    }
    if (hasSheetText(track.path)) {
        text += QStringLiteral("Path: ") + *track.path + QLatin1Char('\n');
    }
    return text;
}

// Matching ignores case, and several words may share one name, such as "collective" and
// "collective_memory". An unlisted source comes back exactly as given, not lower-cased.
QString TrackInfoSheet::displaySource(const QString& source) {
    const QString lower = source.toLower();
    if (lower == u"beatport") {
        return QStringLiteral("Beatport");
    }
    if (lower == u"rekordbox") {
        return QStringLiteral("Rekordbox");
    }
    if (lower == u"discogs") {
        return QStringLiteral("Discogs");
    }
    if (lower == u"musicbrainz") {
        return QStringLiteral("MusicBrainz");
    }
    if (lower == u"id3") {
        return QStringLiteral("ID3 Tag");
    }
    if (lower == u"collective_memory" || lower == u"collective") {
        return QStringLiteral("Community");
    }
    if (lower == u"spectral_analysis" || lower == u"analysis" || lower == u"chunked_analysis") {
        return QStringLiteral("Analysis");
    }
    return source;
}

// Words for the app's own analysis have no entry and take the faint fallback, as unknown sources
// do. A source added to displaySource needs an entry here as well to get its own colour.
QColor TrackInfoSheet::sourceColor(const QString& source) {
    const QString lower = source.toLower();
    if (lower == u"beatport") {
        return QColor(0xFF22C55Eu);
    }
    if (lower == u"rekordbox") {
        return QColor(0xFF3B82F6u);
    }
    if (lower == u"discogs") {
        return QColor(0xFFFFAB40u);
    }
    if (lower == u"musicbrainz") {
        return QColor(0xFFE040FBu);
    }
    if (lower == u"id3") {
        return QColor(0xFF10B981u);
    }
    if (lower == u"collective_memory" || lower == u"collective") {
        return QColor(0xFFFFC107u);
    }
    return kInfoFaintWhite;
}

// The five colours repeat those of the structure flags in build, so a flag and its timeline boxes
// match; change them together.
QColor TrackInfoSheet::sectionColor(const QString& type) {
    const QString lower = type.toLower();
    if (lower == u"intro") {
        return QColor(0xFF69F0AEu);
    }
    if (lower == u"buildup") {
        return QColor(0xFFFFD740u);
    }
    if (lower == u"drop") {
        return QColor(0xFFFF5252u);
    }
    if (lower == u"breakdown") {
        return QColor(0xFF448AFFu);
    }
    if (lower == u"outro") {
        return QColor(0xFFE040FBu);
    }
    return kInfoFaintWhite;
}

QString TrackInfoSheet::formatSeconds(double seconds) {
    // Rounding comes before the split into minutes and seconds: 59.6 becomes 60 and gives "01:00",
    // where rounding the seconds alone would give "00:60". Two digits are a minimum, so 6000 s
    // gives "100:00".
    const qint64 n = std::llround(seconds);
    const auto twoDigits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return twoDigits(n / 60) + QLatin1Char(':') + twoDigits(n % 60);
}

QString TrackInfoSheet::formatDuration(std::chrono::milliseconds duration) {
    // The integer division drops the part second, unlike the rounding in formatSeconds: 59999 ms
    // counts as 59 s.
    return formatMinutesSeconds(duration.count() / 1000);
}
