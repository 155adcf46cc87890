#include "support/bench_application.h"

QCoreApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "mirevo_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}
