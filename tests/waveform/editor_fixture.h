#pragma once

#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "providers/cue_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "support/fake_playback_backend.h"
#include "support/test_root.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/waveform/cue_dialogs.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <deque>
#include <functional>

// Shows the cue menu to nobody: records the entries and answers from a script.
class ScriptedCueMenu : public TrackMenuPresenter {
public:
    QList<QList<TrackMenuEntry>> shown;
    std::deque<std::optional<QString>> answers;

    QCoro::Task<std::optional<QString>> present(QWidget*, QPoint, QList<TrackMenuEntry> entries) override {
        shown.append(entries);
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

// The note and custom cue dialogs answered by the test; `beforeAnswer` runs while "open".
class ScriptedCueDialogs : public CueDialogs {
public:
    std::optional<NoteDialogOutcome> note;
    std::optional<CustomCueOutcome> custom;
    std::function<void()> beforeAnswer;
    QList<TrackCue> notesOpened;
    int customOpened = 0;

    QCoro::Task<std::optional<NoteDialogOutcome>> editNote(QWidget*, TrackCue cue, bool) override {
        notesOpened.append(cue);
        if (beforeAnswer) {
            beforeAnswer();
        }
        co_return std::optional<NoteDialogOutcome>(note);
    }
    QCoro::Task<std::optional<CustomCueOutcome>> createCustomCue(QWidget*) override {
        ++customOpened;
        co_return std::optional<CustomCueOutcome>(custom);
    }
};

// A root whose player is on a 299-second track "t1" of 128 BPM (first beat at 0), with its
// synthetic waveform computed, a scripted cue menu and scripted dialogs.
class EditorFixture {
public:
    static constexpr qint64 kDurationMs = 299000;

    explicit EditorFixture(const char* language = "en", bool loadTrack = true) : players(testRoot.root()) {
        QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language)));
        auto presenter = std::make_unique<ScriptedCueMenu>();
        menu = presenter.get();
        root().get<TrackMenuPresenterSlot>().set(std::move(presenter));
        auto scripted = std::make_unique<ScriptedCueDialogs>();
        dialogs = scripted.get();
        root().get<CueDialogsSlot>().set(std::move(scripted));
        root().get<BeatGridAdjustmentSaver>().setSubmitCorrection(
            [this](QString fingerprint, double offset, double adjust, double bpm) -> QCoro::Task<bool> {
                corrections.append({fingerprint, offset, adjust, bpm});
                co_return true;
            });
        if (loadTrack) {
            loadTrackT1();
        }
    }

    AppRoot& root() { return testRoot.root(); }
    CueEditNotifier& edit() { return root().get<CueEditNotifier>(); }
    CueServiceNotifier& cues() { return root().get<CueServiceNotifier>(); }
    FakePlaybackBackend& player() { return *players.players.front(); }

    void loadTrackT1() {
        AudioAnalysis analysis;
        analysis.tempo.bpm = 128;
        analysis.firstBeat = 0;
        analysis.duration = double(kDurationMs) / 1000.0;
        analysis.fingerprint = QStringLiteral("fp-t1-abcdef12");
        analysis.track.title = QStringLiteral("Midnight Pressure");
        analysis.track.artist = QStringLiteral("Lumen Drift");
        root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), analysis);
        // The library's record of the track, as a play from the table hands it over.
        const TrackMeta track = TrackMeta::fromAnalysis(QStringLiteral("t1"), analysis);
        QCoro::waitFor(root().get<DesktopPlayerNotifier>().playTrack(track));
        player().emitDuration(std::chrono::milliseconds(kDurationMs));
        const AnalysisPtr cached = root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("t1"));
        QCoro::waitFor(root().get<WaveformNotifier>().generateWaveform(
            cached, std::nullopt, QStringLiteral("t1"), double(kDurationMs) / 1000.0));
    }

    struct Correction {
        QString fingerprint;
        double beatOffset;
        double bpmAdjust;
        double originalBpm;
    };

    TestRoot testRoot;
    FakePlayers players;
    ScriptedCueMenu* menu = nullptr;
    ScriptedCueDialogs* dialogs = nullptr;
    QList<Correction> corrections;
};

// A mouse event with its buttons given, as a real pointer sends it.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      std::optional<quint64> timestamp = std::nullopt) {
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, modifiers);
    if (timestamp) {
        event.setTimestamp(*timestamp);
    }
    QApplication::sendEvent(widget, &event);
}

// The editor's waveform area in the tests: wide enough for the whole toolbar.
inline constexpr int kAreaWidth = 1400;

// The x on the area at zoom 1 of a track fraction, and of a time on the 299-second track.
inline double xAt(double fraction) {
    return fraction * kAreaWidth;
}
inline double xAtMs(qint64 ms) {
    return xAt(double(ms) / double(EditorFixture::kDurationMs));
}
