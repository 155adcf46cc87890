/*
 * Shows the user's smart collections as a list of tiles beside the selected collection's tracks,
 * and runs the dialogs that create, edit and delete them. The state lives in notifiers and holders
 * reached through AppRoot: a tap on a tile writes the selected id there, and the watchers set in
 * the page's constructor then bring the list and the right side up to date. The list panel passes
 * the user's wishes on as signals; the page answers with coroutines that await a dialog, then the
 * store's write, then call afterChange. A coroutine can outlast the page, so a QPointer is checked
 * after an await before the page is touched.
 */
#include "ui/desktop/collections/smart_collections_screen.h"

#include "constants/collection_icons.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/smart_collections_providers.h"
#include "services/smart_collections_service.h"
#include "ui/desktop/collections/collection_tracks_panel.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/collections/presets_dialog.h"
#include "ui/desktop/collections/smart_collection_editor.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/hover_actions.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Awaits one change of the store; false, logged, when its write failed (the change then lives
// in memory only and would be gone at the next start, so the page says so).
template <class T> QCoro::Task<bool> collectionWriteSucceeded(QCoro::Task<T> change) {
    // The task is a parameter by value, so it lives in this coroutine's frame until the write
    // ends. The value it yields is dropped: callers learn the outcome from the bool. A
    // std::exception stops here instead of leaving through the page's coroutine, which would then
    // skip afterChange.
    try {
        co_await std::move(change);
        co_return true;
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Error guardando SmartCollections: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
}

} // namespace

namespace {

// An unknown count and a count of zero read differently: nullopt gives "…", 0 gives "0".
// CollectionTile::setCount also compares this text to find out whether the count has changed.
QString collectionTileCountText(std::optional<int> count) {
    return count ? QString::number(*count) : QStringLiteral("…");
}

// Everything a tile shows of its collection.
bool sameCollectionTileLook(const SmartCollection& a, const SmartCollection& b) {
    // CollectionsListPanel::rebuild keeps its tiles as long as this holds for each pair. The
    // connections of a tile also carry a copy of its collection for the edit and delete signals,
    // so a field left out here could leave both the picture and that copy behind the list.
    return a.id == b.id && a.updatedAt == b.updatedAt && a.name == b.name && a.color == b.color && a.icon == b.icon &&
           a.rules == b.rules && a.logicMode == b.logicMode;
}

} // namespace

// Colour, name, summary and selection have no setter, so a change in one of them takes a new tile;
// only the count and the tooltips can be set later. l10n is kept by reference and must outlive the
// tile, as setCount reads its plural forms again.
CollectionTile::CollectionTile(const AppLocalizations& l10n, const SmartCollection& collection,
                               std::optional<int> count, bool selected, const QString& summary,
                               QWidget* parent)
    : TappableWidget(parent), m_l10n(l10n), m_color(QColor::fromRgba(collection.color)), m_selected(selected),
      m_summary(summary) {
    setObjectName(QStringLiteral("collectionTile_") + collection.id);
    setCursor(Qt::PointingHandCursor);
    setHoverFade(kCollectionHoverFadeMs);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(10);
    auto* icon = new CollectionIconBox(36, 18, this);
    icon->setObjectName(QStringLiteral("tileIcon"));
    icon->setLook(m_color, collectionIconName(collection.icon), selected ? 0.25 : 0.12);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ElidedTextLabel(collection.name, pixelFont(13, selected ? QFont::DemiBold : QFont::Normal),
                                     selected ? QColor(Qt::white) : white(0.7), 1, this);
    name->setObjectName(QStringLiteral("tileName"));
    texts->addWidget(name);
    m_subtitle = new ElidedTextLabel(subtitleFor(count), pixelFont(11), white(0.4), 1, this);
    m_subtitle->setObjectName(QStringLiteral("tileSubtitle"));
    texts->addWidget(m_subtitle);
    // The texts take the spare width, which keeps the pill and the buttons at the right edge.
    row->addLayout(texts, 1);
    TintedPill::Look pill;
    pill.color = m_color;
    pill.fill = 0.15;
    pill.border = 0;
    pill.textPx = 11;
    pill.weight = QFont::Bold;
    pill.padding = QMargins(8, 3, 8, 3);
    m_count = new TintedPill(QString(), collectionTileCountText(count), pill, this);
    m_count->setObjectName(QStringLiteral("tileCount"));
    row->addWidget(m_count);
    m_edit = new CollectionIconButton(QStringLiteral("edit"), QString(), 16, kViolet, this);
    m_edit->setObjectName(QStringLiteral("tileEdit"));
    m_delete = new CollectionIconButton(QStringLiteral("delete_outline"), QString(), 16, kRed, this);
    m_delete->setObjectName(QStringLiteral("tileDelete"));
    row->addWidget(m_edit);
    row->addWidget(m_delete);
    // The buttons start hidden and take no room in the row; when hoverChanged brings them in, the
    // texts beside them get narrower.
    m_edit->hide();
    m_delete->hide();
    connect(m_edit, &TappableWidget::tapped, this, &CollectionTile::editRequested);
    connect(m_delete, &TappableWidget::tapped, this, &CollectionTile::deleteRequested);
    // Runs hoverChanged for the keys too. Without it the buttons would stay hidden for someone who
    // reaches the tile without a pointer.
    HoverActions::followKeys(this, [this] { hoverChanged(); });
}

QString CollectionTile::subtitle() const { return m_subtitle->text(); }

// The summary is joined on as it is, so a separator between it and the track count has to come
// with the summary. With a plural form of "%1 tracks" an unknown count gives "… tracks" followed
// by the summary.
QString CollectionTile::subtitleFor(std::optional<int> count) const {
    // While the count is not known yet it reads "…" in the plural's place.
    const QString tracks = count ? AppLocalizations::counted(*count, m_l10n.collectionTileTracksOne(),
                                                             m_l10n.collectionTileTracksOther())
                                 : m_l10n.collectionTileTracksOther().arg(collectionTileCountText(count));
    return tracks + m_summary;
}

void CollectionTile::setCount(std::optional<int> count) {
    const QString text = collectionTileCountText(count);
    // The pill's text stands in for the old count. Going from 7 to 7 ends here without touching
    // either label, while going from "…" to 7 sets both.
    if (text == m_count->text()) {
        return;
    }
    m_subtitle->setText(subtitleFor(count));
    m_count->setText(text);
}

void CollectionTile::setButtonTips(const QString& edit, const QString& remove) {
    m_edit->setToolTip(edit);
    m_delete->setToolTip(remove);
}

void CollectionTile::hoverChanged() {
    // Both sources are asked each time, so the buttons stay while one of them still holds: the
    // pointer may leave a tile whose button has the keys, or the keys may leave a tile under the
    // pointer.
    const bool shown = isHovered() || HoverActions::keysWithin(this);
    m_edit->setVisible(shown);
    m_delete->setVisible(shown);
    update();
}

void CollectionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side lets the 1 px pen cover whole pixels: a tile 300 px wide gets a
    // box from 0.5 to 299.5, and the outer half of the line is not cut off at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Selection wins over hover, so a selected tile keeps its fill under the pointer. For the
    // others hoverLevel scales the fill: halfway through the fade, at 0.5, the white has an
    // opacity of 0.02.
    if (m_selected) {
        p.setBrush(withOpacity(m_color, 0.15));
        p.setPen(QPen(withOpacity(m_color, 0.3), 1));
    } else if (hoverLevel() > 0) {
        p.setBrush(white(0.04 * hoverLevel()));
        p.setPen(Qt::NoPen);
    } else {
        return;
    }
    p.drawRoundedRect(box, 10, 10);
}

EmptyStatePanel::EmptyStatePanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("emptyStatePanel"));
    // A QWidget subclass without a paintEvent of its own paints its style sheet background only
    // with this attribute. The selector by object name keeps the colour from the widgets inside;
    // CollectionsListPanel does the same.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#emptyStatePanel { background: #080808; }"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* icon = new IconWidget(QStringLiteral("auto_awesome"), withOpacity(kViolet, 0.15), 64, this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    m_title = DialogCard::label(QString(), DialogCard::textCss(white(0.6), 16, 600), this, "emptyStateTitle");
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    m_hint = DialogCard::label(QString(), DialogCard::textCss(white(0.35), 12), this, "emptyStateHint");
    m_hint->setAlignment(Qt::AlignCenter);
    column->addWidget(m_hint, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The labels above are made empty and get their words here, so the first language and a later
    // one take the same path.
    retranslate();
}

void EmptyStatePanel::retranslate() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_title->setText(l.collectionsSelectTitle());
    m_hint->setText(l.collectionsSelectHint());
}

// Builds only what stays for the panel's life: the column, the header and its add button. The
// content below the header is made and replaced by rebuild, which also gives the add button its
// tooltip, so the panel is incomplete until rebuild has run once.
CollectionsListPanel::CollectionsListPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("collectionsListPanel"));
    setFixedWidth(320);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#collectionsListPanel { background: #0A0A0A; }"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("collectionsListHeader"));
    header->setStyleSheet(QStringLiteral("#collectionsListHeader { border: none; border-bottom: 1px solid #0E0E0E; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 14, 12, 14);
    headerRow->setSpacing(8);
    headerRow->addWidget(new IconWidget(QStringLiteral("auto_awesome"), kViolet, 18, header));
    headerRow->addWidget(DialogCard::label(QStringLiteral("Smart Collections"), DialogCard::textCss(Qt::white, 14, 700),
                                           header, "collectionsTitle"),
                         1);
    m_add = new CollectionIconButton(QStringLiteral("add"), QString(), 18, kViolet, header);
    m_add->setObjectName(QStringLiteral("newCollectionButton"));
    connect(m_add, &TappableWidget::tapped, this, &CollectionsListPanel::newRequested);
    headerRow->addWidget(m_add);
    m_column->addWidget(header);
}

// There are two ways through. If the last build matches in selection and in the look of each tile,
// only the counts are set; otherwise the whole content under the header is made anew. After
// invalidate m_built is empty, so the second way is taken even when no collection changed.
void CollectionsListPanel::rebuild() {
    const QList<SmartCollection>& collections = m_root.get<SmartCollectionsNotifier>().state();
    const std::optional<QString>& selected = m_root.get<SelectedCollectionHolder>().get();
    const std::optional<CollectionMatchIndex>& index = m_root.get<CollectionMatchesNotifier>().state();
    const auto countOf = [&index](const SmartCollection& c) {
        // Without an index no count is known yet, and the tiles then get nullopt rather than 0.
        return index ? std::optional<int>(index->count(c)) : std::nullopt;
    };
    // The sizes are compared before std::equal, which reads as many items from the built list as
    // the current one has and would run past the end of a shorter one. Order matters as well: two
    // collections that swap places fail the check. Without this way out, a change of counts alone
    // would replace the very tile that is under the pointer or has the keys.
    if (m_built && m_built->selected == selected && m_built->collections.size() == collections.size() &&
        m_tiles.size() == collections.size() &&
        std::equal(collections.cbegin(), collections.cend(), m_built->collections.cbegin(), &sameCollectionTileLook)) {
        for (qsizetype i = 0; i < collections.size(); ++i) {
            m_tiles[i]->setCount(countOf(collections[i]));
        }
        return;
    }
    // A copy of the list taken apart from the notifier's own value.
    Built built;
    built.selected = selected;
    for (const SmartCollection& c : collections) {
        built.collections.append(c);
    }
    m_built = std::move(built);
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_add->setToolTip(l.collectionsNewTooltip());
    // A tap on one of the old tiles can lead here through the selection holder. deleteLater keeps
    // that tile alive until its signal has returned, and taking the content out of the column and
    // hiding it at once keeps it from showing beside the new one.
    if (m_content) {
        m_column->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // These pointers would dangle once the old content is deleted, so the list is emptied before
    // the new tiles go in. It stays empty when there is no collection.
    m_tiles.clear();
    if (collections.isEmpty()) {
        auto* empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("collectionsEmptyList"));
        auto* column = new QVBoxLayout(empty);
        column->setSpacing(12);
        column->addStretch(1);
        column->addWidget(new IconWidget(QStringLiteral("playlist_add"), white(0.1), 48, empty), 0, Qt::AlignHCenter);
        column->addWidget(DialogCard::label(l.collectionsNone(), DialogCard::textCss(white(0.4), 13), empty,
                                            "collectionsNoneLabel"),
                          0, Qt::AlignHCenter);
        auto* create = new CollectionActionButton(QStringLiteral("add"), l.collectionsCreateNew(), kViolet, false, empty);
        create->setObjectName(QStringLiteral("createNewButton"));
        connect(create, &TappableWidget::tapped, this, &CollectionsListPanel::newRequested);
        column->addWidget(create, 0, Qt::AlignHCenter);
        auto* presets =
            new CollectionActionButton(QStringLiteral("auto_fix_high"), l.collectionsUsePresets(), kIndigo, false, empty);
        presets->setObjectName(QStringLiteral("usePresetsButton"));
        connect(presets, &TappableWidget::tapped, this, &CollectionsListPanel::presetsRequested);
        column->addWidget(presets, 0, Qt::AlignHCenter);
        column->addStretch(2);
        m_content = empty;
    } else {
        auto* inner = new QWidget;
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(4);
        // One reading of the clock serves all tiles, so their summaries are worked out for the
        // same moment.
        const Timestamp now = m_root.get<CollectionsClock>().now();
        for (const SmartCollection& collection : collections) {
            auto* tile = new CollectionTile(l, collection, countOf(collection), selected == collection.id,
                                            collection.rulesSummary(l, now), inner);
            tile->setButtonTips(l.collectionsEdit(), l.collectionsDelete());
            // The id and the collection are captured by value below. The tile outlives this loop,
            // and the notifier's list, to which the loop variable refers, may have changed by the
            // time the user taps.
            const QString id = collection.id;
            connect(tile, &TappableWidget::tapped, this, [this, id] { Q_EMIT selectRequested(id); });
            connect(tile, &CollectionTile::editRequested, this, [this, collection] { Q_EMIT editRequested(collection); });
            connect(tile, &CollectionTile::deleteRequested, this,
                    [this, collection] { Q_EMIT deleteRequested(collection); });
            column->addWidget(tile);
            // The tiles are kept in the order of the collections, because the counts-only path
            // above pairs m_tiles[i] with collections[i].
            m_tiles.append(tile);
        }
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* create = new CollectionActionButton(QStringLiteral("add"), l.collectionsNew(), kViolet, true, inner);
        create->setObjectName(QStringLiteral("newButton"));
        connect(create, &TappableWidget::tapped, this, &CollectionsListPanel::newRequested);
        auto* presets = new CollectionActionButton(QStringLiteral("auto_fix_high"), QStringLiteral("Presets"), kIndigo,
                                                   true, inner);
        presets->setObjectName(QStringLiteral("presetsButton"));
        connect(presets, &TappableWidget::tapped, this, &CollectionsListPanel::presetsRequested);
        buttons->addWidget(create, 1);
        buttons->addWidget(presets, 1);
        column->addSpacing(8);
        column->addLayout(buttons);
        column->addStretch(1);
        QScrollArea* scroll = transparentScrollArea(inner, this);
        scroll->setObjectName(QStringLiteral("collectionsScroll"));
        m_content = scroll;
    }
    m_column->addWidget(m_content, 1);
}

SmartCollectionsScreen::SmartCollectionsScreen(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("smartCollectionsScreen"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_list = new CollectionsListPanel(root, this);
    row->addWidget(m_list);
    auto* divider = new QFrame(this);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: #0E0E0E; border: none;"));
    row->addWidget(divider);
    m_right = new QStackedWidget(this);
    m_empty = new EmptyStatePanel(root, m_right);
    m_tracks = new CollectionTracksPanel(root, m_right);
    m_right->addWidget(m_empty);
    m_right->addWidget(m_tracks);
    row->addWidget(m_right, 1);

    connect(m_list, &CollectionsListPanel::selectRequested, this, &SmartCollectionsScreen::select);
    connect(m_list, &CollectionsListPanel::newRequested, this,
            [this] { fireAndForget(showEditor(std::nullopt), "collection editor"); });
    // The signal lends its argument only for the length of the call. Passing it to showEditor
    // copies it into the coroutine, which goes on after the signal has returned; the delete
    // connection below relies on the same.
    connect(m_list, &CollectionsListPanel::editRequested, this,
            [this](const SmartCollection& c) { fireAndForget(showEditor(c), "collection editor"); });
    connect(m_list, &CollectionsListPanel::presetsRequested, this,
            [this] { fireAndForget(showPresets(), "collection presets"); });
    connect(m_list, &CollectionsListPanel::deleteRequested, this,
            [this](const SmartCollection& c) { fireAndForget(confirmDelete(c), "collection delete"); });

    // One function serves all the watchers. The list and the right side both depend on the
    // collections, the selection and the match index, so both are brought up to date whichever of
    // them changed.
    const auto follow = [this] {
        m_list->rebuild();
        refreshRight();
    };
    root.get<SmartCollectionsNotifier>().watch(this, follow);
    root.get<SelectedCollectionHolder>().watch(this, follow);
    root.get<CollectionMatchesNotifier>().watch(this, follow);
    root.get<LocaleNotifier>().watch(this, [this, follow] {
        m_empty->retranslate();
        // This must come before follow. A new language leaves the collections as they are, so
        // rebuild would otherwise take its counts-only path and keep the tiles in the old
        // language.
        m_list->invalidate();
        follow();
        m_tracks->retranslate();
    });
    // Fills the page for the first time, from whatever the notifiers hold already; the watchers
    // cover later changes.
    follow();
}

bool SmartCollectionsScreen::showsTracks() const { return m_right->currentWidget() == m_tracks; }

// Writes only the shared holders; the widgets change through the watchers. The track selection is
// emptied because it was made among the rows shown before, and this happens even when the tile
// tapped is the selected one.
void SmartCollectionsScreen::select(const QString& id) {
    m_root.get<SelectedCollectionHolder>().set(id);
    m_root.get<CollectionTrackSelectionHolder>().set({});
}

void SmartCollectionsScreen::refreshRight() {
    const std::optional<QString>& selected = m_root.get<SelectedCollectionHolder>().get();
    // The selected id may belong to a collection that is gone. The lookup then gives no collection
    // and the empty state is shown, while the id itself stays in the holder.
    const std::optional<SmartCollection> collection =
        selected ? m_root.get<SmartCollectionsNotifier>().find(*selected) : std::nullopt;
    const std::optional<CollectionMatchIndex>& index = m_root.get<CollectionMatchesNotifier>().state();
    if (!collection || !index) {
        // Also while the first list is being counted: its rows follow as soon as they are known.
        m_right->setCurrentWidget(m_empty);
        return;
    }
    // The rows go in before the panel comes to the front, so it does not appear with those of the
    // collection shown before.
    m_tracks->showCollection(*collection, index->match(*collection));
    m_right->setCurrentWidget(m_tracks);
}

// The refresh also runs after a failed write, since the change may still be in memory and the list
// has to show what the store holds now. The notice then tells the user that it was not saved.
void SmartCollectionsScreen::afterChange(bool written) {
    m_root.get<SmartCollectionsNotifier>().refresh();
    if (!written) {
        NoticeHost::notify(this, Notice(AppLocalizations::of(m_root).collectionsSaveFailed(), kRed));
    }
}

QCoro::Task<> SmartCollectionsScreen::showEditor(std::optional<SmartCollection> collection) {
    // The page may be destroyed while the dialog is open or the write runs; self becomes null
    // then. root is taken as a reference of its own, so the code after an await can reach the
    // store without going through the page.
    QPointer<SmartCollectionsScreen> self(this);
    AppRoot& root = m_root;
    // Read before collection is moved into the dialog, and kept, because the edited result does
    // not tell whether it began as a new collection.
    const bool isNew = !collection.has_value();
    const std::optional<SmartCollection> edited = co_await SmartCollectionEditor::ask(
        this, AppLocalizations::of(root), std::move(collection), root.get<CollectionsClock>().now);
    // A page that is gone and a dialog left without a result both end here, before the store is
    // touched.
    if (!self || !edited) {
        co_return;
    }
    SmartCollectionsService& store = root.get<SmartCollectionsService>();
    // A collection deleted while its editor was open (a sync pull) takes no update: that edit is
    // lost, and the user hears so like of any other failed write.
    const QList<SmartCollection> present = store.collections();
    const bool stillThere =
        isNew || std::any_of(present.cbegin(), present.cend(),
                             [&edited](const SmartCollection& c) { return c.id == edited->id; });
    // A new collection hands over four fields and leaves the rest to the store, while an edit goes
    // in whole. The write does not depend on the page: if the page goes meanwhile, the write is
    // still awaited and only the refresh and the notice fall away.
    const bool written = isNew ? co_await collectionWriteSucceeded(
                                     store.create(edited->name, edited->rules, edited->color, edited->icon))
                         : stillThere ? co_await collectionWriteSucceeded(store.update(*edited))
                                      : false;
    if (self) {
        self->afterChange(written);
    }
}

QCoro::Task<> SmartCollectionsScreen::showPresets() {
    QPointer<SmartCollectionsScreen> self(this);
    AppRoot& root = m_root;
    // The dialog gets one fixed moment, whereas the editor is given the clock function itself and
    // can ask it again. A preset is not an edit of a stored collection, so the check for presence
    // that showEditor makes has no counterpart here.
    const std::optional<SmartCollection> preset =
        co_await PresetsDialog::ask(this, AppLocalizations::of(root), root.get<CollectionsClock>().now());
    if (!self || !preset) {
        co_return;
    }
    const bool written = co_await collectionWriteSucceeded(root.get<SmartCollectionsService>().createFromPreset(*preset));
    if (self) {
        self->afterChange(written);
    }
}

// The collection is a copy because its id is still needed after the question has been answered and
// after the write, when the tile and the list it came from may have been replaced.
QCoro::Task<> SmartCollectionsScreen::confirmDelete(SmartCollection collection) {
    QPointer<SmartCollectionsScreen> self(this);
    AppRoot& root = m_root;
    const AppLocalizations& l = AppLocalizations::of(root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("deleteCollectionDialog");
    question.icon = QStringLiteral("delete_outline");
    question.iconColor = kRed;
    question.title = l.collectionsDeleteTitle();
    // The closing quote and the question mark are added here, so the localised start has to end
    // with the opening quote: a start of 'Delete "' and the name House give 'Delete "House"?'.
    question.text = l.collectionsDeleteQuestionStart() + collection.name + QStringLiteral("\"?");
    question.cancelLabel = l.collectionsCancel();
    question.confirmLabel = l.collectionsDelete();
    question.confirmFill = kRed;
    question.background = QColor::fromRgba(0xFF0E0E0E);
    const std::optional<bool> confirmed = co_await DialogCard::confirm(this, question);
    // A dialog closed without an answer counts as a no; only an explicit yes goes on to the store.
    if (!self || !confirmed || !*confirmed) {
        co_return;
    }
    const bool written = co_await collectionWriteSucceeded(root.get<SmartCollectionsService>().deleteCollection(collection.id));
    if (!self) {
        co_return;
    }
    // The selection is cleared only if it still points at the deleted collection. The user may
    // have picked another one while the write ran, and that choice stays. An empty selection is
    // unequal to any id, so it is left alone too.
    if (root.get<SelectedCollectionHolder>().get() == collection.id) {
        root.get<SelectedCollectionHolder>().set(std::nullopt);
    }
    self->afterChange(written);
}
