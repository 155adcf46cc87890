// The layers of the sources keep their direction: records and rules (models/, domain/) reach no
// state holder, service or widget, models/ knows no rule of domain/, nothing below the widgets
// reaches them, and only the widgets include QtWidgets. The compiler cannot catch a breach: the
// library's precompiled header gives every file the widget headers, and a unity batch gives a file
// what its neighbours include. So the includes are read from the sources themselves.

#include "support/build_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace layering_test {

// Folders of the checkout with code that runs without widgets, besides src/ (whose layers are
// told apart below).
const QStringList kNonUiFolders = {QStringLiteral("engine"), QStringLiteral("backend"),
                                   QStringLiteral("local_http")};

// The layers of src/ that are widgets: ui/ and the root view in app/.
const QSet<QString> kWidgetLayers = {QStringLiteral("ui"), QStringLiteral("app")};

// The real window service is the window itself, a frameless top-level widget; the rest of the
// program sees it only through its interface.
const QSet<QString> kWindowFiles = {QStringLiteral("src/platform/qt_window_service.h"),
                                    QStringLiteral("src/platform/qt_window_service.cpp")};

struct Breach {
    QString file; // relative to the checkout
    int line = 0;
    QString include;
    QString why;
};

// The headers only QtWidgets has: in Qt 6 a few of its lower-case headers (qaction.h, ...) merely
// forward to QtGui.
QSet<QString> widgetHeaders() {
    const QString headers = QLibraryInfo::path(QLibraryInfo::HeadersPath);
    const auto namesIn = [&](const char* module) {
        const QStringList names =
            QDir(headers + QLatin1Char('/') + QLatin1String(module)).entryList(QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    };
    return namesIn("QtWidgets") - namesIn("QtGui") - namesIn("QtCore");
}

// Why a file of layer `from` may not include one of layer `to` (both folders right under src/),
// or nothing when it may.
QString forbiddenReach(const QString& from, const QString& to) {
    if (kWidgetLayers.contains(from) || from == to) {
        return {};
    }
    static const QSet<QString> aboveRules = {QStringLiteral("providers"), QStringLiteral("services"),
                                             QStringLiteral("screens")};
    if ((from == QLatin1String("models") || from == QLatin1String("domain")) && aboveRules.contains(to)) {
        return QStringLiteral("records and rules reach no state holder, service or screen");
    }
    if (from == QLatin1String("models") && to == QLatin1String("domain")) {
        return QStringLiteral("records know no rule of domain/");
    }
    if (kWidgetLayers.contains(to)) {
        return QStringLiteral("only widgets reach widgets");
    }
    return {};
}

// The folder right under src/ that a quoted include of `file` (relative to src/) names: a path
// next to the including file when it is one there or climbs out of it, else a path from src/.
QString includedLayer(const QDir& src, const QString& file, const QString& include) {
    const QString besides = QFileInfo(src.filePath(file)).dir().filePath(include);
    const bool relative = include.startsWith(QLatin1String("./")) || include.startsWith(QLatin1String("../"));
    const QString path = src.relativeFilePath(
        QDir::cleanPath(relative || QFileInfo::exists(besides) ? besides : src.filePath(include)));
    if (path.startsWith(QLatin1String("../"))) {
        return {};
    }
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Every include of the checkout's code that breaks a layer; `filesRead` counts the files read.
QList<Breach> layeringBreaches(const QString& checkout, const QSet<QString>& widgets, int& filesRead) {
    static const QRegularExpression includeLine(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    const QDir root(checkout);
    const QDir src(root.filePath(QStringLiteral("src")));
    QList<Breach> breaches;
    filesRead = 0;
    for (const QString& folder : QStringList{QStringLiteral("src")} + kNonUiFolders) {
        QDirIterator it(root.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = root.relativeFilePath(it.next());
            const QString inSrc =
                folder == QLatin1String("src") ? src.relativeFilePath(root.filePath(path)) : QString();
            const QString layer = inSrc.section(QLatin1Char('/'), 0, 0);
            const bool widgetCode = kWidgetLayers.contains(layer) || kWindowFiles.contains(path);
            QFile file(root.filePath(path));
            if (!file.open(QIODevice::ReadOnly)) {
                breaches.append({path, 0, {}, QStringLiteral("cannot be read")});
                continue;
            }
            ++filesRead;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                const QRegularExpressionMatch match = includeLine.match(lines[i]);
                if (!match.hasMatch()) {
                    continue;
                }
                const QString include = match.captured(2).trimmed();
                QString why;
                if (match.captured(1) == QLatin1String("<")) {
                    const bool widgetHeader = include == QLatin1String("QtWidgets") ||
                                              include.startsWith(QLatin1String("QtWidgets/")) ||
                                              widgets.contains(include);
                    if (widgetHeader && !widgetCode) {
                        why = QStringLiteral("code without widgets includes QtWidgets");
                    }
                } else if (!inSrc.isEmpty()) {
                    why = forbiddenReach(layer, includedLayer(src, inSrc, include));
                }
                if (!why.isEmpty()) {
                    breaches.append({path, i + 1, include, why});
                }
            }
        }
    }
    return breaches;
}

std::string describe(const QList<Breach>& breaches) {
    QString text;
    for (const Breach& breach : breaches) {
        text += QStringLiteral("%1:%2 includes %3: %4\n")
                    .arg(breach.file)
                    .arg(breach.line)
                    .arg(breach.include, breach.why);
    }
    return text.toStdString();
}

TEST(LayeringTest, TellsEachBreachFromAnAllowedInclude) {
    const QSet<QString> widgets = widgetHeaders();
    ASSERT_TRUE(widgets.contains(QStringLiteral("QWidget")))
        << "no Qt headers at " << QLibraryInfo::path(QLibraryInfo::HeadersPath).toStdString();
    struct Case {
        const char* file;
        const char* include;
        bool breach;
    };
    const Case cases[] = {
        {"src/models/track.h", R"(#include "platform/json.h")", false},
        {"src/models/sort.h", R"(#include "domain/sort_mode.h")", true},
        {"src/models/cue.cpp", R"(#include "../domain/rule.h")", true},
        {"src/models/zone.h", R"(// #include "domain/rule.h")", false},
        {"src/domain/rule.cpp", R"(#include "rule_parts.h")", false},
        {"src/domain/rule_parts.h", R"(#include "models/track.h")", false},
        {"src/domain/score.cpp", R"(#  include "services/engine.h")", true},
        {"src/domain/sorter.h", R"(#include "providers/tracks.h")", true},
        {"src/domain/order.cpp", R"(#include "screens/session/models/sort.h")", true},
        {"src/domain/panel_rules.cpp", R"(#include "ui/desktop/flow/panel.h")", true},
        {"src/services/artwork.cpp", R"(#include <QImage>)", false},
        {"src/services/backdrop.cpp", R"(#include "ui/desktop/widgets/backdrop.h")", true},
        {"src/services/actions.cpp", R"(#include <QAction>)", false},
        {"src/providers/table.cpp", R"(#include "app/theme.h")", true},
        {"src/utils/picture.cpp", R"(#include <QWidget>)", true},
        {"src/l10n/texts.cpp", R"(#include <QtWidgets/QLabel>)", true},
        {"src/platform/dialogs.h", R"(#include <QtWidgets>)", true},
        {"src/platform/qt_window_service.cpp", R"(#include <QVBoxLayout>)", false},
        {"engine/src/server.cpp", R"(#include <QApplication>)", true},
        {"src/ui/desktop/flow/panel.cpp", R"(#include <QWidget>)", false},
        {"src/ui/desktop/flow/panel.h", R"(#include "services/engine.h")", false},
        {"src/app/mirevo_app.cpp", R"(#include "ui/desktop/shell/shell.h")", false},
    };
    QTemporaryDir checkout;
    ASSERT_TRUE(checkout.isValid());
    for (const Case& c : cases) {
        const QString path = checkout.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#pragma once\n") + c.include + '\n');
    }
    int filesRead = 0;
    std::map<std::string, int> breachLines;
    for (const Breach& breach : layeringBreaches(checkout.path(), widgets, filesRead)) {
        breachLines[breach.file.toStdString()] = breach.line;
    }
    EXPECT_EQ(filesRead, int(std::size(cases)));
    for (const Case& c : cases) {
        const auto found = breachLines.find(c.file);
        EXPECT_EQ(found != breachLines.end(), c.breach) << c.file << ": " << c.include;
        if (found != breachLines.end()) {
            EXPECT_EQ(found->second, 2) << c.file;
        }
    }
}

TEST(LayeringTest, TheSourcesKeepTheirLayers) {
    const QSet<QString> widgets = widgetHeaders();
    ASSERT_TRUE(widgets.contains(QStringLiteral("QWidget")))
        << "no Qt headers at " << QLibraryInfo::path(QLibraryInfo::HeadersPath).toStdString();
    int filesRead = 0;
    const QList<Breach> breaches = layeringBreaches(testSourceDir(), widgets, filesRead);
    ASSERT_GT(filesRead, 400) << "the sources were not found at " << testSourceDir().toStdString();
    EXPECT_TRUE(breaches.isEmpty()) << describe(breaches);
}

} // namespace layering_test
