/*
 * Builds the card in which one track's details are edited, and stores the outcome. The constructor
 * reads the track's analysis and override into a TrackEditForm, which then holds the edited
 * values: widget handlers write to it and call refreshMarks, which derives badges, borders and
 * chip selection from it. The form must be open before the sections are built, because the fields
 * take their first values from it. Save turns the form into an override or a removal, waits for
 * the store and closes the card only if the write succeeded; after a failure the card stays open
 * and can be saved again.
 */
#include "ui/desktop/library/desktop_edit_dialog.h"

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/artwork_service.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/genre_picker.h"
#include "ui/desktop/library/track_identify_section.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A template for editFieldStyle: %1 is the border at rest, %2 the border with focus. The notes
// field also swaps out the padding by its exact text, so a change to "padding: 0 10px" here has to
// be made in buildContent too.
const QString kEditFieldStyle = QStringLiteral(
    "QLineEdit, QPlainTextEdit { background: rgba(255,255,255,8); border: 1px solid %1; border-radius: 8px;"
    " color: white; font-size: 13px; padding: 0 10px; selection-background-color: #7C3AED; }"
    "QLineEdit:focus, QPlainTextEdit:focus { border-color: %2; }");

QString editFieldStyle(bool marked) {
    // A changed value keeps its amber border also while focused, so the mark never hides.
    return kEditFieldStyle.arg(marked ? QStringLiteral("rgba(245,158,11,77)") : QStringLiteral("rgba(255,255,255,20)"),
                               marked ? QStringLiteral("rgba(245,158,11,77)") : QStringLiteral("#7C3AED"));
}

// The badge starts without text. Whoever asked for it fills it in and decides when it is visible:
// refreshMarks for the genre, setFieldMark for title and artist, buildHeader for the text of the
// "modified" one.
QLabel* amberBadge(QWidget* parent) {
    auto* badge = plainLabel(QString(), parent);
    badge->setStyleSheet(QStringLiteral(
        "color: #F59E0B; background: rgba(245,158,11,31); border: 1px solid rgba(245,158,11,77);"
        " border-radius: 6px; padding: 1px 6px; font-size: 10px; font-weight: 600;"));
    return badge;
}

// An icon given by name is always amber and 16 pixels. A button that needs another colour passes
// an empty name and sets its icon afterwards, as the close button does; one that should not be
// flat undoes that itself, as Save does.
QPushButton* editButton(const QString& text, const QString& icon, const QString& style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    if (!icon.isEmpty()) {
        button->setIcon(MaterialIcons::icon(icon, kAmber, 16));
    }
    button->setStyleSheet(style);
    return button;
}

// A line that copies its text when tapped anywhere on it.
class EditPathRow : public TappableWidget {
public:
    explicit EditPathRow(QWidget* parent) : TappableWidget(parent) { setHoverFade(150); }

protected:
    // The hover level scales the opacity of the highlight: at full hover the white has alpha
    // 6/255, at level 0.5 half of that. At level 0 nothing is painted and the facts box behind
    // shows unchanged.
    void paintEvent(QPaintEvent*) override {
        if (hoverLevel() <= 0) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(white(6 / 255.0 * hoverLevel()));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

// The first word of each pair is what the form receives when the chip is chosen, and also the key
// of its colour; the second is only the caption. The chip that reads MAX therefore yields
// "very_high".
QList<EditChoiceChips::Choice> energyChoices() {
    const auto choice = [](const char* id, const char* label) {
        const QString word = QString::fromLatin1(id);
        return EditChoiceChips::Choice{word, QString::fromLatin1(label), EnergyColors::fromKey(word)};
    };
    return {choice("low", "LOW"), choice("medium", "MED"), choice("high", "HIGH"), choice("very_high", "MAX")};
}

// AUTO carries an empty id, so choosing it sets the form's track type to an empty string. That is
// how a type picked by hand is taken back.
QList<EditChoiceChips::Choice> typeChoices() {
    return {
        {QStringLiteral("opener"), QStringLiteral("OPENER"), QColor(0xFF69F0AEu)},
        {QStringLiteral("warmup"), QStringLiteral("WARMUP"), QColor(0xFF64FFDAu)},
        {QStringLiteral("builder"), QStringLiteral("BUILDER"), QColor(0xFFFFD740u)},
        {QStringLiteral("peak_time"), QStringLiteral("PEAK"), QColor(0xFFFF5252u)},
        {QStringLiteral("anthem"), QStringLiteral("ANTHEM"), QColor(0xFFFF4081u)},
        {QStringLiteral("cooldown"), QStringLiteral("COOLDOWN"), QColor(0xFF80DEEAu)},
        {QStringLiteral("closing"), QStringLiteral("CLOSING"), QColor(0xFF448AFFu)},
        {QString(), QStringLiteral("AUTO"), white(0.54)},
    };
}

// A caption and its control sit closer together than the dialog's sections.
QVBoxLayout* fieldGroup(QVBoxLayout* column) {
    // Adding the group to the column hands its ownership to that layout, so the returned pointer
    // stays valid as long as the column does.
    auto* group = new QVBoxLayout();
    group->setSpacing(6);
    column->addLayout(group);
    return group;
}

QWidget* factItem(const QString& icon, const QString& text, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new IconWidget(icon, white(0.45), 14, item));
    auto* label = plainLabel(text, item);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,200); font-size: 12px; font-weight: 600;"));
    row->addWidget(label);
    return item;
}

} // namespace

// Order matters here: the analysis and the override are copied first, the form is opened from
// them, and only then are the sections built, since buildContent fills the fields from the form.
DesktopEditDialog::DesktopEditDialog(AppRoot& root, TrackMeta track, QWidget* parent)
    : QFrame(parent), m_root(root), m_track(std::move(track)) {
    setObjectName(QStringLiteral("desktopEditDialog"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral(
        "#desktopEditDialog { background: #12121C; border: 1px solid rgba(255,255,255,20); border-radius: 16px; }"));
    setFixedWidth(kWidth);

    // The track's records, read once: later changes do not move the originals under the user.
    if (const AnalysisPtr* analysis = root.get<AnalysisCacheNotifier>().state().find(m_track.id); analysis && *analysis) {
        // Two tests guard this copy: the lookup can miss, and a found entry can still hold a null
        // pointer. In both cases m_analysis stays empty and the dialog is built without its facts
        // box.
        m_analysis = **analysis;
    }
    std::optional<TrackOverride> trackOverride;
    if (const TrackOverride* o = root.get<TrackOverridesNotifier>().state().find(m_track.id)) {
        trackOverride = *o;
    }
    // The form gets a pointer into m_analysis, the dialog's own copy, or null when the track has
    // no analysis.
    m_form = TrackEditForm::open(m_track, m_analysis ? &*m_analysis : nullptr, trackOverride);

    m_header = buildHeader();
    m_content = buildContent();
    m_footer = buildFooter();
    DialogCard::stackSections(this, m_header, m_content, m_footer, QStringLiteral("editDialogScroll"));
    // The first full pass over the marks. Calls made before the footer exists return early, so
    // without this one the badges and restore buttons would show in their default state until the
    // first edit.
    refreshMarks();
}

DesktopEditDialog::~DesktopEditDialog() = default;

// The card is created without a parent and then handed to a layer over the top-level window.
// closeDialog looks for that layer as the card's parent widget. Focus is set last, once the card
// is part of the window, so typing goes straight to the title.
DesktopEditDialog* DesktopEditDialog::show(AppRoot& root, QWidget* parent, const TrackMeta& track) {
    QWidget* host = parent->window();
    auto* dialog = new DesktopEditDialog(root, track);
    new OverlayLayer(host, dialog, OverlayLayer::Options{});
    dialog->m_title.edit->setFocus(Qt::OtherFocusReason);
    return dialog;
}

QSize DesktopEditDialog::sizeHint() const {
    if (!m_footer) {
        return QFrame::sizeHint(); // still being built
    }
    // Leaves 48 pixels of the parent's height free: in a window 900 high the card may use 852.
    // Without a parent 860 is assumed.
    const int available = parentWidget() ? parentWidget()->height() - 48 : 860;
    return {kWidth, DialogCard::sectionsHeight(m_header, m_content, m_footer, kWidth, 240, available)};
}

// The titles take the row's stretch, which pushes the badge and the close button to the right edge
// and leaves a long file name to be elided rather than widen the card.
QWidget* DesktopEditDialog::buildHeader() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* header = DialogCard::band(this, QStringLiteral("editDialogHeader"), true);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 14, 14);
    row->setSpacing(12);

    auto* tile = new QWidget(header);
    tile->setFixedSize(36, 36);
    tile->setAttribute(Qt::WA_StyledBackground, true);
    tile->setStyleSheet(QStringLiteral("background: #7C3AED; border-radius: 10px;"));
    auto* tileRow = new QHBoxLayout(tile);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->addWidget(new IconWidget(QStringLiteral("edit"), Qt::white, 18, tile), 0, Qt::AlignCenter);
    row->addWidget(tile);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = plainLabel(l.editTrackTitle(), header);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 700;"));
    titles->addWidget(title);
    auto* file = new ElidedTextLabel(m_track.fileName, pixelFont(11), white(0.45), 1, header);
    file->setObjectName(QStringLiteral("editDialogFileName"));
    titles->addWidget(file);
    row->addLayout(titles, 1);

    m_modified = amberBadge(header);
    m_modified->setObjectName(QStringLiteral("editModifiedBadge"));
    // The text is set once; from here on refreshMarks only shows or hides the badge.
    m_modified->setText(l.editModified());
    row->addWidget(m_modified, 0, Qt::AlignVCenter);

    m_close = editButton(QString(), QString(), QStringLiteral("QPushButton { border: none; padding: 4px; }"
                                                              "QPushButton:hover { background: rgba(255,255,255,15);"
                                                              " border-radius: 6px; }"),
                         header);
    m_close->setObjectName(QStringLiteral("editCloseButton"));
    // Set here and not through editButton, which would tint it amber.
    m_close->setIcon(MaterialIcons::icon(QStringLiteral("close"), white(0.5), 18));
    connect(m_close, &QPushButton::clicked, this, &DesktopEditDialog::closeDialog);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    return header;
}

// Parents its box to m_content, so buildContent has to assign that member before it calls this.
// The facts are a snapshot: refreshMarks does not update them.
QWidget* DesktopEditDialog::buildFacts(const AudioAnalysis& analysis) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* box = new QFrame(m_content);
    box->setObjectName(QStringLiteral("editFileFacts"));
    box->setStyleSheet(QStringLiteral("#editFileFacts { background: rgba(255,255,255,8); border-radius: 10px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    // The tempo is worked out from the analysis together with the track's stored override, which
    // may be null, so it can differ from the analysed value. The form has no part in it.
    const double tempo =
        TrackMeta::tempoInUse(analysis, m_root.get<TrackOverridesNotifier>().state().find(m_track.id));
    row->addWidget(
        factItem(QStringLiteral("speed"), QString::number(tempo, 'f', 1) + QStringLiteral(" BPM"), box));
    row->addWidget(factItem(QStringLiteral("piano"), analysis.key.camelot.value_or(QStringLiteral("--")), box));
    // Rounded to whole seconds before formatting: 245.6 becomes 246. In the line above, a track
    // without a Camelot key shows "--".
    row->addWidget(factItem(QStringLiteral("timer"), formatMinutesSeconds(std::llround(analysis.duration)), box));
    row->addStretch(1);
    // The confidence is a fraction, shown as a whole percentage: 0.874 reads 87%.
    auto* confidence = plainLabel(l.trackConfidence() + QStringLiteral(": ") +
                                      QString::number(std::lround(analysis.key.confidence * 100)) + QLatin1Char('%'),
                                  box);
    confidence->setStyleSheet(QStringLiteral("color: rgba(255,255,255,115); font-size: 11px;"));
    row->addWidget(confidence);
    column->addLayout(row);
    // Without a file path there is no row, and m_pathRow, which pathRow() returns, stays null.
    if (!analysis.track.filePath.isEmpty()) {
        m_pathRow = buildPathRow(analysis.track.filePath);
        column->addWidget(m_pathRow);
    }
    return box;
}

// The label may elide the path to fit, but a tap copies the whole of it.
QWidget* DesktopEditDialog::buildPathRow(const QString& path) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* line = new EditPathRow(m_content);
    line->setObjectName(QStringLiteral("editPathRow"));
    line->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(6);
    row->addWidget(new IconWidget(QStringLiteral("folder"), white(0.35), 14, line));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    row->addWidget(new ElidedTextLabel(path, mono, white(0.5), 1, line), 1);
    auto* copy = new IconWidget(QStringLiteral("content_copy"), white(0.35), 14, line);
    copy->setObjectName(QStringLiteral("editCopyPathIcon"));
    copy->setToolTip(l.editCopyPath());
    row->addWidget(copy);
    // The path is captured by value because the parameter is a reference that does not outlive
    // this call, while the tap comes much later. With the dialog as context, the connection ends
    // when the dialog is destroyed.
    connect(line, &TappableWidget::tapped, this, [this, path] {
        QApplication::clipboard()->setText(path);
        showNotice(AppLocalizations::of(m_root).editPathCopied(), kViolet, 2000);
    });
    return line;
}

// Builds the caption line above a control. `badge` is an output: when it is not null, an amber
// badge is created and its pointer stored there; null means the line has none. `extra` may be a
// widget without a parent, which this line then adopts.
QWidget* DesktopEditDialog::fieldLabel(const QString& caption, QLabel** badge, QWidget* extra, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = plainLabel(caption.toUpper(), line);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,128); font-size: 10px; font-weight: 700;"
                                        " letter-spacing: 1px;"));
    // The accent of a capital ("GÉNERO") rises above the font's ascent: a line only as tall as
    // the font would cut it off when no badge makes the row taller.
    label->ensurePolished();
    // The style sheet's 10-pixel font reaches label->font() only when the label is polished.
    // Measured before that, the height would come from the default font. The 4 extra pixels leave
    // room for the accent.
    label->setMinimumHeight(QFontMetrics(label->font()).height() + 4);
    row->addWidget(label);
    if (extra) {
        extra->setParent(line);
        row->addWidget(extra);
    }
    if (badge) {
        *badge = amberBadge(line);
        row->addWidget(*badge);
    }
    // Takes up the spare width, so caption, extra and badge stay together at the left.
    row->addStretch(1);
    return line;
}

// `parent` must already have a QVBoxLayout, because the group is appended to it and the cast would
// give null for another layout. The returned struct holds plain pointers; the widgets belong to
// `parent`. The field has no style yet: setFieldMark gives it one on the first refreshMarks.
DesktopEditDialog::MarkedField DesktopEditDialog::buildTextField(const QString& caption, const QString& objectName,
                                                                 QWidget* parent) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    MarkedField field;
    QVBoxLayout* column = fieldGroup(qobject_cast<QVBoxLayout*>(parent->layout()));
    column->addWidget(fieldLabel(caption, &field.badge, nullptr, parent));
    field.edit = new QLineEdit(parent);
    field.edit->setObjectName(objectName);
    field.edit->setFixedHeight(38);
    field.restore = field.edit->addAction(MaterialIcons::icon(QStringLiteral("restore"), kAmber, 16),
                                          QLineEdit::TrailingPosition);
    // Derived from the field's name, for example "editTitleFieldRestore".
    field.restore->setObjectName(objectName + QStringLiteral("Restore"));
    field.restore->setToolTip(l.editRestoreOriginal());
    column->addWidget(field.edit);
    return field;
}

// Creates the sections from top to bottom. Every handler follows one pattern: write the new value
// into m_form, then call refreshMarks. The initial texts are set before their signals are
// connected, so filling the fields does not run the handlers.
QWidget* DesktopEditDialog::buildContent() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // Assigned to the member at once, not just returned, because buildFacts and buildPathRow use
    // m_content as a parent while this method is still running. It has no parent of its own until
    // the sections are stacked.
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("editDialogContent"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(16);

    if (m_analysis) {
        m_facts = buildFacts(*m_analysis);
        column->addWidget(m_facts);
    }
    // Identification works on the file, so a track without a path gets no such section and
    // m_identify stays null.
    if (m_track.path && !m_track.path->isEmpty()) {
        m_identify = new TrackIdentifySection(m_root, *m_track.path, m_content);
        column->addWidget(m_identify);
        connect(m_identify, &TrackIdentifySection::applyRequested, this, &DesktopEditDialog::applyIdentifyResult);
    }

    m_title = buildTextField(l.editFieldTitle(), QStringLiteral("editTitleField"), m_content);
    m_artist = buildTextField(l.editFieldArtist(), QStringLiteral("editArtistField"), m_content);
    m_title.edit->setText(m_form.title);
    m_artist.edit->setText(m_form.artist);
    connect(m_title.edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_form.title = text;
        refreshMarks();
    });
    connect(m_artist.edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_form.artist = text;
        refreshMarks();
    });
    // The form is restored first, then the field is given its value. No refreshMarks is needed
    // here: changing the text emits textChanged, whose handler above stores the same value and
    // refreshes the marks.
    connect(m_title.restore, &QAction::triggered, this, [this] {
        m_form.restoreTitle();
        m_title.edit->setText(m_form.title);
    });
    connect(m_artist.restore, &QAction::triggered, this, [this] {
        m_form.restoreArtist();
        m_artist.edit->setText(m_form.artist);
    });

    QVBoxLayout* genreGroup = fieldGroup(column);
    genreGroup->addWidget(fieldLabel(l.trackGenre(), &m_genreBadge, nullptr, m_content));
    m_genrePicker = new GenrePicker(l.genreSearchHint(), m_content);
    genreGroup->addWidget(m_genrePicker);
    // The picker's search text, chosen family and chosen genre all live in the form. The picker
    // reports a change, the form stores it, and refreshMarks passes the form back to the picker to
    // show it.
    connect(m_genrePicker, &GenrePicker::searchEdited, this, [this](const QString& text) {
        m_form.genreSearch = text;
        refreshMarks();
    });
    connect(m_genrePicker, &GenrePicker::familyChosen, this, [this](const QString& family) {
        m_form.selectedFamily = family;
        refreshMarks();
    });
    connect(m_genrePicker, &GenrePicker::genreChosen, this, [this](const QString& genre) {
        m_form.genre = genre;
        refreshMarks();
    });

    auto* choices = new QHBoxLayout();
    choices->setSpacing(16);
    auto* energyColumn = new QVBoxLayout();
    energyColumn->setSpacing(6);
    // Created without a parent; fieldLabel takes it in as its extra widget. Energy has this pencil
    // as its mark instead of a badge with the original value.
    auto* pencil = new IconWidget(QStringLiteral("edit"), kAmber, 12);
    pencil->setObjectName(QStringLiteral("editEnergyMark"));
    m_energyMark = pencil;
    energyColumn->addWidget(fieldLabel(l.trackEnergy(), nullptr, pencil, m_content));
    m_energyChips = new EditChoiceChips(energyChoices(), 4, m_content);
    m_energyChips->setObjectName(QStringLiteral("editEnergyChips"));
    energyColumn->addWidget(m_energyChips);
    // Keeps the energy chips at the top when the type column beside them is taller.
    energyColumn->addStretch(1);
    choices->addLayout(energyColumn, 1);
    auto* typeColumn = new QVBoxLayout();
    typeColumn->setSpacing(6);
    typeColumn->addWidget(fieldLabel(l.editFieldType(), nullptr, nullptr, m_content));
    m_typeChips = new EditChoiceChips(typeChoices(), 4, m_content);
    m_typeChips->setObjectName(QStringLiteral("editTypeChips"));
    typeColumn->addWidget(m_typeChips);
    choices->addLayout(typeColumn, 1);
    column->addLayout(choices);
    connect(m_energyChips, &EditChoiceChips::chosen, this, [this](const QString& word) {
        m_form.energy = word;
        refreshMarks();
    });
    connect(m_typeChips, &EditChoiceChips::chosen, this, [this](const QString& type) {
        m_form.trackType = type;
        refreshMarks();
    });

    auto* noteIcon = new IconWidget(QStringLiteral("sticky_note_2"), white(0.4), 12);
    QVBoxLayout* notesGroup = fieldGroup(column);
    notesGroup->addWidget(fieldLabel(l.editFieldNotes(), nullptr, noteIcon, m_content));
    m_notes = new QPlainTextEdit(m_content);
    m_notes->setObjectName(QStringLiteral("editNotesField"));
    m_notes->setPlaceholderText(l.editNotesHint());
    m_notes->setFixedHeight(64); // two to three lines
    // The notes use the unmarked style for good: they have no original to compare with on screen,
    // so setFieldMark is not called for them. The replacement finds the padding by its exact text
    // and would do nothing if the template's wording changed.
    m_notes->setStyleSheet(editFieldStyle(false).replace(QStringLiteral("padding: 0 10px"),
                                                         QStringLiteral("padding: 4px 6px")));
    m_notes->setPlainText(m_form.notes);
    notesGroup->addWidget(m_notes);
    // This signal carries no text, unlike that of QLineEdit, so the handler reads the whole field.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        m_form.notes = m_notes->toPlainText();
        refreshMarks();
    });
    return m_content;
}

// Creates m_restoreAll, whose presence tells refreshMarks that the dialog is complete. This
// section is therefore built last, after the widgets that refreshMarks touches.
QWidget* DesktopEditDialog::buildFooter() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* footer = DialogCard::band(this, QStringLiteral("editDialogFooter"), false);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 12, 20, 14);
    row->setSpacing(10);
    m_restoreAll = editButton(l.editRestoreOriginal(), QStringLiteral("restore"),
                              QStringLiteral("QPushButton { color: #F59E0B; border: none; font-size: 12px; padding: 6px 8px; }"
                                             "QPushButton:hover { background: rgba(245,158,11,20); border-radius: 6px; }"),
                              footer);
    m_restoreAll->setObjectName(QStringLiteral("editRestoreAllButton"));
    connect(m_restoreAll, &QPushButton::clicked, this, &DesktopEditDialog::restoreAll);
    row->addWidget(m_restoreAll);
    row->addStretch(1);
    m_cancel = editButton(l.editCancel(), QString(),
                          QStringLiteral("QPushButton { color: rgba(255,255,255,153); border: none; font-size: 13px;"
                                         " padding: 8px 14px; }"
                                         "QPushButton:hover { background: rgba(255,255,255,15); border-radius: 8px; }"),
                          footer);
    m_cancel->setObjectName(QStringLiteral("editCancelButton"));
    connect(m_cancel, &QPushButton::clicked, this, &DesktopEditDialog::cancel);
    row->addWidget(m_cancel);
    m_save = editButton(l.editSave(), QString(),
                        QStringLiteral("QPushButton { color: white; background: #7C3AED; border: none; border-radius: 8px;"
                                       " font-size: 13px; font-weight: 600; padding: 8px 22px; }"
                                       "QPushButton:hover { background: #8B5CF6; }"),
                        footer);
    m_save->setObjectName(QStringLiteral("editSaveButton"));
    // Hidden at first. saveAndClose hands it to DialogCard::storeWhileSaving along with the Save
    // button.
    m_failure = new QLabel(footer);
    m_failure->setObjectName(QStringLiteral("saveFailure"));
    m_failure->setWordWrap(true);
    m_failure->setStyleSheet(QStringLiteral("QLabel { color: #EF4444; font-size: 12px; }"));
    m_failure->hide();
    row->addWidget(m_failure, 2);
    m_save->setFlat(false);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &DesktopEditDialog::save);
    row->addWidget(m_save);
    return footer;
}

// The border and the restore action depend only on whether the value differs. The badge also needs
// an original to show: if the analysis found no artist and the user types one, the field turns
// amber and offers the restore, but no "Original:" badge appears.
void DesktopEditDialog::setFieldMark(MarkedField& field, bool differs, const QString& original) {
    field.edit->setStyleSheet(editFieldStyle(differs));
    field.restore->setVisible(differs);
    field.badge->setVisible(differs && !original.isEmpty());
    if (differs && !original.isEmpty()) {
        const QString text = QStringLiteral("Original: ") + original;
        // Cut to 300 pixels so that a long original does not widen the card; the tooltip keeps the
        // full text. It is converted from plain text so that a title containing something like
        // "<b>" is shown literally and not as formatting.
        field.badge->setText(field.badge->fontMetrics().elidedText(text, Qt::ElideRight, 300));
        field.badge->setToolTip(Qt::convertFromPlainText(text));
    }
}

// Brings all marks in line with the form and may be called as often as needed. It leaves the texts
// of title, artist and notes alone, so code that changes those in the form must also set the
// fields, as restoreAll and applyIdentifyResult do.
void DesktopEditDialog::refreshMarks() {
    if (!m_restoreAll) {
        return; // still building
    }
    setFieldMark(m_title, m_form.titleDiffers(), m_form.originalTitle);
    setFieldMark(m_artist, m_form.artistDiffers(), m_form.originalArtist);
    // As with the text fields, a changed genre gets no badge when there was no original to name.
    const bool genreMarked = m_form.genreDiffers() && !m_form.originalGenre.isEmpty();
    m_genreBadge->setVisible(genreMarked);
    if (genreMarked) {
        m_genreBadge->setText(QStringLiteral("Original: ") + m_form.originalGenre);
    }
    m_genrePicker->refresh(m_form);
    m_energyMark->setVisible(m_form.energyDiffers());
    m_energyChips->setSelected(m_form.energy);
    m_typeChips->setSelected(m_form.trackType);
    const bool changed = m_form.hasChanges();
    m_modified->setVisible(changed);
    m_restoreAll->setVisible(changed);
}

// Resets the form first and then copies its texts to the fields. Genre, energy and type have no
// text to copy: refreshMarks passes them on. Nothing is stored until Save.
void DesktopEditDialog::restoreAll() {
    m_form.restoreAll();
    {
        // With the signals blocked, the three assignments do not each run a handler and a refresh
        // while some fields still show old text. The inner scope lifts the blocks before the
        // single refreshMarks below.
        const QSignalBlocker quietTitle(m_title.edit);
        const QSignalBlocker quietArtist(m_artist.edit);
        const QSignalBlocker quietNotes(m_notes);
        m_title.edit->setText(m_form.title);
        m_artist.edit->setText(m_form.artist);
        m_notes->setPlainText(m_form.notes);
    }
    refreshMarks();
}

// Puts the identified title, artist and genre into the form as if the user had edited them; they
// still need a Save to be stored. The notes are not touched.
void DesktopEditDialog::applyIdentifyResult(const IdentifyResult& result) {
    m_form.applyIdentified(result.title, result.artist, result.genre);
    {
        const QSignalBlocker quietTitle(m_title.edit);
        const QSignalBlocker quietArtist(m_artist.edit);
        m_title.edit->setText(m_form.title);
        m_artist.edit->setText(m_form.artist);
    }
    refreshMarks();
    // The artwork is requested right away, independently of Save. Strict parsing makes a malformed
    // address an invalid QUrl instead of a silently corrected one.
    if (result.artworkUrl && !result.artworkUrl->isEmpty()) {
        // Owned by the artwork service: it finishes and caches also when this dialog is gone.
        fireAndForget(m_root.get<DesktopArtworkService>().cacheIdentifiedArtwork(
                          m_track.id, QUrl(*result.artworkUrl, QUrl::StrictMode)),
                      "identified artwork");
    }
}

// A button's slot cannot await, so the coroutine is started here and runs on by itself. Callers
// learn of its success through the saved() signal.
void DesktopEditDialog::save() {
    fireAndForget(saveAndClose(), "save track edits");
}

// Stores the form and closes the card if that worked. The dialog can be destroyed during the wait,
// so after the co_await no member may be used until `self` has been checked.
QCoro::Task<> DesktopEditDialog::saveAndClose() {
    // A second Save during the wait ends here, so one edit is not written twice.
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<DesktopEditDialog> self(this);
    AppRoot& root = m_root;
    auto& overrides = m_root.get<TrackOverridesNotifier>();
    // The override as it is now: a beat grid adjusted in the waveform editor while this dialog
    // was open is carried over, not the copy read at opening.
    std::optional<TrackOverride> current;
    if (const TrackOverride* o = overrides.state().find(m_track.id)) {
        current = *o;
    }
    // No value means that there is nothing left to override, and the stored entry is then removed
    // instead of replaced.
    const std::optional<TrackOverride> next = m_form.overrideToSave(current);
    // Names the step by the title the track had when the dialog was opened, not by the edited one.
    const QString undoStep =
        AppLocalizations::of(root).editTrackTitle() + QStringLiteral(": ") + m_track.title;
    // Readers see the edit at once; the wait is for the disk.
    const auto write = [&] {
        return next ? overrides.setOverride(m_track.id, *next, undoStep)
                    : overrides.removeOverride(m_track.id, undoStep);
    };
    // Shown until the store holds the edit: the whole overrides map is written with it.
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    const QList<QWidget*> others{m_cancel, m_close, m_restoreAll};
    const QString logLine = QStringLiteral("[Overrides] Error guardando edición: ");
    QCoro::Task<bool> storing =
        DialogCard::storeWhileSaving(root, write, self.data(), m_save, others, m_failure, logLine);
    const bool stored = co_await std::move(storing);
    if (!self) {
        co_return;
    }
    // Cleared on success and on failure alike; otherwise a failed save would block every later
    // try.
    m_saving = false;
    if (!stored) {
        co_return;
    }
    // Emitted while the card still exists, so a receiver can still read track() and form().
    Q_EMIT saved();
    closeDialog();
}

// On an overlay the layer is told to finish and takes care of the card. A card without one hides
// and deletes itself, with deleteLater because this often runs inside the click of one of its own
// buttons, which must outlive the signal.
void DesktopEditDialog::closeDialog() {
    if (auto* layer = qobject_cast<OverlayLayer*>(parentWidget())) {
        layer->finish(0);
    } else {
        hide();
        deleteLater();
    }
}

void DesktopEditDialog::showNotice(const QString& text, QColor color, int durationMs) {
    showWindowNotice(this, Notice(text, color, durationMs));
}
