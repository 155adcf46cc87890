/*
 * Pins the exact colours, labels, numbers and texts that the track list's display helpers return
 * for given input. Most tests walk a local table of inputs and expected results, and stream the
 * input into the failure message so that a broken row can be identified. The tests share no state
 * and can run in any order; the spectral ones build their input through one small helper. Changing
 * a colour, a threshold or the order of rules in the helpers means changing the rows here too.
 */
#include "ui/desktop/library/track_colors.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Rows with overlapping words fix the rule order: "Reggaeton" must not get the colour of "Roots
// Reggae", nor "Dubstep" that of "Dub", and "Electro House" takes the house colour. Unmatched
// text, such as "Polka", "UK" alone or an empty genre, falls back to 0xFF90A4AE, while "Otro" has
// a grey of its own.
TEST(TrackColors, GenreColourFollowsTheFirstMatchingRule) {
    const struct {
        const char16_t* genre;
        QRgb color;
    } cases[] = {
        {u"TECHNO", 0xFF00D4FF},           {u"Techno", 0xFF00D4FF},       {u"melodic techno", 0xFF00D4FF},
        {u"tech house", 0xFFFF6B9D},       {u"Electro House", 0xFFFF6B9D}, {u"Progressive House", 0xFFFF6B9D},
        {u"Reggaeton", 0xFFF97316},        {u"Roots Reggae", 0xFF16A34A}, {u"Dubstep", 0xFFFF6B35},
        {u"Dub", 0xFF30D158},              {u"UK Garage", 0xFF9B59B6},    {u"Grime", 0xFF9B59B6},
        {u"UK", 0xFF90A4AE},               {u"Electronic", 0xFFFFD60A},   {u"ELECTR\u00d3NICA", 0xFFFFD60A},
        {u"Otro", 0xFF78909C},             {u"", 0xFF90A4AE},             {u"Polka", 0xFF90A4AE},
        {u"drum & bass", 0xFFFF9500},      {u"future bass", 0xFFFF9500},  {u"punk rock", 0xFFD32F2F},
        {u"hip-hop", 0xFFFF6B35},          {u"trap", 0xFFFF6B35},         {u"afro house", 0xFFFF6B9D},
        {u"hard techno", 0xFF00D4FF},      {u"Euro Dance", 0xFFE91E63},   {u"Eurobeat", 0xFF90A4AE},
    };
    for (const auto& c : cases) {
        const QString genre = QString::fromUtf16(c.genre);
        EXPECT_EQ(TrackColors::genreColor(genre).rgba(), c.color) << genre.toStdString();
    }
}

// Both helpers agree on "very_high" and "Muy Alta", but "very high" and "muy_alta" give 1.0 and
// MAX only in TrackColors; the row indicator treats them as unknown, 0.5 and "--". For an unknown
// word TrackColors also gives 0.5, but shows the word itself in capitals.
TEST(TrackColors, EnergyWordsAndTheRowIndicatorDifferOnlyInTheirSpellings) {
    const struct {
        const char* word;
        double value;
        const char* label;
        double rowValue;
        const char* rowLabel;
    } cases[] = {
        {"low", 0.25, "LOW", 0.25, "LOW"},           {"Baja", 0.25, "LOW", 0.25, "LOW"},
        {"medium", 0.5, "MED", 0.5, "MED"},          {"media", 0.5, "MED", 0.5, "MED"},
        {"HIGH", 0.75, "HIGH", 0.75, "HIGH"},        {"alta", 0.75, "HIGH", 0.75, "HIGH"},
        {"very_high", 1.0, "MAX", 1.0, "MAX"},       {"Muy Alta", 1.0, "MAX", 1.0, "MAX"},
        {"very high", 1.0, "MAX", 0.5, "--"},        {"muy_alta", 1.0, "MAX", 0.5, "--"},
        {"extreme", 0.5, "EXTREME", 0.5, "--"},
    };
    for (const auto& c : cases) {
        const QString word = QString::fromUtf8(c.word);
        EXPECT_DOUBLE_EQ(TrackColors::energyValue(word), c.value) << c.word;
        EXPECT_EQ(TrackColors::energyShortLabel(word), QString::fromLatin1(c.label)) << c.word;
        EXPECT_DOUBLE_EQ(RowEnergyIndicator::energyVal(word), c.rowValue) << c.word;
        EXPECT_EQ(RowEnergyIndicator::shortEnergy(word), QString::fromLatin1(c.rowLabel)) << c.word;
    }
}

TEST(TrackColors, CapitalizeAndDuration) {
    EXPECT_EQ(TrackColors::capitalize(QStringLiteral("deep house")), QStringLiteral("Deep house"));
    EXPECT_EQ(TrackColors::capitalize(QString()), QString());
    EXPECT_EQ(TrackColors::capitalize(QStringLiteral("\u00e9lectro")), QStringLiteral("\u00c9lectro"));
    using std::chrono::milliseconds;
    // Part seconds are dropped, not rounded: 59'900 ms gives 0:59. Minutes run past 59 without an
    // hour field, so 4503 s reads 75:03.
    const struct {
        qint64 ms;
        const char* text;
    } durations[] = {{185'000, "3:05"}, {0, "0:00"}, {75 * 60'000, "75:00"}, {59'900, "0:59"},
                     {247'000, "4:07"}, {(75 * 60 + 3) * 1000, "75:03"}};
    for (const auto& d : durations) {
        EXPECT_EQ(TrackColors::formatDuration(milliseconds(d.ms)), QString::fromLatin1(d.text)) << d.ms;
    }
}

// Identical bars throughout make the overall shares equal those of a single bar; inputs adding up
// to 100 read directly as percentages.
MiniWaveformBars bars(quint8 low, quint8 mid, quint8 high) {
    MiniWaveformBars b;
    b.fill(MiniWaveformBar{low, mid, high});
    return b;
}

// Exactly 45% bass is still Balanced, 46% is not. With 20/43/37 the mid label wins although a high
// share of 36 is enough for Percussive elsewhere, so mid is tested before high.
TEST(SpectralBalance, LabelsUseStrictThresholdsInOrder) {
    // Silence and an empty span both yield no result, as there is no total to take shares of.
    EXPECT_FALSE(spectralBalance(bars(0, 0, 0)));
    EXPECT_FALSE(spectralBalance(std::span<const MiniWaveformBar>()));
    const struct {
        quint8 low, mid, high;
        const char* label;
    } cases[] = {
        {46, 30, 24, "Bass-heavy"},  {45, 30, 25, "Balanced"},  {20, 43, 37, "Vocal/Synth"},
        {30, 34, 36, "Percussive"},  {33, 33, 34, "Balanced"},
    };
    for (const auto& c : cases) {
        const auto b = spectralBalance(bars(c.low, c.mid, c.high));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->label, QString::fromLatin1(c.label)) << int(c.low) << "/" << int(c.mid) << "/" << int(c.high);
    }
    const auto b = spectralBalance(bars(40, 35, 25));
    EXPECT_EQ(b->tooltip(), QStringLiteral("Balanced\nBass 40% \u00b7 Mid 35% \u00b7 High 25%"));
    // Height is not proportional to share: scaling 10.5 at 0.25 up to 0.4 would give 16.8, not 14,
    // and a zero share still gets 2.
    EXPECT_DOUBLE_EQ(SpectralBalance::barHeight(0.4), 14);
    EXPECT_DOUBLE_EQ(SpectralBalance::barHeight(0.0), 2);
    EXPECT_DOUBLE_EQ(SpectralBalance::barHeight(0.25), 10.5);
}

TEST(ArtworkPlaceholder, InitialGradientStarsAndNotes) {
    // The first letter wins over leading digits and punctuation; without a letter the first
    // character is used.
    EXPECT_EQ(artworkInitial(QStringLiteral("01 - intro")), QStringLiteral("I"));
    EXPECT_EQ(artworkInitial(QStringLiteral("___")), QStringLiteral("_"));
    EXPECT_EQ(artworkInitial(QString()), QStringLiteral("?"));
    EXPECT_EQ(artworkInitial(QStringLiteral("42")), QStringLiteral("4"));

    const auto neutral = artworkGradient(QString());
    EXPECT_EQ(neutral.first.rgba(), 0xFF121212u);
    EXPECT_EQ(neutral.second.rgba(), 0xFF0A0A0Au);
    const auto techno = artworkGradient(QStringLiteral("techno")); // 0xFF00D4FF
    EXPECT_EQ(techno.first.alpha(), 255);
    // The colour is darkened per channel while alpha stays 255: 255 * 0.15 = 38.25 here and 212 *
    // 0.06 = 12.72 below, hence the tolerance of 1 for rounding.
    EXPECT_NEAR(techno.first.blue(), 255 * 0.15, 1);
    EXPECT_NEAR(techno.second.green(), 0xD4 * 0.06, 1);

    // Counts sit on both sides of each step: stars are gained at 3, 8 and 20.
    const struct {
        int count;
        int stars;
    } stars[] = {{2, 0}, {3, 1}, {7, 1}, {8, 2}, {19, 2}, {20, 3}};
    for (const auto& s : stars) {
        EXPECT_EQ(communityStars(s.count), s.stars) << s.count;
    }
    // A note of 100 characters stays whole; one more cuts it to 100 plus three dots.
    EXPECT_EQ(notesTooltip(QString(100, u'x')).size(), 100);
    EXPECT_EQ(notesTooltip(QString(101, u'x')), QString(100, u'x') + QStringLiteral("..."));
}

} // namespace
