#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/track_info_sheet.h"

#include <optional>

class AppRoot;
class DesktopArtwork;
class IconWidget;
class QPushButton;
class QVBoxLayout;

// The strip of a track's structure sections: one box per section along the track's length,
// each with its type and times as tooltip.
class InfoTimeline : public QWidget {
    Q_OBJECT
public:
    InfoTimeline(QList<TrackSection> sections, double duration, QWidget* parent = nullptr);
    QList<TrackInfoSheet::TimelineBox> boxes() const;
    QSize sizeHint() const override { return {300, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QList<TrackSection> m_sections;
    double m_duration;
};

// The read-only sheet of everything the program knows about one track: header with artwork and
// badges over a blurred copy of the artwork, then Technical, Metadata, Organization, File and,
// when the analysis found any, Structure; a footer hands play, edit, reveal and copy on.
//
// It shows a snapshot taken when it opens. Nothing it does waits on the UI thread: whether the
// file exists is asked once on a worker (the file row shows the name alone until the answer),
// and the background blur is made once on a worker from a shrunk copy of the artwork.
class TrackInfoDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 660;
    static constexpr int kMaxHeight = 750;

    TrackInfoDialog(AppRoot& root, TrackMeta track, std::optional<AudioAnalysis> analysis,
                    std::optional<TrackOverride> trackOverride, QWidget* parent = nullptr);
    ~TrackInfoDialog() override;

    // Opens the sheet over the window of `parent` as a card; returns it (owned by its layer).
    static TrackInfoDialog* show(AppRoot& root, QWidget* parent, const TrackMeta& track,
                                 std::optional<AudioAnalysis> analysis,
                                 std::optional<TrackOverride> trackOverride);
    // The same with the track's analysis and override read from the library at this moment
    // (either may be none).
    static TrackInfoDialog* showWithLibraryEntries(AppRoot& root, QWidget* parent, const TrackMeta& track);

    const TrackInfoInputs& inputs() const { return m_inputs; }
    const TrackInfoSheet& sheet() const { return m_sheet; }
    const std::optional<QByteArray>& artworkBytes() const { return m_artworkBytes; }
    bool hasBackdrop() const { return !m_backdrop.isNull(); }
    std::optional<bool> fileExists() const { return m_fileExists; }

    // The footer's actions.
    void play();
    void editMetadata();
    void revealInExplorer();
    void copyFullInfo();
    void copyPath();
    void closeDialog();

    QWidget* badgeRow() const { return m_badges; }
    QWidget* structureSection() const { return m_structure; }
    InfoTimeline* timeline() const { return m_timeline; }
    IconWidget* fileIcon() const { return m_fileIcon; }
    QPushButton* playButton() const { return m_play; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* revealButton() const { return m_reveal; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* copyPathButton() const { return m_copyPath; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void fileChecked();
    void backdropReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<> checkFile(QPointer<TrackInfoDialog> dialog, QString path);
    static QCoro::Task<> loadArtwork(QPointer<TrackInfoDialog> dialog, AppRoot* root, TrackMeta track);
    void setArtwork(QByteArray bytes);

    QWidget* buildHeader();
    QWidget* buildContent();
    QWidget* buildFooter();
    QWidget* section(const QString& icon, const QString& title, QColor color, QWidget* content);
    QWidget* buildTechnical();
    QWidget* buildMetadata();
    QWidget* buildOrganization();
    QWidget* buildFile();
    QWidget* buildStructure();

    AppRoot& m_root;
    TrackInfoInputs m_inputs;
    TrackInfoSheet m_sheet;
    bool m_artworkStarted = false;
    std::optional<QByteArray> m_artworkBytes;
    QImage m_backdrop;
    std::optional<bool> m_fileExists;

    QWidget* m_header = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_badges = nullptr;
    QWidget* m_structure = nullptr;
    InfoTimeline* m_timeline = nullptr;
    IconWidget* m_fileIcon = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_copyPath = nullptr;
};
