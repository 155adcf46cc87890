/*
 * Builds a column of a button, a green result panel and a red error row, and runs one recognition
 * request at a time through a coroutine. A tap reaches startIdentify(), which clears the last
 * outcome and starts identify(); that awaits the service and passes the answer to finish(), which
 * stores either a result or an error text. refresh() turns m_identifying, m_result and m_error
 * into what is visible, so code that changes them has to call it afterwards. Applying sends the
 * stored result out through applyRequested and changes nothing here.
 */
#include "ui/desktop/library/track_identify_section.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The text is empty until refresh() fills it in; word wrap lets a long title grow downwards
// instead of widening the dialog.
QLabel* identifyLine(QWidget* parent, const QString& style) {
    auto* label = plainLabel(QString(), parent);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

} // namespace

TrackIdentifySection::TrackIdentifySection(AppRoot& root, QString filePath, QWidget* parent)
    : QWidget(parent), m_root(root), m_path(std::move(filePath)) {
    setObjectName(QStringLiteral("identifySection"));
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_button = new IdentifyButton(l.identifyTrack(), l.identifyRunning(), this);
    column->addWidget(m_button);
    connect(m_button, &TappableWidget::tapped, this, &TrackIdentifySection::startIdentify);

    m_resultPanel = new QFrame(this);
    m_resultPanel->setObjectName(QStringLiteral("identifyResultPanel"));
    m_resultPanel->setStyleSheet(QStringLiteral(
        "#identifyResultPanel { background: rgba(34,197,94,13); border: 1px solid rgba(34,197,94,38);"
        " border-radius: 8px; }"));
    auto* panel = new QVBoxLayout(m_resultPanel);
    panel->setContentsMargins(12, 10, 12, 10);
    panel->setSpacing(4);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(new IconWidget(QStringLiteral("check_circle"), kGreen, 16, m_resultPanel));
    auto* found = plainLabel(QStringLiteral("Identificado!"), m_resultPanel);
    found->setStyleSheet(QStringLiteral("color: #22C55E; font-size: 12px; font-weight: 600;"));
    head->addWidget(found);
    head->addStretch(1);
    TintedPill::Look applyLook;
    applyLook.color = kGreen;
    applyLook.fill = 0.15;
    applyLook.border = 0.4;
    applyLook.textPx = 11;
    applyLook.weight = QFont::DemiBold;
    applyLook.padding = QMargins(10, 3, 10, 3);
    m_apply = new TintedPill(QString(), l.identifyApply(), applyLook, m_resultPanel);
    m_apply->setObjectName(QStringLiteral("identifyApply"));
    m_apply->setCursor(Qt::PointingHandCursor);
    head->addWidget(m_apply);
    panel->addLayout(head);
    m_found = identifyLine(m_resultPanel, QStringLiteral("color: white; font-size: 13px;"));
    m_found->setObjectName(QStringLiteral("identifyFound"));
    panel->addWidget(m_found);
    m_album = identifyLine(m_resultPanel, QStringLiteral("color: rgba(255,255,255,140); font-size: 11px;"));
    panel->addWidget(m_album);
    m_label = identifyLine(m_resultPanel, QStringLiteral("color: rgba(255,255,255,140); font-size: 11px;"));
    panel->addWidget(m_label);
    column->addWidget(m_resultPanel);
    // The button sits in a panel that is shown with a result, yet the check keeps a tap from
    // dereferencing an empty optional.
    connect(m_apply, &TappableWidget::tapped, this, [this] {
        if (m_result) {
            Q_EMIT applyRequested(*m_result);
        }
    });

    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("identifyError"));
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addWidget(new IconWidget(QStringLiteral("error_outline"), kSoftRed, 16, m_errorRow));
    m_errorText = identifyLine(m_errorRow, QStringLiteral("color: #FF5252; font-size: 12px;"));
    errorLine->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);
    // Nothing has been asked yet, so this first call hides both the result panel and the error
    // row.
    refresh();
}

void TrackIdentifySection::startIdentify() {
    if (m_identifying) {
        return;
    }
    // Set before the coroutine starts: a QCoro task runs at once up to its first suspension, so
    // finish() could already clear the flag inside the call below.
    m_identifying = true;
    m_error.reset();
    m_result.reset();
    refresh();
    fireAndForget(identify(this, &m_root.get<DesktopIdentifyService>(), m_path), "identify track");
}

// Static, with the path by value and both objects as QPointers, because the section may be
// destroyed during the await.
QCoro::Task<> TrackIdentifySection::identify(QPointer<TrackIdentifySection> section,
                                             QPointer<DesktopIdentifyService> service, QString path) {
    // Two values carry three outcomes: failed for an exception, an empty result for a request that
    // found nothing, a filled one for a match.
    std::optional<IdentifyResult> result;
    bool failed = false;
    if (!service) {
        co_return;
    }
    try {
        result = co_await service->identify(path);
    } catch (const std::exception&) {
        failed = true;
    }
    // The dialog may have closed meanwhile: the answer goes nowhere then.
    if (section) {
        section->finish(std::move(result), failed);
    }
}

void TrackIdentifySection::finish(std::optional<IdentifyResult> result, bool failed) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_identifying = false;
    // Tested first, since a request that threw leaves result empty too and would otherwise show
    // the identifyFailed() text.
    if (failed) {
        m_error = QStringLiteral("Error de conexion");
    } else if (result) {
        m_result = std::move(result);
    } else {
        m_error = l.identifyFailed();
    }
    // The widgets are brought up to date before the signal, so a listener that reads result() or
    // error() finds the finished state on screen as well.
    refresh();
    Q_EMIT identifyFinished();
}

void TrackIdentifySection::refresh() {
    m_button->setWorking(m_identifying);
    m_resultPanel->setVisible(m_result.has_value());
    // Without a result the labels keep their former text, hidden along with the panel.
    if (m_result) {
        // What an outside service found is shown as text, never read as markup.
        m_found->setText(m_result->artist + QStringLiteral(" - ") + m_result->title);
        // Album and label are optional in a result; a missing one hides its line, so no bare
        // "Album: " is left standing.
        m_album->setVisible(m_result->album.has_value());
        m_album->setText(QStringLiteral("Album: ") + m_result->album.value_or(QString()));
        m_label->setVisible(m_result->label.has_value());
        m_label->setText(QStringLiteral("Label: ") + m_result->label.value_or(QString()));
    }
    m_errorRow->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
}
