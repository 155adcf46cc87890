#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

// A small tmpfs of its own, mounted over a temporary folder: a real file system that the test can
// fill to the last byte. Mounting needs root (or the right capability); available() is false
// where it is refused, and the test skips. Unmounted when it goes.
class SmallFilesystem {
public:
    // Over a temporary folder of its own, or over the existing folder `at` (hiding what it holds).
    explicit SmallFilesystem(int kilobytes = 256, const QString& at = {})
        : m_at(at.isEmpty() ? m_dir.path() : at) {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        m_mounted = m_dir.isValid() &&
                    ::mount("tmpfs", m_at.toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallFilesystem() {
        if (m_mounted) {
            ::umount2(m_at.toUtf8().constData(), MNT_DETACH);
        }
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool available() const { return m_mounted; }
    QString path() const { return m_at; }
    QString filePath(const QString& name) const { return QDir(m_at).filePath(name); }

    // Takes every free byte with a file of its own ("filler").
    void fill() {
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return;
        }
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) > 0) {
        }
    }
    // From now on nothing can be written to it, as on a locked card or a read-only share.
    void makeReadOnly() {
        if (m_mounted) {
            ::mount("tmpfs", m_at.toUtf8().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr);
        }
    }
    // Gives the space back.
    void empty() { QFile::remove(filePath(QStringLiteral("filler"))); }

private:
    QTemporaryDir m_dir;
    QString m_at;
    bool m_mounted = false;
};
