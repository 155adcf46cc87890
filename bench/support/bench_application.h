#pragma once

#include <QCoreApplication>

// The application object of a benchmark program that needs an event loop or the meta-object
// system (stores, notifiers), made on first use.
QCoreApplication& benchApplication();
