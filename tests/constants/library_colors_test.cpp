#include "constants/library_colors.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

std::optional<QString> text(const char* s) {
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

} // namespace

TEST(LibraryColors, GenreTakesTheFirstRuleItContains) {
    const std::pair<const char*, QRgb> cases[] = {
        {"Tech House", 0xFFFF6B9D},     // house, not techno
        {"Melodic Techno", 0xFF00D4FF}, //
        {"Hard Techno", 0xFF00D4FF},    // techno before hard
        {"Hardstyle", 0xFFEF4444},      //
        {"Bass House", 0xFFFF6B9D},     // house before bass
        {"Drum & Bass", 0xFFFF9500},    // drum
        {"Dub Techno", 0xFF00D4FF},     //
        {"Dub", 0xFF30D158},            //
        {"Dubstep", 0xFFFF6B35},        // dubstep before dub
        {"Trap", 0xFFFF6B35},           // contains rap
        {"Reggaeton", 0xFF16A34A},      // contains reggae
        {"Electronica", 0xFFFFD60A},    // contains electro
        {"ELECTRÓNICA", 0xFFFFD60A},    // only the accented rule; lower-casing handles Ó
        {"UK Garage", 0xFF9B59B6},      // garage
        {"UK Funky", 0xFF9B59B6},       // "uk " comes before funk
        {"Duke", 0xFF90A4AE},           // "uk" without the blank is no rule
        {"Europop", 0xFFE91E63},        // no "euro " in it, but europop before pop
        {"Euro Dance", 0xFFE91E63},     // "euro "
        {"Euro House", 0xFFFF6B9D},     // house first
        {"Hip Hop", 0xFFFF6B35},        //
        {"R&B", 0xFFCE93D8},            //
        {"Death Metal", 0xFF424242},    //
        {"Otro", 0xFF78909C},           //
        {"Avant-Garde", 0xFF90A4AE},    //
        {"", 0xFF90A4AE},               // no rule: the default
        {"Spoken Word", 0xFF90A4AE},    //
    };
    for (const auto& [genre, argb] : cases) {
        EXPECT_EQ(LibraryColorsStatic::getGenreColor(QString::fromUtf8(genre)).rgba(), argb) << genre;
    }
}

TEST(LibraryColors, EnergyWordsCompareWholeWithoutCase) {
    const std::pair<const char*, QRgb> cases[] = {
        {nullptr, kLibraryGrey},   {"low", 0xFF00E676},         {"Baja", 0xFF00E676},
        {"MEDIA", 0xFFFFD740},     {"HIGH", 0xFFFFAB40},        {"alta", 0xFFFFAB40},
        {"very_high", 0xFFFF5252}, {"very high", 0xFFFF5252},   {"Muy Alta", 0xFFFF5252},
        {"muy_alta", 0xFFFF5252},  {"very-high", kLibraryGrey}, {" low", kLibraryGrey},
        {"", kLibraryGrey},        {"peak", kLibraryGrey},
    };
    for (const auto& [word, argb] : cases) {
        EXPECT_EQ(EnergyColors::fromKey(text(word)).rgba(), argb) << (word ? word : "(none)");
    }
}

TEST(LibraryColors, TrackTypesCompareWholeWithoutCase) {
    const std::pair<const char*, QRgb> cases[] = {
        {nullptr, kLibraryGrey},    {"intro", 0xFF81D4FA},        {"Opener", 0xFF69F0AE},
        {"warmup", 0xFF64FFDA},     {"builder", 0xFFFFD740},      {"Peak Time", 0xFFFF5252},
        {"PEAK_TIME", 0xFFFF5252},  {"peak", 0xFFFF5252},         {"peak-time", kLibraryGrey},
        {"mainstage", 0xFFFF6E40},  {"anthem", 0xFFFF4081},       {"breakdown", 0xFFB388FF},
        {"transition", 0xFFE040FB}, {"filler", 0xFFFFE57F},       {"cooldown", 0xFF80DEEA},
        {"closing", 0xFF448AFF},    {"outro", 0xFF82B1FF},        {"tool", 0xFF9E9E9E},
        {"acapella", 0xFFCE93D8},   {"instrumental", 0xFFA5D6A7}, {"", kLibraryGrey},
    };
    for (const auto& [type, argb] : cases) {
        EXPECT_EQ(TrackTypeColors::fromType(text(type)).rgba(), argb) << (type ? type : "(none)");
    }
}

// Expected values worked out by hand from the HSL formula with exact fractions.
TEST(LibraryColors, CamelotColorsFollowTheWheel) {
    const std::pair<const char*, QRgb> wheel[] = {
        {"1A", 0xFFD14747},  {"1B", 0xFFED5E5E},  {"2A", 0xFFD18C47},  {"2B", 0xFFEDA65E},
        {"3A", 0xFFD1D147},  {"3B", 0xFFEDED5E},  {"4A", 0xFF8CD147},  {"4B", 0xFFA6ED5E},
        {"5A", 0xFF47D147},  {"5B", 0xFF5EED5E},  {"6A", 0xFF47D18C},  {"6B", 0xFF5EEDA6},
        {"7A", 0xFF47D1D1},  {"7B", 0xFF5EEDED},  {"8A", 0xFF478CD1},  {"8B", 0xFF5EA6ED},
        {"9A", 0xFF4747D1},  {"9B", 0xFF5E5EED},  {"10A", 0xFF8C47D1}, {"10B", 0xFFA65EED},
        {"11A", 0xFFD147D1}, {"11B", 0xFFED5EED}, {"12A", 0xFFD1478C}, {"12B", 0xFFED5EA6},
    };
    for (const auto& [code, argb] : wheel) {
        EXPECT_EQ(LibraryColorsStatic::getCamelotColor(text(code)).rgba(), argb) << code;
    }

    const std::pair<const char*, QRgb> texts[] = {
        {"8a", 0xFF478CD1},                    // upper-cased first
        {"Key 8B!", 0xFF5EA6ED},               // found inside the text
        {"x1 8B", 0xFF5EA6ED},                 // the first digits followed by a letter
        {"08A", 0xFF478CD1},                   //
        {"0A", 0xFFD1478C},                    // hue -30 wraps to 330
        {"13A", 0xFFD14747},                   // hue 360 wraps to 0, as 1A
        {"9223372036854775807A", 0xFF47D1D1},  // hue of the largest 64-bit number, no overflow
        {"99999999999999999999A", 0xFFD1478C}, // unreadable digits count as 0
        {"8C", LibraryColorsStatic::kNoCamelot},
        {"A8", LibraryColorsStatic::kNoCamelot},
        {"", LibraryColorsStatic::kNoCamelot},
        {nullptr, LibraryColorsStatic::kNoCamelot},
    };
    for (const auto& [code, argb] : texts) {
        EXPECT_EQ(LibraryColorsStatic::getCamelotColor(text(code)).rgba(), argb) << (code ? code : "(none)");
    }
}
