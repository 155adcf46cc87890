#pragma once

#include <QColor>

// The named colours of the dark theme that several views share, so a view says "success" rather
// than repeating a number (and file-local colour names never collide in a unity build).
namespace UiColors {

inline constexpr QRgb accent = 0xFF8B5CF6;      // the violet accent (information notices too)
inline constexpr QRgb selection = 0xFF7C3AED;   // selections and primary buttons
inline constexpr QRgb indigo = 0xFF6366F1;      // the end of the accent gradients
inline constexpr QRgb success = 0xFF22C55E;
inline constexpr QRgb error = 0xFFEF4444;
inline constexpr QRgb redAccent = 0xFFFF5252;   // missing files, destructive menu entries
inline constexpr QRgb warning = 0xFFF59E0B;     // amber
inline constexpr QRgb cyan = 0xFF06B6D4;
inline constexpr QRgb deepOrange = 0xFFF57C00;
inline constexpr QRgb bpmBlue = 0xFF448AFF;
inline constexpr QRgb dialogSurface = 0xFF1A1A2E;

// The colour with its opacity replaced (0..1), as the design gives colours "at N %".
inline QColor color(QRgb rgb, double opacity = 1.0) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace UiColors
