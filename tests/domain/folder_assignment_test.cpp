#include "domain/folder_assignment.h"

#include <gtest/gtest.h>

namespace {

using Tick = FolderAssignment::Tick;

FolderAssignment assignmentOf(const QStringList& tracks, const QHash<QString, QStringList>& stored) {
    return FolderAssignment(tracks, {"X", "Y", "Z"}, [&](const QString& id) { return stored.value(id); });
}

TEST(FolderAssignmentTest, FoldersHeldBySomeTracksAreMixedAndKeepEachTracksPlace) {
    // A in X and Z, B in Y and Z.
    FolderAssignment a = assignmentOf({"A", "B"}, {{"A", {"X", "Z"}}, {"B", {"Y", "Z"}}});
    EXPECT_EQ(a.tick("X"), Tick::mixed);
    EXPECT_EQ(a.tick("Y"), Tick::mixed);
    EXPECT_EQ(a.tick("Z"), Tick::ticked);
    // Untick Z, leave the mixed ones: nobody loses X or Y.
    a.toggle("Z");
    EXPECT_EQ(a.result({"X", "Y", "Z"}), (QList<std::pair<QString, QStringList>>{{"A", {"X"}}, {"B", {"Y"}}}));
    EXPECT_EQ(a.tickedCount(), 0);
    EXPECT_EQ(a.keptCount(), 2);
    // Ticking a mixed folder puts every track in it; a second tap takes them all out.
    a.toggle("X");
    EXPECT_EQ(a.result({"X", "Y", "Z"}), (QList<std::pair<QString, QStringList>>{{"A", {"X"}}, {"B", {"Y", "X"}}}));
    a.toggle("X");
    EXPECT_EQ(a.result({"X", "Y", "Z"}), (QList<std::pair<QString, QStringList>>{{"A", {}}, {"B", {"Y"}}}));
}

TEST(FolderAssignmentTest, OneTrackOrFoldersHeldByAllOrNoneBehaveAsPlainTicks) {
    FolderAssignment one = assignmentOf({"A"}, {{"A", {"Y", "gone"}}});
    EXPECT_EQ(one.tick("Y"), Tick::ticked);
    EXPECT_EQ(one.tick("X"), Tick::unticked);
    one.toggle("X");
    one.toggle("Y");
    EXPECT_EQ(one.result({"X", "Y", "Z"}), (QList<std::pair<QString, QStringList>>{{"A", {"gone", "X"}}}));

    // A in X, B in Y, Z ticked and the others left as they start: both keep theirs and join Z.
    FolderAssignment two = assignmentOf({"A", "B"}, {{"A", {"X"}}, {"B", {"Y"}}});
    two.toggle("Z");
    EXPECT_EQ(two.result({"X", "Y", "Z"}), (QList<std::pair<QString, QStringList>>{{"A", {"X", "Z"}}, {"B", {"Y", "Z"}}}));
    // A folder created while the dialog was open counts when ticked.
    two.toggle("New");
    EXPECT_EQ(two.result({"X", "Y", "Z", "New"}).at(0).second, (QStringList{"X", "Z", "New"}));

    // No track: every folder starts ticked and saving changes nobody.
    FolderAssignment none = assignmentOf({}, {});
    EXPECT_EQ(none.tick("X"), Tick::ticked);
    EXPECT_TRUE(none.result({"X", "Y", "Z"}).isEmpty());
}

} // namespace
