#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "services/identify_service.h"

#include <optional>

class AppRoot;
class IconWidget;
class IdentifyButton;
class QLabel;
class TintedPill;

// The identification section of the track edit dialog: asks the engine to recognise the track's
// audio and shows what it found, for the user to apply. The file leaves the machine only when
// the user presses the button, one request at a time; an answer that arrives after the dialog
// closed is dropped, and nothing is stored before the dialog is saved.
class TrackIdentifySection : public QWidget {
    Q_OBJECT
public:
    TrackIdentifySection(AppRoot& root, QString filePath, QWidget* parent = nullptr);

    bool isIdentifying() const { return m_identifying; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<IdentifyResult>& result() const { return m_result; }

    IdentifyButton* button() const { return m_button; }
    QWidget* resultPanel() const { return m_resultPanel; }
    TintedPill* applyChip() const { return m_apply; }
    QWidget* errorRow() const { return m_errorRow; }

    // The button's action; nothing while an identification runs.
    void startIdentify();

Q_SIGNALS:
    void applyRequested(const IdentifyResult& result);
    void identifyFinished();

private:
    static QCoro::Task<> identify(QPointer<TrackIdentifySection> section, QPointer<DesktopIdentifyService> service,
                                  QString path);
    void finish(std::optional<IdentifyResult> result, bool failed);
    void refresh();

    AppRoot& m_root;
    QString m_path;
    bool m_identifying = false;
    std::optional<QString> m_error;
    std::optional<IdentifyResult> m_result;
    IdentifyButton* m_button;
    QWidget* m_resultPanel;
    TintedPill* m_apply;
    QLabel* m_found;
    QLabel* m_album;
    QLabel* m_label;
    QWidget* m_errorRow;
    QLabel* m_errorText;
};
