#pragma once

// Which key relations the smart suggest accepts: every compatible code, only the same code and
// its wheel neighbours, or any key.
enum class KeyFilterMode { camelot, neighbor, all };

// The smart-suggest settings the panel offers.
struct SuggestConfig {
    int bpmTolerance = 4;    // BPM; the panel offers 2, 4, 6 and 8
    int energyTolerance = 2; // energy levels; the panel offers 1, 2 and 3
    int maxResults = 10;
    double minScore = 35.0;
    KeyFilterMode keyFilter = KeyFilterMode::camelot;

    bool operator==(const SuggestConfig&) const = default;
};
