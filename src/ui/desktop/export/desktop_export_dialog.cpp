/*
 * Lets the user pick a format, a name, a folder and whether cues go along, and exports a list of
 * tracks with them. The inputs change m_state or the name field and then call refresh, which
 * derives the look of the widgets from both. doExport copies what it needs from the stores and
 * hands it to a coroutine that can outlast the dialog. When the export ends, that coroutine puts
 * the result into a box shared with show and emits closeRequested, which finishes the overlay that
 * open made and wakes show.
 */
#include "ui/desktop/export/desktop_export_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/export/desktop_export_service.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

namespace {

const QColor kExportSurface{0xFF12121Eu};
constexpr int kExportDialogWidth = 640;
constexpr int kExportCardWidth = 190;

QString exportFormatIcon(ExportFormat format) {
    // There is no default case, so a compiler that checks enum switches can point out a format
    // added without an icon. Such a format would get an empty icon name from the return below.
    switch (format) {
    case ExportFormat::m3u: return QStringLiteral("queue_music");
    case ExportFormat::traktor: return QStringLiteral("library_music");
    case ExportFormat::rekordbox: return QStringLiteral("album");
    case ExportFormat::serato: return QStringLiteral("disc_full");
    case ExportFormat::virtualDj: return QStringLiteral("surround_sound");
    case ExportFormat::csv: return QStringLiteral("table_chart");
    }
    return {};
}

QLabel* exportSectionTitle(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(pixelFont(11, QFont::DemiBold, 1));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.5))));
    return label;
}

QLabel* exportChip(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* chip = plainLabel(text, parent);
    chip->setFont(pixelFont(11, QFont::DemiBold));
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;")
                            .arg(cssColor(color), cssColor(withOpacity(color, 0.15))));
    return chip;
}

// One format to choose: icon, label, cue flag, description; violet while chosen.
class ExportFormatCard : public TappableWidget {
public:
    ExportFormatCard(ExportFormat format, QWidget* parent) : TappableWidget(parent), m_format(format) {
        setFixedSize(kExportCardWidth, 64);
        // Enter on the focused card chooses it, as Space does: handed on to the dialog's Export it
        // wrote the format chosen before, not the one the keys were on.
        setEnterKey(EnterKey::taps);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kLeft, 8, kRight, 8);
        row->setSpacing(kSpacing);
        m_icon = new IconWidget(exportFormatIcon(format), white(0.6), kIcon, this);
        row->addWidget(m_icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* top = new QHBoxLayout;
        top->setSpacing(kFlagGap);
        const QString name = exportFormatLabel(format);
        QLabel* label = plainLabel(name, this);
        label->setObjectName(QStringLiteral("formatLabel"));
        // The name is read whole, also beside the cue flag on a chosen card (whose check takes
        // room): at 12 px where it fits, else at the largest size that does. The description
        // gives way.
        const bool flagged = exportFormatCarriesCues(format);
        // Each fixed part of the row is taken off the card's width, the check included although it
        // is hidden at first: 190 - 10 - 22 - 8 - 8 - 18 - 8 leaves 116 px. A card with the flag
        // loses another 4 + 11 and has 101. The font is thus the same whether or not the card is
        // chosen.
        const int room = kExportCardWidth - kLeft - kIcon - kSpacing - kSpacing - kCheck - kRight -
                         (flagged ? kFlagGap + kFlag : 0);
        // (A pixel kept back: the label sizes itself in whole pixels.)
        label->setFont(fittedFont(pixelFont(12, QFont::DemiBold), name, room - 1));
        label->setStyleSheet(QStringLiteral("color: white;"));
        // With this policy the layout may not squeeze the label below its size hint, so the name
        // is not cut when the check appears.
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        top->addWidget(label);
        if (flagged) {
            top->addWidget(new IconWidget(QStringLiteral("flag"), kGreen, kFlag, this));
        }
        top->addStretch();
        texts->addLayout(top);
        auto* description = new ElidedTextLabel(exportFormatDescription(format), pixelFont(10), white(0.4), 1, this);
        description->setObjectName(QStringLiteral("formatDescription"));
        // The label is limited to one line and may be elided, so the tooltip holds the whole
        // description.
        description->setToolTip(exportFormatDescription(format));
        texts->addWidget(description);
        row->addLayout(texts, 1);
        m_check = new IconWidget(QStringLiteral("check_circle"), kViolet, kCheck, this);
        row->addWidget(m_check);
        m_look = new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0);
        // Has to come last, since setSelected uses both icons and m_look. It also hides the check,
        // which a new widget would otherwise show with the card.
        setSelected(false);
    }

    // Changes only the look. The choice itself is kept in the dialog's m_state, and refresh calls
    // this for each card to match it. The icon's colour and the check change at once, while the
    // frame fades in or out through m_look.
    void setSelected(bool selected) {
        m_selected = selected;
        m_look->animateTo(selected ? 1.0 : 0.0);
        m_icon->setColor(selected ? kViolet : white(0.6));
        m_check->setVisible(selected);
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintChoiceCardFrame(p, rect(), m_look->real(), kViolet, 10);
    }

private:
    // The card's row, in pixels: margins, the format's icon, the chosen card's check, the cue flag.
    static constexpr int kLeft = 10;
    static constexpr int kRight = 8;
    static constexpr int kSpacing = 8;
    static constexpr int kIcon = 22;
    static constexpr int kCheck = 18;
    static constexpr int kFlag = 11;
    static constexpr int kFlagGap = 4;

    ExportFormat m_format;
    IconWidget* m_icon;
    IconWidget* m_check;
    AnimatedValue* m_look; // the chosen frame: 0 … 1 over 150 ms
    bool m_selected = false;
};

// The export the dialog starts: it owns copies of everything it needs, so the dialog may go at
// any time; the dialog only hears of the result while it is still there.
QCoro::Task<> runDialogExport(AppRoot* root, ExportData data, ExportFormat format, QString directory,
                              QPointer<DesktopExportDialog> dialog) {
    FileDialogs* dialogs = root->get<FileDialogsSlot>().get();
    // Copied out before data is moved into the export, as the cues are needed again once that has
    // ended.
    std::optional<OrderedMap<QList<TrackCue>>> cues = data.cues;
    QCoro::Task<ExportResult> exporting =
        DesktopExportService::exportTracks(std::move(data), format, directory, dialogs);
    const ExportResult result = co_await std::move(exporting);
    // Cues are passed on only after a successful export and only if there are some. With cues
    // switched off in the dialog, data.cues has no value and this block is skipped.
    if (result.success && cues && !cues->isEmpty()) {
        QList<std::pair<QString, QList<TrackCue>>> uploads;
        for (const auto& entry : *cues) {
            uploads.append({entry.key, entry.value});
        }
        ExportCueUploadSlot& slot = root->get<ExportCueUploadSlot>();
        // The slot may hold no function. The export still counts as done then, and the log gives
        // the number of tracks whose cues stayed here.
        if (slot.upload) {
            slot.upload(std::move(uploads));
        } else {
            debugLog(QStringLiteral("[Export] community cue upload not available: %1 tracks not sent")
                         .arg(uploads.size()));
        }
    }
    if (dialog) {
        // The box is filled before the signal goes out, since show reads it once the overlay has
        // finished. Code 1 says that an export ran to its end, not that it succeeded; a failure is
        // told by the result itself.
        if (dialog->m_resultBox) {
            *dialog->m_resultBox = result;
        }
        Q_EMIT dialog->closeRequested(1);
    }
}

} // namespace

QString DesktopExportDialogState::getDefaultDir() {
    // Qt returns an empty string when it can't determine the location. The folder row then asks
    // the user to select a folder, and the preview line stays hidden.
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Builds the widgets first and fills them at the end: recountCues and the stored format set
// m_state, then refresh carries it to the widgets. refresh uses nearly all of them, so no
// connection made on the way may fire before the last one exists.
DesktopExportDialog::DesktopExportDialog(AppRoot& root, QString proposedName, QList<TrackMeta> tracks,
                                         QWidget* parent)
    : QWidget(parent), m_root(root), m_tracks(std::move(tracks)) {
    const AppLocalizations& l10n = AppLocalizations::of(root);
    m_state.exportDirectory = DesktopExportDialogState::getDefaultDir();
    setFixedWidth(kExportDialogWidth);
    // Texts sit on the card's own surfaces, whatever the window's style sheet paints.
    setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconWidget(QStringLiteral("upload_file"), kViolet, 24, this));
    QLabel* title = plainLabel(l10n.exportTitle(), this);
    title->setFont(pixelFont(18, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    header->addWidget(title);
    header->addStretch();
    header->addWidget(exportChip(l10n.tracksCount(m_tracks.size()), kViolet, this));
    m_cueChip = exportChip(QString(), kGreen, this);
    header->addWidget(m_cueChip);
    column->addLayout(header);

    column->addWidget(exportSectionTitle(l10n.exportFormatSection(), this));
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    int index = 0;
    for (ExportFormat format : kAllExportFormats) {
        auto* card = new ExportFormatCard(format, this);
        // Space or Enter on a card chooses its format and writes nothing; Export writes.
        connect(card, &TappableWidget::tapped, this, [this, format] { selectFormat(format); });
        // The cards stand three to a row, so index 4 goes to row 1, column 1. Three cards of 190
        // px and two gaps of 8 take 586 px, which fits the 592 left by a width of 640 and two
        // margins of 24.
        grid->addWidget(card, index / 3, index % 3);
        // The order follows kAllExportFormats; refresh relies on it to pair card i with format i.
        m_cards.append(card);
        ++index;
    }
    column->addLayout(grid);

    m_cueRow = new QWidget(this);
    m_cueRow->setObjectName(QStringLiteral("exportCueRow"));
    m_cueRow->setAttribute(Qt::WA_StyledBackground);
    auto* cueLayout = new QHBoxLayout(m_cueRow);
    cueLayout->setContentsMargins(12, 8, 12, 8);
    m_cueFlag = new IconWidget(QStringLiteral("flag"), kGreen, 18, m_cueRow);
    cueLayout->addWidget(m_cueFlag);
    auto* cueTexts = new QVBoxLayout;
    QLabel* cueTitle = plainLabel(l10n.exportIncludeCues(), m_cueRow);
    cueTitle->setFont(pixelFont(13, QFont::DemiBold));
    cueTitle->setStyleSheet(QStringLiteral("color: white;"));
    cueTexts->addWidget(cueTitle);
    m_cueCounts = plainLabel(QString(), m_cueRow);
    m_cueCounts->setFont(pixelFont(11));
    m_cueCounts->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.5))));
    cueTexts->addWidget(m_cueCounts);
    cueLayout->addLayout(cueTexts, 1);
    m_cueSwitch = new QCheckBox(m_cueRow);
    m_cueSwitch->setCursor(Qt::PointingHandCursor);
    // Checked before the connect below. The toggled signal would otherwise reach refresh while the
    // name field, the folder row and the buttons do not exist yet.
    m_cueSwitch->setChecked(true);
    connect(m_cueSwitch, &QCheckBox::toggled, this, [this](bool on) { setIncludeCues(on); });
    cueLayout->addWidget(m_cueSwitch);
    column->addWidget(m_cueRow);

    column->addWidget(exportSectionTitle(l10n.exportFileName(), this));
    auto* nameRow = new QHBoxLayout;
    m_name = new QLineEdit(proposedName, this);
    m_name->setPlaceholderText(l10n.exportNameHint());
    m_name->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: %1; border: 1px solid %2;"
                                         " border-radius: 8px; padding: 8px; }")
                              .arg(cssColor(white(0.05)), cssColor(white(0.1))));
    // The proposed name went in through the constructor, ahead of this connect, so it triggers no
    // refresh. Later edits do, because the preview path contains the name.
    connect(m_name, &QLineEdit::textChanged, this, [this] { refresh(); });
    nameRow->addWidget(m_name, 1);
    m_suffix = plainLabel(QString(), this);
    m_suffix->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.5))));
    nameRow->addWidget(m_suffix);
    column->addLayout(nameRow);

    column->addWidget(exportSectionTitle(l10n.exportSaveIn(), this));
    m_folderRow = new TappableWidget(this);
    m_folderRow->setCursor(Qt::PointingHandCursor);
    m_folderRow->setObjectName(QStringLiteral("exportFolderRow"));
    m_folderRow->setAttribute(Qt::WA_StyledBackground);
    m_folderRow->setStyleSheet(QStringLiteral("#exportFolderRow { background: %1; border-radius: 8px; }")
                                   .arg(cssColor(white(0.05))));
    auto* folderLayout = new QHBoxLayout(m_folderRow);
    folderLayout->setContentsMargins(10, 8, 10, 8);
    folderLayout->addWidget(new IconWidget(QStringLiteral("folder"), kAmber, 18, m_folderRow));
    m_folderText = plainLabel(QString(), m_folderRow);
    m_folderText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_folderText->setMinimumWidth(100);
    folderLayout->addWidget(m_folderText, 1);
    folderLayout->addWidget(new IconWidget(QStringLiteral("edit"), white(0.4), 16, m_folderRow));
    connect(m_folderRow, &TappableWidget::tapped, this,
            [this] { fireAndForget(pickDirectory(), "export pickDirectory"); });
    column->addWidget(m_folderRow);

    m_preview = plainLabel(QString(), this);
    QFont mono = pixelFont(11);
    mono.setFamily(QStringLiteral("monospace"));
    // Where no font family called monospace is installed, the hint still leads Qt to a fixed-width
    // font.
    mono.setStyleHint(QFont::Monospace);
    m_preview->setFont(mono);
    m_preview->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.4))));
    column->addWidget(m_preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(l10n.exportCancel(), this);
    m_cancel->setFlat(true);
    m_cancel->setStyleSheet(QStringLiteral("color: %1; padding: 8px 16px;").arg(cssColor(white(0.7))));
    // Code 0 makes show return no result. An export already under way is not stopped by it, since
    // its coroutine holds its own data.
    connect(m_cancel, &QPushButton::clicked, this, [this] { Q_EMIT closeRequested(0); });
    buttons->addWidget(m_cancel);
    m_export = new QPushButton(this);
    m_export->setFixedHeight(40);
    m_export->setAutoDefault(false);
    m_export->setDefault(true); // Enter in the dialog exports
    m_export->setIcon(QIcon());
    // The left padding of 40 px makes room for the icon that the layout below places over the
    // button: a margin of 14 and an icon of 18 end at 32, which leaves 8 px before the text.
    m_export->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border-radius: 8px;"
                                           " padding: 0 18px 0 40px; font-weight: 600; }")
                                .arg(cssColor(kViolet)));
    auto* exportLayout = new QHBoxLayout(m_export);
    exportLayout->setContentsMargins(14, 0, 0, 0);
    // The spinner and the download icon share one place. refresh shows one of them at a time, and
    // the layout gives a hidden widget no room, so both start at the same left margin.
    m_busy = new CircularProgressIndicator(Qt::white, m_export);
    m_busy->setFixedSize(16, 16);
    m_busy->hide();
    auto* downloadIcon = new IconWidget(QStringLiteral("download"), Qt::white, 18, m_export);
    // This must stay the first item of the layout, as refresh reaches the icon as item 0 and not
    // through a member.
    exportLayout->addWidget(downloadIcon);
    exportLayout->addWidget(m_busy);
    exportLayout->addStretch();
    connect(m_export, &QPushButton::clicked, this, [this] { doExport(); });
    buttons->addWidget(m_export);
    column->addLayout(buttons);

    // refresh reads the totals but does not count, so they have to be in m_state before it first
    // runs.
    recountCues();
    // The counts follow the cue store, not every repaint.
    root.get<CueService>().addListener(this, [this] {
        recountCues();
        refresh();
    });
    // The settings screen stores "rekordbox", "virtualdj", …: the format the user chose there.
    const QString preferred = root.prefs().getString(QStringLiteral("default_export_format")).value_or(QString());
    for (ExportFormat format : kAllExportFormats) {
        // Only the part of the name after the first dot is compared, without regard to case, so a
        // name ending in ".virtualDj" matches a stored "virtualdj". If no format matches, the one
        // m_state starts with stays chosen.
        if (exportFormatName(format).section(QLatin1Char('.'), 1).compare(preferred, Qt::CaseInsensitive) == 0) {
            m_state.selectedFormat = format;
        }
    }
    refresh();
}

// Goes through the tracks of this dialog only. Tracks with 3, 0 and 2 cues give a total of 5 and
// two tracks with cues. It changes no widget, so a caller has to follow it with refresh.
void DesktopExportDialog::recountCues() {
    const CueService& cues = m_root.get<CueService>();
    int total = 0;
    int withCues = 0;
    for (const TrackMeta& track : std::as_const(m_tracks)) {
        const int n = cues.cueCount(track.id);
        total += n;
        withCues += n > 0 ? 1 : 0;
    }
    m_state.totalCueCount = total;
    m_state.tracksWithCues = withCues;
}

// Carries m_state and the name field over to the widgets, and can be called again at will once the
// constructor has built them. It must not write to m_name: the field's textChanged signal calls
// refresh, and the two would then call each other.
void DesktopExportDialog::refresh() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    for (int i = 0; i < m_cards.size(); ++i) {
        // The cast holds because the constructor puts only ExportFormatCard objects into m_cards.
        // A new kind of card in that list would break it.
        static_cast<ExportFormatCard*>(m_cards[i])->setSelected(kAllExportFormats[i] == m_state.selectedFormat);
    }
    m_cueChip->setText(l10n.cuesCount(m_state.totalCueCount));
    m_cueChip->setVisible(m_state.totalCueCount > 0);
    m_cueRow->setVisible(cueRowShown());
    // Both texts go into one arg call, which fills the two places in a single pass. Chained calls
    // could take a percent sign with a digit inside the first text for a place to fill.
    m_cueCounts->setText(
        l10n.exportCueSummary().arg(l10n.cuesCount(m_state.totalCueCount), l10n.tracksCount(m_state.tracksWithCues)));
    const QColor cueColor = m_state.includeCues ? kGreen : white(0.3);
    m_cueFlag->setColor(cueColor);
    // A new sheet replaces the old one as a whole, so the radius has to be given again along with
    // the colour.
    m_cueRow->setStyleSheet(QStringLiteral("#exportCueRow { background: %1; border-radius: 8px; }")
                                .arg(cssColor(withOpacity(cueColor, 0.08))));
    m_suffix->setText(QLatin1Char('.') + exportFormatExtension(m_state.selectedFormat));
    const QString folder =
        m_state.exportDirectory.isEmpty() ? l10n.exportSelectFolderRow() : m_state.exportDirectory;
    // The cut is made in the middle, so both the start of the path and its last folder stay
    // readable. Only the label is shortened to 480 px; m_state keeps the full path for the preview
    // and the export.
    m_folderText->setText(m_folderText->fontMetrics().elidedText(folder, Qt::ElideMiddle, 480));
    m_preview->setText(previewText());
    m_preview->setVisible(!previewText().isEmpty());
    m_export->setText(exportButtonText());
    // doExport tests the same flag, so a second start is refused there even if it does not come
    // from this button.
    m_export->setEnabled(!m_state.isExporting);
    m_busy->setVisible(m_state.isExporting);
    // Item 0 is the download icon, which gives way to the spinner while an export runs. Placing
    // another widget before it in the button's layout would hide that one instead.
    m_busy->parentWidget()->layout()->itemAt(0)->widget()->setVisible(!m_state.isExporting);
}

bool DesktopExportDialog::cueRowShown() const {
    // Hiding the row leaves includeCues as it is, so the switch keeps its setting when the user
    // goes to a format without cues and back again.
    return exportFormatCarriesCues(m_state.selectedFormat) && m_state.totalCueCount > 0;
}

bool DesktopExportDialog::cueChipShown() const {
    // Unlike the row, the chip does not depend on the format: it tells how many cues the tracks
    // have, not what the file will carry.
    return m_state.totalCueCount > 0;
}

// An empty return tells refresh to hide the line. Otherwise folder, name and extension are joined
// with the platform's separator: /music, Set and an extension of csv read /music/Set.csv where
// that separator is a slash.
QString DesktopExportDialog::previewText() const {
    if (m_state.exportDirectory.isEmpty() || m_name->text().isEmpty()) {
        return {};
    }
    return m_state.exportDirectory + QDir::separator() + m_name->text() + QLatin1Char('.') +
           exportFormatExtension(m_state.selectedFormat);
}

QString DesktopExportDialog::exportButtonText() const {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (m_state.isExporting) {
        return l10n.exportExporting();
    }
    return l10n.exportTitle() + QLatin1Char(' ') + exportFormatLabel(m_state.selectedFormat);
}

QWidget* DesktopExportDialog::formatCard(ExportFormat format) const {
    // The numeric value of the format serves as the position of its card, so kAllExportFormats
    // must list the formats in the order of the enum, starting from zero. A value outside the list
    // gives nullptr.
    return m_cards.value(int(format));
}

void DesktopExportDialog::selectFormat(ExportFormat format) {
    // The choice holds for this dialog; the stored default format is not changed.
    m_state.selectedFormat = format;
    refresh();
}

void DesktopExportDialog::setIncludeCues(bool on) {
    m_state.includeCues = on;
    // This serves both the switch and callers in code. If code passes false while the switch is
    // on, setChecked emits toggled and comes back in here with false; the two agree by then, so
    // the inner call only refreshes and the recursion ends.
    if (m_cueSwitch->isChecked() != on) {
        m_cueSwitch->setChecked(on);
    }
    refresh();
}

QCoro::Task<> DesktopExportDialog::pickDirectory() {
    FileDialogs* dialogs = m_root.get<FileDialogsSlot>().get();
    // Without a dialog service a tap on the folder row has no effect, and the current folder
    // stays.
    if (!dialogs) {
        co_return;
    }
    QPointer<DesktopExportDialog> self(this);
    QCoro::Task<std::optional<QString>> picking =
        dialogs->chooseFolder(AppLocalizations::of(m_root).exportSelectFolderTitle(), m_state.exportDirectory);
    const std::optional<QString> chosen = co_await std::move(picking);
    // self is tested first, because m_state belongs to the dialog and is gone with it. A cancelled
    // choice or an empty path keeps the folder set before.
    if (!self || !chosen || chosen->isEmpty()) {
        co_return;
    }
    m_state.exportDirectory = *chosen;
    refresh();
}

void DesktopExportDialog::doExport() {
    const QString name = m_name->text().trimmed();
    // A name made of spaces alone is empty after trimming and starts no export. The flag stops a
    // further click while one is running.
    if (name.isEmpty() || m_state.isExporting) {
        return;
    }
    // Set before the export starts, so the refresh below already disables the button and shows the
    // spinner, and a second call is turned away above.
    m_state.isExporting = true;
    refresh();
    // One read of each store: the worker gets immutable snapshots, never the live stores.
    ExportData data;
    data.tracks = m_tracks;
    data.name = name;
    data.analyses = m_root.get<AnalysisCacheNotifier>().state();
    data.overrides = m_root.get<TrackOverridesNotifier>().state();
    if (m_state.includeCues) {
        const CueService& store = m_root.get<CueService>();
        OrderedMap<QList<TrackCue>> cues;
        for (const TrackMeta& track : std::as_const(m_tracks)) {
            // Only tracks that have cues enter the map: with counts of 3, 0 and 2 it gets two
            // entries. runDialogExport makes one upload item from each entry, so it does not have
            // to filter again.
            if (store.cueCount(track.id) > 0) {
                cues.insert(track.id, store.getCuesForTrack(track.id));
            }
        }
        data.cues = std::move(cues);
    }
    // The dialog goes along as a QPointer, because the user may close it before the export ends.
    // root is passed as a plain pointer and has to outlive the export.
    fireAndForget(runDialogExport(&m_root, std::move(data), m_state.selectedFormat, m_state.exportDirectory,
                                  QPointer<DesktopExportDialog>(this)),
                  "export");
}

void DesktopExportDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(white(0.08), 1));
    p.setBrush(kExportSurface);
    // The frame is drawn half a pixel inside the widget so that its 1 px line falls on whole
    // pixels and is not clipped at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

OverlayLayer* DesktopExportDialog::open(AppRoot& root, QWidget* context, QString proposedName,
                                        QList<TrackMeta> tracks,
                                        std::shared_ptr<std::optional<ExportResult>> result) {
    // context serves only to find the window that the overlay covers. It may be null, in which
    // case the layer is made without a host.
    QWidget* host = context ? context->window() : nullptr;
    auto* dialog = new DesktopExportDialog(root, std::move(proposedName), std::move(tracks));
    // Set before the user can press Export. runDialogExport leaves a missing box alone, and show
    // would then have no result to hand back.
    dialog->m_resultBox = std::move(result);
    OverlayLayer::Options options;
    options.barrierOpacity = 0.87;
    auto* layer = new OverlayLayer(host, dialog, options);
    // With the layer as the receiver, Qt drops this connection when the layer is destroyed, so a
    // later closeRequested cannot reach a deleted object. The code is passed on unchanged and is
    // what show gets from its await.
    connect(dialog, &DesktopExportDialog::closeRequested, layer, [layer](int code) { layer->finish(code); });
    // Comes last, when the dialog has been handed to the layer, so that the user can type a name
    // at once.
    dialog->m_name->setFocus(Qt::OtherFocusReason);
    return layer;
}

QCoro::Task<std::optional<ExportResult>> DesktopExportDialog::show(AppRoot& root, QWidget* context,
                                                                   QString proposedName, QList<TrackMeta> tracks) {
    // This coroutine and the dialog share the box, so it stays valid for whichever of them lasts
    // longer. The result can therefore be read here even if the dialog has been destroyed by the
    // time the await returns.
    auto box = std::make_shared<std::optional<ExportResult>>();
    OverlayLayer* layer = open(root, context, std::move(proposedName), std::move(tracks), box);
    const int code = co_await layer->result();
    // Any other code means the dialog was closed before an export had ended. One that was already
    // running still goes on, but its result is not reported to this caller.
    if (code != 1) {
        co_return std::nullopt;
    }
    // The result may itself stand for a failed export, so a caller has to look at its success flag
    // and not only at whether there is a value.
    co_return *box;
}
