#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QPainter;
class QRect;
class QRectF;
class QScrollArea;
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
inline const QColor kDeepOrange{0xFFF57C00u};  // notices about saved sessions
inline const QColor kBpmBlue{0xFF448AFFu};

// A colour with an opacity from 0 to 1, as the design states colours ("white at 30 %").
inline QColor withOpacity(QColor color, double opacity = 1.0) {
    color.setAlphaF(float(opacity));
    return color;
}

// A stored ARGB value (a folder's colour) with its opacity replaced by one from 0 to 1.
inline QColor argbColor(QRgb argb, double opacity = 1.0) {
    return withOpacity(QColor::fromRgba(argb), opacity);
}

inline QColor white(double opacity) {
    return withOpacity(QColor(Qt::white), opacity);
}

// The application font at a pixel size, since the design gives sizes in pixels.
QFont pixelFont(int px, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0);

// The same in the monospace family, for times and readouts whose digits must not jump.
QFont monoFont(int px, QFont::Weight weight = QFont::Normal);

// `font` at the largest pixel size up to its own at which `text` fits in `width`.
QFont fittedFont(QFont font, const QString& text, double width);

// Whether the keyboard types into this control (a line or text field, a spin box, a drop-down
// with its type-ahead): letters there are text, not commands.
bool isTextField(const QWidget* widget);

// A label that never interprets its text as rich text: titles and tags come from files.
QLabel* plainLabel(const QString& text, QWidget* parent);

// Sets the widget's style sheet unless it already has this one: setting a sheet re-polishes the
// widget and its children even when nothing changed, which a widget updated on every position
// tick or pointer move cannot afford.
void restyle(QWidget* widget, const QString& sheet);

// The frame of a card chosen among others (a format, a mode): bordered and tinted in `accent`
// while chosen (1), faint otherwise (0); a value between draws the change under way.
void paintChoiceCardFrame(QPainter& painter, const QRect& rect, qreal selected, const QColor& accent,
                          qreal radius);
// The colour `t` of the way from `a` to `b` (0 to 1), alpha included.
QColor blendColors(const QColor& a, const QColor& b, qreal t);
// A frameless scroll area over `content` through which the surface beneath shows: cards with
// their own painted background scroll their middle in one of these.
QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent,
                                   Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAlwaysOff);
// A rounded square in the accent gradient (violet to indigo) with a white icon in its middle: the
// product mark and the headings of the violet dialogs.
void paintAccentBadge(QPainter& p, const QRectF& box, qreal radius, const QString& icon, int iconSize);
