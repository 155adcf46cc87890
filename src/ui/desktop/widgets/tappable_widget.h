#pragma once

#include <QWidget>

// A custom-painted control that reacts to the pointer: it knows whether it is hovered and says
// `tapped` when the left button is released over it (a press dragged off it is no tap).
class TappableWidget : public QWidget {
    Q_OBJECT
public:
    explicit TappableWidget(QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }

Q_SIGNALS:
    void tapped();

protected:
    // Called after the hover state changed; repaints unless the control restyles itself.
    virtual void hoverChanged() { update(); }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_hovered = false;
};
