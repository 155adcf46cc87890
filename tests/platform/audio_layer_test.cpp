// The check at the program's start that libmpv can make a player, run by the check program
// beside the program.

#include "platform/audio_layer.h"
#include "platform/debug_console.h"

#include "support/build_paths.h"
#include "support/scoped_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A folder holding a file named as libmpv that is no library: a process that searches it first
// cannot load libmpv.
class BrokenLibmpv {
public:
    BrokenLibmpv() {
        QFile library(m_dir.filePath(QStringLiteral("libmpv.so.2")));
        m_made = library.open(QIODevice::WriteOnly) && library.write("not a library\n") > 0;
    }
    bool made() const { return m_made; }
    QByteArray path() const { return QFile::encodeName(m_dir.path()); }

private:
    QTemporaryDir m_dir;
    bool m_made = false;
};

QString programFolder() { return QFileInfo(testProgramBinary()).absolutePath(); }

// The check's answer comes from a process of its own: a libmpv that only the checking process
// would find broken is reported, though this process could load libmpv; and where the check
// program is missing, this process checks.
TEST(AudioLayerCheck, IsAnsweredByTheCheckProgramOrElseHere) {
    ASSERT_TRUE(QFileInfo::exists(QDir(programFolder()).filePath(QString::fromLatin1(kAudioLayerCheckProgram))));

    {
        SCOPED_TRACE("libmpv usable");
        DebugLogCapture log;
        EXPECT_EQ(startAudioLayerCheck(programFolder()).result(), std::nullopt);
        EXPECT_FALSE(log.contains(QStringLiteral("[Audio]"))) << log.lines().join(u'\n').toStdString();
    }
    {
        SCOPED_TRACE("libmpv broken where the check looks first");
        BrokenLibmpv broken;
        ASSERT_TRUE(broken.made());
        // Read by the check program as it starts; this process has long searched its libraries.
        const ScopedEnv searchPath("LD_LIBRARY_PATH", broken.path());
        EXPECT_EQ(startAudioLayerCheck(programFolder()).result(), QStringLiteral("libmpv could not be created"));
    }
    {
        SCOPED_TRACE("no check program beside the program");
        QTemporaryDir empty;
        DebugLogCapture log;
        EXPECT_EQ(startAudioLayerCheck(empty.path()).result(), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("could not be started"))) << log.lines().join(u'\n').toStdString();
    }
}

} // namespace
