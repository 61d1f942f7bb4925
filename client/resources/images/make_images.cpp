// Draws the kit's numbered theme images from images.txt into a folder, each
// at 1x ("<id>.png") and 2x ("<id>@2x.png", the same drawing on twice the
// pixels), and writes the Qt resource file that lists them:
//
//   make_images images.txt OUT_DIR     -> OUT_DIR/<id>[@2x].png, images.qrc
//
// Everything is drawn in logical pixels on a painter scaled by the factor,
// so both sizes show the same shapes and the 2x one is sharp on high-DPI
// screens.
#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979;

// The bubble frame's pieces: edges and corners hold the outline `b` on
// their outer pixels and the body `a` inside; the bottom ones add a soft
// shadow below the outline. Arrows are triangles of the body with the
// outline on their two slanted sides; their base stays open.
bool DrawBubblePart(QPainter& p,
                    const QString& kind,
                    int w,
                    int h,
                    QColor a,
                    QColor b) {
  auto px = [&](int x, int y, QColor c) { p.fillRect(QRect(x, y, 1, 1), c); };
  auto shadow = [&](int x, int y, int row) {
    static const int kAlpha[] = {56, 32, 16, 8};
    px(x, y, QColor(0, 0, 0, kAlpha[std::min(row, 3)]));
  };
  if (kind == "bubble_t") {
    for (int x = 0; x < w; ++x)
      px(x, 0, b), px(x, 1, a);
  } else if (kind == "bubble_l" || kind == "bubble_r") {
    const int edge = kind == "bubble_l" ? 0 : w - 1;
    for (int x = 0; x < w; ++x)
      px(x, 0, x == edge ? b : a);
  } else if (kind == "bubble_b") {
    px(0, 0, a);
    px(0, 1, b);
    for (int y = 2; y < h; ++y)
      shadow(0, y, y - 2);
  } else if (kind == "bubble_tl" || kind == "bubble_tr") {
    const bool left = kind == "bubble_tl";
    for (int i = 0; i < w; ++i) {
      const int x = left ? i : w - 1 - i;
      if (i > 0)
        px(x, 0, b);
      px(x, 1, i == 0 ? b : a);
    }
  } else if (kind == "bubble_bl" || kind == "bubble_br") {
    const bool left = kind == "bubble_bl";
    for (int i = 0; i < w; ++i) {
      const int x = left ? i : w - 1 - i;
      px(x, 0, i == 0 ? b : a);
      if (i > 0)
        px(x, 1, b);
      for (int y = 2; y < h; ++y)
        if (i > 0)
          shadow(x, y, y - 2);
    }
  } else if (kind.startsWith("point_")) {
    // The base sits on the frame's outline, which the edge images draw on
    // their outer pixel: 2 rows before the body on top, 1 row into the
    // bottom edge, 4 columns (the edge's width) into the sides.
    QPointF base1, base2, apex;
    QRectF body;  // between the base and the body side
    if (kind == "point_up") {
      const double y = h - 1.5;
      base1 = {0, y}, base2 = {double(w), y}, apex = {w / 2.0, 0.5};
      body = QRectF(0, y, w, h - y);
    } else if (kind == "point_down") {
      base1 = {0, 1.5}, base2 = {double(w), 1.5}, apex = {w / 2.0, h - 0.5};
      body = QRectF(0, 0, w, 1.5);
    } else if (kind == "point_left") {
      const double x = w - 3.5;
      base1 = {x, 0}, base2 = {x, double(h)}, apex = {0.5, h / 2.0};
      body = QRectF(x, 0, w - x, h);
    } else {
      base1 = {3.5, 0}, base2 = {3.5, double(h)}, apex = {w - 0.5, h / 2.0};
      body = QRectF(0, 0, 3.5, h);
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF tri[3] = {base1, apex, base2};
    p.setPen(Qt::NoPen);
    p.setBrush(a);
    p.drawPolygon(tri, 3);
    p.fillRect(body, a);
    p.setPen(QPen(b, 1));
    p.drawLine(base1, apex);
    p.drawLine(apex, base2);
  } else {
    return false;
  }
  return true;
}

// The product mark: a rounded square shading from `a` (top) to `b`
// (bottom) with a white cloud, and a thin light rim so that it stands out
// on the blue caption too.
void DrawLogo(QPainter* p, double w, double h, QColor a, QColor b) {
  const double s = std::min(w, h);
  const QRectF box((w - s) / 2 + 0.5, (h - s) / 2 + 0.5, s - 1, s - 1);
  QLinearGradient shade(box.topLeft(), box.bottomLeft());
  shade.setColorAt(0, a);
  shade.setColorAt(1, b);
  p->setBrush(shade);
  p->setPen(QPen(QColor(255, 255, 255, 200), std::max(1.0, s / 32)));
  p->drawRoundedRect(box, s * 0.22, s * 0.22);
  // The cloud: a flat base and three bumps, united into one path.
  const double cx = box.center().x();
  const double cy = box.center().y() + s * 0.04;
  QPainterPath cloud;
  cloud.addRoundedRect(QRectF(cx - s * 0.30, cy - s * 0.02, s * 0.60, s * 0.20),
                       s * 0.10, s * 0.10);
  cloud.addEllipse(QPointF(cx - s * 0.14, cy - s * 0.02), s * 0.13, s * 0.13);
  cloud.addEllipse(QPointF(cx + s * 0.05, cy - s * 0.09), s * 0.17, s * 0.17);
  cloud.addEllipse(QPointF(cx + s * 0.20, cy + s * 0.02), s * 0.10, s * 0.10);
  p->setPen(Qt::NoPen);
  p->setBrush(Qt::white);
  p->drawPath(cloud.simplified());
  // Two arrows going round on the cloud: the sync.
  QPen arrow(b, std::max(1.0, s * 0.055), Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
  p->setPen(arrow);
  p->setBrush(Qt::NoBrush);
  const QRectF ring(cx - s * 0.09, cy - s * 0.06, s * 0.18, s * 0.18);
  p->drawArc(ring, 30 * 16, 150 * 16);
  p->drawArc(ring, 210 * 16, 150 * 16);
}

const QColor kBlue(0x4A, 0x9B, 0xEA);
const QColor kDeepBlue(0x1D, 0x5F, 0xA6);

// A code to scan filling the square `code`: three corner squares and a
// fixed pattern of modules, the product mark in its middle.
void DrawCode(QPainter* p, const QRectF& code) {
  const double m = code.width() / 21;
  const QColor ink(0x26, 0x2A, 0x30);
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setPen(Qt::NoPen);
  auto corner = [&](double x, double y) {
    p->setBrush(ink);
    p->drawRect(QRectF(x, y, 7 * m, 7 * m));
    p->setBrush(Qt::white);
    p->drawRect(QRectF(x + m, y + m, 5 * m, 5 * m));
    p->setBrush(ink);
    p->drawRect(QRectF(x + 2 * m, y + 2 * m, 3 * m, 3 * m));
  };
  corner(code.left(), code.top());
  corner(code.right() - 7 * m, code.top());
  corner(code.left(), code.bottom() - 7 * m);
  p->setBrush(ink);
  unsigned bits = 0x9E3779B9u;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) {
      const bool in_corner =
          (x < 8 && y < 8) || (x > 12 && y < 8) || (x < 8 && y > 12);
      bits = bits * 1664525u + 1013904223u;
      if (!in_corner && (bits >> 28) % 2 == 0)
        p->drawRect(QRectF(code.left() + x * m, code.top() + y * m, m, m));
    }
  }
  p->setRenderHint(QPainter::Antialiasing, true);
  const double s = std::round(code.width() * 0.24);
  p->translate(std::round(code.center().x() - s / 2),
               std::round(code.center().y() - s / 2));
  p->setBrush(Qt::white);
  p->drawRoundedRect(QRectF(-2, -2, s + 4, s + 4), s * 0.25, s * 0.25);
  DrawLogo(p, s, s, kBlue, kDeepBlue);
  p->restore();
}

// A phone filling `phone`: a dark rounded body, its light screen and on
// it the product mark with a download arrow, or a code to scan.
void DrawPhone(QPainter* p, const QRectF& phone, bool code) {
  const double r = phone.width() * 0.14;
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(0x3A, 0x3F, 0x47));
  p->drawRoundedRect(phone, r, r);
  const double side = std::max(3.0, phone.width() * 0.07);
  const QRectF screen = phone.adjusted(side, phone.height() * 0.12, -side,
                                       -phone.height() * 0.14);
  QLinearGradient glow(screen.topLeft(), screen.bottomLeft());
  glow.setColorAt(0, QColor(0xF4, 0xF9, 0xFF));
  glow.setColorAt(1, QColor(0xDC, 0xEB, 0xFA));
  p->setBrush(glow);
  p->drawRoundedRect(screen, 3, 3);
  p->setBrush(QColor(0x5A, 0x60, 0x6A));
  const double button = phone.height() * 0.035;
  p->drawEllipse(QPointF(phone.center().x(), phone.bottom() - phone.height() * 0.07),
                 button, button);
  p->drawRoundedRect(QRectF(phone.center().x() - phone.width() * 0.12,
                            phone.top() + phone.height() * 0.055,
                            phone.width() * 0.24, phone.height() * 0.02),
                     1.5, 1.5);
  if (code) {
    const double c = screen.width() * 0.8;
    DrawCode(p, QRectF(screen.center().x() - c / 2, screen.center().y() - c / 2,
                       c, c));
    return;
  }
  const double mark = std::round(screen.width() * 0.5);
  p->save();
  p->translate(std::round(screen.center().x() - mark / 2),
               std::round(screen.top() + screen.height() * 0.16));
  DrawLogo(p, mark, mark, kBlue, kDeepBlue);
  p->restore();
  // The download: an arrow onto a tray below the mark.
  const double cx = screen.center().x();
  const double y0 = screen.top() + screen.height() * 0.16 + mark + screen.height() * 0.08;
  const double len = screen.height() * 0.2;
  p->setPen(QPen(kDeepBlue, std::max(1.5, screen.width() * 0.05), Qt::SolidLine,
                 Qt::RoundCap, Qt::RoundJoin));
  p->setBrush(Qt::NoBrush);
  p->drawLine(QPointF(cx, y0), QPointF(cx, y0 + len));
  p->drawLine(QPointF(cx, y0 + len), QPointF(cx - len * 0.35, y0 + len * 0.62));
  p->drawLine(QPointF(cx, y0 + len), QPointF(cx + len * 0.35, y0 + len * 0.62));
  p->drawLine(QPointF(cx - len * 0.55, y0 + len * 1.25),
              QPointF(cx + len * 0.55, y0 + len * 1.25));
}

// A round badge of colour `a` holding a white sign: the message icons.
void DrawBadge(QPainter* p, const QString& kind, double w, double h,
               QColor a, QColor b) {
  const double s = std::min(w, h);
  const QPointF c(w / 2, h / 2);
  QPen sign(b, std::max(1.5, s * 0.11), Qt::SolidLine, Qt::RoundCap,
            Qt::RoundJoin);
  if (kind == "warning") {
    // A triangle with a rounded outline and an exclamation mark.
    QPainterPath tri;
    tri.moveTo(c.x(), s * 0.06);
    tri.lineTo(w - s * 0.04, h - s * 0.10);
    tri.lineTo(s * 0.04, h - s * 0.10);
    tri.closeSubpath();
    p->setPen(QPen(a, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(a);
    p->drawPath(tri);
    p->setPen(sign);
    p->drawLine(QPointF(c.x(), s * 0.36), QPointF(c.x(), s * 0.62));
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawEllipse(QPointF(c.x(), s * 0.76), s * 0.065, s * 0.065);
    return;
  }
  p->setPen(Qt::NoPen);
  p->setBrush(a);
  p->drawEllipse(QRectF(c.x() - s / 2 + 0.5, c.y() - s / 2 + 0.5, s - 1,
                        s - 1));
  p->setPen(sign);
  p->setBrush(Qt::NoBrush);
  const double r = s * 0.20;
  if (kind == "error") {
    p->drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    p->drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
  } else if (kind == "success") {
    QPainterPath tick;
    tick.moveTo(c + QPointF(-r * 1.1, 0));
    tick.lineTo(c + QPointF(-r * 0.25, r * 0.85));
    tick.lineTo(c + QPointF(r * 1.2, -r * 0.8));
    p->drawPath(tick);
  } else if (kind == "info") {
    p->drawLine(c + QPointF(0, -r * 0.1), c + QPointF(0, r * 1.3));
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawEllipse(c + QPointF(0, -r * 0.95), s * 0.07, s * 0.07);
  } else if (kind == "question") {
    QPainterPath hook;
    const QRectF arc(c.x() - r * 0.85, c.y() - r * 1.45, r * 1.7, r * 1.5);
    hook.arcMoveTo(arc, 160);
    hook.arcTo(arc, 160, -220);
    hook.lineTo(c + QPointF(0, r * 0.55));
    p->drawPath(hook);
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawEllipse(c + QPointF(0, r * 1.25), s * 0.07, s * 0.07);
  }
}


// The cloud of the product mark as a path, `s` wide, centred on `c`.
QPainterPath CloudPath(QPointF c, double s) {
  QPainterPath cloud;
  cloud.setFillRule(Qt::WindingFill);  // the parts overlap: one shape
  cloud.addRoundedRect(QRectF(c.x() - s * 0.5, c.y() - s * 0.02, s, s * 0.34),
                       s * 0.17, s * 0.17);
  cloud.addEllipse(QPointF(c.x() - s * 0.22, c.y() - s * 0.02), s * 0.21,
                   s * 0.21);
  cloud.addEllipse(QPointF(c.x() + s * 0.08, c.y() - s * 0.14), s * 0.28,
                   s * 0.28);
  cloud.addEllipse(QPointF(c.x() + s * 0.33, c.y() + s * 0.05), s * 0.16,
                   s * 0.16);
  return cloud.simplified();
}

// The browser's toolbar glyphs, drawn in `b` on a background `a` (the
// button shape where `a` is not transparent), in the 16-pixel grid of the
// title row's icons, centred in the image.
bool DrawToolbarGlyph(QPainter* p, const QString& kind, double w, double h,
                      QColor a, QColor b) {
  static const QStringList kKinds = {"devices", "share",   "copy",
                                     "trash",   "pencil",  "listview",
                                     "iconview", "cloud",  "cloudfill",
                                     "upload",  "move"};
  if (!kKinds.contains(kind))
    return false;
  if (kind == "upload") {
    // The add-files button: a rounded button, a cloud and an arrow up
    // into it.
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a.lighter(112));
    shade.setColorAt(1, a);
    p->setPen(QPen(a.darker(125), 1));
    p->setBrush(shade);
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    const QPointF c(w / 2, h / 2 + 1);
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawPath(CloudPath(c, h * 0.72));
    // The arrow: a filled head on a shaft, in the button's colour.
    const double top = c.y() - h * 0.16;
    p->setBrush(a);
    const QPointF head[3] = {QPointF(c.x(), top),
                             QPointF(c.x() - h * 0.13, top + h * 0.13),
                             QPointF(c.x() + h * 0.13, top + h * 0.13)};
    p->drawPolygon(head, 3);
    p->fillRect(QRectF(c.x() - h * 0.045, top + h * 0.12, h * 0.09, h * 0.17),
                a);
    return true;
  }
  if (a.alpha() != 0) {
    p->setBrush(a);
    p->setPen(QPen(a.darker(112), 1));
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
  }
  p->translate(std::floor((w - 16) / 2), std::floor((h - 16) / 2));
  QPen pen(b, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  if (kind == "devices") {
    // A screen on its stand, a phone in front of its right corner.
    p->drawRoundedRect(QRectF(1.5, 2.5, 11, 8), 1, 1);
    p->drawLine(QPointF(7, 10.5), QPointF(7, 13.5));
    p->drawLine(QPointF(4.5, 13.5), QPointF(9, 13.5));
    p->setBrush(b);
    p->drawRoundedRect(QRectF(10.5, 6.5, 4.5, 8), 1, 1);
  } else if (kind == "share") {
    // Three linked nodes.
    p->drawLine(QPointF(4, 8), QPointF(12, 3.5));
    p->drawLine(QPointF(4, 8), QPointF(12, 12.5));
    p->setBrush(b);
    p->drawEllipse(QPointF(4, 8), 2.2, 2.2);
    p->drawEllipse(QPointF(12, 3.5), 2.2, 2.2);
    p->drawEllipse(QPointF(12, 12.5), 2.2, 2.2);
  } else if (kind == "copy") {
    p->drawRoundedRect(QRectF(2.5, 2.5, 8, 9), 1, 1);
    p->setBrush(b);
    p->drawRoundedRect(QRectF(5.5, 5.5, 8, 9), 1, 1);
  } else if (kind == "move") {
    // A page going right through a doorway.
    p->drawLine(QPointF(2, 8), QPointF(10, 8));
    p->drawLine(QPointF(7, 5), QPointF(10, 8));
    p->drawLine(QPointF(7, 11), QPointF(10, 8));
    p->drawLine(QPointF(13.5, 2.5), QPointF(13.5, 13.5));
  } else if (kind == "trash") {
    p->drawLine(QPointF(2.5, 4.5), QPointF(13.5, 4.5));
    p->drawLine(QPointF(6, 4.5), QPointF(6.5, 2.5));
    p->drawLine(QPointF(6.5, 2.5), QPointF(9.5, 2.5));
    p->drawLine(QPointF(9.5, 2.5), QPointF(10, 4.5));
    p->drawRoundedRect(QRectF(4, 4.5, 8, 9.5), 1, 1);
    p->drawLine(QPointF(6.8, 7), QPointF(6.8, 11.5));
    p->drawLine(QPointF(9.2, 7), QPointF(9.2, 11.5));
  } else if (kind == "pencil") {
    QPainterPath pencil;
    pencil.moveTo(3, 13);
    pencil.lineTo(3.8, 10);
    pencil.lineTo(11, 2.8);
    pencil.lineTo(13.2, 5);
    pencil.lineTo(6, 12.2);
    pencil.closeSubpath();
    p->drawPath(pencil);
    p->drawLine(QPointF(9.5, 4.3), QPointF(11.7, 6.5));
  } else if (kind == "listview") {
    p->setBrush(b);
    for (int i = 0; i < 3; ++i) {
      const double y = 4 + i * 4;
      p->drawRect(QRectF(2.5, y - 0.8, 1.6, 1.6));
      p->drawLine(QPointF(6.5, y), QPointF(13.5, y));
    }
  } else if (kind == "iconview") {
    p->setBrush(b);
    for (int i = 0; i < 4; ++i)
      p->drawRoundedRect(QRectF(2.5 + (i % 2) * 6.5, 2.5 + (i / 2) * 6.5, 4.5,
                                4.5),
                         0.8, 0.8);
  } else if (kind == "cloud" || kind == "cloudfill") {
    // The cloud toggle: the cloud's outline while cloud folders show,
    // filled in its other state.
    p->setBrush(kind == "cloudfill" ? QBrush(b) : QBrush(Qt::NoBrush));
    p->drawPath(CloudPath(QPointF(8, 8.5), 14.5));
  }
  return true;
}

void Draw(QPainter* p, const QString& kind, double w, double h, QColor a,
          QColor b) {
  p->setRenderHint(QPainter::Antialiasing, true);
  if (DrawToolbarGlyph(p, kind, w, h, a, b))
    return;
  if (DrawBubblePart(*p, kind, static_cast<int>(w), static_cast<int>(h), a, b))
    return;
  if (kind == "box") {
    p->setRenderHint(QPainter::Antialiasing, false);
    p->fillRect(QRectF(0, 0, w, h), a);
    p->setPen(QPen(b, 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
  } else if (kind == "button") {
    // The kit's one button shape: a rounded rectangle of radius 3.
    p->setBrush(a);
    p->setPen(QPen(b, 1));
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
  } else if (kind == "frame") {
    // A window body with the caption band (31 rows: the border and the
    // 30-pixel title bar) and a 1-pixel border in the band's colour.
    p->setRenderHint(QPainter::Antialiasing, false);
    p->fillRect(QRectF(0, 0, w, h), a);
    p->fillRect(QRectF(0, 0, w, std::min(31.0, h)), b);
    p->setPen(QPen(b, 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
  } else if (kind == "tile") {
    p->setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a);
    shade.setColorAt(1, b);
    p->fillRect(QRectF(0, 0, w, h), shade);
  } else if (kind == "tick") {
    p->setRenderHint(QPainter::Antialiasing, false);
    p->fillRect(QRectF(0, 0, w, h), a);
    p->setPen(QPen(b, 1));
    p->drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(b, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawLine(QPointF(w * 0.22, h * 0.5), QPointF(w * 0.42, h * 0.72));
    p->drawLine(QPointF(w * 0.42, h * 0.72), QPointF(w * 0.78, h * 0.28));
  } else if (kind == "pause") {
    // A disc with two white bars: the sync the user paused.
    p->setBrush(a);
    p->setPen(Qt::NoPen);
    p->drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    p->setBrush(b);
    const double bar = std::max(2.0, w * 0.14), top = h * 0.28;
    p->drawRect(QRectF(w * 0.5 - bar * 1.5, top, bar, h - 2 * top));
    p->drawRect(QRectF(w * 0.5 + bar * 0.5, top, bar, h - 2 * top));
  } else if (kind == "ring" || kind == "dot") {
    p->setBrush(a);
    p->setPen(QPen(b, 1));
    p->drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    if (kind == "dot") {
      p->setBrush(b);
      p->setPen(Qt::NoPen);
      p->drawEllipse(QRectF(w * 0.3, h * 0.3, w * 0.4, h * 0.4));
    }
  } else if (kind == "arrow") {
    p->fillRect(QRectF(0, 0, w, h), a);
    p->setBrush(b);
    p->setPen(Qt::NoPen);
    const QPointF tri[3] = {QPointF(w / 2.0 - 4, h / 2.0 - 2),
                            QPointF(w / 2.0 + 4, h / 2.0 - 2),
                            QPointF(w / 2.0, h / 2.0 + 3)};
    p->drawPolygon(tri, 3);
  } else if (kind == "strip") {
    // Square frames side by side, a dot going round the circle; each
    // frame's background shade differs so the frame shown can be told.
    const int n = h > 0 ? static_cast<int>(w / h) : 0;
    for (int i = 0; i < n; ++i) {
      const QRectF cell(i * h, 0, h, h);
      p->fillRect(cell, QColor(255 - i * 8, 255 - i * 8, 255));
      p->setPen(QPen(a, 3));
      p->setBrush(Qt::NoBrush);
      p->drawEllipse(cell.adjusted(8, 8, -8, -8));
      const double angle = 2 * kPi * i / n;
      const QPointF c = cell.center() + QPointF(std::cos(angle) * (h / 2 - 8),
                                                std::sin(angle) * (h / 2 - 8));
      p->setBrush(b);
      p->setPen(Qt::NoPen);
      p->drawEllipse(c, 5, 5);
    }
  } else if (kind == "logo") {
    DrawLogo(p, w, h, a, b);
  } else if (kind == "eye") {
    // The password field's reveal button: an eye in `b`.
    const QPointF c(w / 2, h / 2);
    QPainterPath lid;
    lid.moveTo(1, c.y());
    lid.quadTo(c.x(), -h * 0.45, w - 1, c.y());
    lid.quadTo(c.x(), h * 1.45, 1, c.y());
    p->setPen(QPen(b, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(lid);
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawEllipse(c, h * 0.26, h * 0.26);
  } else if (kind == "banner") {
    // A panel's head: a diagonal shade from `a` to `b`, soft light clouds
    // drifting at the right and the product mark at the left.
    QLinearGradient shade(QPointF(0, 0), QPointF(w, h));
    shade.setColorAt(0, a);
    shade.setColorAt(1, b);
    p->fillRect(QRectF(0, 0, w, h), shade);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(255, 255, 255, 36));
    const double clouds[3][3] = {{0.62, 0.42, 0.50}, {0.78, 0.62, 0.36},
                                 {0.90, 0.30, 0.28}};
    for (const auto& c : clouds)
      p->drawPath(CloudPath(QPointF(w * c[0], h * c[1]), h * c[2]));
    const double mark = std::min(h * 0.64, 64.0);
    p->save();
    p->translate(std::round(h * 0.3), std::round((h - mark) / 2));
    DrawLogo(p, mark, mark, QColor(255, 255, 255, 60), b.darker(130));
    p->restore();
  } else if (kind == "signin") {
    // The sign-in window's title band: the vertical shade from `a` to `b`,
    // the product mark at the left in its own blue and the product's name
    // in white beside it.
    p->setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a);
    shade.setColorAt(1, b);
    p->fillRect(QRectF(0, 0, w, h), shade);
    p->setRenderHint(QPainter::Antialiasing, true);
    const double mark = std::round(h * 0.6);
    const double top = std::round((h - mark) / 2);
    p->save();
    p->translate(14, top);
    DrawLogo(p, mark, mark, kBlue, kDeepBlue);
    p->restore();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(static_cast<int>(std::round(h * 0.36)));
    font.setBold(true);
    p->setFont(font);
    p->setPen(Qt::white);
    p->drawText(QRectF(14 + mark + 10, 0, w - mark - 30, h),
                Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zembra"));
  } else if (kind == "phone") {
    // The send-to-phone panel's picture, laid out for the panel's controls
    // (the number row at y 281, the scan texts at x 576): a soft shade from
    // `a` to `b`, a phone holding the product mark with a link going to it
    // from the cloud at the left, and at the right a code to scan.
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a);
    shade.setColorAt(1, b);
    p->fillRect(QRectF(0, 0, w, h), shade);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0x4A, 0x9B, 0xEA, 28));
    p->drawPath(CloudPath(QPointF(w * 0.16, h * 0.24), 150));
    p->drawPath(CloudPath(QPointF(w * 0.52, h * 0.16), 110));
    p->setBrush(kBlue);
    p->drawPath(CloudPath(QPointF(150, 150), 120));
    const QRectF phone(360, 60, 130, 250);
    DrawPhone(p, phone, false);
    p->setPen(QPen(kDeepBlue, 2, Qt::DashLine, Qt::RoundCap));
    p->setBrush(Qt::NoBrush);
    QPainterPath link;
    link.moveTo(215, 140);
    link.cubicTo(270, 100, 310, 110, phone.left() - 10, 150);
    p->drawPath(link);
    p->setPen(QPen(kDeepBlue, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF tip(phone.left() - 10, 150);
    p->drawLine(tip, tip + QPointF(-10, -3));
    p->drawLine(tip, tip + QPointF(-5, -10));
    const QRectF card(566, 90, 170, 170);
    p->setPen(QPen(QColor(0xD5, 0xDC, 0xE4), 1));
    p->setBrush(Qt::white);
    p->drawRoundedRect(card, 6, 6);
    DrawCode(p, card.adjusted(15, 15, -15, -15));
  } else if (kind == "code") {
    // A small code to scan on a white card.
    p->setPen(QPen(QColor(0xD5, 0xDC, 0xE4), 1));
    p->setBrush(Qt::white);
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 2, 2);
    DrawCode(p, QRectF(2, 2, w - 4, h - 4));
  } else if (kind == "mobile" || kind == "mobilecode") {
    // The phone guide's pictures: a phone on the shade `a` to `b`; on its
    // screen the product mark over a download arrow ("mobile") or a code
    // to scan ("mobilecode").
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a);
    shade.setColorAt(1, b);
    p->setPen(Qt::NoPen);
    p->setBrush(shade);
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
    const double pw = std::min(w * 0.72, h * 0.46);
    const QRectF phone((w - pw) / 2, h * 0.06, pw, h * 0.88);
    DrawPhone(p, phone, kind == "mobilecode");
  } else if (kind == "error" || kind == "warning" || kind == "info" ||
             kind == "question" || kind == "success") {
    DrawBadge(p, kind, w, h, a, b);
  } else if (kind == "up" || kind == "down") {
    // A transfer mark: a disc with a white arrow.
    p->setBrush(a);
    p->setPen(Qt::NoPen);
    p->drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    p->setPen(QPen(b, std::max(1.5, w / 8), Qt::SolidLine, Qt::RoundCap,
                   Qt::RoundJoin));
    const double top = h * 0.25, bottom = h * 0.75, cx = w / 2;
    const double tip = kind == "up" ? top : bottom;
    const double tail = kind == "up" ? bottom : top;
    const double wing = kind == "up" ? h * 0.2 : -h * 0.2;
    p->drawLine(QPointF(cx, tail), QPointF(cx, tip));
    p->drawLine(QPointF(cx, tip), QPointF(cx - w * 0.2, tip + wing));
    p->drawLine(QPointF(cx, tip), QPointF(cx + w * 0.2, tip + wing));
  } else if (kind == "left" || kind == "right") {
    // A navigation chevron on the button shape.
    p->setBrush(a);
    p->setPen(QPen(a.darker(115), 1));
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    p->setPen(QPen(b, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cx = w / 2, cy = h / 2, d = std::min(w, h) * 0.16;
    const double s = kind == "left" ? 1 : -1;
    p->drawLine(QPointF(cx + s * d * 0.6, cy - d * 1.5), QPointF(cx - s * d * 0.6, cy));
    p->drawLine(QPointF(cx - s * d * 0.6, cy), QPointF(cx + s * d * 0.6, cy + d * 1.5));
  } else if (kind == "magnifier") {
    // The search button: the button shape with a magnifying glass.
    p->setBrush(a);
    p->setPen(QPen(b, 1));
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    const double r = std::min(w, h) * 0.22;
    const QPointF c(w / 2 - r * 0.35, h / 2 - r * 0.35);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(b, 1.8, Qt::SolidLine, Qt::RoundCap));
    p->drawEllipse(c, r, r);
    p->drawLine(c + QPointF(r * 0.72, r * 0.72), c + QPointF(r * 1.7, r * 1.7));
  } else if (kind == "guideall" || kind == "guidecloud") {
    // The browser's first-use pictures: a small browser window on the
    // shade `a`, its toolbar in `b`, a row of folders; "guidecloud" marks
    // the last two as kept in the cloud only, and both show the cloud the
    // window reaches.
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a.lighter(104));
    shade.setColorAt(1, a);
    p->fillRect(QRectF(0, 0, w, h), shade);
    const QRectF window(w * 0.08, h * 0.16, w * 0.62, h * 0.72);
    p->setPen(QPen(b.darker(115), 1));
    p->setBrush(Qt::white);
    p->drawRoundedRect(window, 3, 3);
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawRoundedRect(QRectF(window.x(), window.y(), window.width(), 16), 3, 3);
    p->fillRect(QRectF(window.x(), window.y() + 10, window.width(), 6), b);
    const double fw = 30;
    const double fh = 24;
    for (int i = 0; i < 4; ++i) {
      const double x = window.x() + 16 + i * (fw + 14);
      const double y = window.y() + 36;
      const bool cloud_only = kind == "guidecloud" && i >= 2;
      QPainterPath folder;
      folder.moveTo(x, y);
      folder.lineTo(x + fw * 0.42, y);
      folder.lineTo(x + fw * 0.52, y + 3);
      folder.lineTo(x + fw, y + 3);
      folder.lineTo(x + fw, y + fh);
      folder.lineTo(x, y + fh);
      folder.closeSubpath();
      p->setPen(QPen(QColor(0xC8, 0x96, 0x2E), 1));
      p->setBrush(cloud_only ? QColor(0xF2, 0xF2, 0xF2) : QColor(0xF2, 0xC4, 0x5A));
      p->drawPath(folder);
      if (cloud_only) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0x4A, 0x9B, 0xEA));
        p->drawPath(CloudPath(QPointF(x + fw / 2, y + fh * 0.6), fw * 0.55));
      }
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xD5, 0xDC, 0xE4));
      p->drawRoundedRect(QRectF(x, y + fh + 8, fw, 4), 2, 2);
    }
    // The cloud beside the window, linked to it by a dotted line.
    const QPointF cloud(w * 0.84, h * 0.40);
    p->setPen(QPen(b, 1.5, Qt::DotLine, Qt::RoundCap));
    p->drawLine(QPointF(window.right() + 4, window.center().y()),
                QPointF(cloud.x(), cloud.y() + h * 0.14));
    p->setPen(Qt::NoPen);
    p->setBrush(b);
    p->drawPath(CloudPath(cloud, w * 0.2));
  } else if (kind == "addfile" || kind == "sharefolder") {
    // The guides' pictures on the shade `a`: a large folder; "addfile" a
    // page going into it under an arrow up in `b`, "sharefolder" the
    // share glyph on a disc in `b` at its corner.
    QLinearGradient shade(QPointF(0, 0), QPointF(0, h));
    shade.setColorAt(0, a.lighter(104));
    shade.setColorAt(1, a);
    p->setPen(QPen(a.darker(112), 1));
    p->setBrush(shade);
    p->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    const QRectF body(w * 0.22, h * 0.30, w * 0.56, h * 0.56);
    QPainterPath folder;
    folder.moveTo(body.left(), body.top() - h * 0.08);
    folder.lineTo(body.left() + body.width() * 0.38, body.top() - h * 0.08);
    folder.lineTo(body.left() + body.width() * 0.46, body.top());
    folder.lineTo(body.right(), body.top());
    folder.lineTo(body.right(), body.bottom());
    folder.lineTo(body.left(), body.bottom());
    folder.closeSubpath();
    p->setPen(QPen(QColor(0xC8, 0x96, 0x2E), 1.2));
    p->setBrush(QColor(0xF2, 0xC4, 0x5A));
    p->drawPath(folder);
    if (kind == "addfile") {
      // The page, its corner folded, half into the folder.
      const QRectF page(w * 0.40, h * 0.12, w * 0.20, h * 0.46);
      const double fold = page.width() * 0.3;
      QPainterPath sheet;
      sheet.moveTo(page.left(), page.top());
      sheet.lineTo(page.right() - fold, page.top());
      sheet.lineTo(page.right(), page.top() + fold);
      sheet.lineTo(page.right(), page.bottom());
      sheet.lineTo(page.left(), page.bottom());
      sheet.closeSubpath();
      p->setPen(QPen(QColor(0xB8, 0xC4, 0xD0), 1));
      p->setBrush(Qt::white);
      p->drawPath(sheet);
      p->setPen(QPen(QColor(0xD5, 0xDC, 0xE4), 2, Qt::SolidLine, Qt::RoundCap));
      for (int i = 0; i < 3; ++i) {
        const double y = page.top() + fold + 6 + i * 7;
        p->drawLine(QPointF(page.left() + 6, y), QPointF(page.right() - 6, y));
      }
      // The folder's front over the page's lower half.
      p->setPen(QPen(QColor(0xC8, 0x96, 0x2E), 1.2));
      p->setBrush(QColor(0xF5, 0xCE, 0x6E));
      p->drawRect(QRectF(body.left(), body.top() + body.height() * 0.35,
                         body.width(), body.height() * 0.65));
      // The arrow up on its disc at the page's right.
      const QPointF c(w * 0.72, h * 0.22);
      const double r = h * 0.13;
      p->setPen(Qt::NoPen);
      p->setBrush(b);
      p->drawEllipse(c, r, r);
      p->setPen(QPen(Qt::white, r * 0.28, Qt::SolidLine, Qt::RoundCap,
                     Qt::RoundJoin));
      p->drawLine(QPointF(c.x(), c.y() + r * 0.5), QPointF(c.x(), c.y() - r * 0.5));
      p->drawLine(QPointF(c.x() - r * 0.42, c.y() - r * 0.08),
                  QPointF(c.x(), c.y() - r * 0.5));
      p->drawLine(QPointF(c.x() + r * 0.42, c.y() - r * 0.08),
                  QPointF(c.x(), c.y() - r * 0.5));
    } else {
      // The share glyph: three dots joined, white on the disc.
      const QPointF c(body.right() - h * 0.04, body.bottom() - h * 0.06);
      const double r = h * 0.16;
      p->setPen(QPen(Qt::white, 2));
      p->setBrush(b);
      p->drawEllipse(c, r, r);
      const QPointF left(c.x() - r * 0.45, c.y());
      const QPointF top(c.x() + r * 0.40, c.y() - r * 0.42);
      const QPointF bottom(c.x() + r * 0.40, c.y() + r * 0.42);
      p->setPen(QPen(Qt::white, std::max(1.5, r * 0.12)));
      p->drawLine(left, top);
      p->drawLine(left, bottom);
      p->setPen(Qt::NoPen);
      p->setBrush(Qt::white);
      for (const QPointF& dot : {left, top, bottom})
        p->drawEllipse(dot, r * 0.17, r * 0.17);
    }
  } else if (kind == "folder") {
    // A folder: a tab and a body.
    p->setPen(QPen(b, 1));
    p->setBrush(a);
    QPainterPath shape;
    shape.moveTo(1.5, 3.5);
    shape.lineTo(w * 0.42, 3.5);
    shape.lineTo(w * 0.52, 5.5);
    shape.lineTo(w - 1.5, 5.5);
    shape.lineTo(w - 1.5, h - 2.5);
    shape.lineTo(1.5, h - 2.5);
    shape.closeSubpath();
    p->drawPath(shape);
  } else {
    // The caption glyphs on a plain background.
    p->setRenderHint(QPainter::Antialiasing, false);
    p->fillRect(QRectF(0, 0, w, h), a);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(b, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p->setBrush(Qt::NoBrush);
    const double cx = std::floor(w / 2);
    const double cy = std::floor(h / 2);
    if (kind == "cross") {
      const double r = std::min(4.5, std::min(w, h) / 2 - 1);
      p->drawLine(QPointF(cx - r, cy - r), QPointF(cx + r, cy + r));
      p->drawLine(QPointF(cx - r, cy + r), QPointF(cx + r, cy - r));
    } else if (kind == "dash") {
      p->drawLine(QPointF(cx - 5, cy + 3.5), QPointF(cx + 5, cy + 3.5));
    } else if (kind == "square") {
      p->drawRect(QRectF(cx - 4.5, cy - 4.5, 9, 9));
    } else if (kind == "restore") {
      p->drawRect(QRectF(cx - 5.5, cy - 2.5, 8, 8));
      p->drawLine(QPointF(cx - 2.5, cy - 5.5), QPointF(cx + 5.5, cy - 5.5));
      p->drawLine(QPointF(cx + 5.5, cy - 5.5), QPointF(cx + 5.5, cy + 2.5));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_images TABLE OUT_DIR\n");
    return 2;
  }
  // The product's name in the sign-in band is text: fonts need a
  // application object, which needs no display here.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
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
    const int w = f[1].toInt();
    const int h = f[2].toInt();
    for (int scale : {1, 2}) {
      QImage image(w * scale, h * scale, QImage::Format_ARGB32);
      image.fill(Qt::transparent);
      {
        QPainter painter(&image);
        painter.scale(scale, scale);
        Draw(&painter, f[3], w, h, QColor::fromRgba(f[4].toUInt(nullptr, 16)),
             QColor::fromRgba(f[5].toUInt(nullptr, 16)));
      }
      const QString name = f[0] + (scale == 1 ? ".png" : "@2x.png");
      if (!image.save(out + "/" + name, "PNG")) {
        std::fprintf(stderr, "make_images: cannot write %s\n",
                     qPrintable(name));
        return 1;
      }
      qrc += "    <file>" + name + "</file>\n";
    }
  }
  qrc += "  </qresource>\n</RCC>\n";
  QFile file(out + "/images.qrc");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(qrc.toUtf8()) < 0)
    return 1;
  return 0;
}
