#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// A picture blurred to stand behind a dialog: decoded, cropped to cover `target`, shrunk to
// 1/`downscale` of it and blurred there with a Gaussian of `sigma` target pixels (scaled down
// alike). Drawn stretched over the target with smooth scaling, it looks like a blur of the whole
// picture at a small part of the cost. Pure and thread-safe: it runs on a worker. A null image
// when the bytes are no picture.
QImage blurredBackdrop(const QByteArray& bytes, QSize target, double sigma, int downscale = 8);

// A Gaussian blur of an image in place (edges repeat their border pixels); sigma in pixels.
void gaussianBlur(QImage& image, double sigma);
