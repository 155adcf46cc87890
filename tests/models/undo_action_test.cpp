/*
 * Checks the undo record of edits to track overrides: how it is built, stored and applied in
 * either direction. forOverrideEdits compares the state before and after for each track and keeps
 * only the fields that differ, as JSON objects of old and new values; toJson refuses values that
 * are no objects. applyChange moves a present override back or forward, touching a field only
 * while it still holds what the change left there. The first changed track sits in the record
 * itself, further ones in otherTracks.
 */
#include "models/undo_action.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace {

TEST(UndoAction, RecordsAnOverrideEditAndWritesItsFieldsInOrder) {
    const Timestamp at = *Timestamp::parseIso(QStringLiteral("2024-06-10T08:15:00.250"));
    // The title is the same before and after, so it appears in neither object. The tempo
    // correction goes from unset to 0.0, which counts as a change and is kept as null against 0.0.
    const std::optional<UndoAction> action = UndoAction::forOverrideEdits(
        {{QStringLiteral("abc"), TrackOverride{.title = QStringLiteral("Kept")},
          TrackOverride{
              .style = QStringLiteral("Deep House"), .title = QStringLiteral("Kept"), .bpmAdjust = 0.0}}},
        QStringLiteral("genre → Deep House"), at);
    ASSERT_TRUE(action);
    // The id joins the track's id and the time in milliseconds. The number is computed from the
    // timestamp, since the time text above names no zone.
    EXPECT_EQ(action->id, QStringLiteral("abc_%1").arg(at.msecSinceEpoch()));
    EXPECT_EQ(action->type, QStringLiteral("override"));
    EXPECT_EQ(action->targetId, QStringLiteral("abc"));
    EXPECT_EQ(
        action->toJson(),
        QStringLiteral(
            R"({"id":"abc_%1","type":"override","targetId":"abc",)"
            R"("oldValue":{"style":null,"bpmAdjust":null},)"
            R"("newValue":{"style":"Deep House","bpmAdjust":0.0},"timestamp":"2024-06-10T08:15:00.250",)"
            R"("description":"genre → Deep House"})")
            .arg(at.msecSinceEpoch())
            .toUtf8());
}

// The fields are public: a record changed by hand into one whose values are no JSON objects is
// refused before anything is written.
TEST(UndoAction, RefusesValuesThatAreNotJsonObjects) {
    const std::optional<UndoAction> recorded = UndoAction::forOverrideEdits(
        {{QStringLiteral("t"), TrackOverride{}, TrackOverride{.style = QStringLiteral("Dub")}}}, QString());
    ASSERT_TRUE(recorded);
    // The texts cover wrong kinds, a cut-off object and no text at all. Each value is spoiled in a
    // fresh copy, so a refusal of one can't hide that the other goes unchecked.
    for (const QByteArray& bad :
         {QByteArray("[]"), QByteArray("null"), QByteArray("{\"style\":"), QByteArray(),
          QByteArray("{\"a\":1}, {\"b\":2}") /* would splice a second value in */}) {
        UndoAction edited = *recorded;
        edited.oldValue = bad;
        EXPECT_THROW(edited.toJson(), JsonError) << bad.constData();
        edited = *recorded;
        edited.newValue = bad;
        EXPECT_THROW(edited.toJson(), JsonError) << bad.constData();
    }
}

} // namespace

namespace {

TEST(UndoAction, AChangeIsTakenBackOnlyWhereItsFieldsStillHoldWhatItLeft) {
    using Direction = UndoAction::Direction;
    // The change set the genre and the tempo correction; the title was never part of it.
    const UndoAction::TrackChange change{QStringLiteral("t"), R"({"style":null,"bpmAdjust":0.5})",
                                         R"({"style":"Deep House","bpmAdjust":-4.0})"};
    // The state right after the change, plus a title that neither direction may touch.
    const TrackOverride asLeft{
        .style = QStringLiteral("Deep House"), .title = QStringLiteral("Mine"), .bpmAdjust = -4.0};
    struct Case {
        const char* name;
        TrackOverride present;
        Direction direction;
        TrackOverride expected;
    };
    const Case cases[] = {
        {"undo puts back what the fields held and leaves the rest", asLeft, Direction::undo,
         TrackOverride{.title = QStringLiteral("Mine"), .bpmAdjust = 0.5}},
        {"a field changed since stays", TrackOverride{.style = QStringLiteral("Minimal"), .bpmAdjust = -4.0},
         Direction::undo, TrackOverride{.style = QStringLiteral("Minimal"), .bpmAdjust = 0.5}},
        {"a field cleared since stays cleared", TrackOverride{.bpmAdjust = -4.0}, Direction::undo,
         TrackOverride{.bpmAdjust = 0.5}},
        {"redo is the mirror image", TrackOverride{.title = QStringLiteral("Later"), .bpmAdjust = 0.5},
         Direction::redo,
         TrackOverride{
             .style = QStringLiteral("Deep House"), .title = QStringLiteral("Later"), .bpmAdjust = -4.0}},
        {"redo spares a field changed since", TrackOverride{.style = QStringLiteral("Dub"), .bpmAdjust = 0.5},
         Direction::redo, TrackOverride{.style = QStringLiteral("Dub"), .bpmAdjust = -4.0}},
    };
    // In the second case the present "Minimal" isn't the "Deep House" the change left, so it
    // stays, while bpmAdjust is still -4.0 and goes back to 0.5. Redo compares with the old values
    // instead: null there matches an unset field, so an unset style becomes "Deep House" but "Dub"
    // is spared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UndoAction::applyChange(c.present, change, c.direction), c.expected);
    }
}

TEST(UndoAction, AChangeOfSeveralTracksIsOneStepOfTheirChangedFieldsOnly) {
    const Timestamp at = *Timestamp::parseIso(QStringLiteral("2024-06-10T08:15:00.250"));
    const TrackOverride kept{.title = QStringLiteral("Kept"), .tags = QStringList{"b"}};
    // The unchanged track sits between the two changed ones, so leaving it out must not disturb
    // which values belong to which track.
    const std::optional<UndoAction> step = UndoAction::forOverrideEdits(
        {{QStringLiteral("a"), kept,
          TrackOverride{.style = QStringLiteral("Dub"),
                        .title = QStringLiteral("Kept"),
                        .tags = QStringList{"b", "x"}}},
         {QStringLiteral("same"), kept, kept},
         {QStringLiteral("b"), TrackOverride{}, TrackOverride{.bpmAdjust = 1.5}}},
        QStringLiteral("Batch Edit (3 tracks)"), at);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->trackCount(), 2) << "a track the change left as it was is not part of it";
    // Tags are kept as whole lists, ["b"] against ["b","x"], not as the tag added. One literal
    // needs the delimiter x because its text contains a closing parenthesis followed by a quote,
    // after "(3 tracks", which would end a plain raw string.
    EXPECT_EQ(
        step->toJson(),
        QStringLiteral(R"({"id":"a_%1","type":"override","targetId":"a","oldValue":{"style":null,)"
                       R"("tags":["b"]},"newValue":{"style":"Dub","tags":["b","x"]},)"
                       R"x("timestamp":"2024-06-10T08:15:00.250","description":"Batch Edit (3 tracks)",)x"
                       R"("otherTracks":[{"targetId":"b","oldValue":{"bpmAdjust":null},)"
                       R"("newValue":{"bpmAdjust":1.5}}]})")
            .arg(at.msecSinceEpoch())
            .toUtf8());
    EXPECT_FALSE(UndoAction::forOverrideEdits({{QStringLiteral("same"), kept, kept}}, QString()))
        << "nothing changed: no step";

    // The check covers the further tracks as well, not only the record's own values.
    UndoAction broken = *step;
    broken.otherTracks[0].oldValue = "[]";
    EXPECT_THROW(broken.toJson(), JsonError);
}

// An import that kept a DJ program's grid markers is taken back whole: the markers go with the
// tempo and the anchor, and come back on redo.
TEST(UndoAction, AnImportsGridMarkersAreUndoneWithIt) {
    GridMarker marker;
    marker.positionMs = 128618.402442;
    marker.hotCue = 5;
    const TrackOverride before{.style = QStringLiteral("Dub")};
    TrackOverride after = before;
    after.beatOffset = 0.02;
    after.gridMarkers = QList<GridMarker>{marker};
    const std::optional<UndoAction> step =
        UndoAction::forOverrideEdits({{QStringLiteral("t"), before, after}}, QStringLiteral("Import"));
    ASSERT_TRUE(step);
    const UndoAction::TrackChange change = step->changes().first();
    // Whole overrides are compared, so undo must leave the markers unset again and redo must
    // restore position and pad exactly, with the style untouched both ways.
    EXPECT_EQ(UndoAction::applyChange(after, change, UndoAction::Direction::undo), before);
    EXPECT_EQ(UndoAction::applyChange(before, change, UndoAction::Direction::redo), after);
}

} // namespace
