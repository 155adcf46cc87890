#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QString>
#include <QCoro/QCoroTask>

#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/widgets/tinted_pill.h"

#include <optional>

class AppRoot;
class QLabel;
class QWidget;

// The pieces the three tabs of the history page share.

// The page's background.
inline const QColor kHistoryBackground{0xFF0A0A12u};
inline const QColor kHistoryNavy{0xFF1A1A2Eu};
inline const QColor kHistoryBrightGreen{0xFF00E676u};
inline const QColor kHistoryDeleteRed{0xFFD32F2Fu};
inline const QColor kHistoryWarningAmber{0xFFFFA726u};

// A centred column: a large faint icon, a title and a message (which may hold a line break).
QWidget* historyEmptyState(const QString& icon, const QString& title, const QString& message, QWidget* parent);
// A chip: the text (and icon) in `color` over a faint tint of it, with a thin outline.
TintedPill::Look historyChipLook(const QColor& color, int textPx = 10, bool outline = true);
TintedPill* historyChip(const QString& text, const QColor& color, QWidget* parent, const QString& icon = {},
                        int textPx = 10, bool outline = true);
// A label that shows its text as plain text.
QLabel* historyLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     const char* objectName = nullptr);

// One item of a history pop-up menu; the menus go through the program's menu presenter.
TrackMenuEntry historyMenuItem(const QString& id, const QString& icon, const QString& label,
                               bool destructive = false);
TrackMenuEntry historyMenuDivider();
QCoro::Task<std::optional<QString>> showHistoryMenu(AppRoot& root, QWidget* context, QPoint globalPos,
                                                    QList<TrackMenuEntry> entries);

// Takes a replaced view out of the window at once (no search finds it any more) and deletes it
// once the event that replaced it is over.
void retireHistoryWidget(QWidget* widget);

// Puts the text on the clipboard.
void copyHistoryText(const QString& text);
