#pragma once

#include "platform/state.h"

#include <optional>

class AppRoot;

// The twelve widths (logical pixels) of the library table's columns; the title column takes
// what the row leaves. Kept in memory only: every start begins with the defaults.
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
    static constexpr double kMinTitleWidth = 120;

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

class ColumnWidthsHolder : public StateHolder<ColumnWidths> {
    Q_OBJECT
public:
    explicit ColumnWidthsHolder(AppRoot&) : StateHolder(ColumnWidths{}) {}
};

ColumnWidthsHolder& columnWidthsProvider();
