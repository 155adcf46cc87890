#pragma once

#include "flow/flow_fixture.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/dialog_card.h"

#include <QAction>
#include <QHBoxLayout>
#include <QTest>
#include <QCoro/QCoroSignal>

#include <memory>

// A menu that stays open until the test answers it, so the set can change while it is open.
class HeldMenuPresenter : public TrackMenuPresenter {
public:
    QList<QList<TrackMenuEntry>> shown;
    bool isOpen = false;

    QCoro::Task<std::optional<QString>> present(QWidget*, QPoint, QList<TrackMenuEntry> entries) override {
        shown.append(entries);
        isOpen = true;
        co_await qCoro(&m_gate, &QAction::triggered);
        isOpen = false;
        co_return m_answer;
    }
    void answer(std::optional<QString> id) {
        m_answer = std::move(id);
        m_gate.trigger();
    }

private:
    // A gate with a public signal: awaiting one of Qt's private signals (objectNameChanged) hands
    // QCoro a null QPrivateSignal reference, which the sanitizers report.
    QAction m_gate;
    std::optional<QString> m_answer;
};

// The flow fixture with the session tools installed and a window that shows notices; each part
// can be placed alone in that window.
class FlowSessionFixture : public FlowFixture {
public:
    explicit FlowSessionFixture(const char* language = "en") : FlowFixture(language) {
        installFlowDesignerParts(root());
        window.resize(1200, 700);
        notices = new NoticeHost(&window);
        notices->setTimeScale(0.01);
    }

    // Puts the widget alone in the window at this size and shows it.
    template <class W> W* place(W* widget, QSize size) {
        widget->setParent(&window);
        widget->resize(size);
        widget->move(0, 0);
        window.show();
        widget->show();
        settle();
        return widget;
    }

    QStringList noticeTexts() {
        QStringList texts;
        for (const Notice& n : notices->requested()) {
            texts.append(n.text);
        }
        return texts;
    }

    SavedSession session(const QString& id, const QString& name, const QStringList& trackIds) {
        QList<TrackMeta> tracks;
        for (const QString& t : trackIds) {
            tracks.append(libraryTrack(t));
        }
        return SavedSession(id, name, Timestamp::fromDateTime(QDateTime(QDate(2026, 6, 13), QTime(20, 0))), tracks);
    }
    void storeSessions(const QList<SavedSession>& sessions) {
        for (const SavedSession& s : sessions) {
            QCoro::waitFor(root().get<SavedSessionsNotifier>().addSession(s));
        }
    }

    QWidget window;
    NoticeHost* notices;
};
