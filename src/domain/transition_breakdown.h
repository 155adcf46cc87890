#pragma once

#include <QColor>
#include <QString>

#include "domain/flow_designer_state.h"

// How a transition's score breaks down for the DJ: a tempo bar, a harmony bar and an energy bar,
// the tempo step, and the one piece of advice shown with them. The canvas popover and the
// session panel's transition hover read the same rules.
namespace TransitionBreakdown {

// 100 up to 2 BPM apart, then 80, 60, 40 and 20 at 4, 6, 8 and 12; 0 beyond, or for a
// difference that is not a number.
int bpmScore(double bpmDifference);
// 100 when the two Camelot codes mix (getCompatibleKeys), else 0, also when a key is unknown.
int harmonyValue(const QString& fromKey, const QString& toKey);
// 100 up to one level apart, 70 at two, 40 at three, 10 beyond.
int energyScore(int levelDifference);
// "+8", "-2", "0": rounded halves away from zero, with its sign.
QString signedDifference(double bpmDifference);
// Green from 80, yellow from 50, else red.
QColor barColor(int value);

enum class Advice { perfectMix, goodTransition, difficult, bpmTooDifferent, harmonicChange };
// The first that fits: a perfect mix from 80, a good one from 60, difficult under 40; between 40
// and 60, tempos more than 6 BPM apart, else a strong harmonic change.
Advice advice(int score, double bpmDifference);

// The two tracks' sides of a transition, as the card shows them.
struct Sides {
    double fromBpm = 0; // 0 without a tempo
    double toBpm = 0;
    QString fromKey;    // empty without a code
    QString toKey;
    int fromLevel = 5;
    int toLevel = 5;

    double bpmDifference() const { return toBpm - fromBpm; }
    int levelDifference() const { return toLevel - fromLevel; }
};
Sides sidesOf(const FlowNode& from, const FlowNode& to);

} // namespace TransitionBreakdown

// A node's genre label short enough for its circle: texts of up to 6 characters as they are,
// known long genres by their short names, else the first five characters in capitals.
QString shortenGenre(const QString& genre);
