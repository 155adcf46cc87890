/*
 * Builds the library page's top bar and runs the two imports that start from it. Typing goes into
 * m_pendingText and, once the debounce timer fires, into TrackTableSearchHolder; the page hands
 * the current query back through setValues, which rewrites the field only when the query came from
 * elsewhere. Resizes and layout requests lead to applyWidth, which decides what is compact or
 * hidden. The imports are coroutines that take the root before they wait, because the toolbar may
 * be destroyed while a picker or question is open.
 */
#include "ui/desktop/library/track_table_toolbar.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "providers/library_table_state.h"
#include "providers/shell_providers.h"
#include "services/folders_service.h"
#include "services/import_controller.h"
#include "ui/desktop/library/filter_chips.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/awaited_dialog.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {


} // namespace

// Does nothing for an empty list, so importFiles can pass the picker's result on unchecked. One
// route runs, not both: the return after the hook keeps the same files from being imported a
// second time.
void importAndAnalyzeLibraryFiles(AppRoot& root, const QStringList& files) {
    if (files.isEmpty()) {
        return;
    }
    ShellHooks& hooks = root.get<ShellHooks>();
    if (hooks.importAndAnalyzeFiles) {
        hooks.importAndAnalyzeFiles(files, false);
        return;
    }
    fireAndForget(root.get<ImportController>().importFiles(files, false), "library import");
}

namespace {
// The metrics and the two paintEvents share this font, so the room measured for a label and the
// text drawn into it belong together. Change the size here, not in one of the users.
QFont toolbarButtonFont() {
    return pixelFont(11, QFont::DemiBold);
}
// The padding narrows with the bar: compact buttons show their icon alone.
LabelledButton::Metrics toolbarButtonMetrics(bool compact) {
    return {compact ? 7 : 12, 14, 6, toolbarButtonFont()};
}
} // namespace

// Starts with the wide metrics; applyWidth switches them later through setCompact. Only the icon's
// name is kept, and paintEvent draws it from that name each time.
ToolbarButton::ToolbarButton(QString icon, QString label, QWidget* parent)
    : LabelledButton(std::move(label), toolbarButtonMetrics(false), parent), m_icon(std::move(icon)) {
    setHoverFade(120);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(26);
}

void ToolbarButton::setCompact(bool compact) {
    // The base class's icon-only state is the one record of being compact, so no second flag can
    // disagree with it. applyWidth calls this on each resize and layout request, hence the early
    // return when nothing changes.
    if (compact == isIconOnly()) {
        return;
    }
    setMetrics(toolbarButtonMetrics(compact));
    setIconOnly(compact);
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(kDeepViolet, 0.3), 0.5));
    // The fill's opacity grows with the hover fade: 0.1 at level 0, 0.15 at level 0.5, 0.2 at
    // level 1.
    p.setBrush(withOpacity(kDeepViolet, 0.1 + 0.1 * hoverLevel()));
    // A 0.5 px pen is centred on the outline, so half of it lies outside the path. The inset of
    // 0.25 px keeps that half within the widget instead of being cut off at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
    MaterialIcons::paint(p, iconBox(), m_icon, withOpacity(kDeepViolet), 14);
    if (showsLabel()) {
        p.setFont(toolbarButtonFont());
        p.setPen(withOpacity(kDeepViolet));
        p.drawText(labelBox(), Qt::AlignLeft | Qt::AlignVCenter, label());
    }
}

SmartSuggestToggle::SmartSuggestToggle(AppRoot& root, QWidget* parent)
    : LabelledButton(QStringLiteral("Suggest"), {10, 14, 6, toolbarButtonFont()}, parent), m_root(root), m_lit(new AnimatedValue(this, 120, QEasingCurve::Linear, 0.0)),
      m_border(new AnimatedValue(this, 120, QEasingCurve::Linear, withOpacity(0xFFFFFFFF, 0.1))) {
    setCursor(Qt::PointingHandCursor);
    setHint(QStringLiteral("Smart Suggest (Ctrl+G)"));
    setFixedHeight(26);
    root.get<SmartSuggestOpenHolder>().watch(this, [this] { restyle(); });
    restyle();
    // The tap flips the holder and nothing else. The look follows through the watch set up above,
    // so a panel opened or closed from elsewhere changes the button in the same way.
    connect(this, &TappableWidget::tapped, this, [this] {
        auto& open = m_root.get<SmartSuggestOpenHolder>();
        open.set(!open.get());
    });
}

// Being open and being hovered light the fill equally, but the border tells them apart. A closed,
// hovered button animates to fill 1.0 with a 0.4 violet border; an open one gets the solid violet
// border whether hovered or not; otherwise both return to their faint resting look.
void SmartSuggestToggle::restyle() {
    const bool open = m_root.get<SmartSuggestOpenHolder>().get();
    const bool lit = open || isHovered();
    m_lit->animateTo(lit ? 1.0 : 0.0);
    m_border->animateTo(open  ? QColor::fromRgba(0xFF8B5CF6)
                        : lit ? withOpacity(kDeepViolet, 0.4)
                              : withOpacity(0xFFFFFFFF, 0.1));
}

void SmartSuggestToggle::paintEvent(QPaintEvent*) {
    // One level drives all the layers, so they cross-fade in step. At 0.25 the white fill has
    // opacity 0.03 (0.04 * 0.75) and the gradient over it 0.25; at 0 the gradient is not drawn.
    const qreal lit = m_lit->real();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // The faint fill under the gradient, which fades in over it.
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(0xFFFFFFFF, 0.04 * (1 - lit)));
    p.drawRoundedRect(box, 6, 6);
    if (lit > 0) {
        QLinearGradient g(box.topLeft(), box.topRight());
        g.setColorAt(0, withOpacity(0xFF8B5CF6, lit));
        g.setColorAt(1, withOpacity(0xFF6366F1, lit));
        p.setBrush(g);
        p.drawRoundedRect(box, 6, 6);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(m_border->color(), 0.5));
    p.drawRoundedRect(box, 6, 6);
    const QColor fg = blendColors(withOpacity(0xFFFFFFFF, 0.38), Qt::white, lit);
    MaterialIcons::paint(p, iconBox(), QStringLiteral("auto_awesome"), fg, 14);
    if (showsLabel()) {
        p.setFont(toolbarButtonFont());
        p.setPen(fg);
        p.drawText(labelBox(), Qt::AlignLeft | Qt::AlignVCenter, label());
    }
}

TrackTableToolbar::TrackTableToolbar(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("trackTableToolbar"));
    setFixedHeight(kHeight);
    const AppLocalizations& l = AppLocalizations::of(root);
    // The default question, which a caller may replace. It looks the texts up when the question is
    // asked, not now, and holds the root by pointer, so it depends on the root but not on this
    // toolbar.
    askCreateFolder = [rootPtr = &root](QWidget* parentWidget, FolderPickResult pick) {
        return showFolderImportDialog(AppLocalizations::of(*rootPtr), parentWidget, std::move(pick));
    };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    // The bar narrows itself by dropping parts (see applyWidth); its layout sets no minimum.
    row->setSizeConstraint(QLayout::SetNoConstraint);

    m_title = plainLabel(l.libraryTitle(), this);
    m_title->setStyleSheet(QStringLiteral("color: rgba(255,255,255,138); font-size: 11px; font-weight: bold; "
                                          "letter-spacing: 1.5px;"));
    row->addWidget(m_title);
    row->addSpacing(12);
    m_count = plainLabel(QString(), this);
    m_count->setStyleSheet(QStringLiteral("color: #7C3AED; background: rgba(124,58,237,38); border-radius: 8px; "
                                          "padding: 0 8px; font-size: 11px; font-weight: 600;"));
    m_count->setFixedHeight(20);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    m_favoritesChip = new FavoritesFilterChip(root, this);
    row->addWidget(m_favoritesChip, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    m_originChip = new OriginFilterChip(root, this);
    row->addWidget(m_originChip, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    m_missingChip = new MissingFilesChip(root, this);
    row->addWidget(m_missingChip, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    m_multiSelect = new MultiSelectActions(root, this);
    m_multiSelect->hide();
    row->addWidget(m_multiSelect, 0, Qt::AlignVCenter);
    // This stretch and the search field both have factor 1, so they share the spare room until the
    // field reaches its 260 px maximum; beyond that the stretch takes the rest and keeps the
    // buttons at the right.
    row->addStretch(1);
    row->addSpacing(12);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("librarySearchField"));
    m_search->setMinimumWidth(100);
    m_search->setMaximumWidth(260);
    m_search->setFixedHeight(30);
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_search->addAction(MaterialIcons::icon(QStringLiteral("search"), withOpacity(0xFFFFFFFF, 0.38), 14),
                        QLineEdit::LeadingPosition);
    m_clear = m_search->addAction(MaterialIcons::icon(QStringLiteral("close"), withOpacity(0xFFFFFFFF, 0.3), 14),
                                  QLineEdit::TrailingPosition);
    m_clear->setVisible(false);
    m_search->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; font-size: 12px; background: rgba(255,255,255,10); "
        "border: 0.5px solid rgba(255,255,255,26); border-radius: 6px; padding: 0 6px; }"
        "QLineEdit:focus { border-color: #7C3AED; }"));
    row->addWidget(m_search, 1);
    row->addSpacing(8);

    m_import = new ToolbarButton(QStringLiteral("add"), l.libraryImport(), this);
    m_import->setObjectName(QStringLiteral("libraryImportButton"));
    row->addWidget(m_import);
    row->addSpacing(4);
    m_folder = new ToolbarButton(QStringLiteral("folder_open"), l.libraryFolder(), this);
    m_folder->setObjectName(QStringLiteral("libraryFolderButton"));
    m_folder->setHint(l.libraryImportFolderTooltip());
    row->addWidget(m_folder);
    row->addSpacing(6);
    m_suggest = new SmartSuggestToggle(root, this);
    row->addWidget(m_suggest);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(300);
    connect(&m_debounce, &QTimer::timeout, this, [this] { m_root.get<TrackTableSearchHolder>().set(m_pendingText); });
    // textEdited comes from the user's typing only, not from setText() or clear(), so a query set
    // by setValues does not start the timer. Each keystroke restarts it: with 300 ms, "a" at 0 ms
    // and "ab" at 200 ms send just "ab" at 500 ms.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_pendingText = text;
        m_debounce.start();
    });
    connect(m_clear, &QAction::triggered, this, &TrackTableToolbar::clearSearch);
    connect(m_import, &TappableWidget::tapped, this, [this] { fireAndForget(importFiles(), "library import"); });
    connect(m_folder, &TappableWidget::tapped, this, [this] { fireAndForget(importFolder(), "folder import"); });
    // The holder serves as a signal here: its value is not read, and a change of it moves the
    // focus into the field.
    root.get<SearchFocusTriggerHolder>().watch(this, [this] { m_search->setFocus(Qt::OtherFocusReason); });
    // Needed before the first resize too, since the search field's placeholder is set nowhere
    // else.
    applyWidth();
}

// Text typed but not yet sent when the toolbar goes away is dropped; it does not reach the search
// holder.
TrackTableToolbar::~TrackTableToolbar() {
    m_debounce.stop();
}

void TrackTableToolbar::setValues(int trackCount, int selectedCount, const QString& searchQuery) {
    m_multiSelect->setSelectedCount(selectedCount);
    m_multiSelect->setVisible(selectedCount > 1);
    m_count->setText(AppLocalizations::of(m_root).tracksCount(trackCount));
    // A text set elsewhere shows in the field; the field's own debounced updates leave it alone.
    if (searchQuery != m_searchQuery && searchQuery != m_search->text()) {
        // Reached only when the page's query differs from the last one it passed. With "ab" passed
        // before and "abc" typed but not yet sent, a rebuild that passes "ab" again leaves the
        // field at "abc".
        m_search->setText(searchQuery);
        if (!searchQuery.isEmpty()) {
            m_search->setCursorPosition(int(searchQuery.size()));
        }
    }
    // Stored after the comparison above, which needs the query of the previous call.
    m_searchQuery = searchQuery;
    m_clear->setVisible(!searchQuery.isEmpty());
}

// The timer is stopped first, or a pending text would be written to the holder after the clearing.
// clear() does not emit textEdited, so the holder has to be emptied here as well.
void TrackTableToolbar::clearSearch() {
    m_debounce.stop();
    m_search->clear();
    m_root.get<TrackTableSearchHolder>().set(QString());
}

QCoro::Task<> TrackTableToolbar::importFiles() {
    // Taken before the wait: the toolbar may be gone when the picker answers, so no member is
    // touched after the co_await.
    AppRoot& root = m_root;
    const QStringList files = co_await pickAudioFiles(root.get<FileDialogsSlot>().get());
    importAndAnalyzeLibraryFiles(root, files);
}

QCoro::Task<> TrackTableToolbar::importFolder() {
    QPointer<TrackTableToolbar> self(this);
    AppRoot& root = m_root;
    std::optional<FolderPickResult> pick = co_await pickAudioFolder(root.get<FileDialogsSlot>().get());
    // Without a pick there is nothing to import, and without the toolbar there is no widget left
    // to ask the question from.
    if (!pick || !self) {
        co_return;
    }
    // The copy lives in the coroutine's frame, so the callable stays valid while the question is
    // open even if the toolbar, which owns the original, is destroyed.
    auto ask = askCreateFolder;
    const std::optional<bool> answer = co_await ask(this, *pick);
    // The files are imported whatever the answer, a dismissed question included; the answer
    // decides only about the folders. From here on only the root and locals are used, because the
    // toolbar may have gone during the question.
    importAndAnalyzeLibraryFiles(root, pick->files);
    if (answer.value_or(false)) {
        // The ids the import gives the files: two songs of the same name and size are two tracks.
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        QCoro::Task<QHash<QString, QString>> resolving =
            root.get<ImportController>().trackIdsFor(pick->files);
        QHash<QString, QString> ids = co_await std::move(resolving);
        co_await createFolderStructureFromImport(root.get<FoldersService>(), *pick, std::move(ids));
        // Bumped after the folders have been created, so whoever reacts to the new version finds
        // them complete.
        root.get<FoldersVersionHolder>().bump();
    }
}

void TrackTableToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidth();
}

bool TrackTableToolbar::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A control that grew or came (a longer count, the missing files' chip) may leave the bar
    // too narrow for what it shows.
    if (event->type() == QEvent::LayoutRequest) {
        applyWidth();
    }
    return handled;
}

int TrackTableToolbar::givingWayWidth(bool shownOnly) const {
    int width = 0;
    for (const QWidget* part : {static_cast<const QWidget*>(m_title), static_cast<const QWidget*>(m_count),
                                static_cast<const QWidget*>(m_suggest)}) {
        // isHidden() is true for a part hidden itself, not for one whose parent is not on screen
        // yet, so the sum is also right before the bar is shown.
        if (!shownOnly || !part->isHidden()) {
            width += part->minimumSizeHint().width();
        }
    }
    return width;
}

// Only the parts shown now are taken off. A hidden part is not in the layout's minimum to begin
// with, and subtracting it would make the hint too small.
QSize TrackTableToolbar::minimumSizeHint() const {
    // The title, the count and the Suggest toggle give way before anything else is squeezed.
    return QWidget::minimumSizeHint() - QSize(givingWayWidth(true), 0);
}

void TrackTableToolbar::applyWidth() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // 32 is the row's left and right margin of 16 px each. A bar 552 px wide has 520 inside and
    // keeps its labels; at 551 px it turns compact.
    const int inner = width() - 32;
    m_compact = inner < kCompactWidth;
    m_import->setCompact(m_compact);
    m_folder->setCompact(m_compact);
    // Narrow below its width, and whenever the bar's other controls at their smallest would not
    // fit beside the title, the count and the Suggest toggle; the title goes too when even it
    // does not fit (a panel's header names the page then).
    const int others = layout()->minimumSize().width() - givingWayWidth(true);
    // others is the need of the remaining controls whichever of the three parts show now; without
    // that, hiding a part would make room that brings it straight back. If others is 300 and the
    // three take 180, a 470 px bar is narrow although it has 438 inside. A title of 80 still shows
    // then, since 380 fits.
    const bool narrow = inner < kNarrowWidth || width() < others + givingWayWidth(false);
    m_search->setPlaceholderText(m_compact ? l.librarySearchHintCompact() : l.librarySearchHint());
    m_folder->setHint(l.libraryImportFolderTooltip());
    m_title->setVisible(width() >= others + m_title->minimumSizeHint().width());
    m_count->setVisible(!narrow);
    m_suggest->setVisible(!narrow);
}

void TrackTableToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF0E0E0E));
    p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), withOpacity(0xFFFFFFFF, 0.1));
}

// The texts are read from l before the wait, so l is not needed while the dialog is open. pick is
// taken by value, which lets the coroutine own it.
QCoro::Task<std::optional<bool>> showFolderImportDialog(const AppLocalizations& l, QWidget* parent,
                                                        FolderPickResult pick) {
    AwaitedWidget<QDialog> owner(new QDialog(parent));
    QDialog* dialog = owner.get();
    dialog->setWindowTitle(l.libraryCreateFolderTitle());
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #1A1A1A; border: 0.5px solid rgba(255,255,255,20); "
                                         "border-radius: 14px; } QLabel { color: rgba(255,255,255,200); }"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = plainLabel(l.libraryCreateFolderTitle(), dialog);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: white;"));
    column->addWidget(title);
    const QString count = QString::number(pick.files.size());
    auto* text = plainLabel(count + l.libraryFolderFilesFound() + QLatin1Char('"') + pick.folderName +
                                QLatin1Char('"') + l.libraryFolderQuestion(),
                            dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    if (pick.hasSubfolders()) {
        auto* note = plainLabel(QString::number(pick.subfolderCount()) + l.librarySubfoldersPreserved(), dialog);
        note->setStyleSheet(QStringLiteral("color: #22C55E;"));
        column->addWidget(note);
    }
    auto* box = plainLabel(pick.folderName + QStringLiteral("  \u2014  ") + count + QStringLiteral(" tracks"), dialog);
    box->setStyleSheet(QStringLiteral("color: #8B5CF6; font-weight: bold; background: rgba(124,58,237,26); "
                                      "border-radius: 8px; padding: 8px;"));
    column->addWidget(box);
    if (pick.hasSubfolders()) {
        int shown = 0;
        int more = 0;
        for (const auto& entry : pick.filesBySubfolder) {
            // An entry without a name is not listed and not counted among the further ones either.
            if (entry.key.isEmpty()) {
                continue;
            }
            // Five subfolders are listed and the rest only counted: with eight of them, more ends
            // at 3 and the last line reads "+3 more...".
            if (shown == 5) {
                ++more;
                continue;
            }
            ++shown;
            // Only the last part of the path is shown, so "a/b/c" appears as "c".
            const QString last = entry.key.section(QLatin1Char('/'), -1);
            column->addWidget(plainLabel(QStringLiteral("\u21b3 ") + last + QStringLiteral("  ") +
                                             QString::number(entry.value.size()),
                                         dialog));
        }
        if (more > 0) {
            auto* line = plainLabel(QStringLiteral("+") + QString::number(more) + QStringLiteral(" more..."), dialog);
            line->setStyleSheet(QStringLiteral("font-style: italic;"));
            column->addWidget(line);
        }
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton(l.libraryJustImport(), dialog);
    auto* yes = new QPushButton(pick.hasSubfolders() ? l.libraryCreateWithSubfolders() : l.libraryCreateFolder(),
                                dialog);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    // QDialog uses 0 for Rejected and 1 for Accepted. A code of its own keeps the "just import"
    // button apart from Escape or closing the window, which end as Rejected and count as no
    // answer.
    constexpr int kNo = 2;
    QObject::connect(no, &QPushButton::clicked, dialog, [d = dialog] { d->done(kNo); });
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    const std::optional<int> result = co_await dialogResult(owner.get());
    if (!result || *result == QDialog::Rejected) {
        co_return std::nullopt;
    }
    co_return *result == QDialog::Accepted;
}
