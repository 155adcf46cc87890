#pragma once

#include "ui/desktop/waveform/mini_waveform_painter.h"

#include <QWidget>

#include <chrono>
#include <optional>

class AppRoot;

// The player bar's waveform strip: the current waveform with the playback progress, seeking
// where it is pressed; a plain progress slider while there is no waveform yet. While it exists
// it keeps waveform generation running for the playing track.
class MiniWaveform : public QWidget {
    Q_OBJECT
public:
    explicit MiniWaveform(AppRoot& root, QWidget* parent = nullptr);

    static constexpr int kHeight = 36;

    // Playback progress 0..1 (0 when the length is unknown).
    double progress() const;
    // Where a press at x seeks to.
    std::chrono::milliseconds seekTarget(double x) const;

    QSize sizeHint() const override { return QSize(200, kHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void refresh();
    void seekAt(double x);

    AppRoot& m_root;
    std::optional<MiniWaveformPainter> m_painter;
};
