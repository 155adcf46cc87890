// The backups taken before every full sync: each one file beside the preference store, listed
// newest first under "sync_backups_v1" by a small summary entry.

#include "services/cloud_sync_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/ordered_runs.h"
#include "platform/preference_store.h"

#include <array>
#include <memory>
#include <stdexcept>

namespace {


struct BackupTexts {
    QString timestamp;
    std::optional<PreferenceCollection> analysis; // as the store keeps it
    std::optional<QStringList> sessions;
    std::optional<QByteArray> overrides;
    std::optional<QByteArray> folders;
    std::optional<QByteArray> trackFolders;
    std::optional<QByteArray> collections;
    std::optional<QStringList> favorites;
};

struct BackupWritten {
    int tracks = 0;
    QString error;
    QByteArray digest; // of everything but the time it was taken at
};

void writeOptionalText(JsonWriter& w, const char* key, const std::optional<QByteArray>& text) {
    w.key(key);
    if (text) {
        w.value(std::string_view(text->constData(), size_t(text->size())));
    } else {
        w.null();
    }
}

void writeOptionalList(JsonWriter& w, const char* key, const std::optional<QStringList>& list) {
    w.key(key);
    if (!list) {
        w.null();
        return;
    }
    w.beginArray();
    for (const QString& text : *list) {
        w.value(text);
    }
    w.endArray();
}

// Bytes escaped at a time with room for their worst case, so that no byte waits on a check of
// room; appending needs this much room beyond what it appends.
constexpr qsizetype kBackupEscapeBlock = 4096;
constexpr qsizetype kBackupEscapeRoom = 6 * kBackupEscapeBlock;

// Appends `text` escaped as the inside of a JSON text value, byte for byte as JsonWriter escapes
// it. Escaping goes byte by byte, so the escapes of pieces joined are those of the whole.
void appendBackupEscaped(QByteArray& out, QByteArrayView text) {
    // What follows the backslash, as rapidjson's writer has it: 'u' for \u00XX.
    static constexpr auto kEscapes = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 0x20; ++c) {
            table[c] = 'u';
        }
        table['\b'] = 'b';
        table['\t'] = 't';
        table['\n'] = 'n';
        table['\f'] = 'f';
        table['\r'] = 'r';
        table['"'] = '"';
        table['\\'] = '\\';
        return table;
    }();
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    qsizetype at = out.size();
    // A stored library needs about one escape in six bytes.
    out.resize(at + text.size() + text.size() / 4 + kBackupEscapeRoom);
    const char* from = text.data();
    const char* const end = from + text.size();
    while (from < end) {
        const qsizetype block = std::min(kBackupEscapeBlock, qsizetype(end - from));
        if (out.size() - at < kBackupEscapeRoom) {
            out.resize(out.size() + out.size() / 2 + kBackupEscapeRoom);
        }
        char* to = out.data() + at;
        for (const char* const stop = from + block; from < stop; ++from) {
            const auto u = static_cast<unsigned char>(*from);
            const char escape = kEscapes[u];
            if (!escape) {
                *to++ = char(u);
                continue;
            }
            *to++ = '\\';
            *to++ = escape;
            if (escape == 'u') {
                *to++ = '0';
                *to++ = '0';
                *to++ = kHexDigits[u >> 4];
                *to++ = kHexDigits[u & 0xF];
            }
        }
        at = to - out.data();
    }
    out.truncate(at);
}

QByteArray escapedBackupText(QByteArrayView text) {
    QByteArray out;
    appendBackupEscaped(out, text);
    return out;
}

// Entries put together and escaped per run, and bytes of a whole text escaped per run: a few
// megabytes each.
constexpr qsizetype kBackupEntriesPerRun = 512;
constexpr qsizetype kBackupBytesPerRun = 4 << 20;

// Writes the library's text as one JSON text value, a run at a time: the runs are put together
// from the entries (or cut from a whole text) and escaped on all cores, and written in order, so
// the whole escaped text is never held at once. Returns the number of entries (0 for a whole text
// that is no JSON object, which is still backed up as it is).
int writeLibraryText(QSaveFile& file, const PreferenceCollection& library) {
    file.write("\"");
    if (library.holdsWholeText()) {
        const QByteArray text = library.toText();
        const std::optional<QList<PreferenceCollection::Entry>> entries =
            PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, text);
        runAheadInOrder(
            &syncWorkerPool(), (text.size() + kBackupBytesPerRun - 1) / kBackupBytesPerRun,
            [&text](qsizetype r) {
                return escapedBackupText(QByteArrayView(text).sliced(
                    r * kBackupBytesPerRun, std::min(kBackupBytesPerRun, text.size() - r * kBackupBytesPerRun)));
            },
            [&file](qsizetype, const QByteArray& escaped) { return file.write(escaped) == escaped.size(); });
        file.write("\"");
        return entries ? int(entries->size()) : 0;
    }
    const QList<PreferenceCollection::Entry>& entries = library.entries();
    file.write(escapedBackupText("{"));
    runAheadInOrder(
        &syncWorkerPool(), (entries.size() + kBackupEntriesPerRun - 1) / kBackupEntriesPerRun,
        [&entries](qsizetype r) {
            // Each entry escaped where it stands; its id and colon as the whole text has them.
            const qsizetype begin = r * kBackupEntriesPerRun;
            const qsizetype end = std::min(entries.size(), begin + kBackupEntriesPerRun);
            qsizetype size = 0;
            for (qsizetype i = begin; i < end; ++i) {
                size += entries.at(i).text.size() + entries.at(i).id.size() + 8;
            }
            QByteArray escaped;
            escaped.reserve(size + size / 4 + kBackupEscapeRoom);
            for (qsizetype i = begin; i < end; ++i) {
                if (i > 0) {
                    escaped.append(',');
                }
                const QByteArray key = PreferenceCollection::assemble(PreferenceCollection::Shape::object,
                                                                      {{entries.at(i).id, QByteArray()}});
                appendBackupEscaped(escaped, QByteArrayView(key).sliced(1, key.size() - 2));
                appendBackupEscaped(escaped, entries.at(i).text);
            }
            return escaped;
        },
        [&file](qsizetype, const QByteArray& escaped) { return file.write(escaped) == escaped.size(); });
    file.write(escapedBackupText("}"));
    file.write("\"");
    return int(entries.size());
}

// Members in the order every backup object has always had.
BackupWritten writeBackupFile(const BackupTexts& texts, const QString& path) {
    BackupWritten out;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        out.error = file.errorString();
        return out;
    }
    JsonWriter head;
    head.beginObject();
    head.field("timestamp", texts.timestamp);
    head.key("analysis_cache");
    head.null(); // its place; the library is written after it in pieces
    head.endObject();
    const QByteArray headText = head.toUtf8();
    const QByteArray headPart = headText.left(headText.size() - int(sizeof("null}") - 1));
    file.write(headPart);
    if (texts.analysis) {
        out.tracks = writeLibraryText(file, *texts.analysis);
    } else {
        file.write("null");
    }
    JsonWriter w;
    w.beginObject();
    writeOptionalList(w, "saved_sessions", texts.sessions);
    writeOptionalText(w, "track_overrides", texts.overrides);
    writeOptionalText(w, "library_folders", texts.folders);
    writeOptionalText(w, "track_folders", texts.trackFolders);
    writeOptionalText(w, "smart_collections", texts.collections);
    writeOptionalList(w, "favorites", texts.favorites);
    w.endObject();
    file.write(",");
    file.write(w.toUtf8().sliced(1));
    if (!file.commit()) {
        out.error = file.errorString();
        return out;
    }
    // Read back past the time: two backups of the same data have the same digest.
    QFile written(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (written.open(QIODevice::ReadOnly) && written.seek(headPart.size()) && hash.addData(&written)) {
        out.digest = hash.result().toHex();
    }
    return out;
}

// The newest kMaxBackups, and beyond them the newest backup of each of the last seven days that
// none of the kept ones stands for.
QStringList backupsToDrop(QStringList& list, const Timestamp& now, int keepNewest) {
    QStringList kept;
    QStringList dropped;
    QSet<QString> days;
    const qint64 weekAgo = now.usecSinceEpoch - 7LL * 24 * 3600 * 1000000;
    for (const QString& entry : std::as_const(list)) {
        std::optional<Timestamp> time;
        try {
            const JsonDocument document = JsonDocument::parse(entry);
            if (const JsonValue stamp = document.root().member("timestamp"); stamp.isString()) {
                time = Timestamp::parseIso(stamp.toString());
            }
        } catch (const std::exception&) {
        }
        const QString day = time ? utcIsoText(*time).left(10) : QString();
        if (kept.size() < keepNewest || (time && time->usecSinceEpoch >= weekAgo && !days.contains(day))) {
            kept.append(entry);
            if (time) {
                days.insert(day);
            }
        } else {
            dropped.append(entry);
        }
    }
    list = kept;
    return dropped;
}

QByteArray listedDigest(const QString& entryText) {
    try {
        const JsonDocument document = JsonDocument::parse(entryText);
        const JsonValue digest = document.root().isObject() ? document.root().member("digest") : JsonValue();
        return digest.isString() ? digest.toString().toLatin1() : QByteArray();
    } catch (const std::exception&) {
    }
    return {};
}

// A backup file's name is one plain segment of our own making; anything else in a listed entry
// is not followed.
bool isPlainBackupName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.startsWith(QLatin1Char('.'));
}

std::optional<QString> listedFile(const QString& entryText) {
    try {
        const JsonDocument document = JsonDocument::parse(entryText);
        const JsonValue file = document.root().isObject() ? document.root().member("file") : JsonValue();
        if (file.isString() && isPlainBackupName(file.toString())) {
            return file.toString();
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool decodesToObject(const QString& text) {
    try {
        return JsonDocument::parse(text).root().isObject();
    } catch (const std::exception&) {
        return false;
    }
}

// The sync history: every kept entry that reads, newest first. What is kept beyond the newest
// kMaxBackups (a backup of each of the last days) is offered too: a backup the DJ cannot restore
// would be kept for nothing.
QStringList listedBackups(const PreferenceStore& prefs) {
    QStringList listed;
    for (const QString& text :
         prefs.getStringList(QString::fromLatin1(CloudSyncService::kBackupsKey)).value_or(QStringList())) {
        if (decodesToObject(text)) {
            listed.append(text);
        }
    }
    return listed;
}

struct ReadBackup {
    std::shared_ptr<JsonDocument> document;
    QString error;
};

std::optional<QByteArray> textMember(const JsonValue& backup, const char* key) {
    const JsonValue value = backup.member(key);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw JsonError(std::string("the backup's \"") + key + "\" is not a text");
    }
    return QByteArray(value.rapid()->GetString(), qsizetype(value.rapid()->GetStringLength()));
}

std::optional<QStringList> listMember(const JsonValue& backup, const char* key) {
    const JsonValue value = backup.member(key);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isArray()) {
        throw JsonError(std::string("the backup's \"") + key + "\" is not a list");
    }
    QStringList out;
    for (const JsonValue element : value.elements()) {
        out.append(element.toString());
    }
    return out;
}

} // namespace

QString CloudSyncService::backupFolder() const {
    if (!m_backupFolder.isEmpty()) {
        return m_backupFolder;
    }
    const QString storeFolder = m_root.prefs().folder();
    return storeFolder.isEmpty() ? QString() : storeFolder + QStringLiteral("/sync_backups");
}

QCoro::Task<> CloudSyncService::saveBackupBeforeSync() {
    const QPointer<CloudSyncService> self(this);
    PreferenceStore& prefs = m_root.prefs();
    try {
        const QString folder = backupFolder();
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            throw std::runtime_error("no folder for the sync backups");
        }
        BackupTexts texts;
        // As every reader of its text sees it: the file is written from its entries in workers.
        QCoro::Task<std::optional<PreferenceCollection>> readingLibrary =
            prefs.readCollection(SyncKeys::analysis, PreferenceCollection::Shape::object);
        texts.analysis = co_await readingLibrary;
        if (!self) {
            co_return;
        }
        const Timestamp now = Timestamp::now();
        texts.timestamp = utcIsoText(now);
        texts.sessions = prefs.getStringList(SyncKeys::sessions);
        texts.overrides = prefs.getStringUtf8(SyncKeys::overrides);
        texts.folders = prefs.getStringUtf8(SyncKeys::folders);
        texts.trackFolders = prefs.getStringUtf8(SyncKeys::trackFolders);
        texts.collections = prefs.getStringUtf8(SyncKeys::collections);
        texts.favorites = prefs.getStringList(SyncKeys::favorites);
        QString name = QStringLiteral("backup_%1.json").arg(now.usecSinceEpoch);
        for (int n = 1; QFileInfo::exists(folder + QLatin1Char('/') + name); ++n) {
            name = QStringLiteral("backup_%1_%2.json").arg(now.usecSinceEpoch).arg(n);
        }
        const int sessions = texts.sessions ? int(texts.sessions->size()) : 0;
        QFuture<BackupWritten> writing = QtConcurrent::run(&syncWorkerPool(),
            [texts = std::move(texts), path = folder + QLatin1Char('/') + name] { return writeBackupFile(texts, path); });
        const BackupWritten written = co_await writing;
        if (!self) {
            co_return;
        }
        if (!written.error.isEmpty()) {
            throw std::runtime_error(written.error.toStdString());
        }
        QStringList list = prefs.getStringList(QString::fromLatin1(kBackupsKey)).value_or(QStringList());
        if (!written.digest.isEmpty() && !list.isEmpty() && listedDigest(list.first()) == written.digest) {
            // Nothing changed since the newest backup: a copy would only push older ones out.
            const QString path = folder + QLatin1Char('/') + name;
            QFuture<void> removing = QtConcurrent::run(&syncWorkerPool(), [path] { QFile::remove(path); });
            co_await removing;
            if (self) {
                debugLog(QStringLiteral("[CloudSync] Backup sin cambios — se conserva el anterior"));
            }
            co_return;
        }
        JsonWriter entry;
        entry.beginObject();
        entry.field("timestamp", utcIsoText(now));
        entry.field("file", name);
        entry.field("tracks", written.tracks);
        entry.field("sessions", sessions);
        entry.field("digest", QString::fromLatin1(written.digest));
        entry.endObject();
        list.prepend(entry.toString());
        const QStringList dropped = backupsToDrop(list, now, kMaxBackups);
        QCoro::Task<bool> listing = prefs.setStringList(QString::fromLatin1(kBackupsKey), list);
        co_await listing;
        // A backup of a large library is hundreds of MB, whose blocks the file system frees as
        // the file goes: in a worker, waited for so the backup ends with the old files gone.
        QStringList droppedFiles;
        for (const QString& old : std::as_const(dropped)) {
            if (const std::optional<QString> file = listedFile(old)) {
                droppedFiles.append(folder + QLatin1Char('/') + *file);
            }
        }
        if (!droppedFiles.isEmpty()) {
            QFuture<void> removing = QtConcurrent::run(&syncWorkerPool(), [droppedFiles] {
                for (const QString& path : droppedFiles) {
                    QFile::remove(path);
                }
            });
            co_await removing;
        }
        if (self) {
            debugLog(QStringLiteral("[CloudSync] Backup guardado (%1 total)").arg(list.size()));
        }
    } catch (const std::exception& e) {
        if (self) {
            debugLog(QStringLiteral("[CloudSync] Error guardando backup: ") + QString::fromUtf8(e.what()));
        }
    }
}

QCoro::Task<QList<QByteArray>> CloudSyncService::getSyncBackups() {
    QList<QByteArray> out;
    for (const QString& text : listedBackups(m_root.prefs())) {
        out.append(text.toUtf8());
    }
    co_return out;
}

QCoro::Task<bool> CloudSyncService::restoreBackup(int position) {
    const QPointer<CloudSyncService> self(this);
    PreferenceStore& prefs = m_root.prefs();
    const QStringList listed = listedBackups(prefs);
    if (position < 0 || position >= listed.size()) {
        co_return false;
    }
    try {
        std::shared_ptr<JsonDocument> document;
        if (const std::optional<QString> file = listedFile(listed[position])) {
            QFuture<ReadBackup> reading = QtConcurrent::run(&syncWorkerPool(), [path = backupFolder() + QLatin1Char('/') + *file] {
                ReadBackup out;
                QFile in(path);
                if (!in.open(QIODevice::ReadOnly)) {
                    out.error = in.errorString();
                    return out;
                }
                try {
                    out.document = std::make_shared<JsonDocument>(JsonDocument::parse(in.readAll()));
                } catch (const std::exception& e) {
                    out.error = QString::fromUtf8(e.what());
                }
                return out;
            });
            ReadBackup read = co_await reading;
            if (!self) {
                co_return false;
            }
            if (!read.document) {
                throw std::runtime_error(read.error.toStdString());
            }
            document = std::move(read.document);
        } else {
            document = std::make_shared<JsonDocument>(JsonDocument::parse(listed[position]));
        }
        const JsonValue backup = document->root();
        if (!backup.isObject()) {
            throw JsonError("the backup is not a JSON object");
        }
        QList<PreferenceWrite> writes;
        if (const auto text = textMember(backup, "analysis_cache")) {
            writes.append({SyncKeys::analysis, *text});
        }
        if (const auto list = listMember(backup, "saved_sessions")) {
            writes.append({SyncKeys::sessions, *list});
        }
        if (const auto text = textMember(backup, "track_overrides")) {
            writes.append({SyncKeys::overrides, *text});
        }
        if (const auto text = textMember(backup, "library_folders")) {
            writes.append({SyncKeys::folders, *text});
        }
        if (const auto text = textMember(backup, "track_folders")) {
            writes.append({SyncKeys::trackFolders, *text});
        }
        if (const auto text = textMember(backup, "smart_collections")) {
            writes.append({SyncKeys::collections, *text});
        }
        if (const auto list = listMember(backup, "favorites")) {
            writes.append({SyncKeys::favorites, *list});
        }
        if (!writes.isEmpty()) {
            // The restored stores are this computer's change until a push takes them to the
            // backend: marked pending in the same write, so the file never holds the one without
            // the other. The store keeps the whole change as one: a write it refuses now is
            // retried whole, and a program stopped meanwhile starts with the old data whole.
            writes.append({QString::fromLatin1(kPendingKey), true});
            QCoro::Task<bool> writing = prefs.writeTogether(std::move(writes));
            markLocalChange();
            try {
                co_await writing;
            } catch (const PreferenceStoreError& e) {
                debugLog(QStringLiteral("[CloudSync] Backup restaurado sin guardar aún: ") +
                         QString::fromUtf8(e.what()));
            }
            if (!self) {
                co_return false;
            }
        }
        debugLog(QStringLiteral("[CloudSync] Backup restaurado: ") + backup.string("timestamp"));
        co_return true;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[CloudSync] Error restaurando backup: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}
