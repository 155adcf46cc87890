#pragma once

#include <QColor>
#include <QFrame>
#include <QCoro/QCoroTask>

#include "domain/collection_dialog_states.h"
#include "models/smart_collection_rule.h"
#include "utils/timestamp.h"

#include <functional>
#include <optional>

class AppLocalizations;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The dialog that makes one rule for the collection editor: a list of kinds, then the chosen
// kind's settings. It hands over exactly one rule, or nothing when closed; rules are never
// edited in place. Confirming a kind that needs a choice without one keeps it open silently.
class AddRuleDialog : public QFrame {
    Q_OBJECT
public:
    AddRuleDialog(const AppLocalizations& l10n, QColor accent, std::function<Timestamp()> now,
                  QWidget* parent = nullptr);

    const AddRuleState& state() const { return m_state; }
    // Shows the kind's settings (none: the kind list).
    void selectKind(std::optional<CollectionRuleType> kind);
    // Runs the confirm button: the rule when one was made (and the dialog is done).
    std::optional<CollectionRule> confirm();

    // Opens the dialog over the window of `context` (a lighter barrier than the editor's).
    static QCoro::Task<std::optional<CollectionRule>> ask(QWidget* context, const AppLocalizations& l10n,
                                                          QColor accent, std::function<Timestamp()> now);

Q_SIGNALS:
    void ruleMade(const CollectionRule& rule);
    void closed();

private:
    void rebuildBody();
    void fitBody();
    QWidget* buildTypeSelector();
    QWidget* buildRuleConfig(CollectionRuleType kind);
    QWidget* buildGenreList();
    void refreshGenreList();
    QLabel* smallLabel(const QString& text, QWidget* parent) const;

    const AppLocalizations& m_l10n;
    QColor m_accent;
    std::function<Timestamp()> m_now;
    AddRuleState m_state;
    QScrollArea* m_scroll;
    QWidget* m_footer;
    QWidget* m_genreHost = nullptr;
    QVBoxLayout* m_genreLayout = nullptr;
    QLabel* m_genreCount = nullptr;
};
