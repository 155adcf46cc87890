#pragma once

#include <QString>

#include <optional>

// The Camelot code found inside a free text ("8A", "key 12b!"): the first run of decimal
// digits directly followed by "A" or "B", ignoring case. Colours and the key sort read codes
// this forgiving way because users type keys into overrides by hand.
struct CamelotCodeMatch {
    qint64 number = 0;  // 0 when the digits do not fit a 64-bit integer
    bool minor = false; // "A"
};

std::optional<CamelotCodeMatch> findCamelotCode(const QString& text);
