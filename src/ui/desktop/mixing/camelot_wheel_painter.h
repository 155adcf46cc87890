#pragma once

#include <QSizeF>
#include <QString>

#include "domain/camelot_wheel.h"

#include <optional>

class QPainter;

// Draws the Camelot wheel: 24 ring sectors coloured by key and mean energy, filled the more
// the more tracks they hold, with the hovered or selected code and its compatible codes
// brought forward and the rest dimmed.
class CamelotWheelPainter {
public:
    CamelotWheelPainter(CamelotSegments segments, std::optional<QString> hoveredCode,
                        std::optional<QString> selectedCode, int maxCount);

    void paint(QPainter& painter, QSizeF size) const;
    // A new painter repaints unless the codes are the same and the segments are the very same
    // computation.
    bool shouldRepaint(const CamelotWheelPainter& previous) const;

private:
    void paintSegment(QPainter& painter, const CamelotWheelGeometry& g, int number, bool isMinor,
                      const QStringList& compatible) const;
    void paintLabel(QPainter& painter, const CamelotWheelGeometry& g, int number, bool isMinor,
                    const QStringList& compatible) const;

    CamelotSegments m_segments;
    CamelotFocus m_focus;
    int m_maxCount;
};
