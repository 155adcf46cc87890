#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

#include "services/import_controller.h"

class AppLocalizations;
class AppRoot;
class OverlayLayer;
class QLabel;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace import_overlay_detail {
class CardFrame;
class ControlButton;
class GlyphIcon;
class LinearBar;
class StatBadge;
} // namespace import_overlay_detail

// The floating card that follows the import, placed once in the shell's top-level stack: progress,
// pause, resume and cancel, and the run's log. While no import is shown it follows the
// background spectral job instead. It covers the shell but takes the pointer only over its
// card, so the pages under it stay usable.
class ImportProgressOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 420;
    static constexpr int kExpandedCardWidth = 520;
    static constexpr int kBackgroundCardWidth = 340;
    static constexpr int kRightMargin = 16;
    static constexpr int kBottomMargin = 90;
    static constexpr int kLogRows = 5;

    ImportProgressOverlay(AppRoot& root, QWidget* parent = nullptr);
    ~ImportProgressOverlay() override;

    // "42s", "7 min", "1h 5min".
    static QString formatEstimate(std::chrono::milliseconds estimate);
    // The card's title for a state; "" for idle.
    static QString localizedStatus(const ImportState& state, const AppLocalizations& l10n);
    static QColor borderColor(ImportStatus status);
    // A finished run in which no file got through: shown as failed, not completed.
    static bool allRefused(const ImportState& state) {
        return state.status == ImportStatus::completed && state.failed > 0 && state.succeeded == 0 &&
               state.skipped == 0;
    }
    // How the card tells a state, by its border and status icon: a finished run is green only
    // when it went well (ImportState::wentWell), and then goes by itself; amber when some file was
    // refused or the store has not written the analyses yet, red when every file was refused.
    enum class Tone { analyzing, paused, succeeded, withProblems, failed, cancelled };
    static Tone toneOf(const ImportState& state);
    static QColor borderColor(const ImportState& state);
    // The completed bar's words: the tracks analysed, and whether the store has written them.
    static QString completedBarText(const ImportState& state, const AppLocalizations& l10n);
    // The refused files of a finished run as the user reads them: one line each, with its reason.
    static QString refusedList(const ImportState& state, const AppLocalizations& l10n);
    // The skipped files of a run, one line each with why: a card that says "0 tracks" names them.
    static QString skippedList(const ImportState& state, const AppLocalizations& l10n);

    bool isExpanded() const { return m_expanded; }
    // What is shown: the import card, the background job's card, or neither.
    enum class Card { none, import, background };
    Card shownCard() const { return m_card; }
    QWidget* importCard() const;
    QWidget* backgroundCard() const;

    // Asks before cancelling; reads the import's numbers once, when it opens.
    OverlayLayer* showCancelConfirmation();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildImportCard();
    void buildBackgroundCard();
    void refresh();
    void refreshImportCard(const ImportState& state, const AppLocalizations& l10n);
    void refreshBackgroundCard(const AppLocalizations& l10n);
    void rebuildLog(const ImportState& state);
    void toggleExpanded();
    void togglePause();
    void setCardWidth(int width);
    void place();

    AppRoot& m_root;
    bool m_expanded = false;
    Card m_card = Card::none;
    int m_cardWidth = kCardWidth;
    QVariantAnimation* m_widthAnimation;
    QVariantAnimation* m_pulse;

    // Import card.
    import_overlay_detail::CardFrame* m_importCard = nullptr;
    QWidget* m_spinner = nullptr;
    import_overlay_detail::GlyphIcon* m_statusIcon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_fileName = nullptr;
    QLabel* m_engineNotice = nullptr;
    QLabel* m_estimate = nullptr;
    import_overlay_detail::ControlButton* m_pauseButton = nullptr;
    import_overlay_detail::ControlButton* m_cancelButton = nullptr;
    import_overlay_detail::ControlButton* m_detailsButton = nullptr;
    import_overlay_detail::ControlButton* m_dismissButton = nullptr;
    QWidget* m_progressSection = nullptr;
    import_overlay_detail::LinearBar* m_progressBar = nullptr;
    QWidget* m_phaseDot = nullptr;
    QLabel* m_phase = nullptr;
    QLabel* m_percent = nullptr;
    QWidget* m_stats = nullptr;
    import_overlay_detail::StatBadge* m_succeededBadge = nullptr;
    import_overlay_detail::StatBadge* m_skippedBadge = nullptr;
    import_overlay_detail::StatBadge* m_failedBadge = nullptr;
    QWidget* m_logBox = nullptr;
    QVBoxLayout* m_logRows = nullptr;
    QWidget* m_completedBar = nullptr;
    QLabel* m_completedText = nullptr;
    QWidget* m_cancelledBar = nullptr;
    QLabel* m_cancelledText = nullptr;
    QLabel* m_refused = nullptr; // the refused files of a finished run, each with its reason
    QLabel* m_skipped = nullptr; // its skipped files, each with why
    // Of a run whose files no engine took: sends them again, once an engine may answer.
    QPushButton* m_sendAgain = nullptr;

    // Background card.
    import_overlay_detail::CardFrame* m_backgroundCard = nullptr;
    QLabel* m_backgroundTitle = nullptr;
    QLabel* m_backgroundEstimate = nullptr;
    import_overlay_detail::LinearBar* m_backgroundBar = nullptr;
    QLabel* m_backgroundUpdated = nullptr;

    QPointer<OverlayLayer> m_confirmation;
};
