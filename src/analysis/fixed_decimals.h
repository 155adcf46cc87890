#pragma once

#include <QString>

// Figures that the user reads or that rules compare against are rounded the way a formatter
// with a fixed number of decimals rounds them, reading the text back when a number is needed.
// Unlike printf, a value exactly halfway between two candidates (0.03125 at four decimals)
// rounds away from zero, so results do not depend on the C library.

// The value as text with exactly `decimals` digits after the point ("-0.05", "3").
QString formatFixed(double value, int decimals);

// The number that formatFixed's text reads back as. NaN and infinities pass unchanged.
double roundFixed(double value, int decimals);
