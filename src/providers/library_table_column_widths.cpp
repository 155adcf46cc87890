#include "providers/library_table_column_widths.h"

#include "platform/app_root.h"

#include <algorithm>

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

ColumnWidths dragColumnHandle(const ColumnWidths& w, TrackColumn column, double d) {
    const auto clamp = [](double v, double lo, double hi) { return std::clamp(v, lo, hi); };
    ColumnWidths::Change c;
    switch (column) {
    case TrackColumn::number:
        c.number = clamp(w.number + d, 28, 60);
        break;
    case TrackColumn::preview:
        c.waveformPreview = clamp(w.waveformPreview + d, 60, 180);
        break;
    case TrackColumn::title:
        c.artist = clamp(w.artist - d, 80, 400);
        break;
    case TrackColumn::artist:
        c.artist = clamp(w.artist + d, 80, 400);
        c.genre = clamp(w.genre - d, 60, 200);
        break;
    case TrackColumn::genre:
        c.genre = clamp(w.genre + d, 60, 200);
        c.bpm = clamp(w.bpm - d, 45, 120);
        break;
    case TrackColumn::bpm:
        c.bpm = clamp(w.bpm + d, 45, 120);
        c.key = clamp(w.key - d, 35, 100);
        break;
    case TrackColumn::key:
        c.key = clamp(w.key + d, 35, 100);
        c.camelot = clamp(w.camelot - d, 35, 100);
        break;
    case TrackColumn::camelot:
        c.camelot = clamp(w.camelot + d, 35, 100);
        c.energy = clamp(w.energy - d, 50, 160);
        break;
    case TrackColumn::energy:
        c.energy = clamp(w.energy + d, 50, 160);
        c.spectral = clamp(w.spectral - d, 30, 80);
        break;
    case TrackColumn::spectral:
        c.spectral = clamp(w.spectral + d, 30, 80);
        break;
    case TrackColumn::type:
        c.type = clamp(w.type + d, 50, 140);
        c.year = clamp(w.year - d, 35, 70);
        break;
    case TrackColumn::year:
        c.year = clamp(w.year + d, 35, 70);
        c.duration = clamp(w.duration - d, 40, 100);
        break;
    case TrackColumn::duration:
        break;
    }
    return w.copyWith(c);
}

ColumnWidthsHolder& columnWidthsProvider() { return AppRoot::current().get<ColumnWidthsHolder>(); }
