#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "models/track_meta.h"
#include "utils/timestamp.h"

#include <chrono>
#include <optional>

// The small rules of the flow designer's session tools (session cards, side list, toolbar), kept
// apart from their widgets so they can be checked as plain functions.
namespace FlowSessionRules {

// ---- Session cards ----

// "59min" under an hour, else "1h 5m".
QString cardDurationText(std::chrono::minutes duration);
// "124–127" over the tracks that have a tempo (0 counts), rounded halves away from zero; "--"
// when none has one.
QString cardTempoRange(const QList<TrackMeta>& tracks);
// The style met most often (texts compared as stored, empty ones not counted); on equal counts
// the one met first in track order. None when every style is empty.
std::optional<QString> cardMainGenre(const QList<TrackMeta>& tracks);
// The genre as a chip shows it: its first letter upper-cased, the rest unchanged.
QString capitalizedGenre(const QString& genre);
// One value per track for the card's energy curve: low 0.25, medium 0.5, high 0.75, very_high 1.0
// (and the Spanish words), any other word 0.5.
double cardEnergyValue(const QString& energyWord);
QList<double> cardEnergyValues(const QList<TrackMeta>& tracks);
// The creation day as day/month/year without leading zeros, in local time.
QString cardDateText(const Timestamp& createdAt);

// The points a card's energy curve is drawn through. A set the card has room for keeps a point
// per track. A larger one (the card is a few hundred pixels wide, a whole library is thousands of
// tracks) keeps, in each of kCurveStretches equal stretches of the set, the first track of every
// energy the stretch reaches, and the last track of the set: the curve spans the same levels
// along the set, with a dot of each level present, from a few hundred points however long the
// set, so that a card paints as fast for 50,000 tracks as for 50.
struct EnergyCurveSample {
    static constexpr qsizetype kEveryTrackUpTo = 512;
    static constexpr qsizetype kCurveStretches = 128;

    qsizetype trackCount = 0; // the x scale: track i stands at w * i / (trackCount - 1)
    QList<qsizetype> indices; // the tracks kept, ascending
    QList<double> values;     // cardEnergyValue of each kept track

    static EnergyCurveSample of(const QList<double>& energyValues);

    bool operator==(const EnergyCurveSample&) const = default;
};

// Everything a session card works out from its set, in one pass of the rules above.
struct SessionCardFigures {
    qsizetype trackCount = 0;
    std::chrono::minutes estimatedDuration{0}; // SavedSession::estimatedDuration
    QString tempoRange;                        // cardTempoRange
    std::optional<QString> mainGenre;          // cardMainGenre
    EnergyCurveSample curve;

    static SessionCardFigures of(const QList<TrackMeta>& tracks);

    bool operator==(const SessionCardFigures&) const = default;
};

// The export dialog's default file name for a session: blanks become "_", path separators,
// characters Windows forbids in file names and control characters are dropped, dots and blanks
// are trimmed at both ends and the name is cut at 100 characters; "session" when nothing is left.
QString exportFileName(const QString& sessionName);
inline constexpr int kExportNameMaxLength = 100;
// The longest name the session name fields take.
inline constexpr int kSessionNameMaxLength = 200;

// ---- Side list ----

// The index a dragged row ends at, given the insertion index counted before the row is taken out.
inline int reorderTarget(int from, int insertion) {
    return insertion > from ? insertion - 1 : insertion;
}
// A mean with one decimal, halves of a tenth away from zero ("5.3" for 5.25), worked out from the
// rounded tenths so a binary half cannot tip it the wrong way.
QString oneDecimal(double value);

// ---- Toolbar ----

// What the toolbar shows at an available width W (inside its padding); a threshold is reached
// when W equals it.
struct ToolbarLayout {
    bool compact = true;      // W < 400: the name takes the free width
    int nameMaxWidth = 0;     // 0 in compact mode, else 120 below 900 and 200 from 900
    int dotSize = 6;          // 6 compact, else 8
    bool controls = false;    // from 750: sort, templates, toggles, zoom and Export
    bool stats = false;       // from 900 (and a non-empty set)
    bool labels = false;      // from 900: Export and Save show their labels

    bool operator==(const ToolbarLayout&) const = default;
};
ToolbarLayout toolbarLayout(int availableWidth);
// The zoom as a whole percentage, halves away from zero: "50%" .. "200%".
QString zoomText(double zoomLevel);
// The score chip's colour: green from 80, yellow from 60, orange from 40, else red.
QColor scoreChipColor(int score);

} // namespace FlowSessionRules
