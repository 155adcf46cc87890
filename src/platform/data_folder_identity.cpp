#include "platform/data_folder_identity.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

QString dataFolderIdentity(const QString& folder) {
    if (folder.isEmpty()) {
        return {};
    }
    const QFileInfo info(folder);
    if (!info.isDir()) {
        return {};
    }
    QByteArray identity = "mirevo-data-folder-v1";
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0) {
        return {};
    }
    identity += '|' + QByteArray::number(qulonglong(status.st_ino));
#endif
    // Where the file system keeps it: a copy made with the times preserved still gets a new one.
    const QDateTime born = info.birthTime();
    identity += '|' + (born.isValid() ? QByteArray::number(born.toMSecsSinceEpoch()) : QByteArray());
    identity += '|' + QSysInfo::machineUniqueId();
    return QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32));
}
