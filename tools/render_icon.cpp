// render_icon SVG SIDE OUT.png: the SVG drawn into a transparent square PNG of SIDE pixels,
// its proportions kept and centred, for the icon theme's fixed sizes.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icon SVG SIDE OUT.png\n");
        return 2;
    }
    const int side = std::atoi(argv[2]);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid() || side <= 0 || side > 4096) {
        std::fprintf(stderr, "render_icon: cannot draw %s at %s pixels\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF drawn =
            renderer.defaultSize().toSizeF().scaled(side, side, Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF((side - drawn.width()) / 2, (side - drawn.height()) / 2,
                                         drawn.width(), drawn.height()));
    }
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
