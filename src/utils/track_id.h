#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <array>
#include <optional>
#include <stdexcept>

#include "models/ordered_map.h"

class FileDialogs;
class FoldersService;

// The extensions the library accepts, in the order the file dialog lists them.
inline constexpr std::array<const char*, 9> kSupportedAudioExtensions = {"mp3", "wav", "flac", "aac", "ogg",
                                                                         "m4a", "wma", "aiff", "aif"};

// The size of a file could not be read, so it has no track id.
class TrackIdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key of every per-track store: MD5 of "<file name>|<size in bytes>" as 32 lowercase hex
// digits. Only the name and the size count, so the same file has the same id wherever it lies;
// renaming or re-tagging a file gives it a new one. Throws TrackIdError with the file system's
// reason when the size cannot be read (a file that vanished, a folder).
QString generateTrackId(const QString& filePath);

// The id of a file whose name-and-size id is already held by a different song: the MD5 of
// "<file name>|<size in bytes>|<content digest>", where the content digest is the MD5 of the
// file's bytes as 32 lowercase hex digits (fileContentDigest). It depends on the file alone, so
// the same file gets the same id at every import and on every computer. Throws TrackIdError
// when the size cannot be read.
QString generateDistinctTrackId(const QString& filePath, const QString& contentDigest);
// The MD5 of the file's bytes, as 32 lowercase hex digits. Reads the whole file: call it off
// the UI thread for anything but small files. Throws TrackIdError with the reason.
QString fileContentDigest(const QString& filePath);

// The last component of a path, as the track id and the import log use it.
QString trackFileName(const QString& filePath);

// True when the text after the path's last "." is, lower-cased, a supported extension.
bool isAudioFile(const QString& path);

// The audio files of a chosen folder, with the sub-folder each lies in.
struct FolderPickResult {
    QStringList files; // in the order the scan met them
    QString folderName;
    // Key: the containing folder relative to the chosen one, "/"-separated; "" is the chosen
    // folder itself. In the order keys were first met; every file is in exactly one list.
    OrderedMap<QStringList> filesBySubfolder;

    int subfolderCount() const;
    bool hasSubfolders() const { return subfolderCount() > 0; }
};

// The name a chosen folder gets in the library: its last non-empty path component.
QString folderDisplayName(const QString& folderPath);

// Lists the folder depth-first (entries of one folder by name), collecting supported audio
// files. Links are never followed; a sub-folder that cannot be read is logged and skipped, so
// what was found elsewhere is kept. Nothing when no audio file was found.
std::optional<FolderPickResult> scanAudioFolder(const QString& folderPath);

// Through the given dialogs (the root's FileDialogsSlot); both answer "nothing" when cancelled or
// when no dialogs are installed.
QCoro::Task<QStringList> pickAudioFiles(FileDialogs* dialogs);
QCoro::Task<std::optional<FolderPickResult>> pickAudioFolder(FileDialogs* dialogs);
// One audio file, under the given title. Only an existing regular file with a supported
// extension is taken: a name typed into the dialog is checked here, not trusted.
QCoro::Task<std::optional<QString>> pickAudioFile(FileDialogs* dialogs, QString title);

// Rebuilds the picked folder tree as library folders: the chosen folder as a root, each
// sub-folder with audio files under its nearest such ancestor, and the files assigned with one
// save per folder. Returns the number of folders created. `trackIds` gives each file the id the
// import gives it (ImportController::trackIdsFor: two songs of the same name and size are two
// tracks); a file it leaves out is left out of the folders. Without it, each file's
// name-and-size id. Files that vanished since the pick are logged and left out; an error of the
// folders service ends it, keeping what was made.
QCoro::Task<int>
createFolderStructureFromImport(FoldersService& folders, FolderPickResult result,
                                std::optional<QHash<QString, QString>> trackIds = std::nullopt);
