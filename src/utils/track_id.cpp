/*
 * Derives track ids from files on disk and turns a folder of audio files into library folders. An
 * id is the MD5 of a short text holding the file's name and size, plus a content digest in the
 * distinct variant. An import goes from a dialog through a recursive scan, which groups files by
 * relative sub-folder, to a coroutine that creates the library folders and assigns each group's
 * ids. The id and digest functions throw TrackIdError, while the scan and the assignment skip what
 * they cannot read and carry on.
 */
#include "utils/track_id.h"

#include "models/library_folder.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "services/folders_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr quint32 kImportedFolderColor = 0xFF8B5CF6;

// Goes through Qt's file name encoding, and fromFsPath reverses it, so a scanned path can be
// handed back to QFile unchanged.
fs::path toFsPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromFsPath(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QString errorText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// Depth-first over one folder; entries sorted by name so a scan is the same on every file system.
void scanFolder(const fs::path& folder, const QString& key, FolderPickResult& result) {
    // Passing an error_code keeps an unreadable folder from throwing, which would abandon the
    // whole scan.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        debugLog(QStringLiteral("[Import] Carpeta omitida %1: %2").arg(fromFsPath(folder), errorText(error)));
        return;
    }
    std::vector<fs::directory_entry> entries;
    // A failed increment sets the iterator to the end, so the loop stops by itself and the error
    // is checked afterwards.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        // What was listed before the fault is still scanned.
        debugLog(
            QStringLiteral("[Import] Carpeta incompleta %1: %2").arg(fromFsPath(folder), errorText(error)));
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
        std::error_code statusError;
        // Looks at the entry itself, not at what a link points to. Following links could make the
        // recursion endless when one leads back to a parent folder.
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError || fs::is_symlink(status)) {
            continue;
        }
        const QString name = fromFsPath(entry.path().filename());
        if (fs::is_directory(status)) {
            // Keys grow by one component per level: from the chosen folder's empty key, "Rock" and
            // then "Rock/Live".
            scanFolder(entry.path(), key.isEmpty() ? name : key + QLatin1Char('/') + name, result);
            continue;
        }
        const QString path = fromFsPath(entry.path());
        if (!fs::is_regular_file(status) || !isAudioFile(path)) {
            continue;
        }
        result.files.append(path);
        QStringList list = result.filesBySubfolder.value(key);
        list.append(path);
        result.filesBySubfolder.insert(key, std::move(list));
    }
}

// The ids of the files that still exist; a file that vanished since the pick is left out.
QStringList trackIdsOf(const QStringList& files, const std::optional<QHash<QString, QString>>& known) {
    QStringList ids;
    ids.reserve(files.size());
    for (const QString& file : files) {
        // With a given map, its ids are final: a file it lacks is dropped without a log line, and
        // no id is computed from the disk.
        if (known) {
            if (const auto found = known->constFind(file); found != known->cend()) {
                ids.append(*found);
            }
            continue;
        }
        try {
            ids.append(generateTrackId(file));
        } catch (const TrackIdError& e) {
            debugLog(
                QStringLiteral("[Import] Archivo omitido en carpetas: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    return ids;
}

// The parameters are references, so the task must be awaited in the expression that creates it;
// the callers pass temporary lists that live just that long. An empty id list makes no service
// call.
QCoro::Task<> assignFiles(FoldersService& folders, const QStringList& files, const QString& folderId,
                          const std::optional<QHash<QString, QString>>& known) {
    const QStringList ids = trackIdsOf(files, known);
    if (!ids.isEmpty()) {
        co_await folders.addTracksToFolder(ids, folderId);
    }
}

} // namespace

// Splits at "/" alone. Text without one is returned whole, and a path ending in "/" gives an empty
// name.
QString trackFileName(const QString& filePath) {
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? filePath : filePath.mid(slash + 1);
}

namespace {

// "<name>|<size>", the text both ids begin with.
QString nameAndSize(const QString& filePath) {
    // The error_code form lets the failure surface as TrackIdError, the type trackIdsOf catches.
    // For "/music/a.mp3" of 1000 bytes the result is "a.mp3|1000".
    std::error_code error;
    const std::uintmax_t size = fs::file_size(toFsPath(filePath), error);
    if (error) {
        throw TrackIdError(QStringLiteral("%1: %2").arg(filePath, errorText(error)).toStdString());
    }
    return trackFileName(filePath) + QLatin1Char('|') + QString::number(quint64(size));
}

// Hashes the UTF-8 form, so the id does not vary with the system's locale. Any change to this text
// or its encoding changes the ids of existing tracks.
QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

QString generateTrackId(const QString& filePath) {
    return md5Hex(nameAndSize(filePath));
}

QString generateDistinctTrackId(const QString& filePath, const QString& contentDigest) {
    return md5Hex(nameAndSize(filePath) + QLatin1Char('|') + contentDigest);
}

QString fileContentDigest(const QString& filePath) {
    QFile file(filePath);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // A folder opens on some systems and reads as nothing: it has no content to tell apart.
    if (!QFileInfo(filePath).isFile() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file) ||
        file.error() != QFileDevice::NoError) {
        // When the isFile check fails the file was never opened and has no error of its own, hence
        // the fallback text.
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("not a readable file");
        throw TrackIdError(QStringLiteral("%1: %2").arg(filePath, reason).toStdString());
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool isAudioFile(const QString& path) {
    // Searches the whole path, yet a dot in a folder name does no harm: "/music.v2/song" yields
    // "v2/song", which matches no extension.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const QString extension = path.mid(dot + 1).toLower();
    return std::any_of(kSupportedAudioExtensions.begin(), kSupportedAudioExtensions.end(),
                       [&](const char* supported) { return extension == QLatin1String(supported); });
}

int FolderPickResult::subfolderCount() const {
    // The empty key stands for the chosen folder and is not counted: "", "Rock" and "Rock/Live"
    // give 2.
    return int(filesBySubfolder.size()) - (filesBySubfolder.contains(QString()) ? 1 : 0);
}

QString folderDisplayName(const QString& folderPath) {
    QString normalized = folderPath;
    // Backslashes count as separators too, so "C:\Music\Rock\" gives "Rock".
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A file system root ("/") has no component of its own.
    return parts.isEmpty() ? folderPath : parts.last();
}

std::optional<FolderPickResult> scanAudioFolder(const QString& folderPath) {
    FolderPickResult result;
    result.folderName = folderDisplayName(folderPath);
    scanFolder(toFsPath(folderPath), QString(), result);
    if (result.files.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

namespace {
QStringList supportedAudioExtensions() {
    QStringList extensions;
    for (const char* extension : kSupportedAudioExtensions) {
        extensions.append(QString::fromLatin1(extension));
    }
    return extensions;
}
} // namespace

QCoro::Task<QStringList> pickAudioFiles(FileDialogs* dialogs) {
    if (!dialogs) {
        debugLog(QStringLiteral("[Import] No file dialogs installed"));
        co_return QStringList{};
    }
    const QStringList extensions = supportedAudioExtensions();
    co_return co_await dialogs->openFiles(QStringLiteral("Select audio files"), extensions);
}

QCoro::Task<std::optional<QString>> pickAudioFile(FileDialogs* dialogs, QString title) {
    if (!dialogs) {
        debugLog(QStringLiteral("[Import] No file dialogs installed"));
        co_return std::nullopt;
    }
    const QStringList extensions = supportedAudioExtensions();
    const std::optional<QString> chosen = co_await dialogs->openFile(std::move(title), extensions);
    // isFile follows links, so a link to an audio file is accepted here, unlike in the folder
    // scan.
    if (!chosen || !isAudioFile(*chosen) || !QFileInfo(*chosen).isFile()) {
        co_return std::nullopt;
    }
    co_return chosen;
}

QCoro::Task<std::optional<FolderPickResult>> pickAudioFolder(FileDialogs* dialogs) {
    if (!dialogs) {
        debugLog(QStringLiteral("[Import] No file dialogs installed"));
        co_return std::nullopt;
    }
    const std::optional<QString> folder =
        co_await dialogs->chooseFolder(QStringLiteral("Select music folder"));
    if (!folder || folder->isEmpty()) {
        co_return std::nullopt;
    }
    // The scan does not suspend: it occupies the thread that resumes this coroutine until the
    // whole tree is read.
    co_return scanAudioFolder(*folder);
}

// The result and the id map are taken by value so that they survive each suspension; the folders
// service is a reference and must outlive the task.
QCoro::Task<int> createFolderStructureFromImport(FoldersService& folders, FolderPickResult result,
                                                 std::optional<QHash<QString, QString>> trackIds) {
    const LibraryFolder root =
        co_await folders.createFolder(result.folderName, kImportedFolderColor, LibraryFolder::kDefaultIcon);
    co_await assignFiles(folders, result.filesBySubfolder.value(QString()), root.id, trackIds);

    QStringList keys = result.filesBySubfolder.keys();
    keys.removeAll(QString());
    if (keys.isEmpty()) {
        co_return 1;
    }
    // A folder's key is a prefix of its sub-folders' keys, so sorted keys create parents first.
    std::sort(keys.begin(), keys.end());
    // Seeded with the empty key so that first-level folders find the root as their parent.
    QHash<QString, QString> idByKey{{QString(), root.id}};
    for (const QString& key : keys) {
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
        // "Rock/Live" splits into parent key "Rock" and name "Live"; "Rock" alone has the empty
        // parent key.
        const QString parentKey = slash < 0 ? QString() : key.left(slash);
        const QString name = slash < 0 ? key : key.mid(slash + 1);
        // A folder without audio files of its own has no library folder; its sub-folders hang
        // under the root.
        const QString parentId = idByKey.value(parentKey, root.id);
        const LibraryFolder folder =
            co_await folders.createFolder(name, kImportedFolderColor, LibraryFolder::kDefaultIcon, parentId);
        idByKey.insert(key, folder.id);
        co_await assignFiles(folders, result.filesBySubfolder.value(key), folder.id, trackIds);
    }
    // The root plus one folder per remaining key: "Rock" and "Rock/Live" give 3.
    co_return 1 + int(keys.size());
}
