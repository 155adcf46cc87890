#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <QPair>

#include <chrono>
#include <optional>
#include <span>

#include "domain/waveform_frames.h"

// Colours and short texts of a track's display values, shared by the rows, the artwork
// placeholder and the badges of other pages.
class TrackColors {
public:
    TrackColors() = delete;

    // The first substring rule matching the lower-cased genre; unmatched genres are blue-grey.
    static QColor genreColor(const QString& genre);
    // The whole lower-cased word: 0.25 low … 1.0 for the top level; anything else 0.5.
    static double energyValue(const QString& energy);
    // "LOW", "MED", "HIGH", "MAX", or the unknown word in upper case.
    static QString energyShortLabel(const QString& energy);
    static QString capitalize(const QString& text);
    // Whole minutes (not wrapped into hours), ":" and two-digit seconds; fractions dropped.
    static QString formatDuration(std::chrono::milliseconds duration);
};

// The row's own energy badge knows fewer spellings than TrackColors: an unknown word is half
// full and labelled "--".
namespace RowEnergyIndicator {
double energyVal(const QString& energy);
QString shortEnergy(const QString& energy);
} // namespace RowEnergyIndicator

// The frequency balance of a track's mini-waveform bars.
struct SpectralBalance {
    double bass = 0;
    double mid = 0;
    double high = 0;
    QString label; // "Bass-heavy", "Vocal/Synth", "Percussive" or "Balanced"

    QString tooltip() const;
    // Height of one of the badge's 14-px bars for a share.
    static double barHeight(double share);
};
// None when there are no bars or they sum to nothing.
std::optional<SpectralBalance> spectralBalance(std::span<const MiniWaveformBar> bars);

// The placeholder's letter: the first character that is no blank, dash, underscore or digit,
// upper-cased; a title made only of those gives its first character; an empty title "?".
QString artworkInitial(const QString& title);
// The placeholder gradient's two colours for a display style.
QPair<QColor, QColor> artworkGradient(const QString& style);

// The number of stars for the largest community DJ count: 3 from 20, 2 from 8, 1 from 3.
int communityStars(int djCount);
// Notes longer than 100 characters are cut to 100 and "...".
QString notesTooltip(const QString& notes);
