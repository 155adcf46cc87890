/*
 * Checks the edit form's logic without any widgets: which values it opens with, what counts as a
 * change, and which override a save produces. A form is opened from a track record, its analysis
 * and the override at that moment; the test then changes its public fields as the dialog would and
 * asks for the override to save. That call takes the override stored at saving time, which may
 * differ from the one at opening, so the tests cover merging with changes made elsewhere. The last
 * tests cover the genre picker and the duration text.
 */
#include "domain/track_edit_form.h"

#include "constants/genre_families.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// An absent title or artist means an untagged file, which differs from an empty tag. The file name
// is always the same, so an untagged title falls back to "Night Drive".
AudioAnalysis analysisOf(std::optional<QString> title, std::optional<QString> artist, QString genre, int energy,
                         QString type = QStringLiteral("peak")) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("Night Drive.mp3");
    a.track.filePath = QStringLiteral("/music/Night Drive.mp3");
    a.track.title = std::move(title);
    a.track.artist = std::move(artist);
    a.genre = std::move(genre);
    a.energy.energyDJ = energy;
    a.trackType = std::move(type);
    return a;
}

// The baseline of most cases: energy 6 reads as "high", the genre belongs to the Techno family and
// the type is "peak".
AudioAnalysis taggedAnalysis() {
    return analysisOf(QStringLiteral("Night Drive"), QStringLiteral("Kora"), QStringLiteral("Melodic Techno"), 6);
}

// With an analysis, the record is built with the override applied, so the form sees the values the
// library displays. With a null analysis the record is a bare one with no genre and energy "high",
// and the override reaches only the form.
TrackEditForm openOn(const AudioAnalysis* analysis, const std::optional<TrackOverride>& o = std::nullopt) {
    const TrackMeta track = analysis ? TrackMeta::fromAnalysis(QStringLiteral("t1"), *analysis, o)
                                     : TrackMeta(QStringLiteral("t1"), QStringLiteral("Lost Song.flac"),
                                                 QStringLiteral("Lost Song"), QString(), QStringLiteral("high"),
                                                 QStringLiteral("0%"), std::chrono::milliseconds(0));
    return TrackEditForm::open(track, analysis, o);
}

// Makes failed comparisons readable; "none" keeps a missing override apart from one that exists
// but has no fields set.
std::string describe(const std::optional<TrackOverride>& o) {
    return o ? o->toJson().toStdString() : std::string("none");
}

} // namespace

TEST(TrackEditForm, OpeningValuesFollowTheAnalysisAndTheDisplayedTrack) {
    // No analysis: the file name stands in for the title, artist and genre have no original,
    // and the energy original is the middle word.
    const TrackEditForm bare = openOn(nullptr);
    EXPECT_EQ(bare.originalTitle, QStringLiteral("Lost Song"));
    EXPECT_EQ(bare.originalArtist, QString());
    EXPECT_EQ(bare.originalGenre, QString());
    EXPECT_EQ(bare.originalEnergy, QStringLiteral("medium"));
    EXPECT_EQ(bare.energy, QStringLiteral("high"));
    EXPECT_TRUE(bare.hasChanges()); // the shown energy is not the middle word

    // A tagged analysis: the tags are the originals and nothing differs at opening.
    const AudioAnalysis tagged = taggedAnalysis();
    const TrackEditForm plain = openOn(&tagged);
    EXPECT_EQ(plain.originalTitle, QStringLiteral("Night Drive"));
    EXPECT_EQ(plain.originalArtist, QStringLiteral("Kora"));
    EXPECT_EQ(plain.originalGenre, QStringLiteral("Melodic Techno"));
    EXPECT_EQ(plain.originalEnergy, QStringLiteral("high"));
    // The form derives the family from the genre at opening; nobody selected it.
    EXPECT_EQ(plain.selectedFamily, QStringLiteral("Techno"));
    EXPECT_FALSE(plain.hasChanges());

    // An untagged file: the original title is the name the library shows, without extension.
    const AudioAnalysis untagged = analysisOf(std::nullopt, std::nullopt, QStringLiteral("House"), 4);
    const TrackEditForm fromName = openOn(&untagged);
    EXPECT_EQ(fromName.originalTitle, QStringLiteral("Night Drive"));
    EXPECT_FALSE(fromName.hasChanges());
    // With nothing edited and nothing stored, a save must not create an empty override.
    EXPECT_EQ(fromName.overrideToSave(std::nullopt), std::nullopt);

    // Overridden values open as displayed and count as changes against the analysis.
    TrackOverride genreEdit;
    // An override keeps the genre in its style field, which the form shows as genre.
    genreEdit.style = QStringLiteral("Deep House");
    const TrackEditForm overridden = openOn(&tagged, genreEdit);
    EXPECT_EQ(overridden.genre, QStringLiteral("Deep House"));
    EXPECT_EQ(overridden.selectedFamily, QStringLiteral("House"));
    EXPECT_TRUE(overridden.genreDiffers());
    EXPECT_TRUE(overridden.hasChanges());
}

TEST(TrackEditForm, SaveStoresOnlyWhatDiffersFromTheAnalysis) {
    const AudioAnalysis tagged = taggedAnalysis();
    // Same tags but an empty type, so clearing the type in the form leaves nothing to override.
    const AudioAnalysis typeless =
        analysisOf(QStringLiteral("Night Drive"), QStringLiteral("Kora"), QStringLiteral("Melodic Techno"), 6, QString());

    // Values that the form doesn't edit. They have to survive both a save and a restore.
    TrackOverride grid;
    grid.beatOffset = 0.25;
    grid.bpmAdjust = -0.5;
    grid.tags = QStringList{QStringLiteral("warmup")};

    // Builds an expected or stored override in place, so a table row names only the fields that
    // matter to it.
    const auto make = [](std::function<void(TrackOverride&)> fill) {
        TrackOverride o;
        fill(o);
        return std::optional<TrackOverride>(o);
    };

    // One edit session. The override is given twice, at opening and at saving, so that a row can
    // act as if something else wrote to the library while the dialog was open.
    struct Case {
        const char* name;
        // Not owned; the analyses above outlive the table.
        const AudioAnalysis* analysis;
        std::optional<TrackOverride> atOpening;
        std::function<void(TrackEditForm&)> edit;
        std::optional<TrackOverride> atSaving;
        std::optional<TrackOverride> expected;
        // The expected hasChanges() before saving, which is a separate question from what gets
        // stored: a blank title counts as a change yet saves nothing, while a type set earlier is
        // saved although it is no change.
        bool changes;
    };
    const Case cases[] = {
        {"no edit leaves no override", &tagged, std::nullopt, [](TrackEditForm&) {}, std::nullopt,
         std::nullopt, false},
        {"AUTO with an analysis type stores the empty type", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.trackType.clear(); }, std::nullopt,
         make([](TrackOverride& o) { o.trackType = QString(); }), true},
        {"AUTO without an analysis type stores nothing", &typeless, std::nullopt,
         [](TrackEditForm& f) { f.trackType.clear(); }, std::nullopt, std::nullopt, false},
        {"notes of spaces only are no notes", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.notes = QStringLiteral("   "); }, std::nullopt, std::nullopt, false},
        {"notes are stored trimmed", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.notes = QStringLiteral("  long intro  "); }, std::nullopt,
         make([](TrackOverride& o) { o.notes = QStringLiteral("long intro"); }), true},
        {"a title edited back to the original is no edit", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.title = QStringLiteral(" Night Drive "); }, std::nullopt, std::nullopt,
         false},
        {"a blank title is no edit", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.title = QStringLiteral("   "); }, std::nullopt, std::nullopt, true},
        {"an emptied artist is the user's edit", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.artist.clear(); }, std::nullopt,
         make([](TrackOverride& o) { o.artist = QString(); }), true},
        {"an energy word outside the chips stays", &tagged,
         make([](TrackOverride& o) { o.energy = QStringLiteral("alta"); }), [](TrackEditForm&) {},
         make([](TrackOverride& o) { o.energy = QStringLiteral("alta"); }),
         make([](TrackOverride& o) { o.energy = QStringLiteral("alta"); }), true},
        {"a type set earlier stays", &tagged,
         make([](TrackOverride& o) { o.trackType = QStringLiteral("opener"); }), [](TrackEditForm&) {},
         make([](TrackOverride& o) { o.trackType = QStringLiteral("opener"); }),
         make([](TrackOverride& o) { o.trackType = QStringLiteral("opener"); }),
         false /* the type is compared with the one at opening */},
        {"what the user left alone follows a reset made while the dialog was open", &tagged,
         make([](TrackOverride& o) {
             // All three are set at opening but gone at saving. The user touched only the energy,
             // so only "low" is stored and none of these come back.
             o.style = QStringLiteral("House");
             o.title = QStringLiteral("Mine");
             o.trackType = QStringLiteral("opener");
         }),
         [](TrackEditForm& f) { f.energy = QStringLiteral("low"); }, std::nullopt,
         make([](TrackOverride& o) { o.energy = QStringLiteral("low"); }), true},
        {"an untouched field changed elsewhere keeps that change, a changed one is the user's", &tagged,
         make([](TrackOverride& o) {
             // The user leaves the title alone and changes the artist from "Me" to "You".
             o.title = QStringLiteral("Mine");
             o.artist = QStringLiteral("Me");
         }),
         [](TrackEditForm& f) { f.artist = QStringLiteral("You"); }, make([](TrackOverride& o) {
             // Written elsewhere in the meantime: both opening values are replaced, and notes
             // appear that the form never saw.
             o.title = QStringLiteral("Theirs");
             o.artist = QStringLiteral("Them");
             o.notes = QStringLiteral("theirs too");
         }),
         make([](TrackOverride& o) {
             // The untouched title takes the outside value, the artist keeps the user's "You" over
             // "Them", and the new notes stay.
             o.title = QStringLiteral("Theirs");
             o.artist = QStringLiteral("You");
             o.notes = QStringLiteral("theirs too");
         }),
         true},
        {"a title edit keeps the grid and tags of the override at saving", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.title = QStringLiteral("Night Drive (Edit)"); }, grid,
         make([&grid](TrackOverride& o) {
             // Starts from the whole stored override and lays the title over it, so a field lost
             // in the merge would fail the comparison.
             o = grid;
             o.title = QStringLiteral("Night Drive (Edit)");
         }),
         true},
        {"restore keeps only the grid and tags", &tagged, make([](TrackOverride& o) {
             // After the restore, title and genre match the analysis again, but the notes are
             // compared with those at opening. They went from "cue at 1:00" to empty, which keeps
             // the change flag true.
             o.title = QStringLiteral("Mine");
             o.style = QStringLiteral("House");
             o.notes = QStringLiteral("cue at 1:00");
         }),
         [](TrackEditForm& f) { f.restoreAll(); }, grid, grid, true /* the notes at opening are gone */},
        {"restore without grid, tags or artwork leaves no override", &tagged, make([](TrackOverride& o) {
             // Without notes at opening, restoring title and energy brings everything back to the
             // analysis, so the flag is false here.
             o.title = QStringLiteral("Mine");
             o.energy = QStringLiteral("low");
         }),
         [](TrackEditForm& f) { f.restoreAll(); }, std::nullopt, std::nullopt, false},
        {"restore leaves a differing type", &tagged, std::nullopt,
         [](TrackEditForm& f) {
             // Set before the restore, to show that restoring leaves the type alone; "anthem"
             // still differs from the "peak" of the analysis and is stored.
             f.trackType = QStringLiteral("anthem");
             f.restoreAll();
         },
         std::nullopt, make([](TrackOverride& o) { o.trackType = QStringLiteral("anthem"); }), true},
        {"a chip differing only in case is a change", &tagged, std::nullopt,
         [](TrackEditForm& f) { f.genre = QStringLiteral("melodic techno"); }, std::nullopt,
         make([](TrackOverride& o) { o.style = QStringLiteral("melodic techno"); }), true},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, as all rows share the same two checks.
        SCOPED_TRACE(c.name);
        // A fresh form per row, so no edit leaks into the next one.
        TrackEditForm form = openOn(c.analysis, c.atOpening);
        c.edit(form);
        // Asked before the save, in the state the dialog would have when the user presses the
        // button.
        EXPECT_EQ(form.hasChanges(), c.changes);
        const std::optional<TrackOverride> saved = form.overrideToSave(c.atSaving);
        EXPECT_EQ(saved, c.expected) << describe(saved) << " vs " << describe(c.expected);
    }
}

TEST(TrackEditForm, RestoreAndIdentificationChangeTheRightValues) {
    const AudioAnalysis tagged = taggedAnalysis();
    TrackOverride o;
    o.style = QStringLiteral("Deep House");
    o.notes = QStringLiteral("old notes");
    TrackEditForm form = openOn(&tagged, o);
    EXPECT_EQ(form.originalNotes, QStringLiteral("old notes"));
    // The search text and the type are set only to prove that the restore does not touch them.
    form.genreSearch = QStringLiteral("acid");
    form.trackType = QStringLiteral("closing");
    form.restoreAll();
    // Genre goes back to the analysis, not to the "Deep House" the form opened with, and the
    // family follows it.
    EXPECT_EQ(form.genre, QStringLiteral("Melodic Techno"));
    EXPECT_EQ(form.selectedFamily, QStringLiteral("Techno"));
    // Emptied, not returned to "old notes": a restore drops the override's values, and notes are
    // among them.
    EXPECT_EQ(form.notes, QString());
    EXPECT_EQ(form.genreSearch, QStringLiteral("acid"));
    EXPECT_EQ(form.trackType, QStringLiteral("closing"));

    // An empty found genre leaves genre and family; a found one selects its family.
    form.selectedFamily = QStringLiteral("Trance");
    // Title and artist are taken over even when no genre was found.
    form.applyIdentified(QStringLiteral("Unknown Title"), QStringLiteral("Unknown Artist"), QString());
    EXPECT_EQ(form.title, QStringLiteral("Unknown Title"));
    EXPECT_EQ(form.artist, QStringLiteral("Unknown Artist"));
    EXPECT_EQ(form.genre, QStringLiteral("Melodic Techno"));
    EXPECT_EQ(form.selectedFamily, QStringLiteral("Trance"));
    form.applyIdentified(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("Speed Garage"));
    EXPECT_EQ(form.genre, QStringLiteral("Speed Garage"));
    EXPECT_EQ(form.selectedFamily, QStringLiteral("House")); // the first family that lists it
}

TEST(TrackEditForm, GenrePickerListsChipsAndTabs) {
    // A genre that no family lists, so the form has neither an original nor a selected family and
    // falls back to the popular chips.
    const AudioAnalysis odd = analysisOf(QStringLiteral("X"), std::nullopt, QStringLiteral("Zzyzx Noise"), 5);
    TrackEditForm popular = openOn(&odd);
    EXPECT_EQ(popular.originalFamily(), std::nullopt);
    EXPECT_EQ(popular.selectedFamily, std::nullopt);
    EXPECT_EQ(popular.chipGenres(), TrackEditForm::popularGenres());
    EXPECT_EQ(popular.chipGenres().size(), 22);
    // Without an original family to move to the front, the tabs keep their standard order.
    EXPECT_EQ(popular.familyTabs(), TrackEditForm::familyTabOrder());
    EXPECT_FALSE(popular.isTabSelected(QStringLiteral("Techno")));

    // Blanks: every subgenre contains the trimmed, empty text.
    popular.genreSearch = QStringLiteral("  ");
    // The match uses the trimmed text and so accepts everything, which leaves the cap of 15 to
    // shorten the list.
    EXPECT_EQ(popular.chipGenres(), getAllSubgenres().mid(0, 15));
    // Whether the tabs show depends on the untrimmed text: two blanks already count as a search.
    EXPECT_FALSE(popular.showsFamilyTabs());
    popular.genreSearch = QStringLiteral("speed garage");
    // Listed under two families, a style is still one chip.
    EXPECT_EQ(popular.chipGenres().count(QStringLiteral("Speed Garage")), 1);
    popular.genreSearch = QStringLiteral("afro house");
    // Lower-case input finds the style in its listed spelling, so the search ignores case.
    EXPECT_EQ(popular.chipGenres(), QStringList{QStringLiteral("Afro House")});
    popular.genreSearch = QStringLiteral("house");
    // At least as many styles contain "house" as the limit allows, so the result is filled exactly
    // up to it.
    EXPECT_EQ(popular.chipGenres().size(), TrackEditForm::kSearchLimit);

    // The original family comes first and counts as selected until a tab is chosen; a tab chosen
    // before a search is still chosen after it.
    const AudioAnalysis deep = analysisOf(QStringLiteral("X"), std::nullopt, QStringLiteral("Deep House"), 5);
    TrackEditForm form = openOn(&deep);
    const QStringList tabs = form.familyTabs();
    EXPECT_EQ(tabs.first(), QStringLiteral("House"));
    // Only the original family moves; the others follow in their usual order, starting with
    // Techno.
    EXPECT_EQ(tabs.at(1), QStringLiteral("Techno"));
    EXPECT_EQ(tabs.size(), 15);
    // Moved to the front, not copied there.
    EXPECT_EQ(tabs.count(QStringLiteral("House")), 1);
    EXPECT_TRUE(form.isTabSelected(QStringLiteral("House")));
    form.selectedFamily = QStringLiteral("Trance");
    // Stands for a search typed and then cleared; neither step may reset the chosen tab.
    form.genreSearch = QStringLiteral("tr");
    form.genreSearch.clear();
    EXPECT_TRUE(form.isTabSelected(QStringLiteral("Trance")));
    EXPECT_FALSE(form.isTabSelected(QStringLiteral("House")));
    // A chosen family shows its complete list, without the cap that applies to searches.
    EXPECT_EQ(form.chipGenres(), *genreFamilies().find(QStringLiteral("Trance")));
    // An unknown family gives no chips rather than falling back to the popular ones, which appear
    // only when no family is selected.
    form.selectedFamily = QStringLiteral("No Such Family");
    EXPECT_TRUE(form.chipGenres().isEmpty());

    // Chips compare ignoring case; the dialog's own comparison does not.
    form.genre = QStringLiteral("deep house");
    EXPECT_TRUE(form.isChipSelected(QStringLiteral("Deep House")));
    // Compared with the genre of the analysis, "Deep House", not with the lower-case text now in
    // the form.
    EXPECT_TRUE(form.isChipOriginal(QStringLiteral("DEEP HOUSE")));
    // This comparison is exact, so "deep house" differs from "Deep House" and would be saved as an
    // edit.
    EXPECT_TRUE(form.genreDiffers());
}

TEST(TrackEditForm, DurationText) {
    // 245 is 4 * 60 + 5, and the seconds are padded to two digits.
    EXPECT_EQ(formatMinutesSeconds(245), QStringLiteral("4:05"));
    EXPECT_EQ(formatMinutesSeconds(59), QStringLiteral("0:59"));
    // Minutes are not carried into hours: 4500 / 60 = 75.
    EXPECT_EQ(formatMinutesSeconds(4500), QStringLiteral("75:00"));
}
