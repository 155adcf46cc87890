/*
 * Builds a row with a count pill and icon buttons, and wires each button's tap to a service, a
 * dialog, the selection holder or the page's callback. The widget keeps no selection of its own:
 * handlers go through the app root, and the pill shows whatever number it was last given. Work
 * that returns a task is started with fireAndForget, so a tap handler does not wait for it.
 */
#include "ui/desktop/library/multi_select_actions.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/library_table_state.h"
#include "services/favorites_service.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

MultiAction::MultiAction(QString icon, QString label, QColor color, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_color(std::move(color)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(label);
    setFixedSize(sizeHint());
    setHoverFade(120);
}

void MultiAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Of the fixed 27 x 25 size this leaves a 25 x 25 square, in which the 15 px icon sits with 5
    // px on each side.
    const QRectF box = QRectF(rect()).adjusted(2, 0, 0, 0); // 2 px of margin on the left
    const qreal hover = hoverLevel();
    if (hover > 0) {
        QColor fill = m_color;
        fill.setAlphaF(float(0.15 * hover));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 6, 6);
    }
    QColor ink = m_color;
    // Multiplies the colour's own alpha instead of replacing it, so a translucent button stays
    // translucent: an alpha of 0.38 is drawn at 0.19 at rest and at 0.38 under full hover.
    ink.setAlphaF(m_color.alphaF() * float(0.5 + 0.5 * hover));
    MaterialIcons::paint(p, QRectF(box.left() + 5, (height() - 15) / 2.0, 15, 15), m_icon, ink, 15);
}

MultiSelectActions::MultiSelectActions(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("multiSelectActions"));
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("multiSelectCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFixedHeight(20);
    m_count->setStyleSheet(QStringLiteral("color: #7C3AED; font-size: 10px; font-weight: bold; "
                                          "background: rgba(124,58,237,38); border-radius: 6px; padding: 0 6px;"));
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    m_favorites = new MultiAction(QStringLiteral("favorite"), l.multiToggleFavorites(), kRed, this);
    m_folder = new MultiAction(QStringLiteral("folder"), l.menuAssignFolder(), kGreen, this);
    m_session = new MultiAction(QStringLiteral("queue_music"), l.menuAddToSession(), kCyan, this);
    m_delete = new MultiAction(QStringLiteral("delete_outline"), l.multiDeleteSelected(), kRed, this);
    m_deselect = new MultiAction(QStringLiteral("close"), l.multiDeselectAll(), white(0.38), this);
    // The deselect button is left out of the loop so that the 4 px gap can go before it.
    for (MultiAction* action : {m_favorites, m_folder, m_session, m_delete}) {
        row->addWidget(action);
    }
    row->addSpacing(4);
    row->addWidget(m_deselect);

    connect(m_favorites, &TappableWidget::tapped, this, [this] {
        fireAndForget(m_root.get<FavoritesService>().toggleAll(selectedIdsInOrder(m_root)), "toggle favourites");
    });
    connect(m_folder, &TappableWidget::tapped, this, [this] {
        fireAndForget(DesktopAssignFolderDialog::showMultiple(m_root, this, selectedIdsInOrder(m_root)),
                      "assign folders");
    });
    connect(m_session, &TappableWidget::tapped, this,
            [this] { fireAndForget(addSelectionToSession(), "add to session"); });
    connect(m_delete, &TappableWidget::tapped, this, [this] {
        // Calling an empty std::function throws, so the tap does nothing until the page has
        // installed its callback.
        if (deleteSelected) {
            deleteSelected();
        }
    });
    connect(m_deselect, &TappableWidget::tapped, this, [this] { m_root.get<TrackTableSelectionHolder>().set({}); });
}

// Unlike the favourites and folder handlers, this passes no ids, only the root and this widget as
// the parent.
QCoro::Task<> MultiSelectActions::addSelectionToSession() {
    co_await DesktopAddToSessionDialog::showForLibrary(m_root, this);
}

// Nothing here follows the selection, so the owner must call this on each change; the pill has no
// text before the first call.
void MultiSelectActions::setSelectedCount(int count) {
    m_count->setText(QString::number(count) + QStringLiteral(" sel."));
}
