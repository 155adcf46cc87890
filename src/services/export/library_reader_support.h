#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

#include "models/imported_library.h"
#include "models/track_cue.h"

class QXmlStreamAttributes;
class QXmlStreamReader;

// What the rekordbox and Traktor readers share: number texts read the same way in both, and the
// bounds on what one track may bring along.
namespace LibraryReaderSupport {

// More cues than any DJ program keeps per track; a file with more is damaged or hostile.
inline constexpr int kMaxCuesPerTrack = 256;
// A cue later than a day into a track is no position of a real recording.
inline constexpr qint64 kMaxCuePositionMs = 24LL * 60 * 60 * 1000;

// A floating literal: optional sign, digits with an optional fraction and exponent, or the words
// NaN and Infinity; blanks around it allowed. A literal beyond the range of double reads as an
// infinity (or 0 when it is too small). Never reads the locale.
std::optional<double> parseDecimal(QStringView text);
// An optional sign and decimal digits, or "0x" and hexadecimal digits; blanks around it allowed.
// A leading 0 is decimal, never octal; a value beyond 64 bits does not read.
std::optional<qint64> parseInteger(QStringView text);

// A position in milliseconds, rounded with halves away from zero and held at 0 below; none, with
// the reason in `error`, when it is not finite or later than kMaxCuePositionMs.
std::optional<qint64> cuePositionMs(double milliseconds, QString* error);

// A cue at `startMs`, a loop when `endMs` lies after it. When a position does not read, an error
// line (`failure`, the field's name as the file spells it, the reason) is added and there is no cue.
std::optional<ImportedCue> cueAt(double startMs, std::optional<double> endMs, const QString& failure,
                                 QLatin1String startField, QLatin1String endField, QStringList& errors);

// A hot-cue number as both programs write it (Traktor's HOTCUE, rekordbox's Num): a pad from 0
// to 7, or -1 for a memory cue; none for anything else.
std::optional<int> hotCuePad(QStringView text);

// A collection's announced number of entries, when it is one (0 to INT_MAX).
std::optional<int> entryCount(std::optional<qint64> declared);

// The error line's end for a track whose cues were cut at kMaxCuesPerTrack.
QString tooManyCuesText();

// Our own writers' conventions read back, so an export of ours returns every cue as it was: a
// name "label | note" gives the label and the note; a plain cue takes the type our writer marked
// on it (rekordbox: its colour; NML: an attribute of its own), else the one its name tells; a
// name that is only its type's own name is no label.
void readOwnCueConventions(ImportedCue& cue, std::optional<CueType> typeByColour = std::nullopt);

// An attribute's text as written, none when the element has no such attribute.
std::optional<QString> optionalAttribute(const QXmlStreamAttributes& attributes, QLatin1String name);
// The reader's failure as the platform words it, with where in the file it happened.
QString failureText(const QXmlStreamReader& xml);

// Stops the reader at a document type that declares an entity with a value of its own. Neither
// format declares any, and one entity, used a million times in a few megabytes of file, expands
// to gigabytes of text before the reader hands back the element that uses it. (Entities named by
// an outside address are never fetched and expand to nothing.) Call after each readNext.
void refuseDeclaredEntities(QXmlStreamReader& xml);

} // namespace LibraryReaderSupport
