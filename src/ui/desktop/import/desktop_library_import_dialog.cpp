/*
 * Leads the user through importing a Rekordbox or Traktor library file: choose and read the file,
 * look over the matches, choose what to take, run the import, and see the outcome. All state is in
 * m_state. User actions and finished coroutines change it and then call refresh(), which writes
 * the whole state to widgets that were built once in the constructor. The step number is at once
 * the page index of the stack, the current pill and the case of the main button. Reading and
 * importing outlast the dialog if it is closed, so their results come back through a QPointer, and
 * the running import shares only a progress object with the wizard.
 */
#include "ui/desktop/import/desktop_library_import_dialog.h"

#include <QAbstractListModel>
#include <QHash>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/library_import_service.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/shell/track_search.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <cmath>
#include <exception>
#include <utility>

namespace {

// QColor built from one number ignores the top byte, so these three are opaque; see-through
// variants are made with withOpacity().
const QColor kLibraryImportAccent{0xFF7B2FBEu};
const QColor kLibraryImportSurface{0xFF12121Eu};
const QColor kLibraryImportAmber{0xFFFFC107u};
// Must equal the number of pages the constructor adds to the stack. The pills' fixed width is
// worked out for five as well.
constexpr int kLibraryImportStepCount = 5;
// The preview's bar and counter follow the planner this often.
constexpr int kLibraryImportProgressMs = 150;

QLabel* libraryImportCaption(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(pixelFont(11, QFont::DemiBold, 1));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.5))));
    return label;
}

// Text in the given colour on the same colour at 12 percent. It replaces the label's whole style
// sheet, so it can be called again on each refresh with another colour.
void styleLibraryImportBadge(QLabel* badge, const QColor& color) {
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;")
                             .arg(cssColor(color), cssColor(withOpacity(color, 0.12))));
}

// Starts without text or colour; the refresh functions fill in both.
QLabel* libraryImportBadge(QWidget* parent) {
    QLabel* badge = plainLabel(QString(), parent);
    badge->setFont(pixelFont(12, QFont::DemiBold));
    return badge;
}

// A card to choose (a format, a conflict mode): icon, title, text; tinted in the accent with a
// check mark while chosen.
class LibraryImportChoiceCard : public TappableWidget {
public:
    // Creates both icons and both labels once. Choosing a card later only recolours them and shows
    // or hides the check mark.
    LibraryImportChoiceCard(const QString& icon, const QString& title, const QString& text, QWidget* parent)
        : TappableWidget(parent) {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(96);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(6);
        auto* top = new QHBoxLayout;
        m_icon = new IconWidget(icon, white(0.5), 26, this);
        top->addWidget(m_icon);
        top->addStretch();
        m_check = new IconWidget(QStringLiteral("check_circle"), kLibraryImportAccent, 20, this);
        top->addWidget(m_check);
        column->addLayout(top);
        m_title = plainLabel(title, this);
        m_title->setFont(pixelFont(14, QFont::DemiBold));
        column->addWidget(m_title);
        m_text = plainLabel(text, this);
        m_text->setWordWrap(true);
        m_text->setFont(pixelFont(11));
        column->addWidget(m_text);
        // The change of choice fades over 150 ms.
        m_fade = new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0);
        // Comes last because setSelected() uses the icons, the labels and the fade, all of which
        // must exist by now.
        setSelected(false);
    }

    // Called for each card on each refresh, not just for the one tapped. The frame fades through
    // m_fade, while icon, texts and check mark change at once.
    void setSelected(bool selected) {
        m_fade->animateTo(selected ? 1.0 : 0.0);
        m_selected = selected;
        m_icon->setColor(selected ? kLibraryImportAccent : white(0.5));
        m_check->setVisible(selected);
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(selected ? white(1) : white(0.6))));
        m_text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(selected ? 0.6 : 0.35))));
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The frame is drawn from the fade's present value between 0 and 1, not from m_selected,
        // so a repaint during the change shows a stage in between.
        paintChoiceCardFrame(p, rect(), m_fade->real(), kLibraryImportAccent, 12);
    }

private:
    IconWidget* m_icon;
    IconWidget* m_check;
    QLabel* m_title;
    QLabel* m_text;
    AnimatedValue* m_fade; // 0 not chosen … 1 chosen
    bool m_selected = false;
};

// Five pills at the header's right: the current one three times as wide, the current and
// earlier ones in the accent.
class LibraryImportStepPills : public QWidget {
public:
    explicit LibraryImportStepPills(QWidget* parent) : QWidget(parent) {
        // Four pills of 8, one of 24 and four gaps of 6 make 80 px. The sum is the same at each
        // step, so the header does not shift as the wide pill moves.
        setFixedSize(4 * 8 + 24 + 4 * 6, 8);
    }
    void setStep(int step) {
        m_step = step;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        qreal x = 0;
        // At step 2 the pills start at 0, 14, 28, 58 and 72, and the last one ends at 80. The
        // first three are in the accent, the other two grey.
        for (int i = 0; i < kLibraryImportStepCount; ++i) {
            const qreal width = i == m_step ? 24 : 8;
            p.setBrush(i <= m_step ? kLibraryImportAccent : white(0.15));
            p.drawRoundedRect(QRectF(x, 0, width, 8), 4, 4);
            x += width + 6;
        }
    }

private:
    int m_step = 0;
};

} // namespace

// The preview's rows: every matched track, then every unmatched one, built as they are painted.
class LibraryImportPreviewModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset tells the view to drop what it knows of the old rows. The lists share their
    // storage with the wizard's result until one side changes, so nothing large is copied, but
    // this share also keeps the entries alive until it is cleared. Ambiguous entries are not rows
    // here; they have a box of their own.
    void setResult(const std::optional<ImportResult>& result) {
        beginResetModel();
        m_matched = result ? result->matched : QList<ImportedTrack>();
        m_unmatched = result ? result->unmatched : QList<ImportedTrack>();
        endResetModel();
    }
    // A valid parent asks for the children of a row, and a flat list has none.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_matched.size() + m_unmatched.size());
    }
    bool isMatched(int row) const { return row < m_matched.size(); }
    // With 3 matched and 2 unmatched tracks, row 2 is the last match and row 3 is unmatched entry
    // 0. The row must be below rowCount(), and the reference holds until the next setResult().
    const ImportedTrack& trackAt(int row) const {
        return isMatched(row) ? m_matched.at(row) : m_unmatched.at(row - m_matched.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            // Labels are put together when a row asks for one, so a file with many thousands of
            // entries costs nothing up front.
            return DesktopLibraryImportDialog::previewLabel(trackAt(index.row()));
        }
        if (role == DesktopLibraryImportDialog::kPreviewTempoRole) {
            const std::optional<QString> tempo =
                DesktopLibraryImportDialog::previewTempo(trackAt(index.row()));
            // A track without a tempo answers with an invalid QVariant, which is how the row
            // delegate knows to leave the tempo out.
            return tempo ? QVariant(*tempo) : QVariant();
        }
        return {};
    }

private:
    QList<ImportedTrack> m_matched;
    QList<ImportedTrack> m_unmatched;
};

namespace {

// One preview row: match icon, label, and a detail line of cues, tempo, key and genre pills.
// Painted as plain text: a title from a file never becomes markup.
class LibraryImportRowDelegate : public QStyledItemDelegate {
public:
    // The model is borrowed and must outlive the delegate. Rows are passed to it directly, so the
    // view has to show this very model and not a proxy that sorts or filters.
    explicit LibraryImportRowDelegate(const LibraryImportPreviewModel* model, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model) {}

    // All rows have the same height, which is what allows the view to use uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 46}; }

    // Draws straight from the model's entry instead of creating widgets. The label takes the upper
    // 18 px of the row; below it the details run from left to right, each one moving x on by its
    // own width, so a missing detail leaves no gap.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool matched = m_model->isMatched(index.row());
        const ImportedTrack& track = m_model->trackAt(index.row());
        const QRectF row = QRectF(option.rect).adjusted(4, 2, -4, -2);
        // The painter is shared with the view and the other rows, so font, pen, brush and render
        // hint are put back by restore() at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        MaterialIcons::paint(*p, QRectF(row.left() + 4, row.top() + 10, 20, 20),
                             matched ? QStringLiteral("check_circle")
                                     : QStringLiteral("remove_circle_outline"),
                             matched ? kGreen : white(0.3), 18);
        const qreal textLeft = row.left() + 34;
        p->setFont(pixelFont(13, QFont::Medium));
        p->setPen(matched ? white(0.92) : white(0.45));
        const QFontMetricsF labelMetrics(p->font());
        const QRectF labelBox(textLeft, row.top() + 2, row.right() - textLeft - 4, 18);
        // The label is cut with an ellipsis at the box's width, measured with the font set above.
        p->drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
                    labelMetrics.elidedText(index.data().toString(), Qt::ElideRight, labelBox.width()));

        qreal x = textLeft;
        const qreal y = row.top() + 23;
        p->setFont(pixelFont(11));
        const QFontMetricsF detail(p->font());
        // The flag and count appear only when the entry brings cues. The icon takes 14 px, then
        // the number and a gap of 12.
        if (!track.cues.isEmpty()) {
            MaterialIcons::paint(*p, QRectF(x, y + 1, 12, 12), QStringLiteral("flag"),
                                 withOpacity(kLibraryImportAmber, 0.7), 12);
            x += 14;
            const QString count = QString::number(track.cues.size());
            p->setPen(withOpacity(kLibraryImportAmber, 0.7));
            p->drawText(QPointF(x, y + 11), count);
            x += detail.horizontalAdvance(count) + 12;
        }
        // Asks the model through the role rather than the entry, so the row shows the text that
        // previewTempo() makes.
        if (const QVariant tempo = index.data(DesktopLibraryImportDialog::kPreviewTempoRole);
            tempo.isValid()) {
            const QString bpm = tempo.toString();
            p->setPen(kLightCyan);
            p->drawText(QPointF(x, y + 11), bpm);
            x += detail.horizontalAdvance(bpm) + 12;
        }
        // A pill is its text plus 14 px, 7 on either side, followed by a gap of 8. A text 20 px
        // wide gives a pill of 34 and moves x on by 42.
        const auto pill = [&](const QString& text, const QColor& color) {
            const qreal width = detail.horizontalAdvance(text) + 14;
            p->setPen(Qt::NoPen);
            p->setBrush(withOpacity(color, 0.15));
            p->drawRoundedRect(QRectF(x, y, width, 15), 7.5, 7.5);
            p->setPen(color);
            p->drawText(QRectF(x, y, width, 15), Qt::AlignCenter, text);
            x += width + 8;
        };
        if (track.key) {
            const std::optional<QString> camelot = DesktopLibraryImportDialog::camelotForKey(*track.key);
            // The pill keeps the file's own spelling of the key. The Camelot table only supplies
            // the colour, and a spelling it does not know is drawn grey.
            pill(*track.key, camelot ? camelotBadgeColor(*camelot) : white(0.45));
        }
        if (track.genre && !track.genre->isEmpty()) {
            pill(*track.genre, LibraryColorsStatic::getGenreColor(*track.genre));
        }
        p->restore();
    }

private:
    const LibraryImportPreviewModel* m_model;
};

// The import the wizard starts: it owns copies of what it needs, so the wizard may go at any
// time; the wizard hears of the outcome only while it is still there.
QCoro::Task<> runWizardImport(AppRoot* root, QList<ImportedTrack> matched, LibraryImportOptions options,
                              std::shared_ptr<LibraryImportProgress> progress,
                              std::function<void(std::optional<LibraryImportCounts>)> finished) {
    // All arguments belong to this coroutine, apart from the root, which must outlive the run.
    // Nothing here refers to the wizard, so closing it cannot pull data away from a running
    // import. The progress object is shared: the importer reports through it, and the wizard can
    // set its dismissed flag.
    QCoro::Task<std::optional<LibraryImportCounts>> importing = executeLibraryImport(
        root->get<TrackOverridesNotifier>(), root->get<CueService>(),
        root->get<LibraryTracksProvider>().get(), std::move(matched), options, std::move(progress),
        root->get<AnalysisCacheNotifier>().state(), AppLocalizations::of(*root).libImportTitle());
    std::optional<LibraryImportCounts> counts = co_await std::move(importing);
    if (counts) {
        // The cues' save is otherwise gathered with later changes: it is written now so the summary
        // can tell whether the disk took the import.
        co_await root->get<CueService>().flushPendingSave();
        const PreferenceStore& prefs = root->prefs();
        // Asks about the cues first and about the track overrides only if the cues were written,
        // so the summary names one reason even when both stores are held up.
        counts->unsaved = prefs.unsavedReason(QString::fromLatin1(CueService::kCuesKey));
        if (!counts->unsaved) {
            counts->unsaved = prefs.unsavedReason(QString::fromLatin1(TrackOverridesNotifier::kStorageKey));
        }
    }
    // Called for an empty answer too. The wizard would otherwise stay on the importing page, which
    // has no way on.
    finished(counts);
}

} // namespace

// ---- construction ----

DesktopLibraryImportDialog::DesktopLibraryImportDialog(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root) {
    // Builds all five pages before the first refresh(), which writes to widgets on each of them
    // whatever the current step is.
    setFixedSize(kWidth, kHeight);
    setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(16);
    column->addWidget(buildHeader());
    m_steps = new QStackedWidget(this);
    // The order of these calls is the step numbering: 0 format, 1 preview, 2 options, 3 importing,
    // 4 summary. refresh() passes the step to the stack as an index, so a page put in between
    // shifts the numbers used throughout.
    m_steps->addWidget(buildFormatStep());
    m_steps->addWidget(buildPreviewStep());
    m_steps->addWidget(buildOptionsStep());
    m_steps->addWidget(buildExecutingStep());
    m_steps->addWidget(buildSummaryStep());
    column->addWidget(m_steps, 1);
    column->addWidget(buildFooter());
    // Created stopped; executeImport() starts it and importFinished() stops it.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kLibraryImportProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { refreshProgress(); });
    refresh();
}

// Marks a running import as dismissed, then gives up the result. The preview model is a child of
// this widget and is still alive here, since children are deleted after this body has run.
DesktopLibraryImportDialog::~DesktopLibraryImportDialog() {
    dismiss();
    releaseResult();
}

// Takes the result out of the state, so the wizard counts as having none from here on. Runs in the
// destructor and before each new reading of a file, while the preview model exists.
void DesktopLibraryImportDialog::releaseResult() {
    // The preview's share goes first, so the one handed to a worker is the last: freeing the
    // entries of a large library file takes a good part of a second.
    std::optional<ImportResult> released = std::exchange(m_state.result, std::nullopt);
    m_previewModel->setResult(std::nullopt);
    releaseInWorker(std::move(released));
}

// Only sets a flag on the object shared with the importer and waits for nothing. Without a running
// import there is no such object and the call does nothing. It may come twice, once when the
// overlay finishes and again from the destructor.
void DesktopLibraryImportDialog::dismiss() {
    if (m_importProgress) {
        m_importProgress->dismissed = true;
    }
}

QWidget* DesktopLibraryImportDialog::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new IconWidget(QStringLiteral("download"), kLibraryImportAccent, 24, header));
    QLabel* title = plainLabel(AppLocalizations::of(m_root).libImportTitle(), header);
    title->setFont(pixelFont(18, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(title);
    row->addStretch();
    // refresh() casts this widget back to the pill type, so nothing else may be stored here.
    m_pills = new LibraryImportStepPills(header);
    row->addWidget(m_pills);
    return header;
}

QWidget* DesktopLibraryImportDialog::buildFormatStep() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(libraryImportCaption(l10n.libImportFormatCaption(), page));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    // The order must follow the values of ImportFormat, because refresh() and formatCard() turn a
    // card's index into a format and back.
    const struct {
        ImportFormat format;
        const char* icon;
        QString title;
        QString text;
    } formats[] = {
        {ImportFormat::rekordbox, "album", QStringLiteral("Rekordbox XML"), l10n.libImportRekordboxText()},
        {ImportFormat::traktor, "library_music", QStringLiteral("Traktor NML"), l10n.libImportTraktorText()},
    };
    for (const auto& f : formats) {
        auto* card = new LibraryImportChoiceCard(QString::fromLatin1(f.icon), f.title, f.text, page);
        card->setObjectName(QStringLiteral("libraryImportFormatCard"));
        // The array is gone once this function returns, so the handler captures the value and not
        // a reference to the loop variable.
        const ImportFormat format = f.format;
        connect(card, &TappableWidget::tapped, this, [this, format] { selectFormat(format); });
        cards->addWidget(card);
        m_formatCards.append(card);
    }
    column->addLayout(cards);

    m_fileCaption = libraryImportCaption(l10n.libImportFileCaption(), page);
    column->addSpacing(6);
    column->addWidget(m_fileCaption);
    m_fileField = new TappableWidget(page);
    m_fileField->setObjectName(QStringLiteral("libraryImportFileField"));
    // A subclass of QWidget that does not paint itself shows the background of its style sheet
    // only with this attribute. refresh() sets that style sheet, with the border telling whether a
    // file is chosen.
    m_fileField->setAttribute(Qt::WA_StyledBackground);
    m_fileField->setCursor(Qt::PointingHandCursor);
    auto* field = new QHBoxLayout(m_fileField);
    field->setContentsMargins(12, 10, 12, 10);
    field->addWidget(new IconWidget(QStringLiteral("insert_drive_file"), white(0.5), 18, m_fileField));
    m_fileText = plainLabel(QString(), m_fileField);
    m_fileText->setMinimumWidth(100);
    field->addWidget(m_fileText, 1);
    field->addWidget(new IconWidget(QStringLiteral("folder_open"), white(0.5), 18, m_fileField));
    // The handler returns as soon as the file dialog is open; pickFile() goes on when the user has
    // answered.
    connect(m_fileField, &TappableWidget::tapped, this,
            [this] { fireAndForget(pickFile(), "library import pickFile"); });
    column->addWidget(m_fileField);

    // Error box and spinner row are both built here and shown by refresh(), the one while
    // parseError is set, the other while isParsing is.
    m_errorBox = new QWidget(page);
    m_errorBox->setObjectName(QStringLiteral("libraryImportError"));
    m_errorBox->setAttribute(Qt::WA_StyledBackground);
    m_errorBox->setStyleSheet(
        QStringLiteral("#libraryImportError { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(cssColor(withOpacity(kRed, 0.1)), cssColor(withOpacity(kRed, 0.4))));
    auto* error = new QHBoxLayout(m_errorBox);
    error->setContentsMargins(12, 10, 12, 10);
    error->addWidget(new IconWidget(QStringLiteral("error_outline"), kRed, 18, m_errorBox));
    m_errorLabel = plainLabel(QString(), m_errorBox);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kRed)));
    error->addWidget(m_errorLabel, 1);
    column->addWidget(m_errorBox);

    m_parsingRow = new QWidget(page);
    auto* parsing = new QHBoxLayout(m_parsingRow);
    parsing->setContentsMargins(0, 8, 0, 0);
    auto* spinner = new CircularProgressIndicator(kLibraryImportAccent, m_parsingRow);
    spinner->setFixedSize(20, 20);
    parsing->addWidget(spinner);
    QLabel* analyzing = plainLabel(l10n.libImportAnalyzing(), m_parsingRow);
    analyzing->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.7))));
    parsing->addWidget(analyzing);
    parsing->addStretch();
    column->addWidget(m_parsingRow);
    column->addStretch();
    return page;
}

// Builds the widgets empty; refreshPreview() fills them, and rebuildAmbiguous() adds the choosers
// after each reading.
QWidget* DesktopLibraryImportDialog::buildPreviewStep() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_badgeRow = new QWidget(page);
    auto* badges = new QHBoxLayout(m_badgeRow);
    badges->setContentsMargins(0, 0, 0, 0);
    badges->setSpacing(8);
    // refreshPreview() addresses the badges by index: 0 entries found, 1 matched, 2 without a
    // match, 3 ambiguous, 4 cues.
    for (int i = 0; i < 5; ++i) {
        QLabel* badge = libraryImportBadge(m_badgeRow);
        badges->addWidget(badge);
        m_badges.append(badge);
    }
    badges->addStretch();
    column->addWidget(m_badgeRow);
    column->addWidget(libraryImportCaption(l10n.libImportTracksFoundCaption(), page));
    // The view does not own its model, so the dialog is the parent. releaseResult() also reaches
    // the model through the dialog.
    m_previewModel = new LibraryImportPreviewModel(this);
    m_previewList = new QListView(page);
    m_previewList->setModel(m_previewModel);
    // A view does not take ownership of its delegate either; the list is given as parent so that
    // both go together.
    m_previewList->setItemDelegate(new LibraryImportRowDelegate(m_previewModel, m_previewList));
    // The view measures one row and takes the rest to be alike, which keeps the layout of a very
    // long list quick. It relies on the delegate's fixed size.
    m_previewList->setUniformItemSizes(true);
    m_previewList->setSelectionMode(QAbstractItemView::NoSelection);
    m_previewList->setFocusPolicy(Qt::NoFocus);
    m_previewList->setStyleSheet(
        QStringLiteral("QListView { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(cssColor(white(0.02)), cssColor(white(0.06))));
    column->addWidget(m_previewList, 1);

    m_ambiguousBox = new QWidget(page);
    auto* ambiguous = new QVBoxLayout(m_ambiguousBox);
    ambiguous->setContentsMargins(0, 0, 0, 0);
    ambiguous->setSpacing(4);
    ambiguous->addWidget(libraryImportCaption(l10n.libImportAmbiguousCaption(), m_ambiguousBox));
    QLabel* hint = plainLabel(l10n.libImportAmbiguousHint(), m_ambiguousBox);
    hint->setFont(pixelFont(11));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.5))));
    ambiguous->addWidget(hint);
    auto* scroll = new QScrollArea(m_ambiguousBox);
    scroll->setWidgetResizable(true);
    // Many ambiguous entries scroll within 110 px instead of squeezing the list of tracks above.
    scroll->setMaximumHeight(110);
    scroll->setFrameShape(QFrame::NoFrame);
    m_ambiguousRows = new QWidget(scroll);
    auto* rows = new QVBoxLayout(m_ambiguousRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // The layout has to be on the widget before it is handed over; QScrollArea does not show a
    // widget whose layout comes later.
    scroll->setWidget(m_ambiguousRows);
    ambiguous->addWidget(scroll);
    column->addWidget(m_ambiguousBox);

    m_warnings = plainLabel(QString(), page);
    m_warnings->setFont(pixelFont(11));
    m_warnings->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.35))));
    column->addWidget(m_warnings);
    // Each problem in the file's own words, so a damaged or odd file can be told from a fine one.
    m_errorLines = new QPlainTextEdit(page);
    m_errorLines->setReadOnly(true);
    m_errorLines->setMaximumHeight(72);
    m_errorLines->setFont(pixelFont(11));
    m_errorLines->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: none; }")
                                    .arg(cssColor(white(0.6)), cssColor(white(0.03))));
    column->addWidget(m_errorLines);
    m_damage = plainLabel(QString(), page);
    m_damage->setFont(pixelFont(12));
    m_damage->setWordWrap(true);
    m_damage->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(QColor(0xFFEF4444))));
    column->addWidget(m_damage);
    m_damageConfirm = new QCheckBox(l10n.libImportDamagedConfirm(), page);
    m_damageConfirm->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.8))));
    // Fires for the user's clicks only: refreshPreview() blocks the box's signals while it writes
    // the state back.
    connect(m_damageConfirm, &QCheckBox::toggled, this, [this](bool on) { confirmDamaged(on); });
    column->addWidget(m_damageConfirm, 0, Qt::AlignLeft); // as wide as its text: that is what takes a click
    return page;
}

QWidget* DesktopLibraryImportDialog::buildOptionsStep() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(libraryImportCaption(l10n.libImportDataCaption(), page));
    // The order cues, tempo, genre, key is repeated in the handler below and in refresh(); all
    // three have to change together.
    const struct {
        const char* icon;
        QString title;
        QString text;
    } rows[] = {
        {"flag", l10n.libImportCuesTitle(), l10n.libImportCuesText()},
        {"speed", l10n.libImportBpmTitle(), l10n.libImportBpmText()},
        {"style", l10n.libImportGenreTitle(), l10n.libImportGenreText()},
        {"music_note", l10n.libImportKeyTitle(), l10n.libImportKeyText()},
    };
    for (int i = 0; i < 4; ++i) {
        auto* tile = new QWidget(page);
        tile->setObjectName(QStringLiteral("libraryImportOption"));
        tile->setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(12);
        // Must stay the first item of the row's layout, since refresh() finds the icon to recolour
        // at position 0.
        row->addWidget(new IconWidget(QString::fromLatin1(rows[i].icon), white(0.4), 20, tile));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        QLabel* title = plainLabel(rows[i].title, tile);
        title->setFont(pixelFont(13, QFont::DemiBold));
        texts->addWidget(title);
        QLabel* text = plainLabel(rows[i].text, tile);
        text->setFont(pixelFont(11));
        texts->addWidget(text);
        row->addLayout(texts, 1);
        auto* toggle = new QCheckBox(tile);
        toggle->setCursor(Qt::PointingHandCursor);
        row->addWidget(toggle);
        // The flag is stored before refresh() runs. refresh() compares each switch with its flag,
        // so the old value would be written straight back to the switch otherwise.
        connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) {
            bool* fields[] = {&m_state.options.importCues, &m_state.options.importBpm,
                              &m_state.options.importGenre, &m_state.options.importKey};
            *fields[i] = on;
            refresh();
        });
        column->addWidget(tile);
        m_optionRows.append(tile);
        m_optionSwitches.append(toggle);
    }
    // The key has nowhere to go here: its row stays, switched off and disabled.
    m_optionSwitches[3]->setEnabled(false);

    column->addSpacing(6);
    column->addWidget(libraryImportCaption(l10n.libImportConflictCaption(), page));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    // The first card keeps existing values and the second overwrites them. refresh() and
    // conflictCard() rely on index 1 meaning overwrite.
    const struct {
        bool overwrite;
        const char* icon;
        QString title;
        QString text;
    } modes[] = {
        {false, "add_circle_outline", l10n.libImportOnlyNew(), l10n.libImportOnlyNewText()},
        {true, "swap_horiz", l10n.libImportOverwrite(), l10n.libImportOverwriteText()},
    };
    for (const auto& m : modes) {
        auto* card = new LibraryImportChoiceCard(QString::fromLatin1(m.icon), m.title, m.text, page);
        card->setObjectName(QStringLiteral("libraryImportConflictCard"));
        // Replaces the 96 px that the card's constructor sets, so the four option rows and the two
        // cards fit on one page.
        card->setMinimumHeight(84);
        const bool overwrite = m.overwrite;
        connect(card, &TappableWidget::tapped, this, [this, overwrite] { setOverwrite(overwrite); });
        cards->addWidget(card);
        m_conflictCards.append(card);
    }
    column->addLayout(cards);
    column->addStretch();
    return page;
}

QWidget* DesktopLibraryImportDialog::buildExecutingStep() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch();
    auto* spinner = new CircularProgressIndicator(kLibraryImportAccent, page);
    spinner->setFixedSize(44, 44);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* importing = plainLabel(AppLocalizations::of(m_root).libImportImporting(), page);
    importing->setFont(pixelFont(16, QFont::DemiBold));
    importing->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(importing, 0, Qt::AlignHCenter);
    m_progressLabel = plainLabel(QString(), page);
    m_progressLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.6))));
    column->addWidget(m_progressLabel, 0, Qt::AlignHCenter);
    m_progressBar = new QProgressBar(page);
    // The bar counts in thousandths, so a share of 0.256 is shown as 256 and the bar moves in
    // finer steps than whole percents.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedSize(360, 6);
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                       " QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(cssColor(white(0.08)), cssColor(kLibraryImportAccent)));
    column->addWidget(m_progressBar, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

// The page is built with the wording of a full success; refresh() changes title, icon and colours
// when part of the import has not been written to disk.
QWidget* DesktopLibraryImportDialog::buildSummaryStep() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch();
    m_doneCircle = new QWidget(page);
    m_doneCircle->setFixedSize(72, 72);
    // The name is the selector used by refresh(), which gives the 72 px square a radius of 36 and
    // so makes it a circle.
    m_doneCircle->setObjectName(QStringLiteral("libraryImportDoneCircle"));
    m_doneCircle->setAttribute(Qt::WA_StyledBackground);
    auto* circleLayout = new QVBoxLayout(m_doneCircle);
    m_doneIcon = new IconWidget(QStringLiteral("check"), kGreen, 40, m_doneCircle);
    m_doneIcon->setObjectName(QStringLiteral("libraryImportDoneIcon"));
    circleLayout->addWidget(m_doneIcon, 0, Qt::AlignCenter);
    column->addWidget(m_doneCircle, 0, Qt::AlignHCenter);
    m_doneTitle = plainLabel(AppLocalizations::of(m_root).libImportCompleted(), page);
    m_doneTitle->setObjectName(QStringLiteral("libraryImportDoneTitle"));
    m_doneTitle->setFont(pixelFont(18, QFont::Bold));
    m_doneTitle->setAlignment(Qt::AlignHCenter);
    m_doneTitle->setWordWrap(true);
    column->addWidget(m_doneTitle);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    badges->addStretch();
    // Indices 0 to 2 are the cues, adjusted grids and genres; index 3 is the message that nothing
    // changed.
    for (int i = 0; i < 4; ++i) {
        QLabel* badge = libraryImportBadge(page);
        badges->addWidget(badge);
        m_summaryBadges.append(badge);
    }
    badges->addStretch();
    column->addLayout(badges);
    m_processed = plainLabel(QString(), page);
    m_processed->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.5))));
    column->addWidget(m_processed, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

// One row of buttons serves all steps. refresh() decides which are visible and enabled and what
// they say, so the handlers look at the step when clicked.
QWidget* DesktopLibraryImportDialog::buildFooter() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    const QString textButton = QStringLiteral("QPushButton { color: %1; padding: 8px 16px; border: none; }"
                                              " QPushButton:disabled { color: %2; }")
                                   .arg(cssColor(white(0.7)), cssColor(white(0.25)));
    m_back = new QPushButton(l10n.libImportBack(), footer);
    m_back->setObjectName(QStringLiteral("libraryImportBack"));
    m_back->setFlat(true);
    m_back->setStyleSheet(textButton);
    connect(m_back, &QPushButton::clicked, this, [this] { back(); });
    row->addWidget(m_back);
    m_cancel = new QPushButton(l10n.libImportCancel(), footer);
    m_cancel->setObjectName(QStringLiteral("libraryImportCancel"));
    m_cancel->setFlat(true);
    m_cancel->setStyleSheet(textButton);
    // The dialog does not close itself; open() connects this signal to the overlay, which then
    // finishes.
    connect(m_cancel, &QPushButton::clicked, this, [this] { Q_EMIT closeRequested(); });
    row->addWidget(m_cancel);
    m_primary = new QPushButton(footer);
    m_primary->setObjectName(QStringLiteral("libraryImportPrimary"));
    m_primary->setFixedHeight(40);
    m_primary->setAutoDefault(false);
    m_primary->setDefault(true); // Enter goes on, as the button does at every step
    // Icon and spinner are laid out on top of the button, while the button draws its own text. The
    // left padding of 40 px in its style sheet clears the icon, which ends at 14 + 18 = 32.
    auto* inner = new QHBoxLayout(m_primary);
    inner->setContentsMargins(14, 0, 0, 0);
    m_primaryIcon = new IconWidget(QStringLiteral("search"), Qt::white, 18, m_primary);
    inner->addWidget(m_primaryIcon);
    m_primarySpinner = new CircularProgressIndicator(Qt::white, m_primary);
    m_primarySpinner->setFixedSize(16, 16);
    inner->addWidget(m_primarySpinner);
    inner->addStretch();
    // One button drives the wizard, and its meaning follows the step. Step 3 has no case: the
    // button is hidden there, and the import moves on to step 4 by itself.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        switch (m_state.step) {
        case 0:
            fireAndForget(parseFile(), "library import parseFile");
            break;
        case 1:
            configure();
            break;
        case 2:
            executeImport();
            break;
        case 4:
            Q_EMIT closeRequested();
            break;
        default:
            break;
        }
    });
    row->addWidget(m_primary);
    return footer;
}

// ---- state changes ----

void DesktopLibraryImportDialog::selectFormat(ImportFormat format) {
    // While a file is being read the format stays as it was when the reading began.
    if (m_state.isParsing) {
        return;
    }
    m_state.format = format;
    // The path belongs to the format it was picked for, as the two use different file extensions.
    // Tapping the card already chosen clears it too.
    m_state.selectedPath.reset();
    refresh();
}

// Needs a chosen format, which decides the dialog's title and the one extension offered, and a
// registered file dialog service. If either is missing, or a file is being read, nothing opens.
QCoro::Task<> DesktopLibraryImportDialog::pickFile() {
    FileDialogs* dialogs = m_root.get<FileDialogsSlot>().get();
    if (m_state.isParsing || !m_state.format || !dialogs) {
        co_return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const bool rekordbox = *m_state.format == ImportFormat::rekordbox;
    // The wizard can be closed while the file dialog is open, so self is tested before any member
    // is touched after the wait.
    QPointer<DesktopLibraryImportDialog> self(this);
    QCoro::Task<std::optional<QString>> picking =
        dialogs->openFile(rekordbox ? l10n.libImportPickRekordbox() : l10n.libImportPickTraktor(),
                          {rekordbox ? QStringLiteral("xml") : QStringLiteral("nml")});
    const std::optional<QString> chosen = co_await std::move(picking);
    // A cancelled dialog leaves the path chosen before as it is.
    if (!self || !chosen || chosen->isEmpty()) {
        co_return;
    }
    m_state.selectedPath = *chosen;
    refresh();
}

// Reads the chosen file, matches it against the library and moves on to the preview. A failure
// leaves the wizard on step 0 with the message in parseError. The earlier result is given up
// before reading begins, so after a failure there is none.
QCoro::Task<> DesktopLibraryImportDialog::parseFile() {
    debugLog(QStringLiteral("[Import] _parseFile called: path=") +
             m_state.selectedPath.value_or(QStringLiteral("null")) + QStringLiteral(" format=") +
             (m_state.format ? importFormatName(*m_state.format) : QStringLiteral("null")));
    // The isParsing test keeps a second click from starting another reading of the file; only a
    // missing path or format is logged.
    if (!m_state.selectedPath || !m_state.format || m_state.isParsing) {
        if (!m_state.isParsing) {
            debugLog(QStringLiteral("[Import] Aborted: path or format is null"));
        }
        co_return;
    }
    QList<TrackMeta> library = m_root.get<LibraryTracksProvider>().get();
    // The importer takes the other list by move, so this one stays behind to name the ambiguous
    // candidates afterwards. Both describe the library as it was when reading began.
    const QList<TrackMeta> known = library; // shared, not copied
    debugLog(QStringLiteral("[Import] Library has %1 tracks").arg(library.size()));
    // Set before the first wait, so any further call finds it, and before refresh(), which then
    // shows the spinner and disables the button.
    m_state.isParsing = true;
    m_state.parseError.reset();
    releaseResult();
    // Picks are matched to the ambiguous entries by position, so they must go together with the
    // result they belong to. A confirmation given for one damaged file does not carry over to the
    // next.
    m_state.ambiguousPicks.clear();
    m_state.damageConfirmed = false;
    refresh();
    QPointer<DesktopLibraryImportDialog> self(this);
    // An exception thrown while the file is read comes out of the co_await and is caught below.
    try {
        QCoro::Task<ImportResult> reading =
            LibraryImportService::importLibrary(*m_state.format, *m_state.selectedPath, std::move(library));
        ImportResult result = co_await std::move(reading);
        debugLog(QStringLiteral("[Import] Parse OK: %1 tracks, %2 matched, %3 unmatched")
                     .arg(result.total)
                     .arg(result.matched.size())
                     .arg(result.unmatched.size()));
        // Nothing above this test touches the dialog after the wait; if it is gone, the result is
        // dropped with the coroutine.
        if (!self) {
            co_return;
        }
        // First the wanted ids are gathered with empty labels, then one pass over the library
        // fills them in. Two entries with three candidates each need at most six labels, however
        // many tracks the library holds.
        m_candidateLabels.clear();
        for (const ImportedTrack& entry : std::as_const(result.ambiguous)) {
            for (const QString& id : entry.candidateIds) {
                m_candidateLabels.insert(id, QString());
            }
        }
        for (const TrackMeta& track : known) {
            // Tracks that are no candidate are passed over. If an id occurs twice, the first label
            // that is not empty stays. The path is preferred because candidates often share a
            // title and differ in where they lie.
            if (const auto wanted = m_candidateLabels.find(track.id);
                wanted != m_candidateLabels.end() && wanted->isEmpty()) {
                *wanted = track.path.value_or(track.fileName);
            }
        }
        // One empty pick for each ambiguous entry, so all are skipped until the user chooses.
        // Taken before the next line moves the result away.
        m_state.ambiguousPicks = QList<std::optional<QString>>(result.ambiguous.size());
        m_state.result = std::move(result);
        // Reads the stored result, because the local one has been moved from.
        m_previewModel->setResult(m_state.result);
        m_state.isParsing = false;
        m_state.step = 1;
        // Needs the stored result and the candidate labels, so it comes after both. The choosers
        // are made here, once for each reading, and not in refresh(), which runs on every choice.
        rebuildAmbiguous();
        refresh();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        debugLog(QStringLiteral("[Import] Parse ERROR: ") + error + QLatin1Char('\n'));
        // The error is logged in any case, but shown only if the wizard is still open.
        if (!self) {
            co_return;
        }
        m_state.parseError = error;
        m_state.isParsing = false;
        refresh();
    }
}

// Going back keeps the result, the picks and the options. From step 0, however, the way forward
// leads through parseFile() again, which replaces the result and the picks.
void DesktopLibraryImportDialog::back() {
    if (m_state.step == 1 || m_state.step == 2) {
        --m_state.step;
        refresh();
    }
}

// Tests the same conditions that refresh() uses to enable the button, so a direct call cannot get
// past them either.
void DesktopLibraryImportDialog::configure() {
    if (m_state.step == 1 && matchedCount() > 0 && !damageBlocksImport()) {
        m_state.step = 2;
        refresh();
    }
}

// An empty trackId means that the entry is skipped. Picks are fixed during an import because
// matchedCount() includes them and is what the progress is divided by.
void DesktopLibraryImportDialog::pickAmbiguous(int index, std::optional<QString> trackId) {
    if (!m_state.result || index < 0 || index >= m_state.ambiguousPicks.size() || m_state.isImporting) {
        return;
    }
    if (trackId && !m_state.result->ambiguous.at(index).candidateIds.contains(*trackId)) {
        return; // only one of the songs the file fits
    }
    m_state.ambiguousPicks[index] = std::move(trackId);
    // A pick changes the matched count, the number of cues and whether the wizard may go on, so
    // all of it is written again.
    refresh();
}

void DesktopLibraryImportDialog::confirmDamaged(bool confirmed) {
    m_state.damageConfirmed = confirmed;
    refresh();
}

// A damaged file holds the wizard at the preview until the user confirms it. Without a result
// nothing is blocked here; the count of matches stops that case.
bool DesktopLibraryImportDialog::damageBlocksImport() const {
    return m_state.result && m_state.result->damaged && !m_state.damageConfirmed;
}

// The tracks the import will write: all matched ones, then a copy of each ambiguous entry made
// with the id picked for it. With 120 matches and the picks {a, none, b} this gives 122 tracks,
// the same number as matchedCount().
QList<ImportedTrack> DesktopLibraryImportDialog::importableTracks() const {
    if (!m_state.result) {
        return {};
    }
    QList<ImportedTrack> tracks = m_state.result->matched;
    // Bounded by both lists, as the picks can be shorter than the entries for a moment while a
    // reading is being set up.
    for (qsizetype i = 0; i < m_state.result->ambiguous.size() && i < m_state.ambiguousPicks.size(); ++i) {
        if (const std::optional<QString>& pick = m_state.ambiguousPicks[i]) {
            tracks.append(m_state.result->ambiguous[i].copyWith(*pick));
        }
    }
    return tracks;
}

void DesktopLibraryImportDialog::rebuildAmbiguous() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    // The choosers are children of the rows removed below. They are deleted first, while the
    // pointers are valid, and each leaves its row by itself; after the rows these pointers would
    // dangle.
    qDeleteAll(m_ambiguousChoosers);
    m_ambiguousChoosers.clear();
    auto* rows = static_cast<QVBoxLayout*>(m_ambiguousRows->layout());
    // A layout item does not own its widget, so both are deleted. The cast above relies on the
    // vertical layout that buildPreviewStep() gave this widget.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ImportedTrack> entries = m_state.result ? m_state.result->ambiguous : QList<ImportedTrack>();
    for (int i = 0; i < entries.size(); ++i) {
        const ImportedTrack& entry = entries[i];
        auto* row = new QWidget(m_ambiguousRows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* label = plainLabel(previewLabel(entry) + QStringLiteral("  ·  ") + entry.filePath, row);
        label->setFont(pixelFont(11));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.8))));
        label->setMinimumWidth(0);
        // The label gives no width of its own to the layout, so a long path is cut off instead of
        // pushing the chooser out of the dialog. The tooltip shows the path in full.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setToolTip(entry.filePath);
        line->addWidget(label, 1);
        auto* chooser = new QComboBox(row);
        // The first item carries no id. Its item data is therefore invalid, which the handler
        // below turns into an empty pick.
        chooser->addItem(l10n.libImportSkip());
        for (const QString& id : entry.candidateIds) {
            chooser->addItem(m_candidateLabels.value(id, id), id);
        }
        chooser->setMaximumWidth(360);
        // Connected after the items are in: adding the first item to an empty combo box already
        // changes its current index and would count as a pick. The captured i is the entry's
        // position in both the ambiguous list and the picks.
        connect(chooser, &QComboBox::currentIndexChanged, this, [this, i, chooser](int chosen) {
            const QVariant id = chooser->itemData(chosen);
            pickAmbiguous(i, id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
        });
        line->addWidget(chooser);
        rows->addWidget(row);
        m_ambiguousChoosers.append(chooser);
    }
}

void DesktopLibraryImportDialog::setOverwrite(bool overwrite) {
    m_state.options.overwrite = overwrite;
    refresh();
}

void DesktopLibraryImportDialog::executeImport() {
    // Starts from the options page only, with a result and no import running, so a repeated click
    // cannot start a second one.
    if (!m_state.result || m_state.isImporting || m_state.step != 2) {
        return;
    }
    m_state.isImporting = true;
    m_state.progress = 0;
    // Counts from an earlier run must not show on the summary if this one ends without any.
    m_state.counts = {};
    m_state.step = 3;
    // A new object for each run, created before the timer and the coroutine that use it. The
    // coroutine holds its own share, so it stays valid after the wizard is gone.
    m_importProgress = std::make_shared<LibraryImportProgress>();
    refresh();
    // Started before the import: should that end without ever waiting, importFinished() has a
    // running timer to stop, and none is left ticking.
    m_progressTimer->start();
    QPointer<DesktopLibraryImportDialog> self(this);
    // Tracks and options are handed over as copies. The callback holds a QPointer, so the outcome
    // of an import that outlives the wizard goes nowhere.
    fireAndForget(runWizardImport(&m_root, importableTracks(), m_state.options, m_importProgress,
                                  [self](std::optional<LibraryImportCounts> counts) {
                                      if (self) {
                                          self->importFinished(counts);
                                      }
                                  }),
                  "library import");
}

void DesktopLibraryImportDialog::importFinished(std::optional<LibraryImportCounts> counts) {
    m_progressTimer->stop();
    // Dropped before refresh(), because refreshProgress() would otherwise work out the share from
    // the counter again and overwrite the 1 set below.
    m_importProgress.reset();
    m_state.isImporting = false;
    m_state.progress = 1;
    // An import that ends without counts leaves the blank ones from executeImport(), and the
    // wizard goes on to the summary all the same.
    if (counts) {
        m_state.counts = *counts;
    }
    m_state.step = 4;
    refresh();
}

int DesktopLibraryImportDialog::matchedCount() const {
    if (!m_state.result) {
        return 0;
    }
    // Ambiguous entries count as soon as a track is picked for them: 120 matches with two of three
    // entries picked give 122.
    const auto picked = std::count_if(m_state.ambiguousPicks.cbegin(), m_state.ambiguousPicks.cend(),
                                      [](const std::optional<QString>& pick) { return pick.has_value(); });
    return int(m_state.result->matched.size() + picked);
}

// ---- views ----

void DesktopLibraryImportDialog::refresh() {
    // Writes all of m_state to the widgets, including pages that are not in front. Each change of
    // state ends with a call to it, so no handler updates a widget on its own. It may run any
    // number of times for the same state.
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const int step = m_state.step;
    // The casts here and below hold because the build functions stored exactly these types.
    static_cast<LibraryImportStepPills*>(m_pills)->setStep(step);
    m_steps->setCurrentIndex(step);

    for (int i = 0; i < m_formatCards.size(); ++i) {
        static_cast<LibraryImportChoiceCard*>(m_formatCards[i])
            ->setSelected(m_state.format == ImportFormat(i));
    }
    m_fileCaption->setVisible(m_state.format.has_value());
    m_fileField->setVisible(m_state.format.has_value());
    const bool chosen = m_state.selectedPath.has_value();
    m_fileField->setStyleSheet(
        QStringLiteral("#libraryImportFileField { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }")
            .arg(cssColor(white(0.04)), cssColor(chosen ? kLibraryImportAccent : white(0.1))));
    const QString fileText = chosen ? *m_state.selectedPath : l10n.libImportSelectFile();
    // The path is cut to 560 px on its right side, measured with the label's own font, so a long
    // one does not widen the page.
    m_fileText->setText(m_fileText->fontMetrics().elidedText(fileText, Qt::ElideRight, 560));
    m_fileText->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(chosen ? white(0.9) : white(0.4))));
    m_errorBox->setVisible(m_state.parseError.has_value());
    m_errorLabel->setText(m_state.parseError.value_or(QString()));
    m_parsingRow->setVisible(m_state.isParsing);

    refreshPreview();

    for (int i = 0; i < m_optionSwitches.size(); ++i) {
        const bool values[] = {m_state.options.importCues, m_state.options.importBpm,
                               m_state.options.importGenre, m_state.options.importKey};
        const bool on = values[i];
        // Correcting a switch fires its toggled signal, whose handler stores the same value and
        // calls refresh() again. That inner pass finds one switch fewer to correct, so the calls
        // come to an end.
        if (m_optionSwitches[i]->isChecked() != on) {
            m_optionSwitches[i]->setChecked(on);
        }
        m_optionRows[i]->setStyleSheet(
            QStringLiteral("#libraryImportOption { background: %1; border-radius: 8px; }"
                           " QLabel { color: %2; }")
                .arg(cssColor(on ? withOpacity(kLibraryImportAccent, 0.12) : white(0.03)),
                     cssColor(on ? white(0.9) : white(0.4))));
        // Position 0 is the icon that buildOptionsStep() adds first.
        static_cast<IconWidget*>(m_optionRows[i]->layout()->itemAt(0)->widget())
            ->setColor(on ? kLibraryImportAccent : white(0.3));
    }
    for (int i = 0; i < m_conflictCards.size(); ++i) {
        // Exactly one of the two cards is chosen: index 1 while overwriting, index 0 otherwise.
        static_cast<LibraryImportChoiceCard*>(m_conflictCards[i])
            ->setSelected(m_state.options.overwrite == (i == 1));
    }
    refreshProgress();

    const bool showSummary = step == 4;
    // A tempo from the file corrects the analysed grid and leaves the analysis as it was, so it
    // is told apart from the genre, which replaces what the track showed.
    const LibraryImportCounts& counts = m_state.counts;
    const std::pair<int, QString> counted[] = {
        {counts.cuesImported, AppLocalizations::counted(counts.cuesImported, l10n.libImportCuesImportedOne(),
                                                        l10n.libImportCuesImportedOther())},
        {counts.gridsAdjusted,
         AppLocalizations::counted(counts.gridsAdjusted, l10n.libImportGridsAdjustedOne(),
                                   l10n.libImportGridsAdjustedOther())},
        {counts.genresUpdated, AppLocalizations::counted(counts.genresUpdated, l10n.libImportMetadataOne(), l10n.libImportMetadataOther())},
    };
    // An import the disk has not taken yet is not told as done anywhere on the page: it is kept
    // and written later.
    const QColor outcome = counts.unsaved ? kAmber : kGreen;
    const QColor badgeColors[] = {kLibraryImportAccent, kLibraryImportAccent, outcome};
    for (int i = 0; i < 3; ++i) {
        m_summaryBadges[i]->setText(counted[i].second);
        styleLibraryImportBadge(m_summaryBadges[i], badgeColors[i]);
        // A kind of change with a count of 0 has no badge, and none are shown before the last
        // step.
        m_summaryBadges[i]->setVisible(showSummary && counted[i].first > 0);
    }
    m_summaryBadges[3]->setText(l10n.libImportNoChanges());
    styleLibraryImportBadge(m_summaryBadges[3], white(0.45));
    m_summaryBadges[3]->setVisible(showSummary && counts.cuesImported == 0 && counts.tracksUpdated == 0);
    // The result and the picks are kept through the import, so this still gives the number of
    // tracks handed to it.
    m_processed->setText(AppLocalizations::counted(matchedCount(), l10n.libImportProcessedOne(),
                                                   l10n.libImportProcessedOther()));
    m_doneCircle->setStyleSheet(QStringLiteral("#libraryImportDoneCircle { background: %1; border-radius: 36px; }")
                                    .arg(cssColor(withOpacity(outcome, 0.12))));
    m_doneIcon->setIcon(counts.unsaved ? QStringLiteral("warning_amber") : QStringLiteral("check"));
    m_doneIcon->setColor(outcome);
    if (counts.unsaved) {
        // The title joins the usual message with the reason the disk has not taken the data, while
        // the circle and the button take the same amber.
        m_doneTitle->setText(l10n.notSavedYet().arg(l10n.libImportCompleted(), l10n.writeFailure(*counts.unsaved)));
        m_doneTitle->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kAmber)));
    } else {
        m_doneTitle->setText(l10n.libImportCompleted());
        m_doneTitle->setStyleSheet(QStringLiteral("color: white;"));
    }

    // The footer by step.
    m_back->setVisible(step == 1 || step == 2);
    m_cancel->setText(step == 4 ? l10n.libImportClose() : l10n.libImportCancel());
    // During the import the button cannot be clicked, and the main button is hidden, so the footer
    // offers no way out of step 3.
    m_cancel->setEnabled(!m_state.isImporting);
    m_primary->setVisible(step != 3);
    bool enabled = true;
    QString text;
    QString icon;
    QColor fill = kLibraryImportAccent;
    switch (step) {
    case 0:
        text = m_state.isParsing ? l10n.libImportAnalyzing() : l10n.libImportAnalyze();
        icon = QStringLiteral("search");
        // The same conditions parseFile() checks; the two must stay in line or the button would be
        // enabled without effect.
        enabled = m_state.selectedPath.has_value() && m_state.format.has_value() && !m_state.isParsing;
        break;
    case 1:
        text = l10n.libImportConfigure();
        icon = QStringLiteral("arrow_forward");
        // Mirrors the test in configure().
        enabled = matchedCount() > 0 && !damageBlocksImport();
        break;
    case 2:
        text = l10n.libImportImportPrefix() + l10n.tracksCount(matchedCount());
        icon = QStringLiteral("download");
        break;
    case 4:
        text = l10n.libImportDone();
        icon = QStringLiteral("check");
        fill = outcome;
        break;
    default:
        break;
    }
    m_primary->setText(text);
    m_primary->setEnabled(enabled);
    m_primaryIcon->setIcon(icon);
    // Icon and spinner take the same place at the button's left, so exactly one of them is
    // visible.
    m_primaryIcon->setVisible(!(step == 0 && m_state.isParsing));
    m_primarySpinner->setVisible(step == 0 && m_state.isParsing);
    // The left padding keeps the text clear of the icon laid over the button. The disabled look
    // uses the same fill at 35 percent.
    m_primary->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border-radius: 8px;"
                       " padding: 0 18px 0 40px; font-weight: 600; }"
                       " QPushButton:disabled { color: %2; background: %3; }")
            .arg(cssColor(fill), cssColor(white(0.5)), cssColor(withOpacity(fill, 0.35))));
}

void DesktopLibraryImportDialog::refreshPreview() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const std::optional<ImportResult>& result = m_state.result;
    const int total = result ? result->total : 0;
    // Includes the picked ambiguous entries, while the ambiguous count below takes in all of them,
    // picked or not. With 120 matches and two of three picked, the badges read 122 and 3.
    const int matched = matchedCount();
    const int unmatched = result ? int(result->unmatched.size()) : 0;
    const int ambiguous = result ? int(result->ambiguous.size()) : 0;
    qsizetype cues = 0;
    // Counts the cues of what would be imported, so the badge changes when an ambiguous entry is
    // picked or skipped. Cues of unmatched tracks are left out.
    for (const ImportedTrack& track : importableTracks()) {
        cues += track.cues.size();
    }
    m_badges[0]->setText(
        AppLocalizations::counted(total, l10n.libImportTracksFoundOne(), l10n.libImportTracksFoundOther()));
    styleLibraryImportBadge(m_badges[0], white(0.9));
    m_badges[1]->setText(AppLocalizations::counted(matched, l10n.libImportMatchOne(), l10n.libImportMatchOther()));
    styleLibraryImportBadge(m_badges[1], kGreen);
    m_badges[2]->setText(l10n.libImportNoMatch().arg(unmatched));
    styleLibraryImportBadge(m_badges[2], white(0.45));
    m_badges[2]->setVisible(unmatched > 0);
    m_badges[3]->setText(AppLocalizations::counted(ambiguous, l10n.libImportAmbiguousOne(), l10n.libImportAmbiguousOther()));
    styleLibraryImportBadge(m_badges[3], QColor(0xFFFFC107));
    m_badges[3]->setVisible(ambiguous > 0);
    m_badges[4]->setText(l10n.cuesCount(cues));
    styleLibraryImportBadge(m_badges[4], kLibraryImportAccent);
    m_badges[4]->setVisible(cues > 0);
    m_ambiguousBox->setVisible(ambiguous > 0);
    const int errors = result ? int(result->errors.size()) : 0;
    m_warnings->setText(
        AppLocalizations::counted(errors, l10n.libImportWarningsOne(), l10n.libImportWarningsOther()));
    m_warnings->setVisible(errors > 0);
    QStringList lines;
    if (result) {
        // Only the first lines are shown, and a last line gives the number left over: the count of
        // errors less kErrorLinesShown. A shorter list is shown whole without that line.
        lines = result->errors.mid(0, LibraryImportService::kErrorLinesShown);
        if (errors > LibraryImportService::kErrorLinesShown) {
            lines.append(l10n.libImportMoreErrors().arg(errors - LibraryImportService::kErrorLinesShown));
        }
    }
    const QString shownLines = lines.join(QLatin1Char('\n'));
    // Setting the text puts the cursor and the scroll position back to the start, so it is left
    // alone when a refresh for another reason brings the same lines.
    if (m_errorLines->toPlainText() != shownLines) {
        m_errorLines->setPlainText(shownLines);
    }
    m_errorLines->setVisible(errors > 0);
    const bool damaged = result && result->damaged;
    QString damage;
    if (damaged) {
        const QString read = QString::number(result->total);
        // If the file states how many entries it should hold, the text gives both numbers;
        // otherwise only the number that could be read.
        damage = result->declaredEntries
                     ? l10n.libImportDamagedOf().arg(read, QString::number(*result->declaredEntries))
                     : AppLocalizations::counted(result->total, l10n.libImportDamagedOne(), l10n.libImportDamagedOther());
    }
    m_damage->setText(damage);
    m_damage->setVisible(damaged);
    m_damageConfirm->setVisible(damaged);
    {
        // Without the blocker a changed tick would call confirmDamaged(), which refreshes again
        // from inside this refresh.
        const QSignalBlocker quiet(m_damageConfirm);
        m_damageConfirm->setChecked(m_state.damageConfirmed);
    }
}

void DesktopLibraryImportDialog::refreshProgress() {
    // The test for a count above 0 keeps the division below from dividing by zero. Without a
    // running import the stored share stays: 0 before it, 1 after it.
    if (m_importProgress && matchedCount() > 0) {
        m_state.progress = double(m_importProgress->done.load()) / matchedCount();
    }
    const int n = matchedCount();
    // Worked back from the share, so label and bar agree: 30 of 120 done is 0.25, shown as "30 /
    // 120" with the bar at 250. Once finished, the share of 1 gives the full count even if the
    // counter was read before its last step.
    const int d = int(std::lround(m_state.progress * n));
    m_progressLabel->setText(QStringLiteral("%1 / %2 tracks").arg(d).arg(n));
    m_progressBar->setValue(int(std::lround(m_state.progress * 1000)));
}

void DesktopLibraryImportDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(white(0.08), 1));
    p.setBrush(kLibraryImportSurface);
    // Half a pixel of inset keeps the 1 px border sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

// ---- what tests read ----

TappableWidget* DesktopLibraryImportDialog::formatCard(ImportFormat format) const {
    // value() gives null for an index outside the list instead of failing.
    return m_formatCards.value(int(format));
}

TappableWidget* DesktopLibraryImportDialog::conflictCard(bool overwrite) const {
    // The indices follow the order in which buildOptionsStep() adds the cards.
    return m_conflictCards.value(overwrite ? 1 : 0);
}

QCheckBox* DesktopLibraryImportDialog::optionSwitch(int row) const {
    return m_optionSwitches.value(row);
}

// Asks isHidden() and not isVisible(), which would be false for every badge while another page is
// in front. The readers below do the same.
QStringList DesktopLibraryImportDialog::previewBadges() const {
    QStringList shown;
    for (QLabel* badge : m_badges) {
        if (!badge->isHidden()) {
            shown.append(badge->text());
        }
    }
    return shown;
}

// An empty string stands for a hidden label, though the label itself may still hold a text such as
// the one for zero warnings.
QString DesktopLibraryImportDialog::warningsText() const {
    return m_warnings->isHidden() ? QString() : m_warnings->text();
}

QString DesktopLibraryImportDialog::errorLinesText() const {
    return m_errorLines->isHidden() ? QString() : m_errorLines->toPlainText();
}

QString DesktopLibraryImportDialog::damageText() const {
    return m_damage->isHidden() ? QString() : m_damage->text();
}

QString DesktopLibraryImportDialog::errorText() const {
    return m_errorBox->isHidden() ? QString() : m_errorLabel->text();
}

// Gives the text at any step, as the label is never hidden on its own.
QString DesktopLibraryImportDialog::progressText() const {
    return m_progressLabel->text();
}

QStringList DesktopLibraryImportDialog::summaryBadges() const {
    QStringList shown;
    for (QLabel* badge : m_summaryBadges) {
        if (!badge->isHidden()) {
            shown.append(badge->text());
        }
    }
    // The line with the processed tracks always comes last, so the list has one element even when
    // no badge is shown.
    shown.append(m_processed->text());
    return shown;
}

QString DesktopLibraryImportDialog::fileFieldText() const {
    return m_fileField->isHidden() ? QString() : m_fileText->text();
}

// ---- tables ----

std::optional<QString> DesktopLibraryImportDialog::camelotForKey(const QString& key) {
    // Filled on the first call and kept for the rest of the run, since the delegate asks for it
    // while painting rows.
    static const QHash<QString, QString> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"Abm", "1A"}, {"G#m", "1A"},  {"B", "1B"},    {"Ebm", "2A"}, {"D#m", "2A"},  {"F#", "2B"},
            {"Gb", "2B"},  {"Bbm", "3A"},  {"A#m", "3A"},  {"Db", "3B"},  {"C#", "3B"},   {"Fm", "4A"},
            {"Ab", "4B"},  {"G#", "4B"},   {"Cm", "5A"},   {"Eb", "5B"},  {"D#", "5B"},   {"Gm", "6A"},
            {"Bb", "6B"},  {"A#", "6B"},   {"Dm", "7A"},   {"F", "7B"},   {"Am", "8A"},   {"C", "8B"},
            {"Em", "9A"},  {"G", "9B"},    {"Bm", "10A"},  {"D", "10B"},  {"F#m", "11A"}, {"Gbm", "11A"},
            {"A", "11B"},  {"C#m", "12A"}, {"Dbm", "12A"}, {"E", "12B"}};
        QHash<QString, QString> map;
        for (const auto& [name, code] : rows) {
            map.insert(QString::fromLatin1(name), QString::fromLatin1(code));
        }
        return map;
    }();
    const auto found = table.constFind(key);
    if (found == table.cend()) {
        return std::nullopt;
    }
    return *found;
}

// Joins whatever the file names: artist and title give "Artist - Title", one alone stands without
// the dash. If that leaves nothing, the file name takes its place.
QString DesktopLibraryImportDialog::previewLabel(const ImportedTrack& track) {
    QStringList parts;
    if (track.artist) {
        parts.append(*track.artist);
    }
    if (track.title) {
        parts.append(*track.title);
    }
    const QString label = parts.join(QStringLiteral(" - "));
    if (!label.isEmpty()) {
        return label;
    }
    // Cuts at both kinds of separator, because a path in the file may come from another system:
    // "C:\Music\a.mp3" has no slash, and the second split leaves "a.mp3". split() returns at least
    // one part, so last() has something to take even for an empty path.
    return track.filePath.split(QLatin1Char('/')).last().split(QLatin1Char('\\')).last();
}

std::optional<QString> DesktopLibraryImportDialog::previewTempo(const ImportedTrack& track) {
    if (!track.bpm) {
        return std::nullopt;
    }
    const std::optional<double> named = track.namedBpm();
    // A tempo of 128 reads "128.0 BPM". An entry that has a tempo but no named one shows a dash,
    // which sets it apart from an entry without any tempo, where nothing is shown.
    return (named ? QString::number(*named, 'f', 1) : QStringLiteral("—")) + QStringLiteral(" BPM");
}

// ---- opening ----

OverlayLayer* DesktopLibraryImportDialog::open(AppRoot& root, QWidget* context) {
    // The overlay goes over the whole window the context widget is in; without a context it is
    // given no host.
    QWidget* host = context ? context->window() : nullptr;
    auto* dialog = new DesktopLibraryImportDialog(root);
    OverlayLayer::Options options;
    options.barrierOpacity = 0.87;
    auto* layer = new OverlayLayer(host, dialog, options);
    // The overlay is the context of this connection and the dialog its sender, so it ends when
    // either is deleted.
    connect(dialog, &DesktopLibraryImportDialog::closeRequested, layer, [layer] { layer->finish(0); });
    // At once, not when the card is deleted: the planner's answer may already wait in the queue.
    connect(layer, &OverlayLayer::finished, dialog, [dialog] { dialog->dismiss(); });
    return layer;
}

// Opens the wizard and returns to the caller when its overlay has finished. The outcome carries no
// value; what was imported is already in the providers.
QCoro::Task<> DesktopLibraryImportDialog::show(AppRoot& root, QWidget* context) {
    OverlayLayer* layer = open(root, context);
    co_await layer->result();
}

void installLibraryImportHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* rootPtr = &root;
    // The hook keeps a pointer to the root, which must therefore outlive the hooks. Callers reach
    // the wizard through it without including this dialog.
    hooks.showLibraryImportDialog = [rootPtr](QWidget* context) {
        return DesktopLibraryImportDialog::show(*rootPtr, context);
    };
}
