/*
 * Draws a text as a QR picture in three steps: EncodeQr gets the grid of modules from libqrencode,
 * QrImage paints it enlarged on white, and QrPixmap picks the enlargement for a given screen.
 */
#include "ui/qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace pf::ui {

std::optional<QrModules> EncodeQr(std::string_view text) {
    // The library takes a C string, so the view is copied to gain a final zero byte.
    const std::string terminated(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    QrModules modules;
    modules.width = code->width;
    const size_t count = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
    modules.dark.resize(count);
    // The lowest bit of each byte is the module's colour; the others say what it belongs to.
    for (size_t i = 0; i < count; ++i)
        modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

QImage QrImage(const QrModules& modules, int modulePixels) {
    const int side = (modules.width + 2 * kQrQuietModules) * modulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules.width; ++y) {
        for (int x = 0; x < modules.width; ++x) {
            if (!modules.Dark(x, y))
                continue;
            const int left = (x + kQrQuietModules) * modulePixels;
            const int top = (y + kQrQuietModules) * modulePixels;
            // One byte is one grey pixel, but QImage pads its rows to four bytes, so each row is
            // found through scanLine.
            for (int row = top; row < top + modulePixels; ++row)
                std::fill_n(image.scanLine(row) + left, modulePixels, uchar{0});
        }
    }
    return image;
}

QPixmap QrPixmap(const QrModules& modules, int side, qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int devicePixels = static_cast<int>(std::floor(side * ratio));
    // Whole division keeps all modules equal: side 150 at ratio 1.25 gives 187 device pixels, and
    // 25 modules plus 8 quiet ones make 33, so a module gets 5 pixels and the picture 165.
    const int modulePixels = std::max(1, devicePixels / (modules.width + 2 * kQrQuietModules));
    QPixmap pixmap = QPixmap::fromImage(QrImage(modules, modulePixels));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace pf::ui
