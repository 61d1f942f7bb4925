// Draws the pop-up's skin picture at build time, laid out as the pop-up
// reads it (taskbar_notify_wnd.h): the three background columns 172 pixels
// high, the close button's three sprites, the view icon and the logo. The
// header band has the kit's caption look (kit_style.h): its blue, a white
// close glyph that turns red under the mouse, the white product cloud.
// The picture is drawn twice, at 1x and at 2x for high-DPI screens:
//
//   make_notify_skin OUT.png        -> OUT.png, OUT@2x.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The kit's caption and border colours, and the body.
const QColor kCaption(0x23, 0x70, 0xC0);
const QColor kBorder(0x1D, 0x5F, 0xA6);
const QColor kBody(250, 252, 255);
constexpr int kHeight = 172;
constexpr int kHeader = 31;

// One column of the background: the caption band, the body, the border
// line at the top and bottom; `border_x` draws the left or right border.
void Column(QPainter* p, int x, int w, int border_x) {
  p->fillRect(QRect(x, 0, w, kHeader), kCaption);
  p->fillRect(QRect(x, kHeader, w, kHeight - kHeader), kBody);
  p->fillRect(QRect(x, 0, w, 1), kBorder);
  p->fillRect(QRect(x, kHeight - 1, w, 1), kBorder);
  if (border_x >= 0)
    p->fillRect(QRect(border_x, 0, 1, kHeight), kBorder);
}

void CloseSprite(QPainter* p, int state) {
  const QRectF box(10 + 30 * state, 0, 30, 25);
  p->setPen(Qt::NoPen);
  p->setBrush(kCaption);
  p->drawRect(box);
  if (state == 1)
    p->fillRect(box.adjusted(0, 1, 0, 0), QColor(0xE0, 0x43, 0x43));
  else if (state == 2)
    p->fillRect(box.adjusted(0, 1, 0, 0), QColor(0xB8, 0x2F, 0x2F));
  p->setPen(QPen(Qt::white, 1.5));
  const QPointF c = box.center() + QPointF(0.5, 0.5);
  p->drawLine(c + QPointF(-4.5, -4.5), c + QPointF(4.5, 4.5));
  p->drawLine(c + QPointF(-4.5, 4.5), c + QPointF(4.5, -4.5));
}

QImage Draw(int scale) {
  QImage image(100 * scale, kHeight * scale,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(scale, scale);
  Column(&p, 0, 3, 0);   // left edge
  Column(&p, 3, 4, -1);  // middle, stretched
  Column(&p, 7, 3, 9);   // right edge
  p.setRenderHint(QPainter::Antialiasing);
  for (int s = 0; s < 3; ++s)
    CloseSprite(&p, s);
  // View icon: a page with an arrow.
  p.setPen(QPen(kBorder, 1.5));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(11.5, 31.5, 9, 12));
  p.drawLine(QPointF(13, 37.5), QPointF(19, 37.5));
  p.drawLine(QPointF(16.5, 35), QPointF(19, 37.5));
  p.drawLine(QPointF(16.5, 40), QPointF(19, 37.5));
  // Logo: the white cloud of the product mark, on the caption's blue.
  p.fillRect(QRectF(24, 27, 16, 18), kCaption);
  QPainterPath cloud;
  cloud.addEllipse(QRectF(25, 35, 8, 7));
  cloud.addEllipse(QRectF(29, 31, 9, 9));
  cloud.addEllipse(QRectF(33, 35, 6, 7));
  cloud.addRect(QRectF(28, 38, 8, 4));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(cloud.simplified());
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_notify_skin OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!out.endsWith(QStringLiteral(".png")))
    return 2;
  const QString sharp = out.left(out.size() - 4) + QStringLiteral("@2x.png");
  return Draw(1).save(out) && Draw(2).save(sharp) ? 0 : 1;
}
