#pragma once

#include <QRgb>

// The three-band colour every waveform view draws its columns with: the balance of low, middle
// and high band picks a hue, so kicks read red, vocals green and hats blue at a glance.
namespace waveform {

// x clamped to 0..1 and raised to 0.6: quiet bands still register.
double compress(double x);
// x clamped to 0..1 as a level 0..127 (halves away from zero).
int q(double x);
// An opaque colour for the three band strengths; callers apply their own opacity.
QRgb rekordboxColor(double low, double mid, double high);

} // namespace waveform
