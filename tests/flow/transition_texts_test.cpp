/*
 * Pins the wording, icons, tags and colours that the flow view derives from plain numbers and
 * quality keys, calling the helpers directly with English and Spanish text tables and no window.
 */
#include "l10n/app_localizations.h"
#include "ui/desktop/flow/canvas_transition_popover.h"
#include "ui/desktop/flow/flow_node_widget.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

namespace transition_texts_test {

TEST(TransitionTexts, QualityWordsAndAdviceInBothLanguages) {
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    EXPECT_EQ(localizedQuality(en, QStringLiteral("perfect")), QStringLiteral("Perfect"));
    EXPECT_EQ(localizedQuality(es, QStringLiteral("difficult")), QStringLiteral("Difícil"));
    EXPECT_EQ(localizedQuality(es, QStringLiteral("good")), QStringLiteral("Buena"));
    EXPECT_EQ(localizedQuality(en, QStringLiteral("acceptable")), QStringLiteral("Acceptable"));
    // A quality key without a translation comes back unchanged instead of as an empty text.
    EXPECT_EQ(localizedQuality(es, QStringLiteral("superb")), QStringLiteral("superb"));

    EXPECT_EQ(transitionAdviceText(en, 90, -2), QStringLiteral("Perfect mix — Compatible keys and close BPM"));
    // The same score of 50 gives tempo advice at a difference of 8 but harmonic advice at 0, so
    // the score alone does not choose the text; a positive difference is written with its sign.
    EXPECT_EQ(transitionAdviceText(en, 50, 8), QStringLiteral("BPM too different (+8) — Use breakdown"));
    EXPECT_EQ(transitionAdviceText(es, 50, 8), QStringLiteral("BPM muy diferente (+8) — Usa breakdown"));
    EXPECT_EQ(transitionAdviceText(en, 50, 0), QStringLiteral("Strong harmonic change — Mix on low frequencies"));
    EXPECT_EQ(transitionAdviceText(es, 60, 0), QStringLiteral("Buena transición — Ajusta BPM gradualmente"));
    EXPECT_EQ(transitionAdviceText(en, 39, 0),
              QStringLiteral("Difficult transition — Consider reordering or using an effect"));
    // 59 and 60 straddle the step from warning to check, so moving that limit by one fails here.
    EXPECT_EQ(transitionAdviceIcon(59), QStringLiteral("warning"));
    EXPECT_EQ(transitionAdviceIcon(60), QStringLiteral("check_circle"));
    EXPECT_EQ(transitionAdviceIcon(80), QStringLiteral("music_note"));
}

TEST(TransitionTexts, NodeDetailsAndDurations) {
    // Minutes are not carried into hours: 3725 s is 62 × 60 + 5, while seconds are padded to two
    // digits.
    EXPECT_EQ(NodeTooltipOverlay::formatDur(std::chrono::seconds(3725)), QStringLiteral("62:05"));
    EXPECT_EQ(NodeTooltipOverlay::formatDur(std::chrono::seconds(0)), QStringLiteral("0:00"));
    TrackMeta t = mixingTrack(QStringLiteral("a"), QStringLiteral("8A"), 127.5, QStringLiteral("high"));
    t.displayStyle = QStringLiteral("Deep House");
    QStringList texts;
    for (const NodeTooltipOverlay::Tag& tag : NodeTooltipOverlay::detailTags(t, 7)) {
        texts.append(tag.text);
    }
    // The order of the tags counts too; 127.5 BPM is rounded to 128, and E7 comes from the energy
    // argument.
    EXPECT_EQ(texts, (QStringList{"128 BPM", "8A", "E7", "Deep House"}));
    // Zero tempo, no key and an empty style each drop their tag, leaving energy alone.
    t.bpm = 0;
    t.camelot = std::nullopt;
    t.displayStyle.clear();
    texts.clear();
    for (const NodeTooltipOverlay::Tag& tag : NodeTooltipOverlay::detailTags(t, 3)) {
        texts.append(tag.text);
    }
    EXPECT_EQ(texts, QStringList{"E3"});
    // QRgb values read as AARRGGBB, so the leading FF requires full opacity.
    EXPECT_EQ(flowEnergyColor(9).rgba(), 0xFFFF5252u);
    EXPECT_EQ(flowEnergyColor(7).rgba(), 0xFFFFAB40u);
    EXPECT_EQ(flowEnergyColor(5).rgba(), 0xFFFFD740u);
    EXPECT_EQ(flowEnergyColor(3).rgba(), 0xFF00E676u);
}

} // namespace transition_texts_test
