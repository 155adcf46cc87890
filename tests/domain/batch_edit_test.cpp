/*
 * Checks how raw text entered for many tracks becomes a BatchEdit and what that edit does to one
 * track's override. fromInput cleans the optional genre, tags and type, isEmpty tells whether
 * something is left to change, and applyTo returns an override with the edit merged in. The tests
 * follow that path, first for tags, then for the remaining fields.
 */
#include "domain/batch_edit.h"

#include <gtest/gtest.h>

namespace {

// The result holds a value even for blank text, which keeps a field entered blank apart from
// std::nullopt, a field not given.
std::optional<QString> optionalText(const char* s) {
    return QString::fromUtf8(s);
}

TEST(BatchEditTest, TagsAreSplitTrimmedAndAddedOnceAfterTheTracksOwn) {
    // The commas cut this into " a", " b ", "a" and two empty pieces; trimming, then dropping
    // blanks and the repeated "a", leaves a and b.
    const BatchEdit edit = BatchEdit::fromInput(std::nullopt, optionalText(" a, b ,a,,"), std::nullopt);
    EXPECT_EQ(edit.tags, (QStringList{"a", "b"}));
    TrackOverride taggedB;
    taggedB.tags = QStringList{"b"};
    EXPECT_EQ(edit.applyTo(taggedB).tags, (QStringList{"b", "a"}));
    EXPECT_EQ(edit.applyTo(TrackOverride{}).tags, (QStringList{"a", "b"}));
    // Exact comparison: "A" is another tag than "a".
    TrackOverride upper;
    upper.tags = QStringList{"A"};
    EXPECT_EQ(edit.applyTo(upper).tags, (QStringList{"A", "a", "b"}));
}

TEST(BatchEditTest, BlankOrMissingValuesChangeNothingAndOthersKeepEveryOtherField) {
    struct Case {
        const char* name;
        std::optional<QString> genre;
        std::optional<QString> tags;
        std::optional<QString> type;
        bool empty;
    };
    const Case cases[] = {
        {"nothing entered", std::nullopt, std::nullopt, std::nullopt, true},
        {"tags of commas and blanks", std::nullopt, optionalText(" , ,"), std::nullopt, true},
        {"a genre of blanks", optionalText("   "), std::nullopt, std::nullopt, true},
        {"a genre", optionalText(" Deep House "), std::nullopt, std::nullopt, false},
        {"a type", std::nullopt, std::nullopt, optionalText("peak"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BatchEdit::fromInput(c.genre, c.tags, c.type).isEmpty(), c.empty);
    }
    TrackOverride edited;
    edited.title = QStringLiteral("My title");
    edited.energy = QStringLiteral("high");
    edited.notes = QStringLiteral("keep");
    edited.bpmAdjust = 0.5;
    edited.style = QStringLiteral("techno");
    const TrackOverride after = BatchEdit::fromInput(optionalText(" Deep House "), std::nullopt, optionalText("peak")).applyTo(edited);
    EXPECT_EQ(after.style, QStringLiteral("Deep House")) << "stored trimmed";
    EXPECT_EQ(after.trackType, QStringLiteral("peak"));
    // Comparing against a copy with just two fields altered also catches a lost title, energy,
    // notes or bpmAdjust.
    TrackOverride expected = edited;
    expected.style = QStringLiteral("Deep House");
    expected.trackType = QStringLiteral("peak");
    EXPECT_EQ(after, expected);
}

} // namespace
