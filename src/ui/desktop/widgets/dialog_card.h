#pragma once

#include <QColor>
#include <QString>
#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class AppLocalizations;
class AppRoot;
class OverlayLayer;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The in-window dialogs of the library: a card on an OverlayLayer over the window, never a
// nested event loop, so whoever needs an answer awaits the layer and tests answer by clicking
// the card's buttons. These are the card's building blocks.
namespace DialogCard {

// A card of the given width on a dark surface with rounded corners and a faint border.
QFrame* frame(const QString& objectName, int width, const QColor& background, int radius = 16,
              const QColor& border = QColor(255, 255, 255, 20));
// Style sheet text of a label: colour, pixel size, weight.
QString textCss(const QColor& color, int px, int weight = 400);
// A label that shows its text as plain text: names, titles and notes are the user's own.
QLabel* label(const QString& text, const QString& css, QWidget* parent, const char* objectName = nullptr);
// Shows in `failure` that the dialog's save was refused by the disk (the store keeps the change
// and writes it later), with the reason of the newest refusal.
void showSaveRefused(AppRoot& root, QLabel* failure);
// While a dialog's change is being stored: its confirming button says "Saving…", it and the
// other controls given take no clicks, and the card's layer is held open (neither Escape nor a
// click outside closes it), so that the dialog closes only once the store holds the change. All
// of it is undone when this goes: a save the store refused leaves the dialog to be tried again.
class SavingLook {
public:
    SavingLook(const AppLocalizations& l, QPushButton* confirm, const QList<QWidget*>& others = {});
    ~SavingLook();
    SavingLook(const SavingLook&) = delete;
    SavingLook& operator=(const SavingLook&) = delete;

private:
    QPointer<QPushButton> m_confirm;
    QString m_confirmText;
    QList<QPointer<QWidget>> m_disabled;
    QPointer<OverlayLayer> m_layer;
};
// The change of the DJ's that every save of `dialog` is: trying again after a refusal saves the
// same change, not one more (see PreferenceStore::OneChange).
QList<quint64> changeOfDialog(AppRoot& root, QWidget* dialog);
// Starts `write`, a dialog's change on its way to the store, as the dialog's change
// (changeOfDialog), and awaits it while the dialog shows that it saves (SavingLook over
// `confirm` and `others`): true once the store holds it, and the caller closes the dialog then.
// A write the store refused is logged (`logLine` followed by the error) and told in `failure`, and
// the dialog stays to be tried again: false. False as well when the dialog went meanwhile.
QCoro::Task<bool> storeWhileSaving(AppRoot& root, std::function<QCoro::Task<>()> write, QPointer<QWidget> dialog,
                                   QPushButton* confirm, QList<QWidget*> others, QLabel* failure,
                                   QString logLine);
// The heading row: an icon in its colour, then the title.
QHBoxLayout* titleRow(QWidget* card, const QString& icon, const QColor& iconColor, const QString& title,
                      int iconSize = 22);
// A button; a transparent fill draws a text button in white at 70 %.
QPushButton* button(const QString& text, const char* objectName, const QColor& fill, QWidget* parent,
                    const QColor& textColor = Qt::white);
// The heading's close button (a small cross).
QPushButton* closeButton(QWidget* parent);
// A transparent scrolling list for rows of the card; `rows` receives the rows.
QScrollArea* scrollingList(QWidget* parent, QVBoxLayout*& rows, int spacing);
// A band across a card with a faint rule between it and the card's body: below a header, above a
// footer.
QWidget* band(QWidget* card, const QString& objectName, bool ruleBelow);
// Stacks a header, a scrolling body (its scroll area named `scrollName`) and a footer on the card.
void stackSections(QWidget* card, QWidget* header, QWidget* content, QWidget* footer, const QString& scrollName);
// The height of such a card: its sections at their natural heights with the body laid out at
// `width` (rows that wrap grow with it), held between `minimum` and `limit`.
int sectionsHeight(const QWidget* header, const QWidget* content, const QWidget* footer, int width, int minimum,
                   int limit);
// Shows the card over the window that holds `context`, modal, dismissed by a click outside and
// by Escape (finishing with 0).
OverlayLayer* open(QWidget* context, QWidget* card);
// Closes the card's dialog with this result (the card shown by open()).
void finish(QWidget* card, int result = 0);

// A question with two answers, or three with an alternative between cancel and confirm.
struct Confirmation {
    QString objectName;
    QString icon;
    QColor iconColor;
    QString title;
    QString text;
    QString cancelLabel;
    QString confirmLabel;
    QColor confirmFill;
    // Shown only when it has a label.
    QString alternativeLabel;
    const char* alternativeName = "alternativeButton";
    int width = 400;
    QColor background = QColor::fromRgba(0xFF1A1A2E);
    int radius = 16;
    int iconSize = 22;
    // The confirm button is the card's default (Enter presses it, and it holds the focus when the
    // card opens). Off for a question whose confirmation cannot be taken back (a deletion), where
    // Enter, typed a moment late for something else, must press nothing.
    bool enterConfirms = false;
};
// Result codes of the confirmation's layer.
inline constexpr int kDismissed = 0;
inline constexpr int kCancelled = 1;
inline constexpr int kConfirmed = 2;
inline constexpr int kAlternative = 3;
// True for the confirm button, false for cancel, none when dismissed. The buttons are named
// "cancelButton" and "confirmButton".
QCoro::Task<std::optional<bool>> confirm(QWidget* context, Confirmation question);
// The result code of the button pressed (kDismissed without a context).
QCoro::Task<int> ask(QWidget* context, Confirmation question);

} // namespace DialogCard
