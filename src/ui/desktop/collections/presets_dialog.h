#pragma once

#include <QFrame>
#include <QList>
#include <QCoro/QCoroTask>

#include "models/smart_collection.h"
#include "utils/timestamp.h"

#include <optional>

class AppLocalizations;

// The four ready-made collections to start from. The presets are built when the dialog is
// (so the "Recent" preset's week ends at that moment); a click on a tile closes the dialog and
// hands that preset over.
class PresetsDialog : public QFrame {
    Q_OBJECT
public:
    PresetsDialog(const AppLocalizations& l10n, Timestamp now, QWidget* parent = nullptr);

    const QList<SmartCollection>& presets() const { return m_presets; }

    static QCoro::Task<std::optional<SmartCollection>> ask(QWidget* context, const AppLocalizations& l10n,
                                                           Timestamp now);

Q_SIGNALS:
    void chosen(const SmartCollection& preset);
    void closed();

private:
    QList<SmartCollection> m_presets;
};
