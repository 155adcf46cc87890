#pragma once

#include <QFrame>
#include <QString>
#include <QCoro/QCoroTask>

#include "domain/track_edit_form.h"
#include "models/track_meta.h"
#include "services/identify_service.h"

class AppRoot;
class EditChoiceChips;
class GenrePicker;
class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TrackIdentifySection;

// The dialog in which the user corrects one track's title, artist, genre, energy word, type and
// notes against what the analysis found. Every value that differs from the analysis's is marked
// and can be restored; a save stores only those differences as the track's override, so the
// analysis itself is never changed. It can also ask the engine to identify the track.
//
// It is a card over the window (an OverlayLayer), never a nested event loop: callers open it
// with show() and go on; closing without Save writes nothing.
class DesktopEditDialog : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 580;

    DesktopEditDialog(AppRoot& root, TrackMeta track, QWidget* parent = nullptr);
    ~DesktopEditDialog() override;

    // Opens the dialog for the track over the window of `parent`; returns the card (owned by its
    // layer, gone after it closes).
    static DesktopEditDialog* show(AppRoot& root, QWidget* parent, const TrackMeta& track);

    const TrackMeta& track() const { return m_track; }
    const TrackEditForm& form() const { return m_form; }

    // The footer's actions.
    void save();
    void restoreAll();
    void cancel() { closeDialog(); }

    // For tests and screenshots: what the user sees and touches.
    QLineEdit* titleField() const { return m_title.edit; }
    QLineEdit* artistField() const { return m_artist.edit; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QAction* titleRestore() const { return m_title.restore; }
    QAction* artistRestore() const { return m_artist.restore; }
    QLabel* titleOriginalBadge() const { return m_title.badge; }
    QLabel* artistOriginalBadge() const { return m_artist.badge; }
    QLabel* genreOriginalBadge() const { return m_genreBadge; }
    QLabel* modifiedBadge() const { return m_modified; }
    QWidget* energyMark() const { return m_energyMark; }
    QWidget* fileFacts() const { return m_facts; }
    QWidget* pathRow() const { return m_pathRow; }
    EditChoiceChips* energyChips() const { return m_energyChips; }
    EditChoiceChips* typeChips() const { return m_typeChips; }
    GenrePicker* genrePicker() const { return m_genrePicker; }
    TrackIdentifySection* identifySection() const { return m_identify; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* failureLabel() const { return m_failure; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* restoreAllButton() const { return m_restoreAll; }
    QPushButton* closeButton() const { return m_close; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // After Save wrote the override (or removed it), before the dialog closes.
    void saved();

private:
    struct MarkedField {
        QLineEdit* edit = nullptr;
        QLabel* badge = nullptr;
        QAction* restore = nullptr;
    };

    QWidget* buildHeader();
    QWidget* buildFacts(const AudioAnalysis& analysis);
    QWidget* buildPathRow(const QString& path);
    QWidget* buildContent();
    QWidget* buildFooter();
    QWidget* fieldLabel(const QString& caption, QLabel** badge, QWidget* extra, QWidget* parent);
    MarkedField buildTextField(const QString& caption, const QString& objectName, QWidget* parent);

    void applyIdentifyResult(const IdentifyResult& result);
    void refreshMarks();
    void setFieldMark(MarkedField& field, bool differs, const QString& original);
    QCoro::Task<> saveAndClose();
    void closeDialog();
    void showNotice(const QString& text, QColor color, int durationMs);

    AppRoot& m_root;
    TrackMeta m_track;
    TrackEditForm m_form;
    std::optional<AudioAnalysis> m_analysis;

    QLabel* m_modified = nullptr;
    QPushButton* m_close = nullptr;
    QWidget* m_facts = nullptr;
    QWidget* m_pathRow = nullptr;
    TrackIdentifySection* m_identify = nullptr;
    MarkedField m_title;
    MarkedField m_artist;
    QLabel* m_genreBadge = nullptr;
    GenrePicker* m_genrePicker = nullptr;
    QWidget* m_energyMark = nullptr;
    EditChoiceChips* m_energyChips = nullptr;
    EditChoiceChips* m_typeChips = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QPushButton* m_restoreAll = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_failure = nullptr;
    bool m_saving = false;
    QWidget* m_header = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_footer = nullptr;
};
