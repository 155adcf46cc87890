/*
 * Builds the list of keyboard shortcuts from localized texts and lays it out as a sheet on an
 * overlay. The list is plain data in a fixed section order; the sheet cuts it into two scrollable
 * columns, each column stacks its sections, and each shortcut becomes a key badge with a
 * description beside it. The texts are read when the list is built, so a sheet that is already
 * open keeps its language.
 */
#include "ui/desktop/shell/shortcuts_help.h"

#include "l10n/app_localizations.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/waveform/cue_keys.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Stacks the title and one row per shortcut. The bottom margin of 16 separates a section from the
// next, since the column around it has no spacing of its own.
QWidget* buildSection(const DesktopShortcutsHelp::Section& section, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    auto* title = new QLabel(section.title, box);
    title->setObjectName(QStringLiteral("helpSectionTitle"));
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 1.2px;")
            .arg(cssColor(withOpacity(kViolet, 0.8))));
    column->addWidget(title);
    column->addSpacing(6);
    for (const DesktopShortcutsHelp::Shortcut& s : section.shortcuts) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(10);
        row->addWidget(new KeyBadge(s.keys, box));
        auto* description = new QLabel(s.description, box);
        description->setObjectName(QStringLiteral("helpDescription"));
        description->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(withOpacity(Qt::white, 0.6))));
        // The badge has a fixed size, so the stretch gives the description all the remaining
        // width.
        row->addWidget(description, 1);
        // The row is created without a parent; adding it here hands it to the column's layout,
        // which then owns it.
        column->addLayout(row);
    }
    return box;
}

QScrollArea* buildColumn(const QList<DesktopShortcutsHelp::Section>& sections, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("helpColumn"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, which is why the horizontal scroll bar can
    // stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the scroll area and its content have to be transparent, or they would cover the dark
    // background the card paints.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #helpColumnContent { background: transparent; }"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("helpColumnContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const DesktopShortcutsHelp::Section& section : sections) {
        column->addWidget(buildSection(section, content));
    }
    // Takes up the spare height, so that a short column keeps its sections at the top instead of
    // spreading them.
    column->addStretch(1);
    // The content gets its layout before it is handed over, because a layout added afterwards
    // would not make it visible by itself. The scroll area owns the content from here on.
    scroll->setWidget(content);
    return scroll;
}

// The sheet's card: rounded dark background; everything else is laid out inside.
class HelpCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF1A1A2Eu));
        // The corners outside the curve stay unpainted, so what lies behind the card shows there.
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};
} // namespace

namespace DesktopShortcutsHelp {

// Also used by the full list below, so a change here shows in its waveform section as well.
QList<Shortcut> editorPlayheadShortcuts(const AppLocalizations& l) {
    return {
        {l.keyNameEnter(), l.shortcutPlaceCue()},
        {l.keyNameSpace(), l.shortcutPlayPause()},
        {l.keyNameLeft() + QStringLiteral(" / ") + l.keyNameRight(), l.shortcutSeekBeat()},
    };
}

// The order of the sections matters: the sheet splits the list by position, so a section inserted
// among the first two pushes another into the right column. The same key may stand in several
// sections with different meanings, such as S for shuffle in the library and for the snap mode in
// the waveform.
QList<Section> sections(const AppLocalizations& l) {
    const QString shift = l.keyNameShift() + QLatin1Char('+');
    const QString upDown = l.keyNameUp() + QStringLiteral(" / ") + l.keyNameDown();
    const QString leftRight = l.keyNameLeft() + QStringLiteral(" / ") + l.keyNameRight();
    QList<Shortcut> cues;
    // The letter keys come from the binding table itself, so a cue type added there appears here
    // without a further edit. The description is put together as prefix, type name and suffix.
    for (const CueKeyBinding& binding : kCueKeyBindings) {
        cues.append({QString::fromLatin1(binding.letter),
                     l.shortcutCuePrefix() + cueTypeDisplayName(binding.type) + l.shortcutCueSuffix()});
    }
    cues += editorPlayheadShortcuts(l);
    cues += QList<Shortcut>{
        {shift + leftRight, l.shortcutSeekBars()},      {QStringLiteral("S"), l.shortcutSnapMode()},
        {QStringLiteral("P"), l.shortcutCueList()},     {l.keyNameDelete(), l.shortcutDeleteCue()},
        {QStringLiteral("Esc"), l.shortcutCancelCue()},
    };
    return {
        {l.shortcutSectionGeneral(),
         {{QStringLiteral("Ctrl+1 … Ctrl+7"), l.shortcutNavigate()},
          {QStringLiteral("Ctrl+K"), l.shortcutQuickSearch()},
          {QStringLiteral("Ctrl+F"), l.shortcutSearch()},
          {QStringLiteral("Ctrl+O"), l.shortcutImport()},
          {QStringLiteral("Ctrl+E"), l.shortcutExport()},
          {QStringLiteral("Ctrl+N"), l.shortcutFlow()},
          {QStringLiteral("Ctrl+G"), l.shortcutSmartSuggest()},
          {QStringLiteral("W"), l.shortcutWaveform()},
          {QStringLiteral("F1"), l.shortcutHelp()}}},
        {l.shortcutSectionLibrary(),
         {{upDown, l.shortcutRowUpDown()},
          {shift + upDown, l.shortcutExtendSelection()},
          {QStringLiteral("Ctrl+A"), l.shortcutSelectAll()},
          {l.keyNameEnter(), l.shortcutPlaySelected()},
          {l.keyNameSpace(), l.shortcutPlayPause()},
          {leftRight, l.shortcutPlayerPrevNext()},
          {QStringLiteral("S"), l.shortcutShuffle()},
          {QStringLiteral("R"), l.shortcutRepeat()},
          {QStringLiteral("E"), l.shortcutEditTrack()},
          {QStringLiteral("F"), l.shortcutFavorite()},
          {QStringLiteral("I"), l.shortcutTrackInfo()},
          {QStringLiteral("Ctrl+C"), l.shortcutCopyInfo()},
          {shift + QStringLiteral("F10") + QStringLiteral(", ") + l.keyNameMenu(), l.shortcutTrackMenu()},
          {l.keyNameDelete(), l.shortcutRemoveTrack()},
          {QStringLiteral("Esc"), l.shortcutClearSelection()},
          {l.keyNameDoubleClick(), l.shortcutPlayTrack()},
          {QStringLiteral("Ctrl+") + l.keyNameClick(), l.shortcutSelectMultiple()},
          {shift + l.keyNameClick(), l.shortcutSelectRange()}}},
        {l.shortcutSectionSet(),
         {{QStringLiteral("Alt+") + l.keyNameUp() + QStringLiteral(" / ") + l.keyNameDown(), l.shortcutMoveInSet()}}},
        {l.shortcutSectionWaveform(), cues},
        {l.shortcutSectionEditing(),
         {{QStringLiteral("Ctrl+Z"), l.shortcutUndo()}, {QStringLiteral("Ctrl+") + shift + QStringLiteral("Z"), l.shortcutRedo()}}},
        {l.shortcutSectionWorkspace(),
         {{QStringLiteral("Ctrl+Alt+1 … 6"), l.shortcutLayouts()}, {QStringLiteral("Esc"), l.shortcutRestorePanel()}}},
    };
}

// Lays out the whole card first, then puts it on a layer over the host and returns that layer
// without waiting for a result.
OverlayLayer* show(QWidget* host, const AppLocalizations& l10n) {
    auto* card = new HelpCard;
    card->setObjectName(QStringLiteral("shortcutsHelp"));
    // Leaves 48 pixels of the host's height free, within limits of 200 and 520: a host 400 high
    // gives 352, one 800 high gives 520. The height is taken once, so the card does not follow
    // later resizing of the host.
    const int height = std::min(520, std::max(200, host->height() - 48));
    card->setFixedSize(620, height);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(new IconWidget(QStringLiteral("keyboard"), kViolet, 22, card));
    header->addSpacing(10);
    auto* title = new QLabel(l10n.settingsSectionShortcuts(), card);
    title->setObjectName(QStringLiteral("helpTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 700;"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(new KeyBadge(QStringLiteral("F1"), card));
    header->addSpacing(8);
    auto* close = new IconWidget(QStringLiteral("close"), withOpacity(Qt::white, 0.4), 18, card);
    close->setObjectName(QStringLiteral("helpClose"));
    // The icon has to receive the mouse itself. With this attribute set, Qt would pass the click
    // to whatever lies beneath, and the filter installed below would not see it.
    close->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    close->setCursor(Qt::PointingHandCursor);
    header->addWidget(close);
    column->addLayout(header);
    column->addSpacing(20);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);
    // The list is built once and cut at the same index for both columns: sections 0 and 1 go left,
    // 2 to 5 go right. Equal stretch gives the columns equal shares of the width.
    const QList<Section> all = sections(l10n);
    columns->addWidget(buildColumn(all.mid(0, kLeftColumnSections), card), 1);
    columns->addWidget(buildColumn(all.mid(kLeftColumnSections), card), 1);
    column->addLayout(columns, 1);

    OverlayLayer::Options options;
    options.barrierOpacity = 0.54;
    auto* layer = new OverlayLayer(host, card, options);
    // The close icon is a plain widget: its click finishes the sheet.
    class CloseFilter : public QObject {
    public:
        CloseFilter(OverlayLayer* layer, QObject* parent) : QObject(parent), m_layer(layer) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // Acts on the release, not the press, and consumes it; other events pass through to
            // the icon.
            if (event->type() == QEvent::MouseButtonRelease) {
                m_layer->finish(0);
                return true;
            }
            return false;
        }

    private:
        OverlayLayer* m_layer;
    };
    // The filter is a child of the icon, so it is deleted together with the icon it watches.
    close->installEventFilter(new CloseFilter(layer, close));
    return layer;
}

} // namespace DesktopShortcutsHelp

// The font must be complete before the size is fixed, because the size is measured from the label
// in that font.
KeyBadge::KeyBadge(const QString& label, QWidget* parent) : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("keyBadge"));
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setPixelSize(10);
    m_font.setWeight(QFont::DemiBold);
    setFixedSize(sizeHint());
}

// Adds 6 pixels left and right, 2 above and below, and 1 more row at the bottom for the shadow. A
// label 20 wide in a font 13 high gives 32 x 18.
QSize KeyBadge::sizeHint() const {
    const QFontMetrics fm(m_font);
    return QSize(fm.horizontalAdvance(m_label) + 12, fm.height() + 4 + 1);
}

void KeyBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixels put the 1 pixel outline exactly on the pixel grid, and the extra pixel at
    // the bottom leaves room for the shadow. A badge of 32 x 18 gets a box of 31 x 16.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 77));
    // The shadow is the same box one pixel lower. It is drawn first, so that the opaque box covers
    // all but its lower rim.
    p.drawRoundedRect(box.translated(0, 1), 4, 4);
    p.setPen(QPen(withOpacity(Qt::white, 0.15), 1));
    p.setBrush(QColor(0xFF2A2A3Cu));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(m_font);
    p.setPen(withOpacity(Qt::white, 0.7));
    // Centred in the box and not in the whole widget, otherwise the shadow's row would shift the
    // text down.
    p.drawText(box, Qt::AlignCenter, m_label);
}
