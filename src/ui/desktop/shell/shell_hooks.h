#pragma once

#include "models/track_meta.h"
#include "ui/desktop/shell/shell_pages.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

class AppRoot;
class QWidget;

// The outcome of an export dialog, as the shell reports it.
struct ShellExportResult {
    bool success = false;
    QString path;
    QString formatLabel;
    int trackCount = 0;
};

// Opens the export dialog and, once the file is written, tells so in the window of `context`
// (a failure the dialog's own notice already told). For the entry points with no notice of their own.
QCoro::Task<> exportWithNotice(AppRoot& root, QPointer<QWidget> context, QString name,
                               QList<TrackMeta> tracks);

// Where the shell reaches the parts of the program that join after it: pages, panels, the
// import queue, the export dialog, the sync push at close. Each subsystem installs its entries
// at start-up, before the shell is built; an empty entry means "not there yet" and the shell
// does the honest minimum (an empty page with its title, no import, no push).
class ShellHooks : public QObject {
    Q_OBJECT
public:
    explicit ShellHooks(AppRoot&) {}

    // Page views by page number (0 library … 6 settings).
    std::map<int, PageFactory> pages;
    // Views of the frame, each created once without arguments.
    std::function<QWidget*(QWidget* parent)> waveformPanel;
    std::function<QWidget*(QWidget* parent)> playerBar;
    std::function<QWidget*(QWidget* parent)> smartSuggestPanel; // single layout only
    std::function<QWidget*(QWidget* parent)> importProgressOverlay;
    std::function<QWidget*(QWidget* parent)> syncStatusIndicator;

    // The library table's current filtered and sorted list (the export key); until the library
    // page provides it, the whole library in library order, as an unfiltered table shows it.
    std::function<QList<TrackMeta>()> filteredSortedTracks;
    // Hands files to the import queue; not awaited.
    std::function<void(const QStringList& files, bool force)> importAndAnalyzeFiles;
    // The native picker for several audio files; an empty list when cancelled.
    std::function<QCoro::Task<QStringList>()> pickAudioFiles;
    // Opens the export dialog; none when dismissed.
    std::function<QCoro::Task<std::optional<ShellExportResult>>(const QString& name,
                                                                const QList<TrackMeta>& tracks)>
        showExportDialog;
    // Opens the DJ-software library import wizard over the window of `context`; completes when
    // it closes.
    std::function<QCoro::Task<>(QWidget* context)> showLibraryImportDialog;
    // The command palette (Ctrl+K); the shell does not wait for it.
    std::function<void(QWidget* host)> showCommandPalette;
    std::function<void()> toggleWaveformExpanded;
    // Asks the DJ for the new place of a library track's file (over the window of `context`) and
    // keeps it; not awaited.
    std::function<void(QWidget* context, const TrackMeta& track)> locateFile;

    // Closing: the questions asked first, in order, each over the window (`context`); one that
    // answers false keeps the window open.
    QList<std::function<QCoro::Task<bool>(QWidget* context)>> confirmBeforeClose;
    // Then the analysis cache's pending save and every save listed here are written first
    // (awaited in order), then, when local changes wait and a cloud backend is set to take them,
    // the push to the cloud backend.
    QList<std::function<QCoro::Task<>()>> flushBeforeClose;
    std::function<bool()> hasPendingLocalChanges;
    // Whether a cloud backend is set; without one nothing is pushed (none given: one is set).
    std::function<bool()> hasSyncBackend;
    std::function<QCoro::Task<>()> syncOnBackground;
    // The sync client's slot called after a pull wrote analyses: the shell installs the cache's
    // merge when it starts and clears the slot (an empty function) when it ends.
    std::function<void(std::function<void()>)> setOnAnalysisPulled;
};
