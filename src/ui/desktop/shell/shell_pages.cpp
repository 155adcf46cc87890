/*
 * Describes the shell's pages in one fixed table, and the lookups, identity keys and scaling are
 * derived from its rows. A page number is the row's index, so reordering rows changes which page a
 * number means. The size helpers work on plain sizes and know nothing of the table. The
 * placeholder widget receives its key, title and icon from its caller.
 */
#include "ui/desktop/shell/shell_pages.h"

#include "ui/desktop/shell/icon_widget.h"

#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace {
const std::array<ShellPageInfo, 8>& pageTable() {
    static const std::array<ShellPageInfo, 8> table{{
        {QStringLiteral("library_"), QStringLiteral("LIBRARY"), QStringLiteral("library_music_rounded"),
         QSize(620, 240)},
        {QStringLiteral("collections_"), QStringLiteral("COLLECTIONS"),
         QStringLiteral("auto_awesome_rounded"), QSize(400, 240)},
        {QStringLiteral("camelot_"), QStringLiteral("CAMELOT WHEEL"), QStringLiteral("donut_large_rounded"),
         QSize(400, 340)},
        {QStringLiteral("flow_"), QStringLiteral("FLOW DESIGNER"), QStringLiteral("account_tree_rounded"),
         QSize(900, 350)},
        {QStringLiteral("history_"), QStringLiteral("HISTORY"), QStringLiteral("history_rounded"),
         QSize(400, 240)},
        {QStringLiteral("analytics_"), QStringLiteral("ANALYTICS"), QStringLiteral("insights_rounded"),
         QSize(620, 320)},
        {QStringLiteral("settings_"), QStringLiteral("SETTINGS"), QStringLiteral("settings_rounded"),
         QSize(380, 240)},
        {QString(), QStringLiteral("FOLDERS"), QStringLiteral("folder_rounded"), QSize(400, 240)},
    }};
    return table;
}
} // namespace

// The pointer leads into a static table, so it stays valid until the program ends and must not be
// deleted. Numbers outside 0 to 7 give null, which callers have to check.
const ShellPageInfo* shellPageInfo(int page) {
    if (page < 0 || page >= int(pageTable().size())) {
        return nullptr;
    }
    return &pageTable()[std::size_t(page)];
}

// Page 0 with panel "main" gives "library_main". The last row has no prefix, so it yields an empty
// key, just as an unknown number does.
QString shellPageKey(int page, const QString& panelId) {
    const ShellPageInfo* info = shellPageInfo(page);
    return info && !info->keyPrefix.isEmpty() ? info->keyPrefix + panelId : QString();
}

// A side that is large enough counts as 1, so the result never enlarges a page. Design 400 x 240
// in an area of 300 x 240 gives 0.75; a width of 397 gives 0.9925, which becomes 1.
double pageScale(QSize area, QSize design) {
    const double sx = area.width() >= design.width() ? 1.0 : double(area.width()) / design.width();
    const double sy = area.height() >= design.height() ? 1.0 : double(area.height()) / design.height();
    const double scale = (sx == 1.0 && sy == 1.0) ? 1.0 : std::min(sx, sy);
    return scale >= 0.99 ? 1.0 : scale;
}

bool showsIconOnly(QSize area) {
    return area.width() < 30 || area.height() < 30;
}

PlaceholderPage::PlaceholderPage(const QString& key, const QString& title, const QString& icon,
                                 QWidget* parent)
    : QWidget(parent), m_key(key) {
    setObjectName(QStringLiteral("placeholderPage"));
    setProperty("pageKey", key);
    auto* column = new QVBoxLayout(this);
    // This stretch and the equal one at the end keep icon and title centred vertically.
    column->addStretch(1);
    column->addWidget(new IconWidget(icon, withOpacity(Qt::white, 0.12), 48, this), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("placeholderTitle"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px; font-weight: 700; letter-spacing: 1.5px;")
            .arg(cssColor(withOpacity(Qt::white, 0.3))));
    column->addWidget(label);
    column->addStretch(1);
}
