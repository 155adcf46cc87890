#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

// Every test executable runs with a real QApplication so widgets, timers, network and
// coroutines behave as in the program; the platform is offscreen unless a test says otherwise.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MirevoProTests"));
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
