#pragma once

#include "providers/desktop_player_notifier.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class AnimatedValue;
class AppRoot;
class AppLocalizations;
class QLabel;
class MiniWaveform;
class DesktopArtwork;

// A round-cornered control painted with one Material glyph, enabled or not, with a tooltip. While
// it acts it is a stop of the keyboard too: Tab reaches it, Space or Enter presses it.
class PlayerIconButton : public TappableWidget {
    Q_OBJECT
public:
    PlayerIconButton(char16_t glyph, int iconSize, int boxSize, QWidget* parent = nullptr);
    void setGlyph(char16_t glyph);
    void setColor(const QColor& color);
    void setActive(bool active); // hand pointer, taps and the keyboard only while active
    // A rounded box behind the icon (radius 6) whose fill and border move to these over `ms`.
    void setBoxLook(const QColor& fill, const QColor& border, int ms);
    AnimatedValue* boxLook() const { return m_box; }
    char16_t glyph() const { return m_glyph; }
    const QColor& color() const { return m_color; }
    bool isActive() const { return m_active; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    char16_t m_glyph;
    int m_iconSize;
    QColor m_color;
    bool m_active = true;
    AnimatedValue* m_box = nullptr;
};

// The 38-pixel round play/pause control; it grows a little under the pointer. Like the other
// controls a stop of the keyboard while it acts.
class PlayPauseButton : public TappableWidget {
    Q_OBJECT
public:
    explicit PlayPauseButton(QWidget* parent = nullptr);
    void setPlaying(bool playing);
    void setEnabledLook(bool enabled);
    bool isPlaying() const { return m_playing; }
    // Under the pointer it grows to 1.08 times its size (150 ms); a change of icon swaps them
    // by scale, the old one shrinking away while the new one grows in (200 ms).
    AnimatedValue* hoverLook() const { return m_hover; }
    AnimatedValue* iconSwap() const { return m_swap; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_playing = false;
    bool m_enabled = false;
    AnimatedValue* m_hover; // 0 at rest to 1 hovered
    AnimatedValue* m_swap;  // 0 as the icon changes to 1 once the new icon has grown in
};

// The playing track's artwork: pulses, glows and carries the level bars while it plays.
class PulsingArtwork : public QWidget {
    Q_OBJECT
public:
    explicit PulsingArtwork(AppRoot& root, QWidget* parent = nullptr);
    void setTrack(const TrackMeta& track);
    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }
    double barsPhase() const;
    DesktopArtwork* picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double pulseScale() const;
    void animate();

    DesktopArtwork* m_picture;
    bool m_playing = false;
    QVariantAnimation m_pulse; // 1.0 .. 1.06 scale
    QVariantAnimation m_glow;  // 0.15 .. 0.45 glow opacity
    QVariantAnimation m_bars;  // 0 .. 1 phase
    QVariantAnimation m_settle; // the scale going back to 1 after playing stopped
};

// The number of cues the loaded track has, as an amber flag chip; nothing without cues. Follows
// every change of the cue store.
class CueIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CueIndicator(AppRoot& root, QWidget* parent = nullptr);
    void setTrackId(const QString& trackId);
    int count() const { return m_count; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppRoot& m_root;
    QString m_trackId;
    int m_count = 0;
};

// The track's energy word as a bolt and ten small level bars.
class EnergyMini : public QWidget {
    Q_OBJECT
public:
    explicit EnergyMini(QWidget* parent = nullptr);
    void setEnergy(const QString& word, const AppLocalizations& texts);

    // "low"/"baja" 3, "medium"/"media" 5, "high"/"alta" 7, "very_high"/"muy alta" 9, else 5.
    static int energyToLevel(const QString& word);
    static QColor levelColor(int level);

    QSize sizeHint() const override { return QSize(14 + 2 + 40, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_level = 5;
};

// The strip at the bottom of the main window: what the main player plays, the transport, the
// position around the mini waveform, energy, volume and the waveform panel button. A pure view
// of the player's state; it acts only through the player's and the waveform's operations.
class DesktopPlayerBar : public QWidget {
    Q_OBJECT
public:
    explicit DesktopPlayerBar(AppRoot& root, QWidget* parent = nullptr);

    static constexpr int kHeight = 80;
    // The place of the waveform while nothing is loaded; the loaded track's strip is taller and
    // the time row grows to hold it (a 38-px control row, 4 px and 36 px still fit in 80).
    static constexpr int kEmptySliderHeight = 28;

    // Whole seconds as m:ss (no hour field; negatives read 0:00).
    static QString formatTime(qint64 seconds);
    // Opens the waveform editor on the loaded track or, with none, on the library's selected track
    // (loaded without playing it), and closes it whenever it is open (the window's W key and the
    // bar's button).
    static void toggleWaveform(AppRoot& root);

    // The parts a test inspects.
    QLabel* titleLabel() const { return m_title; }
    QLabel* placeholderLabel() const { return m_noPlayback; }
    QLabel* previewBadge() const { return m_previewBadge; }
    QLabel* positionLabel() const { return m_positionLabel; }
    QLabel* durationLabel() const { return m_durationLabel; }
    PlayerIconButton* shuffleButton() const { return m_shuffle; }
    PlayerIconButton* previousButton() const { return m_previous; }
    PlayPauseButton* playPauseButton() const { return m_playPause; }
    PlayerIconButton* nextButton() const { return m_next; }
    PlayerIconButton* repeatButton() const { return m_repeat; }
    PlayerIconButton* muteButton() const { return m_mute; }
    PlayerIconButton* waveformButton() const { return m_waveformButton; }
    QWidget* volumeSlider() const { return m_volume; }
    MiniWaveform* miniWaveform() const { return m_miniWaveform; }
    QWidget* emptySlider() const { return m_emptySlider; }
    EnergyMini* energy() const { return m_energy; }
    PulsingArtwork* artwork() const { return m_artwork; }
    CueIndicator* cueIndicator() const { return m_cues; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildTrackInfo();
    QWidget* buildControls();
    QWidget* buildMetadata();
    void render(const PlayerState& state);
    // The current track's tempo in use, from the stores.
    void renderTempo();
    void renderWaveformButton();

    AppRoot& m_root;
    DesktopPlayerNotifier& m_player;
    // Track info
    QWidget* m_placeholder = nullptr;
    QLabel* m_noPlayback = nullptr;
    QWidget* m_trackBox = nullptr;
    PulsingArtwork* m_artwork = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_previewBadge = nullptr;
    QLabel* m_artist = nullptr;
    QLabel* m_style = nullptr;
    QWidget* m_bpmBox = nullptr;
    QLabel* m_bpm = nullptr;
    QWidget* m_camelotBox = nullptr;
    QLabel* m_camelot = nullptr;
    QLabel* m_keyName = nullptr;
    CueIndicator* m_cues = nullptr;
    // Controls
    PlayerIconButton* m_shuffle = nullptr;
    PlayerIconButton* m_previous = nullptr;
    QWidget* m_playSlot = nullptr;
    PlayPauseButton* m_playPause = nullptr;
    PlayerIconButton* m_next = nullptr;
    PlayerIconButton* m_repeat = nullptr;
    QLabel* m_positionLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    MiniWaveform* m_miniWaveform = nullptr;
    QWidget* m_emptySlider = nullptr;
    // Metadata
    EnergyMini* m_energy = nullptr;
    PlayerIconButton* m_mute = nullptr;
    QWidget* m_volume = nullptr;
    PlayerIconButton* m_waveformButton = nullptr;
};
