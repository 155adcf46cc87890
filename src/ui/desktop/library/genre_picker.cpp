#include "ui/desktop/library/genre_picker.h"

#include "domain/track_edit_form.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

GenrePicker::GenrePicker(const QString& searchHint, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("genrePicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("genreSearchField"));
    m_search->setPlaceholderText(searchHint);
    m_search->setFixedHeight(32);
    m_search->addAction(MaterialIcons::icon(QStringLiteral("search"), white(0.35), 16), QLineEdit::LeadingPosition);
    m_search->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(255,255,255,8); border: 1px solid rgba(255,255,255,20); border-radius: 8px;"
        " color: white; font-size: 12px; padding: 0 8px; }"
        "QLineEdit:focus { border-color: #7C3AED; }"));
    column->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, &GenrePicker::searchEdited);

    m_tabStrip = new QWidget();
    m_tabLayout = new QHBoxLayout(m_tabStrip);
    m_tabLayout->setContentsMargins(0, 0, 0, 0);
    m_tabLayout->setSpacing(4);
    m_tabLayout->addStretch(1);
    m_tabArea = transparentScrollArea(m_tabStrip, this);
    m_tabArea->setObjectName(QStringLiteral("genreFamilyTabs"));
    m_tabArea->setFixedHeight(28);
    m_tabArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabArea->viewport()->installEventFilter(this);
    column->addWidget(m_tabArea);

    m_chips = new GenreChipFlow();
    m_chipArea = transparentScrollArea(m_chips, this);
    m_chipArea->setFixedHeight(80);
    column->addWidget(m_chipArea);
    connect(m_chips, &GenreChipFlow::chosen, this, &GenrePicker::genreChosen);
    connect(m_chips, &GenreChipFlow::currentMoved, this, [this](const QRect& box) {
        m_chipArea->ensureVisible(box.center().x(), box.center().y(), 0, box.height());
    });
    connect(m_chips, &GenreChipFlow::leftAbove, this, [this] { m_search->setFocus(Qt::OtherFocusReason); });
    // Down or Enter in the search goes on to its results; Enter never reaches the dialog, whose
    // Save would store the track without the genre being looked for.
    m_search->installEventFilter(this);
}

void GenrePicker::refresh(const TrackEditForm& form) {
    if (m_search->text() != form.genreSearch) {
        const QSignalBlocker quiet(m_search);
        m_search->setText(form.genreSearch);
    }
    // The tab list depends on the analysis's genre alone: made once, then only restyled.
    const QStringList families = form.familyTabs();
    if (m_tabs.size() != families.size()) {
        qDeleteAll(m_tabs);
        m_tabs.clear();
        for (const QString& family : families) {
            auto* tab = new FamilyTab(family, m_tabStrip);
            tab->setObjectName(QStringLiteral("genreFamilyTab"));
            m_tabLayout->insertWidget(m_tabLayout->count() - 1, tab);
            connect(tab, &TappableWidget::tapped, this, [this, family] { Q_EMIT familyChosen(family); });
            tab->installEventFilter(this);
            m_tabs.append(tab);
        }
    }
    const std::optional<QString> originalFamily = form.originalFamily();
    FamilyTab* shown = nullptr;
    for (FamilyTab* tab : m_tabs) {
        const bool selected = form.isTabSelected(tab->label());
        tab->setState(selected, tab->label() == originalFamily);
        shown = selected ? tab : shown;
    }
    // The tabs are one stop of Tab, on the family shown, so the chips and the fields after them
    // are a few stops away; the arrows go along the tabs. Where the keys are on a tab already,
    // the stop stays with them.
    if (!m_tabStrip->isAncestorOf(QApplication::focusWidget())) {
        ChoiceRowKeys::arrange(m_tabStrip, shown);
    }
    m_tabArea->setVisible(form.showsFamilyTabs());

    QList<GenreChipFlow::Chip> chips;
    for (const QString& genre : form.chipGenres()) {
        chips.append({genre, form.isChipSelected(genre), form.isChipOriginal(genre)});
    }
    m_chips->setChips(std::move(chips));
}

bool GenrePicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain &&
            (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            m_chips->enterAtFirst();
            return true;
        }
    }
    // A tab the arrows reach shows: the row scrolls to it.
    if (event->type() == QEvent::FocusIn && watched->parent() == m_tabStrip) {
        m_tabArea->ensureWidgetVisible(static_cast<QWidget*>(watched), 0, 0);
    }
    // The tab row has no scroll bar: an ordinary wheel turn scrolls it sideways.
    if (watched == m_tabArea->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().x() != 0 ? wheel->angleDelta().x() : wheel->angleDelta().y();
        QScrollBar* bar = m_tabArea->horizontalScrollBar();
        bar->setValue(bar->value() - delta / 2);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
