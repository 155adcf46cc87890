#include "ui/desktop/widgets/labelled_button.h"

#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
