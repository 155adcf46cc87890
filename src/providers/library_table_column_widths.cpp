#include "providers/library_table_column_widths.h"

#include <algorithm>
#include <cmath>
#include <limits>

ColumnWidths ColumnWidths::copyWith(const Change& c) const {
    ColumnWidths w = *this;
    w.number = c.number.value_or(number);
    w.waveformPreview = c.waveformPreview.value_or(waveformPreview);
    w.artist = c.artist.value_or(artist);
    w.genre = c.genre.value_or(genre);
    w.bpm = c.bpm.value_or(bpm);
    w.key = c.key.value_or(key);
    w.camelot = c.camelot.value_or(camelot);
    w.energy = c.energy.value_or(energy);
    w.spectral = c.spectral.value_or(spectral);
    w.type = c.type.value_or(type);
    w.year = c.year.value_or(year);
    w.duration = c.duration.value_or(duration);
    return w;
}

namespace {

// The field of a column; none for the title, whose width is what the others leave.
double ColumnWidths::*field(TrackColumn column) {
    static constexpr double ColumnWidths::*kFields[kTrackColumnCount] = {
        &ColumnWidths::number, &ColumnWidths::waveformPreview, nullptr,
        &ColumnWidths::artist, &ColumnWidths::genre,           &ColumnWidths::bpm,
        &ColumnWidths::key,    &ColumnWidths::camelot,         &ColumnWidths::energy,
        &ColumnWidths::spectral, &ColumnWidths::type,          &ColumnWidths::year,
        &ColumnWidths::duration};
    return kFields[int(column)];
}

} // namespace

ColumnRange columnRange(TrackColumn column) {
    switch (column) {
    case TrackColumn::number:
        return {28, 60};
    case TrackColumn::preview:
        return {60, 180};
    case TrackColumn::title:
        return {ColumnWidths::kMinTitleWidth, std::numeric_limits<double>::infinity()};
    case TrackColumn::artist:
        return {80, 400};
    case TrackColumn::genre:
        return {60, 200};
    case TrackColumn::bpm:
        return {45, 120};
    case TrackColumn::key:
    case TrackColumn::camelot:
        return {35, 100};
    case TrackColumn::energy:
        return {50, 160};
    case TrackColumn::spectral:
        return {30, 80};
    case TrackColumn::type:
        return {50, 140};
    case TrackColumn::year:
        return {35, 70};
    case TrackColumn::duration:
        return {40, 100};
    }
    return {0, 0};
}

ColumnWidths dragColumnHandle(const ColumnWidths& w, TrackColumn column, double d) {
    ColumnWidths out = w;
    const auto resize = [&](TrackColumn c, double by) {
        const ColumnRange r = columnRange(c);
        out.*field(c) = std::clamp(w.*field(c) + by, r.min, r.max);
    };
    switch (column) {
    case TrackColumn::title:
        resize(TrackColumn::artist, -d);
        break;
    case TrackColumn::duration:
        break;
    case TrackColumn::number:
    case TrackColumn::preview:
    case TrackColumn::spectral:
        resize(column, d);
        break;
    default:
        // Trades with its right neighbour.
        resize(column, d);
        resize(TrackColumn(int(column) + 1), -d);
        break;
    }
    return out;
}

namespace {

// The columns still at their default width give way, each in proportion to what it has above its
// least, until the title has its least width or they have none left to give. The title takes
// what is left, however little.
ShownColumns giveWay(const ColumnWidths& w, double available) {
    ShownColumns shown{w, available - w.sum()};
    const double shortfall = ColumnWidths::kMinTitleWidth - shown.title;
    if (shortfall <= 0) {
        return shown;
    }
    const ColumnWidths defaults;
    double spare = 0;
    for (int c = 0; c < kTrackColumnCount; ++c) {
        const auto column = TrackColumn(c);
        if (column != TrackColumn::title && w.*field(column) == defaults.*field(column)) {
            spare += std::max(0.0, w.*field(column) - columnRange(column).min);
        }
    }
    if (spare > 0) {
        const double share = std::min(1.0, shortfall / spare);
        for (int c = 0; c < kTrackColumnCount; ++c) {
            const auto column = TrackColumn(c);
            if (column == TrackColumn::title || w.*field(column) != defaults.*field(column)) {
                continue;
            }
            const double room = std::max(0.0, w.*field(column) - columnRange(column).min);
            shown.widths.*field(column) -= std::min(room, std::ceil(room * share));
        }
    }
    shown.title = std::floor(available - shown.widths.sum());
    return shown;
}

} // namespace

ShownColumns fitColumns(const ColumnWidths& w, double available) {
    ShownColumns shown = giveWay(w, available);
    if (shown.title >= ColumnWidths::kMinTitleWidth) {
        return shown;
    }
    // Before the row scrolls sideways (the last columns, the figures of year and duration, out
    // of sight): the waveform preview makes way, a picture the row can do without, and then the
    // title below its least, as long as that lets the whole row fit.
    if (w.waveformPreview == ColumnWidths().waveformPreview) {
        ColumnWidths withoutPreview = w;
        withoutPreview.waveformPreview = 0;
        const ShownColumns fitted = giveWay(withoutPreview, available);
        if (fitted.title >= ColumnWidths::kLeastTitleWidth) {
            return fitted;
        }
    }
    // It cannot fit: the title keeps the width it is read at and the row scrolls.
    shown.title = ColumnWidths::kMinTitleWidth;
    return shown;
}

ColumnWidths dragShownColumnHandle(const ColumnWidths& set, const ColumnWidths& shown, TrackColumn column,
                                   double d) {
    const ColumnWidths after = dragColumnHandle(shown, column, d);
    ColumnWidths out = set;
    for (int c = 0; c < kTrackColumnCount; ++c) {
        const auto m = field(TrackColumn(c));
        if (m && after.*m != shown.*m) {
            out.*m = after.*m;
        }
    }
    return out;
}
