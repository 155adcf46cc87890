/*
 * Turns a rekordbox XML stream into a ParsedLibrary in one forward pass. readRekordboxXml counts
 * element depth and keeps a stack of open TRACK elements; a stack entry holds the index of its
 * record, so POSITION_MARK and TEMPO children directly below it find where to go. The mark and
 * tempo helpers fill that record, and marks that fail leave a line in the shared error list. A
 * record reaches the result only after its end tag was seen. Cue colours are compared with the
 * writer's table to get back kinds that the Type number does not tell apart.
 */
#include "services/export/rekordbox_xml_reader.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include "services/export/library_reader_support.h"
#include "services/export/rekordbox_xml_writer.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kRekordboxParseFailure = QStringLiteral("Rekordbox: Failed to parse XML: ");
const QString kRekordboxTrackFailure = QStringLiteral("Rekordbox: Error parsing track element: ");

// Gives 0 to 15 for a hex digit in either case, 'F' being 70 - 65 + 10 = 15, and -1 for anything
// else, which the caller takes as a broken escape.
int rekordboxHexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// A TRACK being read: where its record goes, and what its marks need for their error lines.
struct RekordboxOpenTrack {
    // Depth of the TRACK's own start tag. A child belongs to it at depth + 1, and the end tag at
    // the same depth closes it.
    qsizetype depth = 0;
    qsizetype slot = -1; // -1: a TRACK that is passed over, whose marks go nowhere
    QString name;
    // Set at the first mark over the limit, so a track with thousands of them adds one error line.
    bool tooManyCuesReported = false;
};

// The cue type whose colour our writer gives a mark, if the mark has exactly that colour.
std::optional<CueType> rekordboxCueTypeOfColour(const QXmlStreamAttributes& attributes) {
    using LibraryReaderSupport::parseInteger;
    const std::optional<qint64> red = parseInteger(attributes.value(QLatin1String("Red")));
    const std::optional<qint64> green = parseInteger(attributes.value(QLatin1String("Green")));
    const std::optional<qint64> blue = parseInteger(attributes.value(QLatin1String("Blue")));
    // A partly given colour matches nothing; without all three channels the mark's kind rests on
    // its Type alone.
    if (!red || !green || !blue) {
        return std::nullopt;
    }
    // The match is exact: 40, 226, 127 is mixIn, while 41, 226, 127 is no type. The table holds no
    // colour twice, so the order of the search does not matter.
    for (CueType type : kAllCueTypes) {
        const RekordboxCueColor colour = rekordboxCueColor(type);
        if (colour.red == *red && colour.green == *green && colour.blue == *blue) {
            return type;
        }
    }
    return std::nullopt;
}

// The track's first tempo anchor places its beat grid; every entry of the tempo map is kept as
// written.
void readRekordboxTempo(const QXmlStreamAttributes& attributes, ImportedTrack& track) {
    using namespace LibraryReaderSupport;
    const std::optional<double> start = parseDecimal(attributes.value(QLatin1String("Inizio")));
    // Anchors have their own count against the per-track limit, apart from the cues. Those over it
    // are dropped without an error line.
    if (!start || track.gridMarkers.size() >= kMaxCuesPerTrack) {
        return;
    }
    // Inizio is in seconds, hence the factor 1000. A position that is refused drops the whole
    // entry, so it can neither place the grid nor join the tempo map.
    const std::optional<qint64> at = cuePositionMs(*start * 1000.0, nullptr);
    if (!at) {
        return;
    }
    if (!track.gridAnchorMs) {
        track.gridAnchorMs = at;
    }
    GridMarker marker;
    // The marker keeps fractions of a millisecond: 0.0254 s stays 25.4 here, while the anchor
    // above is a whole number. A start below zero that was accepted is moved to 0.
    marker.positionMs = std::max(*start * 1000.0, 0.0);
    // A tempo that is zero, negative or not finite leaves the marker without one but keeps its
    // position.
    if (const std::optional<double> bpm = parseDecimal(attributes.value(QLatin1String("Bpm")));
        bpm && std::isfinite(*bpm) && *bpm > 0) {
        marker.bpm = bpm;
    }
    marker.meter = optionalAttribute(attributes, QLatin1String("Metro"));
    marker.beat = parseInteger(attributes.value(QLatin1String("Battito")));
    track.gridMarkers.append(std::move(marker));
}

void readRekordboxMark(const QXmlStreamAttributes& attributes, ImportedTrack& track, RekordboxOpenTrack& open,
                       QStringList& errors) {
    using namespace LibraryReaderSupport;
    const QString cueFailure =
        QStringLiteral("Rekordbox: Error parsing cue for \"") + open.name + QStringLiteral("\": ");
    // The limit is tested before the position is parsed, so a faulty mark beyond it adds no error
    // of its own.
    if (track.cues.size() >= kMaxCuesPerTrack) {
        if (!open.tooManyCuesReported) {
            open.tooManyCuesReported = true;
            errors.append(cueFailure + tooManyCuesText());
        }
        return;
    }
    // A missing Type counts as 0, a plain cue, and a missing Start as the beginning of the track.
    const qint64 typeNumber = parseInteger(attributes.value(QLatin1String("Type"))).value_or(0);
    const double startSeconds = parseDecimal(attributes.value(QLatin1String("Start"))).value_or(0.0);
    // A missing End stays empty instead of becoming 0, so a point cue is not taken for one that
    // ends at 0.
    std::optional<double> endMs;
    if (const std::optional<double> endSeconds = parseDecimal(attributes.value(QLatin1String("End")))) {
        endMs = *endSeconds * 1000.0;
    }
    std::optional<ImportedCue> cue =
        cueAt(startSeconds * 1000.0, endMs, cueFailure, QLatin1String("Start"), QLatin1String("End"), errors);
    if (!cue) {
        return;
    }
    cue->type = rekordboxCueTypeToString(typeNumber);
    cue->name = optionalAttribute(attributes, QLatin1String("Name"));
    cue->hotCue = hotCuePad(attributes.value(QLatin1String("Num")));
    // Comes after type, name and pad are set, as it works on the cue as a whole. The colour is
    // needed because the writer gives drop, breakdown, vocal, buildup and custom the same Type 0.
    readOwnCueConventions(*cue, rekordboxCueTypeOfColour(attributes));
    track.cues.append(std::move(*cue));
}

} // namespace

QString rekordboxCueTypeToString(qint64 type) {
    switch (type) {
    case 1:
        return QStringLiteral("fade_in");
    case 2:
        return QStringLiteral("fade_out");
    case 3:
        return QString(kLoadCueKind);
    case 4:
        return QStringLiteral("loop");
    default:
        return QStringLiteral("cue");
    }
}

std::optional<QString> decodeRekordboxLocation(const QString& location, QString* error) {
    QByteArray bytes;
    bytes.reserve(location.size());
    // Escapes stand for bytes, not characters: "%C3%A9" is one letter in two bytes. So all bytes
    // are collected first and decoded as UTF-8 in one go at the end.
    const QByteArray utf8 = location.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // An escape cut off by the end of the text gives -1 for the lacking digit, so "%4" at the
        // end is refused and nothing is read past the array.
        const int high = i + 1 < utf8.size() ? rekordboxHexDigit(QLatin1Char(utf8[i + 1])) : -1;
        const int low = i + 2 < utf8.size() ? rekordboxHexDigit(QLatin1Char(utf8[i + 2])) : -1;
        if (high < 0 || low < 0) {
            if (error) {
                *error = QStringLiteral("Illegal percent encoding in Location at position %1: %2")
                             .arg(i)
                             .arg(QString::fromUtf8(utf8.mid(i, 3)));
            }
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a "/". Output is not scanned again, so "%2541" becomes
        // "%41" and not "A".
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Stateless makes a character cut short at the end an error instead of one held back for a
    // next call. The decoder runs when its result is turned into a QString, so hasError has to be
    // asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) {
        if (error) {
            *error = QStringLiteral("Location is not UTF-8 after decoding");
        }
        return std::nullopt;
    }
    static const QString localhost = QStringLiteral("file://localhost/");
    static const QString empty = QStringLiteral("file:///");
    qsizetype dropped = 0;
    if (decoded.startsWith(localhost)) {
        dropped = localhost.size();
    } else if (decoded.startsWith(empty)) {
        dropped = empty.size();
    }
    // A Location without either prefix is returned as decoded, with no "/" put in front.
    if (dropped == 0) {
        return decoded;
    }
    QString path = decoded.mid(dropped);
    // "file://localhost/Users/a.mp3" names "/Users/a.mp3"; only a drive path starts without "/".
    const bool drive = path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':');
    if (!drive && !path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    return path;
}

ParsedLibrary readRekordboxXml(QIODevice& device) {
    ParsedLibrary parsed;
    QList<ImportedTrack> records;
    // Runs parallel to records, with the same index: true once the TRACK's end tag was read.
    QList<bool> completed;
    QList<RekordboxOpenTrack> open;
    bool sawCollection = false;
    qsizetype depth = 0;
    QXmlStreamReader xml(&device);
    while (!xml.atEnd()) {
        xml.readNext();
        // Runs after every token and before the token is used.
        LibraryReaderSupport::refuseDeclaredEntities(xml);
        if (xml.isStartElement()) {
            // Raised before the element is handled and lowered after its end tag is handled, so
            // both tags of an element see the same depth.
            ++depth;
            const QStringView name = xml.name();
            if (name == u"TRACK") {
                const QXmlStreamAttributes attributes = xml.attributes();
                RekordboxOpenTrack track;
                track.depth = depth;
                const std::optional<QString> location =
                    LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("Location"));
                const std::optional<QString> title =
                    LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("Name"));
                // The element is still put on the stack, with slot -1, so that its end tag has its
                // own entry to remove and marks inside it are ignored.
                if (!location && !title) {
                    open.append(track); // a playlist entry: only a key
                    continue;
                }
                track.name = title.value_or(QString());
                ImportedTrack record;
                if (location && !location->isEmpty()) {
                    QString error;
                    const std::optional<QString> path = decodeRekordboxLocation(*location, &error);
                    // A Location that can't be decoded costs the whole track, marks included. An
                    // empty or absent one only leaves the path unset.
                    if (!path) {
                        parsed.errors.append(kRekordboxTrackFailure + error);
                        open.append(track);
                        continue;
                    }
                    record.filePath = *path;
                }
                if (title && !title->isEmpty()) {
                    record.title = title;
                }
                record.artist = LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("Artist"));
                if (const std::optional<double> bpm =
                        LibraryReaderSupport::parseDecimal(attributes.value(QLatin1String("AverageBpm")));
                    bpm && std::isfinite(*bpm)) {
                    record.bpm = bpm;
                }
                record.key = LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("Tonality"));
                record.genre = LibraryReaderSupport::optionalAttribute(attributes, QLatin1String("Genre"));
                record.rating = LibraryReaderSupport::parseInteger(attributes.value(QLatin1String("Rating")));
                // An index and not a pointer, since records may move its elements when it grows.
                track.slot = records.size();
                records.append(std::move(record));
                completed.append(false);
                open.append(std::move(track));
            } else if (name == u"POSITION_MARK" && !open.isEmpty() && open.last().depth == depth - 1 &&
                       open.last().slot >= 0) {
                readRekordboxMark(xml.attributes(), records[open.last().slot], open.last(), parsed.errors);
            } else if (name == u"COLLECTION" && !sawCollection) {
                // Only the first COLLECTION gives the declared count; TRACK elements are taken
                // wherever they stand.
                sawCollection = true;
                parsed.declaredEntries = LibraryReaderSupport::entryCount(
                    LibraryReaderSupport::parseInteger(xml.attributes().value(QLatin1String("Entries"))));
            } else if (name == u"TEMPO" && !open.isEmpty() && open.last().depth == depth - 1 &&
                       open.last().slot >= 0) {
                readRekordboxTempo(xml.attributes(), records[open.last().slot]);
            }
        } else if (xml.isEndElement()) {
            if (!open.isEmpty() && open.last().depth == depth) {
                if (open.last().slot >= 0) {
                    completed[open.last().slot] = true;
                }
                open.removeLast();
            }
            --depth;
        }
    }
    if (xml.hasError()) {
        parsed.errors.append(kRekordboxParseFailure + LibraryReaderSupport::failureText(xml));
        parsed.damaged = true;
    }
    parsed.tracks.reserve(records.size());
    // Tracks still open when parsing stopped are left out here; the others keep the order of their
    // start tags.
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (completed[i]) {
            parsed.tracks.append(std::move(records[i]));
        }
    }
    return parsed;
}
