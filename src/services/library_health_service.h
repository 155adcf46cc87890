#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/audio_analysis.h"
#include "models/ordered_map.h"

#include <functional>
#include <memory>
#include <utility>

class AppRoot;

// Finds the library tracks whose audio file is gone. The file-system tests run in a background
// worker on its own copy of the paths, so a library of any size never stalls the UI thread.
// rescan() keeps the shell's missing-file holders up to date: the library page asks for it when
// the library grows or shrinks, the player and the import when they find a file gone, so the
// missing-files chip and the rows' warnings follow at once, without a restart.
//
// A path that cannot be tested (an unreachable network share, a name the system refuses) is
// logged and not counted as missing: one bad share must not hide what the scan found elsewhere,
// and a track that may well be there is not offered for removal.
class LibraryHealthService : public QObject {
    Q_OBJECT
public:
    // Track id and the file path of its analysis, in library order.
    using TrackPaths = QList<std::pair<QString, QString>>;

    explicit LibraryHealthService(AppRoot& root);

    // Scans the library and puts the ids found missing into MissingFilesHolder, with
    // HealthScanningHolder set meanwhile. Asked again while a scan runs, it scans once more when
    // that one ends (its result may be stale) and completes with the first.
    QCoro::Task<> rescan();
    // HealthScanningHolder's value.
    bool isScanning() const;
    // A library track whose file was just found gone (playing it): shown as missing at once, and
    // a scan confirms it and finds the others gone with it (a moved folder). Nothing is scanned
    // for a track known missing, nor beside a scan under way: its result keeps the track.
    void noteMissing(const QString& trackId);

    // The ids, in library order, whose path is empty or names no regular file (a folder at the
    // path counts as missing). The paths are read from the library in the worker too (it is an
    // immutable snapshot): those of 50,000 tracks would hold the UI thread.
    template <class V> QCoro::Task<QStringList> scan(const OrderedMap<V>& library) {
        return scanIn([library] {
            TrackPaths paths;
            paths.reserve(library.size());
            for (const auto& entry : library) {
                paths.append({entry.key, analysisOf(entry.value).track.filePath});
            }
            return paths;
        });
    }
    static QCoro::Task<QStringList> scanPaths(TrackPaths paths);

private:
    AppRoot& m_root;
    bool m_scanAgain = false;
    // Noted missing while the scan's round ran, which may have found the file still there.
    QSet<QString> m_notedMissing;

    // Tests the paths `pathsOf` gives, calling it in the worker.
    static QCoro::Task<QStringList> scanIn(std::function<TrackPaths()> pathsOf);
    static const AudioAnalysis& analysisOf(const AudioAnalysis& analysis) { return analysis; }
    template <class P> static const AudioAnalysis& analysisOf(const P& pointer) { return *pointer; }
};
