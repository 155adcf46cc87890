#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "models/imported_library.h"
#include "services/library_import_execution.h"

#include <memory>
#include <optional>

class AppRoot;
class CircularProgressIndicator;
class IconWidget;
class LibraryImportPreviewModel;
class OverlayLayer;
class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class ShellHooks;
class TappableWidget;

// The wizard's state, fresh at every opening; nothing of it is stored.
struct DesktopLibraryImportDialogState {
    int step = 0; // 0 format and file, 1 preview, 2 options, 3 importing, 4 summary
    std::optional<ImportFormat> format;
    std::optional<QString> selectedPath;
    bool isParsing = false;
    std::optional<ImportResult> result;
    std::optional<QString> parseError;
    // One choice per ambiguous entry of the result, in its order: the library track the user
    // picked, or none (skipped, the default).
    QList<std::optional<QString>> ambiguousPicks;
    // A damaged file's entries are imported only once the user says so.
    bool damageConfirmed = false;
    LibraryImportOptions options;
    bool isImporting = false;
    double progress = 0; // share of the matched tracks planned, 0 to 1
    LibraryImportCounts counts; // of the finished import
};

// The five-step wizard that brings cues, tempo and genre from a rekordbox or Traktor library
// onto the same tracks here. An in-window card over a dark barrier; the file is read and the
// import planned in workers, so the window keeps painting and Cancel stays live.
class DesktopLibraryImportDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 780;
    static constexpr int kHeight = 580;

    explicit DesktopLibraryImportDialog(AppRoot& root, QWidget* parent = nullptr);
    // A dismissed wizard whose import is still being planned writes nothing.
    ~DesktopLibraryImportDialog() override;

    // Opens the wizard over the window of `context`; completes when it closes.
    static QCoro::Task<> show(AppRoot& root, QWidget* context);
    // The same without waiting; the layer is returned for the caller (and tests).
    static OverlayLayer* open(AppRoot& root, QWidget* context);

    const DesktopLibraryImportDialogState& state() const { return m_state; }

    void selectFormat(ImportFormat format);
    QCoro::Task<> pickFile();
    QCoro::Task<> parseFile();
    void back();
    void configure();
    void setOverwrite(bool overwrite);
    // Ties the ambiguous entry at `index` to one of its candidates, or (none) skips it.
    void pickAmbiguous(int index, std::optional<QString> trackId);
    void confirmDamaged(bool confirmed);
    // The matched entries and the ambiguous ones the user tied to a song: what an import writes.
    QList<ImportedTrack> importableTracks() const;
    void executeImport();
    // The wizard was closed: an import still being planned writes nothing.
    void dismiss();

    // The key texts of the preview and their Camelot codes ("Am" 8A, "F#" 2B …), exact case.
    static std::optional<QString> camelotForKey(const QString& key);
    // Artist and title joined by " - " (those present), else the file's name.
    static QString previewLabel(const ImportedTrack& track);
    // A row's tempo, "128.0 BPM"; "— BPM" where the file says it has none (rekordbox's 0.00),
    // which is not imported either; none when the entry has no tempo at all. The preview's
    // rows answer it under kPreviewTempoRole.
    static std::optional<QString> previewTempo(const ImportedTrack& track);
    static constexpr int kPreviewTempoRole = Qt::UserRole + 1;

    // What a person sees and presses, for tests.
    QPushButton* backButton() const { return m_back; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* primaryButton() const { return m_primary; }
    TappableWidget* formatCard(ImportFormat format) const;
    TappableWidget* fileField() const { return m_fileField; }
    TappableWidget* conflictCard(bool overwrite) const;
    QCheckBox* optionSwitch(int row) const; // cues, BPM, genre, key
    QListView* previewList() const { return m_previewList; }
    QStringList previewBadges() const;
    QString warningsText() const;
    // The error lines as the preview shows them (the first ones, then a count), and the damage.
    QString errorLinesText() const;
    QString damageText() const;
    QCheckBox* damageConfirmation() const { return m_damageConfirm; }
    // One chooser per ambiguous entry: "Skip", then each candidate's path.
    QList<QComboBox*> ambiguousChoosers() const { return m_ambiguousChoosers; }
    QString errorText() const;
    QString progressText() const;
    QStringList summaryBadges() const;
    QString fileFieldText() const;

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lets go of the file's entries (the state's and the preview's) with the last reference
    // dropped in a worker.
    void releaseResult();
    QWidget* buildHeader();
    QWidget* buildFormatStep();
    QWidget* buildPreviewStep();
    QWidget* buildOptionsStep();
    QWidget* buildExecutingStep();
    QWidget* buildSummaryStep();
    QWidget* buildFooter();
    void refresh();
    void refreshPreview();
    void rebuildAmbiguous();
    bool damageBlocksImport() const;
    void refreshProgress();
    void importFinished(std::optional<LibraryImportCounts> counts);
    int matchedCount() const;

    AppRoot& m_root;
    DesktopLibraryImportDialogState m_state;
    std::shared_ptr<LibraryImportProgress> m_importProgress;

    QWidget* m_pills = nullptr;
    QStackedWidget* m_steps = nullptr;
    QList<TappableWidget*> m_formatCards;
    QLabel* m_fileCaption = nullptr;
    TappableWidget* m_fileField = nullptr;
    QLabel* m_fileText = nullptr;
    QWidget* m_errorBox = nullptr;
    QLabel* m_errorLabel = nullptr;
    QWidget* m_parsingRow = nullptr;
    QWidget* m_badgeRow = nullptr;
    QList<QLabel*> m_badges;
    QListView* m_previewList = nullptr;
    LibraryImportPreviewModel* m_previewModel = nullptr;
    QLabel* m_warnings = nullptr;
    QPlainTextEdit* m_errorLines = nullptr;
    QLabel* m_damage = nullptr;
    QCheckBox* m_damageConfirm = nullptr;
    QWidget* m_ambiguousBox = nullptr;
    QWidget* m_ambiguousRows = nullptr;
    QList<QComboBox*> m_ambiguousChoosers;
    QHash<QString, QString> m_candidateLabels; // library track id → its path (or file name)
    QList<QCheckBox*> m_optionSwitches;
    QList<QWidget*> m_optionRows;
    QList<TappableWidget*> m_conflictCards;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QList<QLabel*> m_summaryBadges;
    QLabel* m_processed = nullptr;
    QWidget* m_doneCircle = nullptr;
    IconWidget* m_doneIcon = nullptr;
    QLabel* m_doneTitle = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_primary = nullptr;
    IconWidget* m_primaryIcon = nullptr;
    CircularProgressIndicator* m_primarySpinner = nullptr;
    QTimer* m_progressTimer = nullptr;
};

// Start-up: the palette's "Import from Rekordbox/Traktor" opens the wizard.
void installLibraryImportHooks(ShellHooks& hooks, AppRoot& root);
