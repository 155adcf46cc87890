#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "models/suggest_result.h"
#include "models/track_meta.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <optional>

class AppLocalizations;
class AppRoot;
class IconWidget;
class MixingIconButton;
class QScrollArea;
class QStackedWidget;
class AnimatedValue;
class QVariantAnimation;
class QVBoxLayout;
struct TrackMenuEntry;

// The views inside the panel; namespaced because their names say what they are only here.
namespace smart_suggest {

// The colour of a score: green from 85, lime from 70, yellow from 55, else orange.
QColor scoreColor(double score);

// A small rounded tag, its bold text in its colour on a faint tint of it.
class SuggestMiniTag : public QLabel {
    Q_OBJECT
public:
    SuggestMiniTag(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

private:
    QColor m_color;
};

class SuggestPanelHeader : public QWidget {
    Q_OBJECT
public:
    SuggestPanelHeader(AppRoot& root, QWidget* parent = nullptr);
    void retranslate();
    MixingIconButton* closeButton() const { return m_close; }

Q_SIGNALS:
    void closeRequested();

private:
    AppRoot& m_root;
    QLabel* m_subtitle;
    MixingIconButton* m_close;
};

// The track the list is for, and whether it is pinned.
class ReferenceTrackCard : public QWidget {
    Q_OBJECT
public:
    ReferenceTrackCard(AppRoot& root, const TrackMeta& track, bool pinned, QWidget* parent = nullptr);

    // "Low", "Medium", "High", "Very High" in the user's language; other words unchanged.
    static QString energyLabel(const QString& energy, const AppLocalizations& l10n);

    QString stateText() const { return m_state->text(); }
    QWidget* unpinButton() const { return m_unpin; }
    QList<SuggestMiniTag*> tags() const;

Q_SIGNALS:
    void unpinRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_state;
    QWidget* m_unpin = nullptr;
};

class ConfigChip : public TappableWidget {
    Q_OBJECT
public:
    explicit ConfigChip(const QString& text, QWidget* parent = nullptr);
    // `choices`: every text a tap may cycle to; the chip keeps the width of the widest, so it
    // does not change size (and move its neighbours) under the pointer.
    void setText(const QString& text, const QStringList& choices = {});
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QStringList m_choices;
};

// The three chips that tune the rules.
class QuickConfig : public QWidget {
    Q_OBJECT
public:
    QuickConfig(AppRoot& root, QWidget* parent = nullptr);
    void refresh();

    ConfigChip* bpmChip() const { return m_bpm; }
    ConfigChip* keyChip() const { return m_key; }
    ConfigChip* energyChip() const { return m_energy; }

private:
    AppRoot& m_root;
    QLabel* m_bpmLabel;
    QLabel* m_keyLabel;
    QLabel* m_energyLabel;
    ConfigChip* m_bpm;
    ConfigChip* m_key;
    ConfigChip* m_energy;
};

class ScoreBadge : public QWidget {
    Q_OBJECT
public:
    ScoreBadge(double score, const QColor& color, QWidget* parent = nullptr);
    QString scoreText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_score;
    QColor m_color;
};

// One rule's verdict on a card: its value, ticked in colour when it matches.
class MatchIndicator : public QWidget {
    Q_OBJECT
public:
    MatchIndicator(const QString& text, bool matched, const QString& icon, const std::optional<QColor>& color,
                   QWidget* parent = nullptr);
    QString text() const { return m_label->text(); }
    bool matched() const { return m_matched; }

private:
    QLabel* m_label;
    bool m_matched;
};

// One suggestion; the play, accept and reject buttons appear while the pointer is over it.
class SuggestCard : public QWidget {
    Q_OBJECT
public:
    SuggestCard(AppRoot& root, const SuggestResult& result, const std::optional<QString>& sourceTrackId,
                QWidget* parent = nullptr);

    const SuggestResult& result() const { return m_result; }
    bool isHovered() const { return m_hovered; }
    // The highlight fades in and out over 150 ms; the buttons show and hide at once.
    AnimatedValue* hoverLook() const { return m_hoverLook; }
    QString feedbackMark() const;
    QString reasonsText() const;
    QString artistText() const;
    QList<MatchIndicator*> indicators() const;
    MixingIconButton* playButton() const { return m_play; }
    MixingIconButton* acceptButton() const { return m_accept; }
    MixingIconButton* rejectButton() const { return m_reject; }

    // The rows of the card's menu.
    static QList<TrackMenuEntry> menuEntries(const SuggestResult& result, const AppLocalizations& l10n);
    QCoro::Task<> showContextMenu(QPoint globalPos);

Q_SIGNALS:
    void previewRequested(const SuggestResult& result);
    void addRequested(const SuggestResult& result);
    void acceptRequested(const SuggestResult& result);
    void rejectRequested(const SuggestResult& result);
    void pinRequested(const SuggestResult& result);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);

    AppRoot& m_root;
    SuggestResult m_result;
    QColor m_color;
    bool m_hovered = false;
    AnimatedValue* m_hoverLook;
    QLabel* m_title;
    QLabel* m_mark = nullptr;
    QLabel* m_artist;
    QLabel* m_reasons;
    QList<MatchIndicator*> m_indicators;
    QWidget* m_actions;
    MixingIconButton* m_play;
    MixingIconButton* m_accept;
    MixingIconButton* m_reject;
};

class SuggestEmptyState : public QWidget {
    Q_OBJECT
public:
    SuggestEmptyState(AppRoot& root, bool hasShownTrack, QWidget* parent = nullptr);
    QStringList texts() const;

private:
    QLabel* m_text;
    QLabel* m_hint = nullptr;
};

} // namespace smart_suggest

// The side panel with the ten best next tracks for the playing or pinned track. It slides in
// from the right edge over 250 ms and takes no room while closed; the list is read only while
// the panel is open.
class SmartSuggestPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kSlideMs = 250;

    explicit SmartSuggestPanel(AppRoot& root, QWidget* parent = nullptr);

    void addToSession(const SuggestResult& result);
    void previewSuggestion(const SuggestResult& result);

    QVariantAnimation* animation() const { return m_anim; }
    smart_suggest::SuggestPanelHeader* header() const { return m_header; }
    smart_suggest::ReferenceTrackCard* referenceCard() const { return m_reference; }
    smart_suggest::QuickConfig* quickConfig() const { return m_config; }
    QList<smart_suggest::SuggestCard*> cards() const { return m_cards; }
    smart_suggest::SuggestEmptyState* emptyState() const { return m_empty; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onOpenChanged(bool open);
    void setSlide(double value);
    void rebuild();
    void showSnackbar(const QString& text);
    void wireCard(smart_suggest::SuggestCard* card);

    AppRoot& m_root;
    QVariantAnimation* m_anim;
    QWidget* m_content;
    QVBoxLayout* m_column;
    smart_suggest::SuggestPanelHeader* m_header;
    smart_suggest::ReferenceTrackCard* m_reference = nullptr;
    smart_suggest::QuickConfig* m_config;
    QScrollArea* m_scroll;
    QWidget* m_listHost;
    QVBoxLayout* m_list;
    QList<smart_suggest::SuggestCard*> m_cards;
    smart_suggest::SuggestEmptyState* m_empty = nullptr;
    bool m_rebuildQueued = false;
    double m_slide = 0; // the animation's last value, 0 closed to 1 open
};
