// Numbers and names drawn in boxes of a fixed size are read whole: a saved set's track count in
// its badge, a format's name on its card in the export dialog. Checked at the scale this run has,
// and again in runs of this program under QT_SCALE_FACTOR 1.5 and 2 (a scaled screen hints the
// fonts differently, and a name that fits at one scale can be cut at another).

#include "l10n/locale_notifier.h"
#include "services/export/export_format.h"
#include "support/test_root.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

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

    // The saved set's count badge: a set of the whole library has tens of thousands of tracks.
    const QRectF badge(0, 0, 44, 44);
    EXPECT_TRUE(badge.contains(FlowSessionCard::countBox()));
    for (const qsizetype count : {qsizetype(1), qsizetype(999), qsizetype(50000)}) {
        const QString text = QString::number(count);
        EXPECT_LE(QFontMetricsF(FlowSessionCard::countFont(count)).horizontalAdvance(text),
                  FlowSessionCard::countBox().width())
            << text.toStdString();
    }

    // Every format card of the export dialog, the longest name included.
    TestRoot test;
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
