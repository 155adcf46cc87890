/*
 * Generates one fixed export in six formats and compares each result with a golden file read from
 * the Qt resources. Both sides first go through withoutExportTime, which masks the values that
 * change between runs. The text formats then need equal strings, while the XML ones are parsed
 * into element lists and compared one by one. Adding a format takes a golden file, its entry in
 * the resources and a GoldenCase at the end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "export_test_support.h"
#include "services/export/desktop_export_service.h"

// One small export per format, kept as the file it must be. XML is compared parsed (elements,
// attributes and texts in order), so the writer may format it differently without failing; CSV
// and M3U are compared byte for byte, since their readers see every byte.
namespace {

// The two tracks take opposite branches in the writers: t1 has a path, an analysis, cues and
// characters that need escaping (& and quotes), while t2 has no path, tempo, analysis or cues, and
// its key, X, is no musical key. A change here changes the expected output and needs new golden
// files.
ExportData goldenExportData() {
    using namespace ExportFixture;
    TrackMeta full = track(QStringLiteral("t1"), QStringLiteral("Night & Day"), QStringLiteral("/music/House/night day.mp3"));
    full.artist = QStringLiteral("Zoë \"Z\" Ray");
    TrackMeta bare = track(QStringLiteral("t2"), QStringLiteral("Second"));
    bare.bpm.reset();
    bare.key = QStringLiteral("X");
    ExportData data;
    data.tracks = {full, bare};
    data.name = QStringLiteral("Golden Set");
    data.analyses.insert(QStringLiteral("t1"), analysis(QStringLiteral("deep house"), 0.12));
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(QStringLiteral("t1"), {cue(CueType::mixIn, 1500), cue(CueType::drop, 61000, std::nullopt, QStringLiteral("Drop")),
                                      cue(CueType::loop, 90000, 97500, std::nullopt, QStringLiteral("8 bars"))});
    data.cues = cues;
    return data;
}

QByteArray goldenFile(const QString& name) {
    QFile file(QStringLiteral(":/export_golden/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        // ADD_FAILURE rather than an ASSERT, since fatal assertions need a function returning
        // void; the caller goes on with empty bytes.
        ADD_FAILURE() << "missing golden file " << name.toStdString();
        return {};
    }
    return file.readAll();
}

// The day of the export and the playlist's time-based id differ from run to run.
QByteArray withoutExportTime(QByteArray bytes) {
    // With both sides masked, the golden file may keep the date it was made on: UUID="123" and
    // UUID="456" both become UUID="*".
    QString text = QString::fromUtf8(bytes);
    static const QRegularExpression day(QStringLiteral("\\d{4}/\\d{2}/\\d{2}"));
    static const QRegularExpression stamp(QStringLiteral("# Date: [^\\n]*"));
    static const QRegularExpression uuid(QStringLiteral("UUID=\"\\d+\""));
    text.replace(day, QStringLiteral("YYYY/MM/DD"));
    text.replace(stamp, QStringLiteral("# Date: *"));
    text.replace(uuid, QStringLiteral("UUID=\"*\""));
    return text.toUtf8();
}

struct GoldenCase {
    ExportFormat format;
    const char* file;
    bool xml;
};

class ExportGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

} // namespace

TEST_P(ExportGoldenTest, WritesTheKeptFile) {
    const GoldenCase& c = GetParam();
    const QByteArray written = withoutExportTime(DesktopExportService::generate(goldenExportData(), c.format));
    const QByteArray expected = withoutExportTime(goldenFile(QString::fromLatin1(c.file)));
    if (!c.xml) {
        EXPECT_EQ(QString::fromUtf8(written).toStdString(), QString::fromUtf8(expected).toStdString());
        return;
    }
    QString writtenError;
    QString expectedError;
    const QList<ExportFixture::XmlElement> got = ExportFixture::parseXml(written, &writtenError);
    const QList<ExportFixture::XmlElement> want = ExportFixture::parseXml(expected, &expectedError);
    ASSERT_TRUE(writtenError.isEmpty()) << writtenError.toStdString();
    ASSERT_TRUE(expectedError.isEmpty()) << expectedError.toStdString();
    // Fatal, because the loop below indexes both lists by the size of the first.
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << "element " << i;
        EXPECT_EQ(got[i].attrs, want[i].attrs) << "element " << i << " <" << want[i].name.toStdString() << ">";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ExportGoldenTest,
                         ::testing::Values(GoldenCase{ExportFormat::m3u, "golden_set.m3u8", false},
                                           GoldenCase{ExportFormat::serato, "golden_set_serato.csv", false},
                                           GoldenCase{ExportFormat::csv, "golden_set_analytics.csv", false},
                                           GoldenCase{ExportFormat::traktor, "golden_set.nml", true},
                                           GoldenCase{ExportFormat::rekordbox, "golden_set_rekordbox.xml", true},
                                           GoldenCase{ExportFormat::virtualDj, "golden_set_virtualdj.xml", true}),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             // Google Test allows no dot in a parameter name, so
                             // "ExportFormat.virtualDj" is cut to "virtualDj"; two cases of one
                             // format would clash.
                             return exportFormatName(info.param.format).section(QLatin1Char('.'), 1).toStdString();
                         });
