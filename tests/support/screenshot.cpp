/*
 * Shows a widget at a fixed size, lets pending events lay it out, then writes its grabbed pixels
 * as a PNG under the build folder.
 */
#include "support/screenshot.h"
#include "support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

QString saveScreenshot(QWidget& widget, QSize size, const QString& name) {
    widget.resize(size);
    widget.show();
    QApplication::processEvents();
    const QPixmap pixmap = widget.grab();
    const QString dir = testScreenshotDir();
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return pixmap.save(path) ? path : QString();
}
