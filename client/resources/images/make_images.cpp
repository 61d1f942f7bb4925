// Draws the kit's numbered theme images from images.txt into a folder and
// writes the Qt resource file that lists them:
//
//   make_images images.txt OUT_DIR     -> OUT_DIR/<id>.png, OUT_DIR/images.qrc
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

void Draw(QImage* image, const QString& kind, QColor a, QColor b) {
  QPainter p(image);
  p.setRenderHint(QPainter::Antialiasing, kind == "circle");
  const int w = image->width();
  const int h = image->height();
  if (kind == "box") {
    p.fillRect(image->rect(), a);
    p.setPen(b);
    p.drawRect(0, 0, w - 1, h - 1);
  } else if (kind == "frame") {
    p.fillRect(image->rect(), a);
    p.fillRect(QRect(0, 0, w, std::min(28, h)), b);
    p.setPen(b);
    p.drawRect(0, 0, w - 1, h - 1);
  } else if (kind == "tile") {
    for (int y = 0; y < h; ++y) {
      const double t = h > 1 ? double(y) / (h - 1) : 0;
      QColor c = QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                                  a.greenF() + (b.greenF() - a.greenF()) * t,
                                  a.blueF() + (b.blueF() - a.blueF()) * t);
      p.fillRect(QRect(0, y, w, 1), c);
    }
  } else if (kind == "tick") {
    p.fillRect(image->rect(), a);
    p.setPen(b);
    p.drawRect(0, 0, w - 1, h - 1);
    QPen pen(b);
    pen.setWidth(2);
    p.setPen(pen);
    p.drawLine(QPointF(w * 0.22, h * 0.5), QPointF(w * 0.42, h * 0.72));
    p.drawLine(QPointF(w * 0.42, h * 0.72), QPointF(w * 0.78, h * 0.28));
  } else if (kind == "ring" || kind == "dot") {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(a);
    p.setPen(b);
    p.drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    if (kind == "dot") {
      p.setBrush(b);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(w * 0.3, h * 0.3, w * 0.4, h * 0.4));
    }
  } else if (kind == "arrow") {
    p.fillRect(image->rect(), a);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(b);
    p.setPen(Qt::NoPen);
    const QPointF tri[3] = {QPointF(w / 2.0 - 4, h / 2.0 - 2),
                            QPointF(w / 2.0 + 4, h / 2.0 - 2),
                            QPointF(w / 2.0, h / 2.0 + 3)};
    p.drawPolygon(tri, 3);
  } else if (kind == "strip") {
    // Square frames side by side, a dot going round the circle; each
    // frame's background shade differs so the frame shown can be told.
    p.setRenderHint(QPainter::Antialiasing);
    const int n = h > 0 ? w / h : 0;
    for (int i = 0; i < n; ++i) {
      const QRectF cell(i * h, 0, h, h);
      p.fillRect(cell, QColor(255 - i * 8, 255 - i * 8, 255));
      p.setPen(QPen(a, 3));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(cell.adjusted(8, 8, -8, -8));
      const double angle = 2 * 3.14159265358979 * i / n;
      const QPointF c = cell.center() + QPointF(std::cos(angle) * (h / 2.0 - 8),
                                                std::sin(angle) * (h / 2.0 - 8));
      p.setBrush(b);
      p.setPen(Qt::NoPen);
      p.drawEllipse(c, 5, 5);
    }
  } else if (kind == "circle") {
    p.setBrush(a);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
    p.setBrush(b);
    p.drawEllipse(QRectF(w * 0.4, h * 0.2, w * 0.2, h * 0.2));
    p.drawRect(QRectF(w * 0.42, h * 0.45, w * 0.16, h * 0.35));
  } else {
    p.fillRect(image->rect(), a);
    QPen pen(b);
    pen.setWidth(2);
    p.setPen(pen);
    const int cx = w / 2;
    const int cy = h / 2;
    if (kind == "cross") {
      p.drawLine(cx - 5, cy - 5, cx + 5, cy + 5);
      p.drawLine(cx - 5, cy + 5, cx + 5, cy - 5);
    } else if (kind == "dash") {
      p.drawLine(cx - 5, cy + 3, cx + 5, cy + 3);
    } else if (kind == "square") {
      p.drawRect(cx - 5, cy - 5, 10, 10);
    } else if (kind == "restore") {
      p.drawRect(cx - 6, cy - 3, 8, 8);
      p.drawLine(cx - 3, cy - 6, cx + 6, cy - 6);
      p.drawLine(cx + 6, cy - 6, cx + 6, cy + 2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_images TABLE OUT_DIR\n");
    return 2;
  }
  QFile table(QString::fromLocal8Bit(argv[1]));
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "make_images: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QString qrc = "<RCC>\n  <qresource prefix=\"/qui/images\">\n";
  QTextStream in(&table);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#'))
      continue;
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    if (f.size() != 6) {
      std::fprintf(stderr, "make_images: bad line: %s\n", qPrintable(line));
      return 1;
    }
    QImage image(f[1].toInt(), f[2].toInt(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    Draw(&image, f[3], QColor::fromRgba(f[4].toUInt(nullptr, 16)),
         QColor::fromRgba(f[5].toUInt(nullptr, 16)));
    const QString name = f[0] + ".png";
    if (!image.save(out + "/" + name, "PNG")) {
      std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(name));
      return 1;
    }
    qrc += "    <file>" + name + "</file>\n";
  }
  qrc += "  </qresource>\n</RCC>\n";
  QFile file(out + "/images.qrc");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(qrc.toUtf8()) < 0)
    return 1;
  return 0;
}
