/*
 * Drives the smart collections page, its rule editor and its presets dialog through a fixture and
 * saves an image of each state on the way. The images are not compared with anything: a run fails
 * when a dialog or child widget can't be found or when saving returns an empty result. One window
 * is shared along a whole test, so the order of steps matters, and each dialog has to be closed
 * before the coroutine that opened it can be waited for.
 */
#include "collections_fixture.h"

#include "domain/collection_presets.h"
#include "support/screenshot.h"
#include "ui/desktop/collections/add_rule_dialog.h"
#include "ui/desktop/collections/smart_collection_editor.h"

#include <gtest/gtest.h>

namespace {

// Clicks the centre of a named descendant and lets the window settle, so an image can be taken
// straight afterwards. The parent must not be null. When the name isn't found, the assertion
// records a failure and leaves only this helper; the calling test goes on.
void tapChild(QWidget* parent, const QString& name) {
    auto* w = parent->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    LibraryFixture::settle();
}

} // namespace

class CollectionsScreenshots : public ::testing::TestWithParam<const char*> {
protected:
    // The language is part of the image name, as in "collections_page_en", so the two runs of a
    // test never ask for the same one.
    QString name(const char* what) const { return QStringLiteral("collections_%1_%2").arg(QLatin1String(what), QLatin1String(GetParam())); }
};

TEST_P(CollectionsScreenshots, PageEditorRuleViewsAndPresets) {
    CollectionsFixture f(GetParam());
    QList<TrackSpec> specs;
    const QStringList genres{QStringLiteral("techno"), QStringLiteral("melodic techno"), QStringLiteral("house"),
                             QStringLiteral("progressive house")};
    const QStringList codes{QStringLiteral("8A"), QStringLiteral("9A"), QStringLiteral("3B"), QStringLiteral("11B")};
    // The second argument runs from 120 to 146 and the third goes through 3 to 9 twice. Genre and
    // code share the index i % 4, so "techno" always comes with 8A and "house" with 3B.
    for (int i = 0; i < 14; ++i) {
        TrackSpec s = CollectionsFixture::track(QStringLiteral("t%1").arg(i), 120 + i * 2, 3 + i % 7);
        s.genre = genres[i % 4];
        s.camelot = codes[i % 4];
        s.title = QStringLiteral("Track number %1").arg(i + 1);
        specs.append(s);
    }
    f.setLibrary(specs);
    const Timestamp now = f.root().get<CollectionsClock>().now();
    for (const SmartCollection& preset : CollectionPresets::all(now)) {
        // Each creation is finished before the next one starts, and all of them before the first
        // collection is read below.
        QCoro::waitFor(f.root().get<SmartCollectionsService>().createFromPreset(preset));
    }
    const SmartCollection peak = f.root().get<SmartCollectionsService>().collections()[0];
    SmartCollectionsScreen& screen = f.openScreen(QSize(1280, 760));
    screen.select(peak.id);
    f.settle();
    f.click(1);
    f.click(3, Qt::ControlModifier);
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 760), name("page")).isEmpty());

    // The task is kept rather than waited for here: it ends only after the dialog is closed, and
    // the test itself does that further down.
    QCoro::Task<> editing = screen.showEditor(peak);
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("editor")).isEmpty());

    auto* editor = f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor"));
    tapChild(editor, QStringLiteral("addRuleButton"));
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("addRuleDialog")); }, 3000));
    QWidget* addRule = f.openDialog(f.window.get(), QStringLiteral("addRuleDialog"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_kinds")).isEmpty());
    tapChild(addRule, QStringLiteral("ruleKind_0"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_bpm")).isEmpty());
    // Later rule kinds are chosen directly, without going back to the list of kinds. The cast is
    // unchecked and relies on the object name belonging to an AddRuleDialog.
    static_cast<AddRuleDialog*>(addRule)->selectKind(CollectionRuleType::keySet);
    tapChild(addRule, QStringLiteral("keyCell_8A"));
    tapChild(addRule, QStringLiteral("keyCell_9B"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_keys")).isEmpty());
    static_cast<AddRuleDialog*>(addRule)->selectKind(CollectionRuleType::genreSet);
    // None of the tracks has this genre, so the chip must be offered without the library
    // containing it.
    tapChild(addRule, QStringLiteral("genreChip_minimal techno"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_genre")).isEmpty());
    static_cast<AddRuleDialog*>(addRule)->selectKind(CollectionRuleType::keyCompatible);
    tapChild(addRule, QStringLiteral("keyCell_11B"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_compatible")).isEmpty());
    static_cast<AddRuleDialog*>(addRule)->selectKind(CollectionRuleType::trackTypeSet);
    tapChild(addRule, QStringLiteral("typeChip_peak time"));
    tapChild(addRule, QStringLiteral("typeChip_warmup"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_types")).isEmpty());
    static_cast<AddRuleDialog*>(addRule)->selectKind(CollectionRuleType::durationRange);
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 860), name("add_rule_duration")).isEmpty());
    // The inner dialog is closed first, then the editor, and only then can the editing task
    // finish.
    tapChild(addRule, QStringLiteral("closeButton"));
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "cancelButton"));
    QCoro::waitFor(std::move(editing));

    QCoro::Task<> presets = screen.showPresets();
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("presetsDialog")); }, 3000));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 760), name("presets")).isEmpty());
    tapChild(f.openDialog(f.window.get(), QStringLiteral("presetsDialog")), QStringLiteral("closeButton"));
    QCoro::waitFor(std::move(presets));
}

// No collections yet: the list offers to create one or start from the presets, and the right side
// says what to do.
TEST_P(CollectionsScreenshots, EmptyPage) {
    CollectionsFixture f(GetParam());
    // One track keeps the library filled, so it is only the collections that are missing.
    f.setLibrary({CollectionsFixture::track(QStringLiteral("t0"), 128)});
    f.openScreen(QSize(1280, 760));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1280, 760), name("empty_page")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CollectionsScreenshots, ::testing::Values("en", "es"));
