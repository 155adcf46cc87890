#pragma once

#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/window_service.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/player/player_shell_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/waveform/waveform_shell_hooks.h"

#include <QStringList>
#include <QWidget>

// A window service that records what the shell asks of the window, for tests without a real
// frameless window.
class RecordingWindowService : public WindowService {
public:
    QStringList calls;
    bool maximized = false;
    bool preventClose = false;

    QCoro::Task<> ensureInitialized() override { co_return; }
    QCoro::Task<> waitUntilReadyToShow(WindowOptions, std::function<QCoro::Task<>()>) override { co_return; }
    void show() override { calls << QStringLiteral("show"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void maximize() override {
        calls << QStringLiteral("maximize");
        maximized = true;
        Q_EMIT maximizedChanged(true);
    }
    void unmaximize() override {
        calls << QStringLiteral("unmaximize");
        maximized = false;
        Q_EMIT maximizedChanged(false);
    }
    bool isMaximized() const override { return maximized; }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void startDragging() override { calls << QStringLiteral("startDragging"); }
    void close() override {
        calls << QStringLiteral("close");
        if (preventClose) {
            Q_EMIT closeRequested();
        }
    }
    void destroy() override { calls << QStringLiteral("destroy"); }
    void setPreventClose(bool prevent) override { preventClose = prevent; }
    bool isPreventClose() const override { return preventClose; }
    void setContent(QWidget*) override {}
    QWidget* window() const override { return nullptr; }
};

// The texts of every notice the shell was asked for, oldest first.
inline QStringList noticeTexts(const DesktopShell& shell) {
    QStringList texts;
    for (const Notice& n : shell.notices()->requested()) {
        texts << n.text;
    }
    return texts;
}

// A root set for the window as the program builds it around the waveform editor, in English: the
// library, the player bar and the waveform panel, and a recorded window service.
inline void prepareEditorWindow(AppRoot& root) {
    root.get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
    root.setWindowService(std::make_unique<RecordingWindowService>());
    ShellHooks& hooks = root.get<ShellHooks>();
    installPlayerShellHooks(hooks, root);
    installWaveformShellHooks(hooks, root);
    installLibraryShellHooks(hooks, root);
}

#include <ostream>

#include "support/qt_print.h"
