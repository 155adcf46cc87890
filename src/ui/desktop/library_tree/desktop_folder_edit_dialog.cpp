/*
 * Creates a folder or edits one through a card with a name field, a row of colours, a row of icons
 * and a live preview. The dialog alone holds the current colour and icon; the choices report a
 * tap, the dialog stores the value, and restyle() pushes it out to the preview, the choices and
 * the main button. Nothing reaches the folders service until save(), which trims the name, creates
 * or updates, and waits for the outcome. A refused write ends differently in the two cases: a new
 * folder closes the dialog, an edit keeps it open.
 */
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"

#include "constants/folder_styles.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "services/folders_service.h"
#include "ui/desktop/settings/settings_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The 56-px square that shows the folder as it will look.
class FolderStylePreview : public QWidget {
public:
    FolderStylePreview(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }
    // Takes the look to paint and schedules a repaint; it does not make the widget visible. Its
    // name hides QWidget::show() for callers that hold this type.
    void show(quint32 color, int icon) {
        m_color = color;
        m_icon = icon;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One colour in three strengths: 30% for the border, 15% for the fill and full for the
        // glyph.
        p.setPen(QPen(argbColor(m_color, 0.3), 1));
        p.setBrush(argbColor(m_color, 0.15));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        MaterialIcons::paint(p, QRectF(rect()), FolderStyles::glyphOf(m_icon), argbColor(m_color), 28);
    }

private:
    // Stand until the dialog's constructor ends with restyle(), which sets the real colour and
    // icon.
    quint32 m_color = LibraryFolder::kDefaultColor;
    int m_icon = LibraryFolder::kDefaultIcon;
};

} // namespace

// One class serves both rows. A colour choice is a 30-px disc and uses no glyph; an icon choice is
// a 38-px tile and has no use for its own colour, so the dialog passes 0.
FolderStyleChoice::FolderStyleChoice(Kind kind, quint32 color, QString glyph, QWidget* parent)
    : TappableWidget(parent), m_kind(kind), m_color(color), m_glyph(std::move(glyph)) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kind == Kind::color ? QSize(30, 30) : QSize(38, 38));
}

// A choice does not decide whether it is chosen: the dialog tells every one after each change,
// which keeps a single choice marked per row. The dialog's colour matters only to the icon tiles,
// which are tinted with it.
void FolderStyleChoice::setState(bool chosen, quint32 dialogColor) {
    m_chosen = chosen;
    m_dialogColor = dialogColor;
    update();
}

void FolderStyleChoice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring of a chosen colour is 2.5 px thick and reaches 1.25 px outside its outline, so an
    // inset of 1.5 keeps it from being cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (m_kind == Kind::color) {
        p.setPen(m_chosen ? QPen(Qt::white, 2.5) : Qt::NoPen);
        p.setBrush(argbColor(m_color));
        p.drawEllipse(box);
        if (m_chosen) {
            MaterialIcons::paint(p, box, QStringLiteral("check"), Qt::white, 16);
        }
        // The disc is complete here; what follows paints only the icon tile.
        return;
    }
    p.setPen(QPen(m_chosen ? argbColor(m_dialogColor, 0.5) : white(0.06), 1));
    p.setBrush(m_chosen ? argbColor(m_dialogColor, 0.2) : white(0.03));
    p.drawRoundedRect(box, 8, 8);
    MaterialIcons::paint(p, box, m_glyph,
                         m_chosen ? argbColor(m_dialogColor) : white(0.4), 18);
}

// With a folder the dialog edits it, without one it creates. Colour and icon are read from
// m_folder because the parameter has already been moved from; members are initialised in the order
// of their declaration, so m_folder has to be declared before both.
DesktopFolderEditDialog::DesktopFolderEditDialog(AppRoot& root, std::optional<LibraryFolder> folder,
                                                 std::optional<QString> parentId, QWidget* parent)
    : QFrame(parent), m_root(root), m_folder(std::move(folder)), m_parentId(std::move(parentId)),
      m_color(m_folder ? m_folder->color : LibraryFolder::kDefaultColor),
      m_icon(m_folder ? m_folder->icon : LibraryFolder::kDefaultIcon) {
    // The selector in the style sheet below uses this name, which limits the background and border
    // to the card itself.
    setObjectName(QStringLiteral("folderEditDialog"));
    setFixedWidth(400);
    setStyleSheet(QStringLiteral("#folderEditDialog { background: #1A1A2E; border: 1px solid rgba(255,255,255,20); "
                                 "border-radius: 16px; }"));
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(14);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    m_headingIcon = new IconWidget(isEditing() ? QStringLiteral("edit") : QStringLiteral("create_new_folder"),
                                   argbColor(m_color), 22, this);
    heading->addWidget(m_headingIcon);
    // Editing is tested first, so a parent id changes the title only when a folder is being
    // created.
    const QString title = isEditing() ? l.folderEditTitle() : m_parentId ? l.treeNewSubfolder() : l.treeNewFolder();
    heading->addWidget(DialogCard::label(title, DialogCard::textCss(Qt::white, 16, 700), this, "dialogTitle"), 1);
    column->addLayout(heading);

    auto* preview = new FolderStylePreview(this);
    // Kept for restyle(), which casts it back to the preview type. Nothing but a
    // FolderStylePreview may be assigned here.
    m_preview = preview;
    column->addWidget(preview, 0, Qt::AlignHCenter);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("folderNameField"));
    m_name->setPlaceholderText(l.folderNameHint());
    m_name->setText(m_folder ? m_folder->name : QString());
    column->addWidget(m_name);

    column->addWidget(DialogCard::label(QStringLiteral("Color"), DialogCard::textCss(white(0.6), 12, 600), this));
    auto* colors = new QWidget(this);
    auto* colorFlow = new FlowLayout(colors, 10);
    for (const quint32 color : FolderStyles::colors()) {
        auto* choice = new FolderStyleChoice(FolderStyleChoice::Kind::color, color, QString(), colors);
        choice->setObjectName(QStringLiteral("folderColorChoice"));
        colorFlow->addWidget(choice);
        m_colorChoices.append(choice);
        // The colour is captured by value, as the loop variable is gone when the tap comes.
        connect(choice, &TappableWidget::tapped, this, [this, color] { selectColor(color); });
    }
    // The rows wrap within the card's fixed inner width; the box is exactly as tall as they are.
    constexpr int kInnerWidth = 400 - 48;
    // The inner width is the card's 400 less the side margins of 24 each, so 352. It does not
    // follow the margins or the fixed width set above: change either and this number must change
    // with it, or the rows wrap differently from the height reserved for them.
    colors->setFixedHeight(colorFlow->heightForWidth(kInnerWidth));
    column->addWidget(colors);

    column->addWidget(DialogCard::label(l.folderIcon(), DialogCard::textCss(white(0.6), 12, 600), this));
    auto* icons = new QWidget(this);
    auto* iconFlow = new FlowLayout(icons, 8);
    for (const FolderStyles::Icon& icon : FolderStyles::icons()) {
        auto* choice = new FolderStyleChoice(FolderStyleChoice::Kind::icon, 0, QString::fromLatin1(icon.glyph), icons);
        choice->setObjectName(QStringLiteral("folderIconChoice"));
        iconFlow->addWidget(choice);
        // Added in the order of FolderStyles::icons(). The choices do not know their code point,
        // so the loops below and in restyle() pair the two lists by index; skipping or reordering
        // an entry here would mark the wrong icon.
        m_iconChoices.append(choice);
        const int codePoint = icon.codePoint;
        connect(choice, &TappableWidget::tapped, this, [this, codePoint] { selectIcon(codePoint); });
    }
    icons->setFixedHeight(iconFlow->heightForWidth(kInnerWidth));
    column->addWidget(icons);
    // Each row of choices is one stop of Tab, on the one chosen; the arrows go along the row.
    QWidget* chosenColor = nullptr;
    // Stays null when the folder has a colour that is not on offer. No disc is marked then, and
    // the folder keeps its colour unless the user picks another.
    for (FolderStyleChoice* choice : std::as_const(m_colorChoices)) {
        chosenColor = choice->color() == m_color ? choice : chosenColor;
    }
    QWidget* chosenIcon = nullptr;
    for (qsizetype i = 0; i < m_iconChoices.size(); ++i) {
        chosenIcon = FolderStyles::icons().at(i).codePoint == m_icon ? m_iconChoices[i] : chosenIcon;
    }
    ChoiceRowKeys::arrange(colors, chosenColor);
    ChoiceRowKeys::arrange(icons, chosenIcon);

    m_failure = DialogCard::label(QString(), DialogCard::textCss(kRed, 12), this, "saveFailure");
    m_failure->setWordWrap(true);
    m_failure->hide();
    column->addWidget(m_failure);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = DialogCard::button(l.actionCancel(), "cancelButton", Qt::transparent, this);
    m_main = DialogCard::button(isEditing() ? l.actionSave() : l.folderCreate(), "mainButton", argbColor(m_color), this);
    m_main->setDefault(true); // Enter in the name field creates (or saves) once there is a name
    actions->addWidget(m_cancel);
    actions->addWidget(m_main);
    column->addLayout(actions);

    // Connected only after the field got its text and the button exists, because restyle() uses
    // m_main. Filling in the name above therefore triggers nothing, and the call at the end does
    // the first styling.
    connect(m_name, &QLineEdit::textChanged, this, [this] { restyle(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { close(); });
    connect(m_main, &QPushButton::clicked, this, [this] { fireAndForget(save(), "folder dialog save"); });
    restyle();
}

// Completes when the dialog closes, whether the user saved or cancelled; the caller is not told
// which. Without a context it returns before anything is created.
QCoro::Task<> DesktopFolderEditDialog::open(AppRoot& root, QWidget* context,
                                            std::optional<LibraryFolder> folder,
                                            std::optional<QString> parentId) {
    if (!context) {
        co_return;
    }
    auto* dialog = new DesktopFolderEditDialog(root, std::move(folder), std::move(parentId));
    OverlayLayer* layer = DialogCard::open(context, dialog);
    // Set after the dialog has been opened, so that typing goes straight into the name. Neither
    // the dialog nor the layer is touched once the wait below is over.
    dialog->m_name->setFocus(Qt::OtherFocusReason);
    co_await layer->result();
}

// Alters only the dialog's own state, like selectIcon(); the folder itself changes in save().
void DesktopFolderEditDialog::selectColor(quint32 color) {
    m_color = color;
    restyle();
}

void DesktopFolderEditDialog::selectIcon(int codePoint) {
    m_icon = codePoint;
    restyle();
}

// The one place that turns colour, icon and name into looks. It runs on every keystroke and every
// choice and sets everything anew, so callers need not say what changed.
void DesktopFolderEditDialog::restyle() {
    const QColor color = argbColor(m_color);
    m_headingIcon->setColor(color);
    static_cast<FolderStylePreview*>(m_preview)->show(m_color, m_icon);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { color: white; font-size: 13px; background: rgba(255,255,255,10); "
                                         "border: 1px solid rgba(255,255,255,26); border-radius: 8px; padding: 8px 10px; }"
                                         "QLineEdit:focus { border-color: %1; }")
                              .arg(cssColor(argbColor(m_color, 0.5))));
    for (FolderStyleChoice* choice : std::as_const(m_colorChoices)) {
        choice->setState(choice->color() == m_color, m_color);
    }
    // Relies on m_iconChoices and FolderStyles::icons() having the same order and length.
    for (qsizetype i = 0; i < m_iconChoices.size(); ++i) {
        m_iconChoices[i]->setState(FolderStyles::icons().at(i).codePoint == m_icon, m_color);
    }
    // A name of spaces only counts as empty. The same trimming is done in save(), so the button is
    // enabled exactly when there is a name to store.
    const bool canSave = !m_name->text().trimmed().isEmpty();
    m_main->setEnabled(canSave);
    m_main->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; "
                                         "padding: 8px 16px; font-size: 13px; font-weight: 700; }"
                                         "QPushButton:disabled { background: rgba(255,255,255,0.06); "
                                         "color: rgba(255,255,255,0.3); }")
                              .arg(cssColor(color)));
}

void DesktopFolderEditDialog::close() {
    DialogCard::finish(this);
}

// Creating and updating share the wait, the error handling and the success notice. The name is
// copied into a local before the wait, so later typing does not alter what is stored or announced.
QCoro::Task<> DesktopFolderEditDialog::save() {
    const QString name = m_name->text().trimmed();
    // The disabled button already blocks an empty name for clicks, but save() can be reached in
    // other ways. The flag stops a second press during the wait from creating the folder twice.
    if (name.isEmpty() || m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<DesktopFolderEditDialog> self(this);
    AppRoot& root = m_root;
    FoldersService& folders = root.get<FoldersService>();
    const bool creating = !m_folder;
    // Carries the error out of the try block, so that nothing is shown or logged until the dialog
    // is known to exist still.
    std::optional<QString> failed;
    try {
        if (creating) {
            // An empty m_parentId makes a root folder, otherwise the new folder goes under that
            // parent.
            co_await folders.createFolder(name, m_color, m_icon, m_parentId);
        } else {
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            QCoro::Task<> updating = [&] {
                // Saving again after a refusal is the same change of the DJ's.
                const PreferenceStore::OneChange change(root.prefs(), DialogCard::changeOfDialog(root, this));
                // The task is started while the change object is in scope, and that object ends
                // with this lambda, before the wait below. It thus covers the start of the update
                // and does not stay alive across the suspension.
                return folders.updateFolder(m_folder->copyWith(m_color, m_icon, name));
            }();
            co_await std::move(updating);
        }
    } catch (const std::exception& e) {
        failed = QString::fromUtf8(e.what());
    }
    // The service call has finished either way, but without the dialog there is no widget to
    // attach a notice to, and its members must not be read.
    if (!self) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(root);
    // Built ahead of the failure branch because the notice for an unsaved new folder quotes it
    // too. For a folder named Sets it is the new-folder label followed by "Sets" in quotes.
    const QString message = creating ? l.treeNewFolder() + QStringLiteral(" \"") + name + QLatin1Char('"')
                                     : l.folderUpdated();
    if (failed) {
        debugLog(QStringLiteral("[Folders] Error guardando carpeta: ") + *failed);
        if (creating) {
            // The folder is in the tree and the store writes it once the disk takes it: a second
            // "Create" here would only make a twin, so the dialog closes and says so.
            NoticeHost::notify(
                this, Notice(l.notSavedYet().arg(message, l.writeFailure(root.prefs().unsaved().reason)),
                             kDeepOrange, 6000));
            close();
        } else {
            // Saving an edit again stores the same folder: the dialog stays for it.
            m_saving = false;
            // Fills the label that has been hidden since the constructor. With the flag cleared,
            // the user can press Save again or cancel.
            DialogCard::showSaveRefused(root, m_failure);
        }
        // Keeps both kinds of failure away from the green notice below.
        co_return;
    }
    // Raised before closing, since the notice takes this dialog as its context.
    NoticeHost::notify(this, Notice(message, kGreen, 2000));
    close();
}
