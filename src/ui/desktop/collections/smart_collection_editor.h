#pragma once

#include <QFrame>
#include <QCoro/QCoroTask>

#include "domain/collection_dialog_states.h"
#include "models/smart_collection.h"
#include "utils/timestamp.h"

#include <functional>
#include <optional>

class AppLocalizations;
class CollectionIconBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The dialog in which a collection is made or edited: name, colour, icon and rules. It never
// touches the store; it hands one collection to its caller. Rules are added through the add-rule
// dialog and removed with their cross; closing without saving discards every change.
class SmartCollectionEditor : public QFrame {
    Q_OBJECT
public:
    SmartCollectionEditor(const AppLocalizations& l10n, std::optional<SmartCollection> collection,
                          std::function<Timestamp()> now, QWidget* parent = nullptr);

    const CollectionEditorState& state() const { return m_state; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }
    // Runs the main button: the collection to store when the name is not blank.
    std::optional<SmartCollection> save();
    // Appends a rule as the add-rule dialog hands it over.
    void addRule(const CollectionRule& rule);
    void removeRule(int index);
    void chooseColor(quint32 color);
    void chooseIcon(int codePoint);

    // Opens the editor over the window of `context`; the collection to store, or none.
    static QCoro::Task<std::optional<SmartCollection>> ask(QWidget* context, const AppLocalizations& l10n,
                                                           std::optional<SmartCollection> collection,
                                                           std::function<Timestamp()> now);

Q_SIGNALS:
    void saved(const SmartCollection& collection);
    void closed();

private:
    void rebuildChoices();
    void rebuildRules();
    void refreshFooter();
    QCoro::Task<> showAddRuleMenu();

    const AppLocalizations& m_l10n;
    std::function<Timestamp()> m_now;
    CollectionEditorState m_state;
    CollectionIconBox* m_headerIcon;
    QLineEdit* m_name;
    QWidget* m_colors;
    QWidget* m_icons;
    QWidget* m_rules;
    QVBoxLayout* m_rulesLayout;
    QWidget* m_addRule;
    QLabel* m_count;
    QPushButton* m_save;
};
