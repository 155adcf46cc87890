#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

#include "models/library_folder.h"
#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;
class IconWidget;
class QLabel;
class QLineEdit;
class QPushButton;

// A round colour to choose, or a tile of an icon to choose, in the folder edit dialog.
class FolderStyleChoice : public TappableWidget {
    Q_OBJECT
public:
    enum class Kind { color, icon };
    FolderStyleChoice(Kind kind, quint32 color, QString glyph, QWidget* parent = nullptr);
    void setState(bool chosen, quint32 dialogColor);
    bool isChosen() const { return m_chosen; }
    quint32 color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    quint32 m_color;
    QString m_glyph;
    bool m_chosen = false;
    quint32 m_dialogColor = 0;
};

// Creates a root folder, creates a subfolder of a given parent, or edits a folder's name, colour
// and icon. The card sits on an OverlayLayer; open() shows it and completes when it closes.
class DesktopFolderEditDialog : public QFrame {
    Q_OBJECT
public:
    DesktopFolderEditDialog(AppRoot& root, std::optional<LibraryFolder> folder, std::optional<QString> parentId,
                            QWidget* parent = nullptr);

    // Shows the dialog over the window of `context` (a folder: edit it; else a parent id: a new
    // subfolder; else a new root folder) and completes when it closes, saved or not.
    static QCoro::Task<> open(AppRoot& root, QWidget* context,
                              std::optional<LibraryFolder> folder = std::nullopt,
                              std::optional<QString> parentId = std::nullopt);

    bool isEditing() const { return m_folder.has_value(); }
    quint32 selectedColor() const { return m_color; }
    int selectedIcon() const { return m_icon; }
    void selectColor(quint32 color);
    void selectIcon(int codePoint);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* mainButton() const { return m_main; }
    QLabel* failureLabel() const { return m_failure; }
    QPushButton* cancelButton() const { return m_cancel; }
    const QList<FolderStyleChoice*>& colorChoices() const { return m_colorChoices; }
    const QList<FolderStyleChoice*>& iconChoices() const { return m_iconChoices; }

    // Creates or updates the folder with the trimmed name (a blank name does nothing), then
    // closes the dialog and says so.
    QCoro::Task<> save();

private:
    void restyle();
    void close();

    AppRoot& m_root;
    std::optional<LibraryFolder> m_folder;
    std::optional<QString> m_parentId;
    quint32 m_color;
    int m_icon;
    IconWidget* m_headingIcon;
    QWidget* m_preview;
    QLineEdit* m_name;
    QPushButton* m_cancel;
    QPushButton* m_main;
    QLabel* m_failure;
    QList<FolderStyleChoice*> m_colorChoices;
    QList<FolderStyleChoice*> m_iconChoices;
    bool m_saving = false;
};
