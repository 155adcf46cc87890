#pragma once

#include <QColor>

// An opaque colour from hue (degrees), saturation and lightness (0 to 1) by the textbook
// formula, each channel rounded half away from zero. QColor::fromHslF rounds through its own
// 16-bit channels and can land one step off, which would move every stored colour the views
// compare against.
QColor hslColor(double hueDegrees, double saturation, double lightness);

// The same for hue, saturation and value.
QColor hsvColor(double hueDegrees, double saturation, double value);

// Hue (degrees, 0 to 360), saturation and value (0 to 1) of a colour's 8-bit channels, by the
// textbook formula; a grey has hue 0.
struct HsvComponents {
    double hue = 0;
    double saturation = 0;
    double value = 0;
};
HsvComponents hsvOf(const QColor& color);
