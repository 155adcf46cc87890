#include "ui/desktop/widgets/labelled_button.h"

#include "ui/desktop/widgets/ui_style.h"

#include <QEvent>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Paints nothing: the rule is in the geometry and the texts.
class Button : public LabelledButton {
public:
    Button(const QString& label, const QString& hint) : LabelledButton(label, {10, 14, 6, pixelFont(12)}) {
        setFixedHeight(30);
        setHint(hint);
    }
};

// The label shows whole or gives way to the icon alone; the tooltip then says the label (above
// the control's own description unless that says it already), the accessible name always does.
TEST(LabelledButton, ALabelShowsWholeOrGivesWayToTheIconAndBecomesTheTooltip) {
    const struct {
        const char* name;
        QString label;
        QString hint;
        QString tipShown;  // the tooltip while the label shows
        QString tipHidden; // and while the icon is alone
        QString accessible;
    } cases[] = {
        {"a label alone", "Import", "", "", "Import", "Import"},
        {"with a description", "Folder", "Import entire folder", "Import entire folder", "Folder\nImport entire folder",
         "Folder"},
        {"a description that names it", "PDF Report", "PDF Report", "PDF Report", "PDF Report", "PDF Report"},
        {"an icon with no label", "", "Show favorites only", "Show favorites only", "Show favorites only",
         "Show favorites only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Button button(c.label, c.hint);
        button.show(); // a hidden control hears of its new size only when shown
        const int fixed = 2 * 10 + 14;
        EXPECT_EQ(button.minimumSizeHint(), QSize(fixed, 30)) << "the icon and its padding, never less";
        const int whole = c.label.isEmpty()
                              ? fixed
                              : fixed + 6 + int(std::ceil(QFontMetricsF(pixelFont(12)).horizontalAdvance(c.label)));
        EXPECT_EQ(button.sizeHint(), QSize(whole, 30));
        for (const int width : {whole + 20, whole, whole - 1, fixed}) {
            button.resize(width, 30);
            const bool shows = !c.label.isEmpty() && width >= whole;
            EXPECT_EQ(button.showsLabel(), shows) << width;
            EXPECT_EQ(button.toolTip(), shows ? c.tipShown : c.tipHidden) << width;
            EXPECT_EQ(button.accessibleName(), c.accessible) << width;
            EXPECT_EQ(button.labelBox().isEmpty(), !shows) << width;
            // The icon, with the label or alone, sits in the middle of any spare room.
            EXPECT_DOUBLE_EQ(button.iconBox().center().x(), shows ? (width - whole) / 2.0 + 10 + 7 : width / 2.0)
                << width;
        }
        button.resize(whole + 20, 30);
        button.setIconOnly(true);
        EXPECT_FALSE(button.showsLabel()) << "a bar that chose to be compact";
        EXPECT_EQ(button.sizeHint().width(), fixed);
    }
}

// Counts what Qt announces of a control's tooltip and accessible name.
class Announcements : public QObject {
public:
    explicit Announcements(QWidget* control) { control->installEventFilter(this); }
    int tooltips = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        tooltips += event->type() == QEvent::ToolTipChange;
        return false;
    }
};

// A bar lays its controls out again and again with the same texts: a tooltip is set, and so
// announced, only when what it says changes.
TEST(LabelledButton, TheTooltipIsSetOnlyWhenWhatItSaysChanges) {
    Button button(QStringLiteral("Folder"), QStringLiteral("Import entire folder"));
    button.show();
    const int whole = button.sizeHint().width();
    button.resize(whole + 20, 30);
    Announcements heard(&button);
    const QString name = button.accessibleName();
    const struct {
        const char* what;
        std::function<void()> act;
        int announced; // tooltips announced by the step
        QString tip;
    } steps[] = {
        {"the same hint again", [&] { button.setHint(QStringLiteral("Import entire folder")); }, 0,
         "Import entire folder"},
        {"a resize with room for the label", [&] { button.resize(whole + 10, 30); }, 0,
         "Import entire folder"},
        {"a resize to the same size", [&] { button.resize(whole + 10, 30); }, 0, "Import entire folder"},
        {"too narrow: the label joins the tooltip", [&] { button.resize(whole - 1, 30); }, 1,
         "Folder\nImport entire folder"},
        {"narrower still", [&] { button.resize(whole - 5, 30); }, 0, "Folder\nImport entire folder"},
        {"a new hint", [&] { button.setHint(QStringLiteral("Import a folder")); }, 1,
         "Folder\nImport a folder"},
        {"wide again", [&] { button.resize(whole + 10, 30); }, 1, "Import a folder"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = heard.tooltips;
        step.act();
        EXPECT_EQ(heard.tooltips - before, step.announced);
        EXPECT_EQ(button.toolTip(), step.tip);
        EXPECT_EQ(button.accessibleName(), name);
    }
}

} // namespace
