#pragma once

#include <QWidget>

class AppRoot;
class ExpandedWaveform;

// The 6-pixel handle above the editor; dragging it up makes the panel taller.
class WaveformPanelHandle : public QWidget {
    Q_OBJECT
public:
    explicit WaveformPanelHandle(QWidget* parent = nullptr);
    bool isDragging() const { return m_dragging; }
    bool isHovering() const { return m_hovering; }

Q_SIGNALS:
    void dragged(double dy);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_dragging = false;
    bool m_hovering = false;
    double m_lastY = 0;
};

// The resizable bottom panel that holds the expanded waveform editor while the waveform state
// is expanded. The editor exists only while the panel is open, so closing discards its state
// (and writes a pending beat-grid correction); the chosen height lives as long as the panel.
class WaveformPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHandleHeight = 6;
    static constexpr double kMinHeight = 120;
    static constexpr double kMaxHeight = 600;
    static constexpr double kInitialHeight = 250;

    explicit WaveformPanel(AppRoot& root, QWidget* parent = nullptr);

    double panelHeight() const { return m_panelHeight; }
    // The editor's height for a stored height and the height available to the panel.
    static double shownHeight(double panelHeight, double available);
    // The stored height after a drag by dy (down is positive).
    static double draggedHeight(double panelHeight, double dy);

    // The space the shell's column leaves the panel; a test may set it directly.
    void setAvailableHeight(int available);
    ExpandedWaveform* editor() const { return m_editor; }
    WaveformPanelHandle* handle() const { return m_handle; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onExpandedChanged(bool expanded);
    void applyHeight();
    int availableFromParent() const;

    AppRoot& m_root;
    WaveformPanelHandle* m_handle;
    ExpandedWaveform* m_editor = nullptr;
    double m_panelHeight = kInitialHeight;
    int m_available = -1;
};
