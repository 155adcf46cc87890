#pragma once

#include <QSize>
#include <QString>

class QWidget;

// Renders a widget at the given size and saves it as <build>/screenshots/<name>.png, so anyone
// can look at what a view shows. Returns the file path ("" when saving failed).
QString saveScreenshot(QWidget& widget, QSize size, const QString& name);
