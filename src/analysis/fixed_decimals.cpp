#include "analysis/fixed_decimals.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Large enough for any finite double printed with the digits used below.
constexpr int kBufferSize = 512;
constexpr int kExpansionDigits = 60;

// A value is an exact tie when its full decimal expansion ends with a single 5 right after the
// kept digits. Every double that is a tie at a handful of decimals terminates well within the
// digits printed here. std::to_chars prints the exact expansion whatever the C locale is.
bool isExactTie(double value, int decimals) {
    char buffer[kBufferSize];
    const auto end =
        std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, kExpansionDigits).ptr;
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    const size_t point = text.find('.');
    if (point == std::string_view::npos || point + 1 + decimals >= text.size()) {
        return false;
    }
    const std::string_view rest = text.substr(point + 1 + decimals);
    return rest.front() == '5' && rest.find_first_not_of('0', 1) == std::string_view::npos;
}

std::string_view printFixed(char (&buffer)[kBufferSize], double value, int decimals) {
    if (std::isfinite(value) && isExactTie(value, decimals)) {
        // One step further from zero leaves the tie on the far side, where correct rounding goes
        // the way we want; the next representable value cannot cross the next boundary.
        value = std::nextafter(value, std::copysign(INFINITY, value));
    }
    const auto end =
        std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, decimals).ptr;
    return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

} // namespace

QString formatFixed(double value, int decimals) {
    char buffer[kBufferSize];
    const std::string_view text = printFixed(buffer, value, decimals);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

double roundFixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return value;
    }
    char buffer[kBufferSize];
    const std::string_view text = printFixed(buffer, value, decimals);
    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}
