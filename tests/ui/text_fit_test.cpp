// Numbers and names drawn in boxes of a fixed size are read whole: a saved set's track count in
// each badge that shows it, a format's name on its card in the export dialog. Checked at the
// scale this run has, and again in runs of this program under QT_SCALE_FACTOR 1.5 and 2 (a scaled
// screen hints the fonts differently, and a name that fits at one scale can be cut at another).

#include "l10n/locale_notifier.h"
#include "support/child_processes.h"
#include "services/export/export_format.h"
#include "support/test_root.h"
#include "models/saved_session.h"
#include "ui/desktop/analytics/analytics_screen.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/history/sessions_tab.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/tinted_pill.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr char kScaledRun[] = "MIREVO_TEXT_FIT_SCALED";

// Runs this one test again in a program of its own under the scale factor; its exit code and
// what it printed.
std::pair<int, QString> runScaled(const QString& factor) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), factor);
    env.insert(QString::fromLatin1(kScaledRun), factor);
    env.remove(QStringLiteral("MIREVO_TEST_AREA"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    mirevo::test::endWithTheTests(run);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(info->test_suite_name()),
                                                          QString::fromLatin1(info->name()))});
    if (!run.waitForFinished(100000)) {
        run.kill();
        run.waitForFinished(5000);
        return {-1, QStringLiteral("did not finish")};
    }
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1, QString::fromUtf8(run.readAll())};
}

} // namespace

TEST(TextFit, CountBadgesAndFormatNamesAreReadWholeAtEveryScale) {
    const QString scale = qEnvironmentVariable(kScaledRun, QStringLiteral("1"));
    SCOPED_TRACE("scale " + scale.toStdString());

    TestRoot test;
    // A saved set's track count, wherever a box of a fixed size shows it: a set of the whole
    // library has tens of thousands of tracks. Each case gives, for a count, the font the number
    // is drawn in and the width it has there.
    struct Room {
        QFont font;
        double width;
    };
    struct CountCase {
        const char* where;
        std::function<Room(qsizetype)> room;
    };
    EXPECT_TRUE(QRectF(0, 0, 44, 44).contains(FlowSessionCard::countBox()));
    EXPECT_TRUE(QRectF(0, 0, 40, 40).contains(AnalyticsScreen::sessionCountBox()));
    EXPECT_TRUE(QRectF(0, 0, 42, 42).contains(AddToSessionCard::countBox()));
    const CountCase counts[] = {
        {"flow designer's set card",
         [](qsizetype n) {
             return Room{FlowSessionCard::countFont(n), FlowSessionCard::countBox().width()};
         }},
        {"analytics session square",
         [](qsizetype n) {
             return Room{AnalyticsScreen::sessionCountFont(n), AnalyticsScreen::sessionCountBox().width()};
         }},
        {"add-to-session card",
         [](qsizetype n) {
             return Room{AddToSessionCard::countFont(n), AddToSessionCard::countBox().width()};
         }},
        {"history sessions tab",
         [&test](qsizetype n) {
             SessionCard card(test.root(), SavedSession(QStringLiteral("1"), QStringLiteral("Set"), {},
                                                        QList<TrackMeta>(n)));
             auto* badge = card.findChild<TintedPill*>(QStringLiteral("countBadge"));
             if (!badge) {
                 ADD_FAILURE() << "no count badge";
                 return Room{QFont(), 0};
             }
             const QMargins padding = badge->look().padding;
             return Room{badge->font(), double(badge->width() - padding.left() - padding.right())};
         }},
    };
    for (const CountCase& c : counts) {
        for (const qsizetype count : {qsizetype(1), qsizetype(999), qsizetype(50000)}) {
            const QString text = QString::number(count);
            SCOPED_TRACE(std::string(c.where) + " " + text.toStdString());
            const Room room = c.room(count);
            EXPECT_LE(QFontMetricsF(room.font).horizontalAdvance(text), room.width);
        }
    }

    // Every format card of the export dialog, the longest name included.
    ASSERT_TRUE(QCoro::waitFor(test.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
    QWidget host;
    host.resize(1000, 760);
    host.show();
    QCoro::Task<std::optional<ExportResult>> closed = DesktopExportDialog::show(test.root(), &host, QStringLiteral("Set"), {});
    const QList<OverlayLayer*> layers = OverlayLayer::openModals(&host);
    ASSERT_EQ(layers.size(), 1);
    auto* dialog = qobject_cast<DesktopExportDialog*>(layers.last()->card());
    ASSERT_NE(dialog, nullptr);
    QCoreApplication::processEvents();
    for (const ExportFormat format : {ExportFormat::m3u, ExportFormat::traktor, ExportFormat::rekordbox,
                                      ExportFormat::serato, ExportFormat::virtualDj, ExportFormat::csv}) {
        for (const bool chosen : {false, true}) {
            const QString name = exportFormatLabel(format);
            SCOPED_TRACE(name.toStdString() + (chosen ? " chosen" : ""));
            if (chosen) {
                QTest::mouseClick(dialog->formatCard(format), Qt::LeftButton);
                QCoreApplication::processEvents();
            }
            QWidget* card = dialog->formatCard(format);
            ASSERT_NE(card, nullptr);
            auto* title = card->findChild<QLabel*>(QStringLiteral("formatLabel"));
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text(), name);
            EXPECT_LE(QFontMetricsF(title->font()).horizontalAdvance(name), title->contentsRect().width());
            EXPECT_TRUE(card->rect().contains(QRect(title->mapTo(card, QPoint(0, 0)), title->size())))
                << "inside its card";
        }
    }
    layers.last()->finish(0);
    QCoro::waitFor(std::move(closed));

    if (!qEnvironmentVariableIsSet(kScaledRun)) {
        for (const char* factor : {"1.5", "2"}) {
            const auto [code, output] = runScaled(QString::fromLatin1(factor));
            EXPECT_EQ(code, 0) << "under QT_SCALE_FACTOR " << factor << ":\n" << output.toStdString();
        }
    }
}
