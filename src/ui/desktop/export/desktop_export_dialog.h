#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "models/track_meta.h"
#include "services/export/export_format.h"

#include <functional>
#include <memory>
#include <optional>

class AppRoot;
class CircularProgressIndicator;
class IconWidget;
class OverlayLayer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TappableWidget;

// Where the community cue upload plugs in (installExportHooks fills it): after a successful export
// the dialog hands it every exported track's cues in one list, and the uploader paces the
// requests itself.
class ExportCueUploadSlot {
public:
    explicit ExportCueUploadSlot(AppRoot&) {}

    std::function<void(QList<std::pair<QString, QList<TrackCue>>>)> upload;
    // What tells the DJ how a handed-over batch went, once it is through.
    QMetaObject::Connection batchNotice;
};

// The export dialog's state, as the user set it so far.
struct DesktopExportDialogState {
    ExportFormat selectedFormat = ExportFormat::rekordbox;
    QString exportDirectory;
    bool isExporting = false;
    bool includeCues = true;
    int totalCueCount = 0;
    int tracksWithCues = 0;

    // The user's desktop folder; neither tested nor created.
    static QString getDefaultDir();
};

// The one place where tracks are exported to a file for DJ software or a spreadsheet: format,
// file name, folder and cues. Shown as an in-window card; the export itself runs in a worker
// and belongs to the root, so closing the card never stops a file half way.
class DesktopExportDialog : public QWidget {
    Q_OBJECT
public:
    DesktopExportDialog(AppRoot& root, QString proposedName, QList<TrackMeta> tracks, QWidget* parent = nullptr);

    // Opens the dialog over the window of `context`; none when closed without exporting.
    static QCoro::Task<std::optional<ExportResult>> show(AppRoot& root, QWidget* context, QString proposedName,
                                                         QList<TrackMeta> tracks);
    // The same, opened without waiting; the layer is returned for the caller (and tests).
    static OverlayLayer* open(AppRoot& root, QWidget* context, QString proposedName, QList<TrackMeta> tracks,
                              std::shared_ptr<std::optional<ExportResult>> result);

    const DesktopExportDialogState& state() const { return m_state; }
    void selectFormat(ExportFormat format);
    void setIncludeCues(bool on);
    QLineEdit* nameField() const { return m_name; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* cancelButton() const { return m_cancel; }
    TappableWidget* folderRow() const { return m_folderRow; }
    QWidget* formatCard(ExportFormat format) const;
    bool cueRowShown() const;
    bool cueChipShown() const;
    QString previewText() const;
    QString exportButtonText() const;

    QCoro::Task<> pickDirectory();
    void doExport();

Q_SIGNALS:
    void closeRequested(int code);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void recountCues();
    void refresh();

    AppRoot& m_root;
    QList<TrackMeta> m_tracks;
    DesktopExportDialogState m_state;
    QLabel* m_cueChip;
    QList<QWidget*> m_cards;
    QWidget* m_cueRow;
    IconWidget* m_cueFlag;
    QLabel* m_cueCounts;
    QCheckBox* m_cueSwitch;
    QLineEdit* m_name;
    QLabel* m_suffix;
    TappableWidget* m_folderRow;
    QLabel* m_folderText;
    QLabel* m_preview;
    QPushButton* m_cancel;
    QPushButton* m_export;
    CircularProgressIndicator* m_busy;

public:
    // Set by open(): where a finished export puts its result before closing the layer.
    std::shared_ptr<std::optional<ExportResult>> m_resultBox;
};
