#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QString;
class QWidget;

// The colours, fonts and labels the desktop widgets share, so the accent is one value everywhere
// and a widget does not carry its own copy of the palette.
inline const QColor kViolet{0xFF8B5CF6u};      // the accent
inline const QColor kDeepViolet{0xFF7C3AEDu};  // selection, counters, progress
inline const QColor kIndigo{0xFF6366F1u};
inline const QColor kRed{0xFFEF4444u};
inline const QColor kSoftRed{0xFFFF5252u};     // warnings drawn over dark rows
inline const QColor kGreen{0xFF22C55Eu};
inline const QColor kCyan{0xFF06B6D4u};
inline const QColor kLightCyan{0xFF22D3EEu};
inline const QColor kAmber{0xFFF59E0Bu};

// A colour with an opacity from 0 to 1, as the design states colours ("white at 30 %").
inline QColor withOpacity(QColor color, double opacity = 1.0) {
    color.setAlphaF(float(opacity));
    return color;
}

inline QColor white(double opacity) {
    return withOpacity(QColor(Qt::white), opacity);
}

// The application font at a pixel size, since the design gives sizes in pixels.
QFont pixelFont(int px, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0);

// A label that never interprets its text as rich text: titles and tags come from files.
QLabel* plainLabel(const QString& text, QWidget* parent);
