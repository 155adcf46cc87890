#include "platform/child_environment.h"

QProcessEnvironment childProcessEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MIREVO_SYNC_KEY"));
    environment.remove(QStringLiteral("MIREVO_CLOUD_URL"));
    return environment;
}
