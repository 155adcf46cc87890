#pragma once

#include <QPoint>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// A left click in the middle of a widget, as the DJ taps it.
inline void tapCentre(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}
