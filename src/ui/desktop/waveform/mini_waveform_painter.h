#pragma once

#include "domain/waveform_frames.h"

#include <QSizeF>

class QPainter;

// Draws a small waveform (the player bar's strip, a library row's preview): one line per pixel
// column, coloured by its frame's band balance, dimmed after the playback position, with a faint
// reflection and a playhead. Each paint is one pass over the columns, so a long track costs no
// more than a short one.
class MiniWaveformPainter {
public:
    MiniWaveformPainter(SpectralList spectral, SampleList samples, double progress);

    void paint(QPainter& painter, const QSizeF& size) const;
    // Lists are compared by identity: a new list means new frames, whatever it holds.
    bool shouldRepaint(const MiniWaveformPainter& previous) const;

    static constexpr double kBaseline = 0.72;

private:
    SpectralList m_spectral;
    SampleList m_samples;
    double m_progress;
};
