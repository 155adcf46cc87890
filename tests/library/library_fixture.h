/*
 * Builds an application root for library tests in which menus and file dialogs answer from
 * scripted values, artwork lookups find nothing and imports are only recorded. A test describes
 * its tracks as TrackSpec values, setLibrary turns them into analyses and puts them in the
 * analysis cache, and visibleIds reads back what the current scope, filter and order leave. The
 * static helpers run the event loop and look up dialogs and notices under a window. A script has
 * to be set before the action that opens the menu or dialog, because the answer is read at that
 * moment.
 */
#pragma once

#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "platform/file_dialogs.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "services/folders_service_test_support.h"
#include "support/fake_playback_backend.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

// A library test track: the fields the table shows, all settable.
struct TrackSpec {
    QString id;
    QString title;
    std::optional<QString> artist = std::nullopt;
    QString genre = QStringLiteral("techno");
    double bpm = 128;
    std::optional<QString> camelot = QStringLiteral("8A");
    int energy = 6;
    QString origin = QStringLiteral("desktop");
    QString path = QString();
    // Sets the analysis time back and also lengthens the track, so tracks with different values
    // differ in both columns.
    int minutesAgo = 0;
};

inline AnalysisPtr makeTrackAnalysis(const TrackSpec& s) {
    AudioAnalysis a;
    a.track.fileName = s.id + QStringLiteral(".mp3");
    a.track.filePath = s.path;
    // An empty title leaves the field as AudioAnalysis initialises it, so a track without a title
    // can be built too.
    if (!s.title.isEmpty()) {
        a.track.title = s.title;
    }
    a.track.artist = s.artist;
    a.tempo.bpm = s.bpm;
    a.key.camelot = s.camelot;
    // The key name is the same "Am" for whatever camelot value is given; only its presence follows
    // camelot, so both are set or both are missing.
    a.key.key = s.camelot ? std::optional<QString>(QStringLiteral("Am")) : std::nullopt;
    a.energy.energyDJ = s.energy;
    a.genre = s.genre;
    // With minutesAgo = 90 the duration is 270 and the analysis time is 08:30 on the fixed day, 90
    // minutes before 10:00. The fixed base keeps results independent of the clock.
    a.duration = 180 + s.minutesAgo;
    a.analysisSource = s.origin;
    a.analyzedAt = Timestamp::fromDateTime(
        QDateTime(QDate(2025, 1, 1), QTime(10, 0)).addSecs(-60 * qint64(s.minutesAgo)));
    return makeAnalysisPtr(std::move(a));
}

// Shows the menu to nobody: records what would be shown and answers with a scripted id.
class ScriptedMenuPresenter : public TrackMenuPresenter {
public:
    QList<QList<TrackMenuEntry>> shown;
    // Stays in force for later menus until the test changes it; left unset, the menu answers
    // nullopt.
    std::optional<QString> answer;

    QCoro::Task<std::optional<QString>> present(QWidget*, QPoint, QList<TrackMenuEntry> entries) override {
        shown.append(entries);
        co_return std::optional<QString>(answer);
    }
};

// Flattens a menu to one string per entry, so a test can compare its order and separators in a
// single check.
inline QStringList entryIds(const QList<TrackMenuEntry>& entries) {
    QStringList ids;
    for (const TrackMenuEntry& e : entries) {
        ids.append(e.kind == TrackMenuEntry::Kind::divider ? QStringLiteral("-")
                   : e.kind == TrackMenuEntry::Kind::header ? QStringLiteral("header")
                                                             : e.id);
    }
    return ids;
}

// Scripted file dialogs: answer what the test put in, and count the calls.
class ScriptedFileDialogs : public FileDialogs {
public:
    QStringList files;
    std::optional<QString> folder;
    int calls = 0;
    QStringList titles;

    QCoro::Task<std::optional<QString>> openFile(QString title, QStringList) override {
        ++calls;
        titles.append(title);
        // One script serves both kinds of file question: a single-file dialog gets the first entry
        // of files, and an empty list gives nullopt.
        co_return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
    }

    QCoro::Task<QStringList> openFiles(QString, QStringList) override {
        ++calls;
        // A copy: this compiler moves from a member named in co_return.
        co_return QStringList(files);
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override {
        ++calls;
        co_return std::optional<QString>(folder);
    }
};

// A root with fake players, a scripted menu, no artwork lookups and recorded imports, over a
// store that counts its writes per key.
class LibraryFixture {
public:
    LibraryFixture(const char* language = "en") : players(m_root.root()) {
        QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language)));
        auto ownedDialogs = std::make_unique<ScriptedFileDialogs>();
        // The slot takes ownership below, so the plain pointer is taken first. It is valid only
        // while the slot keeps this object.
        dialogs = ownedDialogs.get();
        root().get<FileDialogsSlot>().set(std::move(ownedDialogs));
        auto presenter = std::make_unique<ScriptedMenuPresenter>();
        menu = presenter.get();
        root().get<TrackMenuPresenterSlot>().set(std::move(presenter));
        auto& artwork = root().get<LibraryArtworkSource>();
        // The cache misses for each id, so a lookup that goes on to fetch leaves its track id in
        // artworkRequests and still gets no picture.
        artwork.cached = [](const QString&) { return std::optional<QByteArray>(); };
        artwork.fetch = [this](TrackMeta track) -> QCoro::Task<std::optional<QByteArray>> {
            artworkRequests.append(track.id);
            co_return std::nullopt;
        };
        // Keeps one list per import call and ignores the flag; no file is opened. The lambda holds
        // this, so the fixture must stay where it was built.
        root().get<ShellHooks>().importAndAnalyzeFiles = [this](const QStringList& files, bool) {
            imported.append(files);
        };
    }

    AppRoot& root() { return m_root.root(); }
    RecordingPreferenceStore& store() { return m_root.store(); }
    int localChanges() const { return m_root.localChanges(); }

    // Replaces the whole library rather than adding to it.
    void setLibrary(const QList<TrackSpec>& specs) {
        AnalysisMap map;
        for (const TrackSpec& s : specs) {
            map.insert(s.id, makeTrackAnalysis(s));
        }
        root().get<AnalysisCacheNotifier>().setState(map);
    }

    QStringList visibleIds() {
        QStringList ids;
        for (const TrackMeta& t : root().get<FilteredSortedTracksProvider>().get()) {
            ids.append(t.id);
        }
        return ids;
    }

    // Runs the event loop until the condition holds or a second has passed.
    static bool waitUntil(const std::function<bool()>& condition, int ms = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            // Checked only after the condition has failed, so a condition that has just become
            // true wins over an expired limit.
            if (timer.elapsed() > ms) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Keeps the loop from spinning at full load and gives worker threads time to finish.
            QThread::msleep(1);
        }
        return true;
    }
    static void settle() {
        // Handling one event can post another, so a few passes are made. This does not wait for
        // workers or timers still running; use waitUntil for those.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The dialog card open over a window, or null.
    static QWidget* openDialog(QWidget* window, const QString& name) {
        for (OverlayLayer* layer : OverlayLayer::openModals(window)) {
            if (layer->card()->objectName() == name) {
                return layer->card();
            }
        }
        return nullptr;
    }
    // Waits for the dialog and presses one of its buttons; false when either is not there.
    static bool press(QWidget* window, const QString& dialog, const char* button) {
        if (!waitUntil([&] { return openDialog(window, dialog) != nullptr; }, 3000)) {
            return false;
        }
        // The lookup can be repeated without a null check because no events run between the
        // successful wait and this line.
        auto* b = openDialog(window, dialog)->findChild<QPushButton*>(QString::fromLatin1(button));
        if (!b) {
            return false;
        }
        // Qt ignores click() on a disabled button, so true means the button was found, not that it
        // acted.
        b->click();
        settle();
        return true;
    }
    // The texts of the notices asked for in a window so far, oldest first.
    static QStringList notices(QWidget* window) {
        QStringList texts;
        // A window without a notice host gives an empty list, so this can be polled before the
        // first notice.
        if (auto* host = window->findChild<NoticeHost*>()) {
            for (const Notice& n : host->requested()) {
                texts.append(n.text);
            }
        }
        return texts;
    }

private:
    // Declared ahead of players because members are built in this order: players needs the root in
    // its initialiser, and is destroyed before it.
    RecordingRoot m_root;

public:
    FakePlayers players;
    ScriptedMenuPresenter* menu = nullptr;
    ScriptedFileDialogs* dialogs = nullptr;
    QList<QStringList> imported;
    QStringList artworkRequests;
};
