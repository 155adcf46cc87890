/*
 * Turns a track's genre, key, energy word or type word into a colour. Genres run through an
 * ordered list of substrings, while energy and type words must equal a table entry in full. Both
 * lower-case the input first, so the table texts have to be lower case themselves. Key colours are
 * computed instead: findCamelotCode supplies a number and a mode, and the number becomes a hue.
 * Input that matches nothing ends in a fixed fallback colour, and no state is kept between calls.
 */
#include "constants/library_colors.h"

#include "domain/camelot_code.h"
#include "domain/hsl_color.h"

#include <array>
#include <utility>

namespace {

// The text is a view of a string literal, which lives as long as the program, so the table owns no
// memory and can be constexpr.
struct GenreRule {
    QStringView text;
    // Laid out as 0xAARRGGBB; the leading FF makes the colour opaque.
    QRgb color;
};

// Order matters: a genre takes the colour of the first text it contains. Two texts end in a
// blank so that "uk garage" and "euro dance" match but "duke" and "europop" do not.
constexpr std::array kGenreRules{
    GenreRule{u"techno", 0xFF00D4FF},       GenreRule{u"house", 0xFFFF6B9D},
    GenreRule{u"trance", 0xFF7C3AED},       GenreRule{u"hardstyle", 0xFFEF4444},
    GenreRule{u"hardcore", 0xFFEF4444},     GenreRule{u"gabber", 0xFFEF4444},
    GenreRule{u"hard", 0xFFEF4444},         GenreRule{u"drum", 0xFFFF9500},
    GenreRule{u"dnb", 0xFFFF9500},          GenreRule{u"jungle", 0xFFFF9500},
    GenreRule{u"dubstep", 0xFFFF6B35},      GenreRule{u"riddim", 0xFFFF6B35},
    GenreRule{u"bass", 0xFFFF9500},         GenreRule{u"minimal", 0xFF50E3C2},
    GenreRule{u"progressive", 0xFFA855F7},  GenreRule{u"ambient", 0xFF4A90D9},
    GenreRule{u"chill", 0xFF4A90D9},        GenreRule{u"downtempo", 0xFF4A90D9},
    GenreRule{u"breakbeat", 0xFFE67E22},    GenreRule{u"breaks", 0xFFE67E22},
    GenreRule{u"break", 0xFFE67E22},        GenreRule{u"garage", 0xFF9B59B6},
    GenreRule{u"grime", 0xFF9B59B6},        GenreRule{u"uk ", 0xFF9B59B6},
    GenreRule{u"edm", 0xFFFF4081},          GenreRule{u"festival", 0xFFFF4081},
    GenreRule{u"synthwave", 0xFFE040FB},    GenreRule{u"retro", 0xFFE040FB},
    GenreRule{u"industrial", 0xFF78909C},   GenreRule{u"ebm", 0xFF78909C},
    GenreRule{u"italo", 0xFFFF2D55},        GenreRule{u"disco", 0xFFFF2D55},
    GenreRule{u"funk", 0xFFFF2D55},         GenreRule{u"boogie", 0xFFFF2D55},
    GenreRule{u"eurodance", 0xFFE91E63},    GenreRule{u"euro ", 0xFFE91E63},
    GenreRule{u"europop", 0xFFE91E63},      GenreRule{u"electro", 0xFFFFD60A},
    GenreRule{u"electronic", 0xFFFFD60A},   GenreRule{u"electr\u00f3nica", 0xFFFFD60A},
    GenreRule{u"dub", 0xFF30D158},          GenreRule{u"reggae", 0xFF16A34A},
    GenreRule{u"caribbean", 0xFF26A69A},    GenreRule{u"dancehall", 0xFF26A69A},
    GenreRule{u"hip", 0xFFFF6B35},          GenreRule{u"rap", 0xFFFF6B35},
    GenreRule{u"trap", 0xFFFF6B35},         GenreRule{u"r&b", 0xFFCE93D8},
    GenreRule{u"soul", 0xFFCE93D8},         GenreRule{u"rnb", 0xFFCE93D8},
    GenreRule{u"urban", 0xFFFFAB40},        GenreRule{u"metal", 0xFF424242},
    GenreRule{u"punk", 0xFFD32F2F},         GenreRule{u"rock", 0xFFDC2626},
    GenreRule{u"alternative", 0xFF26A69A},  GenreRule{u"indie", 0xFF26A69A},
    GenreRule{u"pop", 0xFFEC4899},          GenreRule{u"mainstream", 0xFFEC4899},
    GenreRule{u"jazz", 0xFF60A5FA},         GenreRule{u"blues", 0xFF60A5FA},
    GenreRule{u"latin", 0xFFF97316},        GenreRule{u"salsa", 0xFFF97316},
    GenreRule{u"cumbia", 0xFFF97316},       GenreRule{u"reggaeton", 0xFFF97316},
    GenreRule{u"african", 0xFFFFA726},      GenreRule{u"afro", 0xFFFFA726},
    GenreRule{u"asian", 0xFFAB47BC},        GenreRule{u"world", 0xFF29B6F6},
    GenreRule{u"classical", 0xFFD4A574},    GenreRule{u"orchestra", 0xFFD4A574},
    GenreRule{u"cinematic", 0xFFD4A574},    GenreRule{u"soundtrack", 0xFF7B1FA2},
    GenreRule{u"score", 0xFF7B1FA2},        GenreRule{u"country", 0xFF8D6E63},
    GenreRule{u"folk", 0xFF8D6E63},         GenreRule{u"acoustic", 0xFFA1887F},
    GenreRule{u"singer", 0xFFA1887F},       GenreRule{u"unplugged", 0xFFA1887F},
    GenreRule{u"experimental", 0xFF90A4AE}, GenreRule{u"avant", 0xFF90A4AE},
    GenreRule{u"other", 0xFF78909C},        GenreRule{u"otro", 0xFF78909C},
};
// Adding or dropping a rule must change this count too, or the build stops. Place a longer text
// before a shorter one it contains when their colours differ: "dubstep" stands before "dub" and so
// keeps 0xFFFF6B35 instead of 0xFF30D158.
static_assert(kGenreRules.size() == 82);

// Unlike a GenreRule, the word must equal the whole input, so the order of entries in these tables
// does not affect the result.
struct WordColor {
    QStringView word;
    QRgb color;
};

// Each spelling needs its own entry because nothing normalises separators: "very_high" and "very
// high" are both listed, while "very-high" would come out grey.
constexpr std::array kEnergyColors{
    WordColor{u"low", 0xFF00E676},       WordColor{u"baja", 0xFF00E676},
    WordColor{u"medium", 0xFFFFD740},    WordColor{u"media", 0xFFFFD740},
    WordColor{u"high", 0xFFFFAB40},      WordColor{u"alta", 0xFFFFAB40},
    WordColor{u"very_high", 0xFFFF5252}, WordColor{u"very high", 0xFFFF5252},
    WordColor{u"muy alta", 0xFFFF5252},  WordColor{u"muy_alta", 0xFFFF5252},
};

constexpr std::array kTrackTypeColors{
    WordColor{u"intro", 0xFF81D4FA},      WordColor{u"opener", 0xFF69F0AE},
    WordColor{u"warmup", 0xFF64FFDA},     WordColor{u"builder", 0xFFFFD740},
    WordColor{u"peak time", 0xFFFF5252},  WordColor{u"peak_time", 0xFFFF5252},
    WordColor{u"peak", 0xFFFF5252},       WordColor{u"mainstage", 0xFFFF6E40},
    WordColor{u"anthem", 0xFFFF4081},     WordColor{u"breakdown", 0xFFB388FF},
    WordColor{u"transition", 0xFFE040FB}, WordColor{u"filler", 0xFFFFE57F},
    WordColor{u"cooldown", 0xFF80DEEA},   WordColor{u"closing", 0xFF448AFF},
    WordColor{u"outro", 0xFF82B1FF},      WordColor{u"tool", 0xFF9E9E9E},
    WordColor{u"acapella", 0xFFCE93D8},   WordColor{u"instrumental", 0xFFA5D6A7},
};

// N is deduced from the table passed in, which lets one function serve two tables of different
// lengths.
template <std::size_t N>
QColor lookUpWord(const std::array<WordColor, N>& table, const std::optional<QString>& word) {
    // A missing word and an unknown word share the same grey, so the colour alone cannot tell them
    // apart.
    if (!word) {
        return QColor::fromRgba(kLibraryGrey);
    }
    // Lower-cased once, ahead of the loop. Blanks are kept, so " low" does not equal "low".
    const QString lower = word->toLower();
    for (const WordColor& entry : table) {
        if (lower == entry.word) {
            return QColor::fromRgba(entry.color);
        }
    }
    return QColor::fromRgba(kLibraryGrey);
}

} // namespace

// An empty genre contains none of the texts and gets kUnknownGenre.
QColor LibraryColorsStatic::getGenreColor(const QString& genre) {
    const QString lower = genre.toLower();
    // The position in the table decides, not the position in the name: "Dub Techno" is a techno
    // colour because that rule comes first, although "dub" opens the name.
    for (const GenreRule& rule : kGenreRules) {
        if (lower.contains(rule.text)) {
            return QColor::fromRgba(rule.color);
        }
    }
    return QColor::fromRgba(kUnknownGenre);
}

// Code 8 in minor gives step 7 and hue 210. The remainder in C++ keeps the sign, so 12 is added
// before the second reduction: number 0 gives -1, then 11, never a negative step.
QColor LibraryColorsStatic::getCamelotColor(const std::optional<QString>& code) {
    const std::optional<CamelotCodeMatch> match = code ? findCamelotCode(*code) : std::nullopt;
    if (!match) {
        // fromRgba keeps the alpha byte (0x33 here); QColor's constructor from a QRgb would ignore
        // it and make this an opaque white.
        return QColor::fromRgba(kNoCamelot);
    }
    // Reducing the number first keeps (n - 1) * 30 from overflowing on absurdly long digit runs;
    // the hue is the same for every number that does fit.
    const qint64 step = ((match->number - 1) % 12 + 12) % 12;
    // The step is 0 to 11, so hues run from 0 to 330 and number 12 lies as close to 1 as any other
    // two neighbours.
    const double hue = double(step * 30);
    // Both modes of a number share the hue and differ only in the other two values.
    return match->minor ? hslColor(hue, 0.6, 0.55) : hslColor(hue, 0.8, 0.65);
}

QColor EnergyColors::fromKey(const std::optional<QString>& energy) {
    return lookUpWord(kEnergyColors, energy);
}

QColor TrackTypeColors::fromType(const std::optional<QString>& type) {
    return lookUpWord(kTrackTypeColors, type);
}
