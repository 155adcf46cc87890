#pragma once

#include "platform/state.h"

#include <optional>

class AppRoot;

// The twelve widths (logical pixels) of the library table's columns as the DJ left them; the
// title column takes what the row leaves. Kept in memory only: every start begins with the
// defaults.
struct ColumnWidths {
    double number = 40;
    double waveformPreview = 100;
    double artist = 180;
    double genre = 110;
    double bpm = 65;
    double key = 55;
    double camelot = 55;
    double energy = 80;
    double spectral = 40;
    double type = 70;
    double year = 45;
    double duration = 60;

    struct Change {
        std::optional<double> number{}, waveformPreview{}, artist{}, genre{}, bpm{}, key{}, camelot{}, energy{},
            spectral{}, type{}, year{}, duration{};
    };
    ColumnWidths copyWith(const Change& change) const;

    double sum() const {
        return number + waveformPreview + artist + genre + bpm + key + camelot + energy + spectral + type + year +
               duration;
    }
    // The width header and rows need: the widths, 16 px of padding on each side and the title
    // column's least width.
    double contentWidth() const { return sum() + kHorizontalPadding * 2 + kMinTitleWidth; }

    static constexpr double kHorizontalPadding = 16;
    // Enough for the artwork, the heart and a title of about twenty characters: on a laptop's
    // width the title is what the DJ reads first, so the other columns give way before it does.
    static constexpr double kMinTitleWidth = 240;
    // Once the others have nothing left to give, the title gives way too, down to the artwork,
    // the heart and a dozen characters, where that spares the row a sideways scroll (year and
    // duration out of sight, on a laptop with the suggestions open).
    static constexpr double kLeastTitleWidth = 150;

    bool operator==(const ColumnWidths&) const = default;
};

// The thirteen columns, left to right.
enum class TrackColumn { number, preview, title, artist, genre, bpm, key, camelot, energy, spectral, type, year, duration };
inline constexpr int kTrackColumnCount = 13;

// One step d of the resize handle at the right edge of `column`: the column grows by d and its
// right neighbour (where the column has one to trade with) shrinks by d, each clamped to its own
// range on its own, so the sum may change. The title's handle only narrows the artist column;
// the duration column has no handle (returned unchanged).
ColumnWidths dragColumnHandle(const ColumnWidths& widths, TrackColumn column, double d);

// The range a column's width keeps to, by hand and when it gives way to the title (the title's
// has no upper end).
struct ColumnRange {
    double min;
    double max;
};
ColumnRange columnRange(TrackColumn column);

// The widths a row shows in `available` logical pixels (its width less the padding on both
// sides). The title takes what is left. When that is less than the title's least width, the
// columns still at their default width give way, each in proportion to what it has above its
// least, until the title has its least width or they have none left to give. Then, if that lets
// the whole row fit, the waveform preview (at its default width) makes way entirely and the title
// gives way down to kLeastTitleWidth; otherwise the title keeps its least width and the row
// scrolls. Widths the DJ set by hand stay as set. Whole pixels, so the header and the rows line up.
struct ShownColumns {
    ColumnWidths widths;
    double title = ColumnWidths::kMinTitleWidth;
};
ShownColumns fitColumns(const ColumnWidths& widths, double available);
// A drag step on a handle of the row as shown: the columns it resizes start from their shown
// widths (a column that gave way does not jump back first) and become the DJ's own; the others
// stay as set.
ColumnWidths dragShownColumnHandle(const ColumnWidths& set, const ColumnWidths& shown, TrackColumn column, double d);

class ColumnWidthsHolder : public StateHolder<ColumnWidths> {
    Q_OBJECT
public:
    explicit ColumnWidthsHolder(AppRoot&) : StateHolder(ColumnWidths{}) {}
};
