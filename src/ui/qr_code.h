#pragma once
// An address as a QR code for a phone's camera: libqrencode's modules drawn as whole device
// pixels, so the picture is crisp at any scale of the screen, with the quiet zone around it
// that readers need to find the symbol.

#include <QImage>
#include <QPixmap>
#include <optional>
#include <string_view>
#include <vector>

namespace pf::ui {

// The light modules every side of the symbol keeps free.
inline constexpr int kQrQuietModules = 4;

struct QrModules {
    int width = 0;           // modules on a side
    std::vector<bool> dark;  // row by row
    bool Dark(int x, int y) const { return dark[static_cast<size_t>(y * width + x)]; }
};

// The symbol of the text (8-bit mode, error correction M, the smallest version that holds it);
// nothing when it cannot be made.
std::optional<QrModules> EncodeQr(std::string_view text);

// The symbol with its quiet zone, each module a square of modulePixels.
QImage QrImage(const QrModules& modules, int modulePixels);

// The largest such picture that fits a square of `side` logical pixels at the screen's ratio
// of device pixels, that ratio set on it.
QPixmap QrPixmap(const QrModules& modules, int side, qreal devicePixelRatio);

}  // namespace pf::ui
