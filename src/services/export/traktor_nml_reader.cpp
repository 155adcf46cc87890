/*
 * Reads a Traktor NML stream in one pass and returns the entries of a single COLLECTION.
 * readTraktorNml tracks element depth, a stack of open collections and at most one open ENTRY,
 * whose direct children go to readTraktorEntryChild and from there, for CUE_V2, to readTraktorCue.
 * A finished entry moves into the innermost open collection. Of the collections with entries, the
 * one whose start tag came first wins, and reading stops once that is settled.
 */
#include "services/export/traktor_nml_reader.h"

#include <QIODevice>
#include <QXmlStreamReader>

#include "services/export/library_reader_support.h"
#include "services/export/traktor_nml_writer.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kTraktorParseFailure = QStringLiteral("Traktor: Failed to parse NML: ");

struct TraktorOpenEntry {
    qsizetype depth = 0;
    ImportedTrack track;
    // The seen flags let the first element of each kind count, even when its value proved
    // unusable; a later one does not replace it.
    bool seenLocation = false;
    bool seenTempo = false;
    bool seenKey = false;
    bool seenInfo = false;
    bool tooManyCuesReported = false;
};

struct TraktorCollection {
    qsizetype depth = 0;
    // Nested collections close from the inside out, so the order of closing can't tell which began
    // first; this number can.
    int order = 0; // by start tag
    QList<ImportedTrack> entries;
    std::optional<qint64> declared; // its ENTRIES
};

void readTraktorCue(const QXmlStreamAttributes& attributes, TraktorOpenEntry& entry, QStringList& errors) {
    using namespace LibraryReaderSupport;
    // START and LEN are in milliseconds already, unlike the seconds in rekordbox's file.
    const double start = parseDecimal(attributes.value(QLatin1String("START"))).value_or(0.0);
    const qint64 typeNumber = parseInteger(attributes.value(QLatin1String("TYPE"))).value_or(0);
    if (typeNumber == kTraktorGridMarkerType) {
        // A beat-grid marker ("AutoGrid"): the first one places the grid; every one is kept as
        // written, with the pad it is on. None is a cue, nor counts towards the cues a track may
        // bring.
        const std::optional<qint64> at = cuePositionMs(start, nullptr);
        // Grid markers have their own count against the limit, and a refused one leaves no error
        // line.
        if (!at || entry.track.gridMarkers.size() >= kMaxCuesPerTrack) {
            return;
        }
        if (!entry.track.gridAnchorMs) {
            entry.track.gridAnchorMs = at;
        }
        GridMarker marker;
        // Keeps fractions of a millisecond, which the whole-number anchor does not.
        marker.positionMs = std::max(start, 0.0);
        marker.name = optionalAttribute(attributes, QLatin1String("NAME"));
        // The pad number that stands for a memory cue is not stored, so hotCue stays empty for a
        // marker on no pad.
        if (const std::optional<int> pad = hotCuePad(attributes.value(QLatin1String("HOTCUE")));
            pad && *pad != kMemoryCuePad) {
            marker.hotCue = pad;
        }
        entry.track.gridMarkers.append(std::move(marker));
        return;
    }
    const QString cueFailure = QStringLiteral("Traktor: Error parsing cue for \"") +
                               entry.track.title.value_or(QString()) + QStringLiteral("\": ");
    // Tested before the position is read, so cues over the limit give one error line per track and
    // no others.
    if (entry.track.cues.size() >= kMaxCuesPerTrack) {
        if (!entry.tooManyCuesReported) {
            entry.tooManyCuesReported = true;
            errors.append(cueFailure + tooManyCuesText());
        }
        return;
    }
    const double length = parseDecimal(attributes.value(QLatin1String("LEN"))).value_or(0.0);
    // Every kind has its length: a loop's, and a Load marker's too.
    const std::optional<double> end = length > 0 ? std::optional<double>(start + length) : std::nullopt;
    std::optional<ImportedCue> cue =
        cueAt(start, end, cueFailure, QLatin1String("START"), QLatin1String("START + LEN"), errors);
    if (!cue) {
        return;
    }
    cue->type = traktorCueTypeToString(typeNumber);
    cue->name = optionalAttribute(attributes, QLatin1String("NAME"));
    cue->hotCue = hotCuePad(attributes.value(QLatin1String("HOTCUE")));
    std::optional<CueType> marked;
    // The writer's own type attribute counts only on a cue of TYPE 0; with any other number, TYPE
    // decides the kind.
    if (const std::optional<QString> id = optionalAttribute(attributes, kTraktorOwnCueTypeAttribute);
        id && typeNumber == 0) {
        marked = cueTypeFromId(*id);
    }
    // Runs once type, name and pad are set, as it works on the cue as a whole.
    readOwnCueConventions(*cue, marked);
    entry.track.cues.append(std::move(*cue));
}

// Gets the direct children of an ENTRY only. Each kind fills its own fields, so their order in the
// file does not matter, and CUE_V2 alone may repeat.
void readTraktorEntryChild(QStringView name, const QXmlStreamAttributes& attributes, TraktorOpenEntry& entry,
                           QStringList& errors) {
    using namespace LibraryReaderSupport;
    ImportedTrack& track = entry.track;
    if (name == u"LOCATION" && !entry.seenLocation) {
        entry.seenLocation = true;
        track.filePath = reconstructTraktorPath(attributes.value(QLatin1String("VOLUME")).toString(),
                                                attributes.value(QLatin1String("DIR")).toString(),
                                                attributes.value(QLatin1String("FILE")).toString());
    } else if (name == u"TEMPO" && !entry.seenTempo) {
        entry.seenTempo = true;
        // A tempo that can't be read or is not finite leaves the track without one, but still uses
        // up the entry's one TEMPO.
        if (const std::optional<double> bpm = parseDecimal(attributes.value(QLatin1String("BPM")));
            bpm && std::isfinite(*bpm)) {
            track.bpm = bpm;
        }
    } else if (name == u"MUSICAL_KEY" && !entry.seenKey) {
        entry.seenKey = true;
        if (const std::optional<qint64> value = parseInteger(attributes.value(QLatin1String("VALUE")))) {
            track.key = traktorKeyName(*value);
        }
    } else if (name == u"INFO" && !entry.seenInfo) {
        entry.seenInfo = true;
        track.genre = LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("GENRE"));
        track.rating = parseInteger(attributes.value(QLatin1String("RANKING")));
    } else if (name == u"CUE_V2") {
        readTraktorCue(attributes, entry, errors);
    }
}

} // namespace

QString traktorKeyName(qint64 value) {
    static const char* const names[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    // Also keeps the table index valid, since the remainder of a negative number is negative.
    if (value < 0 || value > 23) {
        return QString();
    }
    // 0 to 11 are the major keys from C upwards and 12 to 23 the minor ones: 21 % 12 = 9 gives
    // "A", and 21 >= 12 adds the "m" for "Am".
    QString key = QLatin1String(names[value % 12]);
    if (value >= 12) {
        key += QLatin1Char('m');
    }
    return key;
}

QString reconstructTraktorPath(const QString& volume, const QString& dir, const QString& file) {
    QString directory = dir;
    // DIR puts "/:" between folders. "C:", "/:Music/:" and "a.mp3" become "C:/Music/a.mp3"; the
    // slashes come from DIR alone, as none is added when joining.
    directory.replace(QStringLiteral("/:"), QStringLiteral("/"));
    return volume + directory + file;
}

// Unlike rekordbox's numbers, a loop is 5 here, and 4 falls to the default.
QString traktorCueTypeToString(qint64 type) {
    switch (type) {
    case 1:
        return QStringLiteral("fade_in");
    case 2:
        return QStringLiteral("fade_out");
    case 3:
        return QString(kLoadCueKind);
    case 5:
        return QStringLiteral("loop");
    default:
        return QStringLiteral("cue");
    }
}

ParsedLibrary readTraktorNml(QIODevice& device) {
    ParsedLibrary parsed;
    QList<TraktorCollection> open;           // innermost last
    std::optional<TraktorCollection> chosen; // the earliest closed one with entries
    std::optional<TraktorOpenEntry> entry;
    int collections = 0;
    qsizetype depth = 0;
    QXmlStreamReader xml(&device);
    while (!xml.atEnd()) {
        xml.readNext();
        LibraryReaderSupport::refuseDeclaredEntities(xml);
        if (xml.isStartElement()) {
            ++depth;
            const QStringView name = xml.name();
            // While an entry is open nothing else is looked at, so a COLLECTION or ENTRY nested in
            // it starts nothing new, and deeper elements are passed over.
            if (entry) {
                if (depth == entry->depth + 1) {
                    readTraktorEntryChild(name, xml.attributes(), *entry, parsed.errors);
                }
            } else if (name == u"COLLECTION") {
                open.append(TraktorCollection{
                    depth,
                    collections++,
                    {},
                    LibraryReaderSupport::parseInteger(xml.attributes().value(QLatin1String("ENTRIES")))});
            } else if (name == u"ENTRY" && !open.isEmpty() && open.last().depth == depth - 1) {
                // Title and artist are set from the start tag, before the children, because cue
                // errors quote the title.
                entry.emplace();
                entry->depth = depth;
                const QXmlStreamAttributes attributes = xml.attributes();
                entry->track.title =
                    LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("TITLE"));
                entry->track.artist =
                    LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("ARTIST"));
            }
        } else if (xml.isEndElement()) {
            if (entry && entry->depth == depth) {
                // open can't be empty here: an entry starts only directly inside a collection, and
                // no collection is closed while an entry is open.
                open.last().entries.append(std::move(entry->track));
                entry.reset();
            } else if (!entry && !open.isEmpty() && open.last().depth == depth) {
                TraktorCollection closed = open.takeLast();
                // With a collection nested in another, the inner one (order 1) closes first and is
                // chosen; the outer one (order 0) then replaces it if it has entries of its own.
                if (!closed.entries.isEmpty() && (!chosen || closed.order < chosen->order)) {
                    chosen = std::move(closed);
                }
                if (open.isEmpty() && chosen) {
                    // The rest of the file is not read, so a syntax error after this point is not
                    // reported.
                    break; // every later collection starts after this one
                }
            }
            --depth;
        }
    }
    if (xml.hasError()) {
        parsed.errors.append(kTraktorParseFailure + LibraryReaderSupport::failureText(xml));
        parsed.damaged = true;
    }
    // A collection cut short by an error keeps the entries it completed.
    for (TraktorCollection& unfinished : open) {
        if (!unfinished.entries.isEmpty() && (!chosen || unfinished.order < chosen->order)) {
            chosen = std::move(unfinished);
        }
    }
    // Without any entries the track list stays empty and no declared count is passed on.
    if (chosen) {
        parsed.declaredEntries = LibraryReaderSupport::entryCount(chosen->declared);
        parsed.tracks = std::move(chosen->entries);
    }
    return parsed;
}
