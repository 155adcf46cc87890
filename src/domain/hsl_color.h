#pragma once

#include <QColor>

// An opaque colour from hue (degrees), saturation and lightness (0 to 1) by the textbook
// formula, each channel rounded half away from zero. QColor::fromHslF rounds through its own
// 16-bit channels and can land one step off, which would move every stored colour the views
// compare against.
QColor hslColor(double hueDegrees, double saturation, double lightness);
