#include "constants/genre_families.h"

#include <QSet>

#include <gtest/gtest.h>

#include <optional>

TEST(GenreFamilies, VocabularyShape) {
    const OrderedMap<QStringList>& families = genreFamilies();
    ASSERT_EQ(families.size(), 34);
    EXPECT_EQ(families.keyAt(0), "Techno");
    EXPECT_EQ(families.keyAt(33), "Spoken & Other");
    EXPECT_EQ(families.value("Metal").size(), 46);
    EXPECT_EQ(families.value("Latin Urban").size(), 8);

    const QStringList all = getAllSubgenres();
    ASSERT_EQ(all.size(), 820);
    EXPECT_EQ(all.mid(0, 3), QStringList({"Techno", "Minimal Techno", "Detroit Techno"}));
    EXPECT_EQ(all.last(), "Parody");
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 771);
    EXPECT_EQ(all.count("Reggaeton"), 4);

    // Repeats only across families, and none that differ only in case.
    for (const auto& family : families) {
        EXPECT_EQ(QSet<QString>(family.value.begin(), family.value.end()).size(), family.value.size())
            << family.key.toStdString();
    }
    QSet<QString> lowered;
    for (const QString& name : all) {
        lowered.insert(name.toLower());
    }
    EXPECT_EQ(lowered.size(), 771);

    // The names outside ASCII came through as the letters they are.
    const QStringList accented = {"Axé",     "Coupé-Décalé",     "Forró",
                                  "Jùjú",    "Musique Concrète", "Música Tropical",
                                  "Norteño", "Nueva Canción",    "Tango Electrónico"};
    for (const QString& name : accented) {
        EXPECT_TRUE(all.contains(name)) << name.toStdString();
    }
}

TEST(GenreFamilies, FamilyOfAGenre) {
    const std::pair<const char*, const char*> cases[] = {
        {"  deep house  ", "House"},
        {"\tDEEP HOUSE\n", "House"},
        {"Speed Garage", "House"},    // House lists it before UK Sound
        {"Hard Trance", "Trance"},    // Trance before Hard Dance
        {"Reggaeton", "Latin Urban"}, // the first of its four families
        {"dancehall", "Reggae & Dub"},
        {"forró", "Latin"}, // lower-casing reaches accented letters
        {"FORRÓ", "Latin"},
        {"Parody", "Spoken & Other"},
        {"Hard Dance", nullptr}, // a family name that is no subgenre
        {"Deep", nullptr},       // whole names only
        {"", nullptr},
    };
    for (const auto& [genre, family] : cases) {
        const std::optional<QString> expected =
            family ? std::optional<QString>(QString::fromUtf8(family)) : std::nullopt;
        EXPECT_EQ(getFamilyForGenre(QString::fromUtf8(genre)), expected) << genre;
    }
}

TEST(GenreFamilies, SearchKeepsListingOrderAndRepeats) {
    const QStringList techno = searchGenres("techno");
    ASSERT_EQ(techno.size(), 23);
    QStringList technoFamily = genreFamilies().value("Techno");
    technoFamily.removeAll("Schranz");
    EXPECT_EQ(techno.mid(0, 22), technoFamily);
    EXPECT_EQ(techno.last(), "Dub Techno"); // a second time, from Reggae & Dub

    const std::pair<const char*, QStringList> cases[] = {
        {"reggaeton", {"Reggaeton", "Reggaeton", "Reggaeton", "Reggaeton"}},
        {"  REGGAETON ", {"Reggaeton", "Reggaeton", "Reggaeton", "Reggaeton"}},
        {"electróni", {"Tango Electrónico"}},
        // Family names are not searched: "R&B & Soul" is no entry.
        {"&",
         {"Drum & Bass", "Liquid Drum & Bass", "R&B", "Contemporary R&B", "Alternative R&B", "PBR&B", "K-R&B",
          "Clicks & Cuts"}},
        {"zzz", {}},
        {"", {}},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(searchGenres(QString::fromUtf8(query)), expected) << query;
    }

    EXPECT_EQ(searchGenres("   "), getAllSubgenres()); // blanks trim to the empty text, found everywhere
}
