#pragma once

#include <QWidget>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppRoot;
class QStackedLayout;
class DesktopShell;

// The root view: a loading screen while the library stores load, then the desktop shell for
// the rest of the run. The stores are loaded strictly one after the other because later loads
// read what earlier ones produced (sessions are pruned against the loaded analysis cache). When
// the last run left the library table's start rows and the store still holds what they were
// made from, the shell comes as soon as the stores beside the library are loaded and shows
// them, taking no input until the library has been read.
class MirevoApp : public QWidget {
    Q_OBJECT
public:
    // `libraryLoad`: the library's load begun earlier (startLibraryLoad), which this view waits
    // for in its place in the sequence instead of reading the library again.
    explicit MirevoApp(AppRoot& root, QWidget* parent = nullptr,
                       std::optional<QCoro::Task<>> libraryLoad = std::nullopt);
    ~MirevoApp() override;

    // Begins loading the stored library now, so that its decode (the longest step of the start,
    // in workers) runs while the window is made and the services start. Nothing while the store
    // converts a library stored whole: the loading screen counts the conversion up, then loads.
    static std::optional<QCoro::Task<>> startLibraryLoad(AppRoot& root);

    bool initialised() const { return m_initialised; }
    QWidget* loadingScreen() const { return m_loading; }
    DesktopShell* shell() const { return m_shell; }

    // The black page with its spinner and "Loading...", which the window also shows before the
    // store is open and this view can be made.
    static QWidget* makeLoadingScreen(QWidget* parent = nullptr);

    static constexpr int kBackgroundJobDelayMs = 2000;

Q_SIGNALS:
    void initialisedChanged();
    // Emitted when the delayed start of the background spectral job fires.
    void backgroundJobStarted();

private:
    class InputHold;

    QCoro::Task<> initApp();
    QCoro::Task<> loadLibrary();
    // The overrides and the suggestion history, loaded beside the library (neither reads it).
    QCoro::Task<> loadLibraryCompanions();
    // Drops from the saved sessions the tracks the library no longer holds.
    QCoro::Task<> cleanSessions();
    // Installs the shell's hooks, builds the library page, the shell around it and shows it, each
    // in a turn of its own: the loading screen stays up meanwhile, and the window answers between
    // them.
    QCoro::Task<> makeShell();
    // Waits, counting it up on the loading screen, while the store converts what an earlier
    // version stored whole.
    QCoro::Task<> awaitStoreConversion();
    void startBackgroundJob();

    AppRoot& m_root;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    DesktopShell* m_shell = nullptr;
    bool m_initialised = false;
    std::optional<QCoro::Task<>> m_libraryLoad;
    // While the start rows stand in for the library.
    std::unique_ptr<InputHold> m_inputHold;
};
