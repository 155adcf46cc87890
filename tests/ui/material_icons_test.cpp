// Every icon the program names draws a glyph of the icon font: a name the font lacks would leave
// an empty box where a button's icon should be.

#include "constants/folder_styles.h"
#include "models/community_zone.h"
#include "models/track_cue.h"
#include "support/build_paths.h"
#include "ui/desktop/shell/material_icons.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The names written next to an icon call in the program's sources: a literal on a line that
// speaks of an icon, and the literals of the icon tables.
QSet<QString> iconNamesInSources() {
    QSet<QString> names;
    const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"([a-z][a-z0-9_]*)\"\\)"));
    const QRegularExpression iconLine(QStringLiteral("MaterialIcons::|IconWidget|ToolbarButton|titleRow|[iI]con\\b|"
                                                     "[iI]con\\(|[iI]conName|glyph"));
    QDirIterator it(testSourceDir() + QStringLiteral("/src/ui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (!iconLine.match(line).hasMatch()) {
                continue;
            }
            auto matches = literal.globalMatch(line);
            while (matches.hasNext()) {
                names.insert(matches.next().captured(1));
            }
        }
    }
    return names;
}

bool drawsSomething(const QString& name) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        MaterialIcons::paint(p, QRectF(0, 0, 32, 32), name, Qt::white, 24);
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

TEST(MaterialIcons, EveryNameTheProgramUsesHasAGlyphInTheFont) {
    if (!MaterialIcons::ensureLoaded()) {
        GTEST_SKIP() << "needs the package fonts-material-design-icons-iconfont";
    }
    QSet<QString> used = iconNamesInSources();
    ASSERT_GT(used.size(), 60) << "the sources were not found at " << testSourceDir().toStdString();
    for (int t = 0; t <= int(CueType::custom); ++t) {
        used.insert(cueTypeIconName(CueType(t)));
    }
    for (const char* kind : {"drop", "breakdown", "buildup", "mixIn", "mixOut", "vocal", "intro", "outro"}) {
        CommunityZone zone;
        zone.type = QString::fromLatin1(kind);
        used.insert(zone.iconName());
    }
    for (const FolderStyles::Icon& icon : FolderStyles::icons()) {
        used.insert(QString::fromLatin1(icon.glyph));
    }
    // Words that sit on icon lines without being icon names.
    for (const char* notAnIcon : {"icon", "glyph", "name", "color", "label"}) {
        used.remove(QString::fromLatin1(notAnIcon));
    }
    QStringList missing;
    for (const QString& name : std::as_const(used)) {
        if (name.endsWith(QLatin1Char('_'))) {
            continue; // the start of a menu entry's id ("add_" + a cue type), not a name
        }
        if (MaterialIcons::glyph(name).isEmpty()) {
            missing << name;
        }
    }
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}

TEST(MaterialIcons, NamesDrawTheirGlyphAndUnknownNamesStayBlank) {
    if (!MaterialIcons::ensureLoaded()) {
        GTEST_SKIP() << "needs the package fonts-material-design-icons-iconfont";
    }
    const struct {
        const char* name;
        char16_t codePoint; // 0: no glyph
    } cases[] = {
        {"folder", 0xe2c7},        // the table
        {"folder_rounded", 0xe2c7}, // a variant drawn with the regular glyph
        {"login", 0xea77},          // only in the font's own names
        {"mic", 0xe029},
        {"no_such_icon_name", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const QString glyph = MaterialIcons::glyph(QString::fromLatin1(c.name));
        if (c.codePoint == 0) {
            EXPECT_TRUE(glyph.isEmpty()) << c.name;
            EXPECT_FALSE(drawsSomething(QString::fromLatin1(c.name))) << c.name;
        } else {
            EXPECT_EQ(glyph, QString(QChar(c.codePoint))) << c.name;
            EXPECT_TRUE(drawsSomething(QString::fromLatin1(c.name))) << c.name;
        }
    }
}

} // namespace
