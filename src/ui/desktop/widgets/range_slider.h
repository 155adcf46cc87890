#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

// A slider with two handles over one track, for a range (a tempo or a duration window): Qt has
// none. Values move in whole steps between the minimum and the maximum; the handles may meet but
// never cross. The pointer drags the nearer handle (a click on the track moves it there); the
// arrow keys move the active handle one step, Page Up and Down ten, Tab switches handles. Each
// handle shows its value above it, written by `label`.
class RangeSlider : public QWidget {
    Q_OBJECT
public:
    RangeSlider(int minimum, int maximum, int step, QColor color, QWidget* parent = nullptr);

    int lower() const { return m_lower; }
    int upper() const { return m_upper; }
    // Snaps both to the steps and orders them.
    void setValues(int lower, int upper);
    void setLabel(std::function<QString(int)> label) { m_label = std::move(label); update(); }
    // 0 the lower handle, 1 the upper one.
    int activeHandle() const { return m_active; }

    // The centre of a handle in widget coordinates (for tests and hit tests).
    QPointF handleCentre(int handle) const;
    QSize sizeHint() const override { return QSize(240, 48); }

Q_SIGNALS:
    void valuesChanged(int lower, int upper);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    double xOf(int value) const;
    int valueAt(double x) const;
    int snap(int value) const;
    void moveHandle(int handle, int value);

    int m_minimum;
    int m_maximum;
    int m_step;
    QColor m_color;
    int m_lower;
    int m_upper;
    int m_active = 0;
    bool m_dragging = false;
    std::function<QString(int)> m_label = [](int v) { return QString::number(v); };
};
