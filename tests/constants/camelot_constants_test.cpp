/*
 * Checks the helpers for Camelot codes and for energy words with tables of inputs and expected
 * results. The code helpers are tested against each other as well as against fixed values:
 * compatible keys as text, the same rule on numeric indices, and the relation between two codes.
 * Much of the tables is odd input, because the helpers answer it with a defined fallback instead
 * of failing.
 */
#include "constants/camelot_constants.h"
#include "constants/energy_constants.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

TEST(CamelotConstants, CompatibleKeysOfEveryCodeAndOfOtherTexts) {
    // Every code: itself, one step down, one step up (wrapping 1 <-> 12), the other letter.
    for (int n = 1; n <= 12; ++n) {
        for (const char* letter : {"A", "B"}) {
            const QString code = QString::number(n) + QLatin1String(letter);
            // Only the first character of the letter is compared, since comparing the pointers
            // would not compare the texts.
            const QString other = QString::number(n) + QLatin1String(*letter == 'A' ? "B" : "A");
            const QString down = QString::number(n == 1 ? 12 : n - 1) + QLatin1String(letter);
            const QString up = QString::number(n == 12 ? 1 : n + 1) + QLatin1String(letter);
            // The lists are compared in order, so 8A must give exactly 8A, 7A, 9A, 8B.
            EXPECT_EQ(getCompatibleKeys(code), QStringList({code, down, up, other})) << code.toStdString();
        }
    }

    // Text that is no exact code comes back alone in the list, unchanged. This holds for the empty
    // text too: the result has one empty entry and is not an empty list.
    const std::pair<const char*, QStringList> cases[] = {
        {"12A", {"12A", "11A", "1A", "12B"}},
        {"1B", {"1B", "12B", "2B", "1A"}},
        {"8a", {"8a"}}, // exact text only
        {" 8A", {" 8A"}},
        {"13A", {"13A"}},
        {"", {""}},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(getCompatibleKeys(QString::fromUtf8(code)), expected) << code;
    }
}

TEST(CamelotConstants, CodeIndicesNameExactlyTheTwentyFourCodes) {
    for (int index = 0; index < kCamelotCodeCount; ++index) {
        const QString code = camelotCodeAt(index);
        EXPECT_EQ(camelotCodeIndex(code), index) << code.toStdString();
        for (int other = 0; other < kCamelotCodeCount; ++other) {
            // The index rule must agree with the text rule for all 24 x 24 pairs. Index 0 (1A),
            // for example, is compatible with itself, 1 (2A), 11 (12A) and 12 (1B).
            EXPECT_EQ(areCamelotIndicesCompatible(index, other),
                      getCompatibleKeys(code).contains(camelotCodeAt(other)))
                << code.toStdString() << " " << camelotCodeAt(other).toStdString();
        }
    }
    // The round trip above would pass with the codes in another order, so these four fix the
    // layout: the A codes take 0 to 11 and the B codes 12 to 23, which puts 8B at 19.
    EXPECT_EQ(camelotCodeAt(0), "1A");
    EXPECT_EQ(camelotCodeAt(11), "12A");
    EXPECT_EQ(camelotCodeAt(12), "1B");
    EXPECT_EQ(camelotCodeAt(23), "12B");
    // Only the canonical spelling has an index: no leading zero, blank or lower case. The last
    // entry starts with an Arabic-Indic digit one, which Unicode counts as a digit but which must
    // be refused here.
    for (const char* text : {"8a", "08A", "13A", "0A", "A", "", "123A", "1C", " 1A", "1A ", "\u0661A"}) {
        EXPECT_EQ(camelotCodeIndex(QString::fromUtf8(text)), -1) << text;
    }
}

TEST(CamelotConstants, RelationsOfCodePairs) {
    // The relation has a direction, so swapping the two codes turns minorToMajor into
    // majorToMinor.
    const std::tuple<const char*, const char*, CamelotRelation> cases[] = {
        {"8A", "8A", CamelotRelation::sameKey},     {"8A", "8B", CamelotRelation::minorToMajor},
        {"8B", "8A", CamelotRelation::majorToMinor}, {"12A", "1A", CamelotRelation::keyUp},
        {"1B", "12B", CamelotRelation::keyDown},     {"8A", "10A", CamelotRelation::other},
    };
    for (const auto& [from, to, relation] : cases) {
        EXPECT_EQ(camelotRelation(QString::fromUtf8(from), QString::fromUtf8(to)), relation) << from << " " << to;
    }
}

TEST(CamelotConstants, RelationNames) {
    // Names are defined for any two texts. Equal texts win first, then equal numbers with
    // different letters, then the difference to - from modulo 12, where 1 is up and 11 is down. In
    // the last row the large number is 7 modulo 12, and 1 - 7 gives six steps, hence "Compatible".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"8A", "8A", "Misma key"},
        {"8a", "8a", "Misma key"},
        {"8A", "8B", "Menor → Mayor"},
        {"8B", "8A", "Mayor → Menor"},
        {"12A", "1A", "Subida tonal (+1)"},
        {"1B", "12B", "Bajada tonal (-1)"},
        {"8A", "9B", "Subida tonal (+1)"}, // letters differ but so do numbers: the step rule
        {"9B", "8A", "Bajada tonal (-1)"},
        {"8A", "10A", "Compatible"},
        {"8A", "2A", "Compatible"},         // six steps
        {"8A", "20A", "Compatible"},        // 12 steps: the same place on the wheel, not "Misma key"
        {"0A", "8a", "Menor → Mayor"},      // "8a" is letter B with number 0 ...
        {"8A", "8a", "Compatible"},         // ... so it is four steps from 8A, not its pair
        {"12B", "8a", "Compatible"},        // 0 - 12 is no step
        {"11B", "8a", "Subida tonal (+1)"}, // 0 - 11 = 1 modulo 12
        {"", "1B", "Subida tonal (+1)"},    // an empty code is number 0, letter B
        {"99999999999999999999A", "1A", "Subida tonal (+1)"}, // unreadable number counts as 0
        {"9223372036854775807A", "1A", "Compatible"},         // no overflow in the difference
    };
    for (const auto& [from, to, name] : cases) {
        // Both sides go through fromUtf8 because the expected names contain arrows, which Latin-1
        // can't represent.
        EXPECT_EQ(camelotRelationName(QString::fromUtf8(from), QString::fromUtf8(to)),
                  QString::fromUtf8(name))
            << from << " -> " << to;
    }
}

TEST(EnergyUtils, LevelsAndNormalisedWords) {
    // word, DJ level, normalised word
    const std::tuple<const char*, int, const char*> cases[] = {
        {"low", 3, "low"},
        {"BAJA", 3, "low"},
        {"medium", 5, "medium"},
        {"Media", 5, "medium"},
        {"high", 7, "high"},
        {"Alta", 7, "high"},
        {"very_high", 9, "very_high"},
        {"Very High", 9, "very_high"},
        {"MUY ALTA", 9, "very_high"},
        {"muy_alta", 9, "very_high"},
        {"very-high", 5, "medium"},
        {" high", 5, "medium"},
        {"peak", 5, "medium"},
        {"", 5, "medium"},
    };
    for (const auto& [word, level, normalized] : cases) {
        EXPECT_EQ(EnergyUtils::displayEnergyToDjLevel(QString::fromUtf8(word)), level) << word;
        EXPECT_EQ(EnergyUtils::normalizeKey(QString::fromUtf8(word)), QString::fromUtf8(normalized)) << word;
    }
}

TEST(EnergyUtils, DisplayNamesInBothLanguages) {
    const AppLocalizationsEn english;
    const AppLocalizationsEs spanish;
    // word, English, Spanish
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"low", "LOW", "BAJA"},
        {"Medium", "MEDIUM", "MEDIA"},
        {"HIGH", "HIGH", "ALTA"},
        {"very_high", "VERY HIGH", "MUY ALTA"},
        {"alta", "ALTA", "ALTA"}, // Spanish words are not recognised, only upper-cased
        {"very high", "VERY HIGH", "VERY HIGH"},
        {"peak", "PEAK", "PEAK"},
        {"", "", ""},
    };
    for (const auto& [word, en, es] : cases) {
        EXPECT_EQ(EnergyUtils::getDisplayName(QString::fromUtf8(word), english), QString::fromUtf8(en))
            << word;
        EXPECT_EQ(EnergyUtils::getDisplayName(QString::fromUtf8(word), spanish), QString::fromUtf8(es))
            << word;
    }
}
