// Draws the pop-up's skin picture ZembraNotify.png at build time, laid out as
// the pop-up reads it (taskbar_notify_wnd.h): the three background columns
// 172 pixels high, the close button's three sprites, the view icon and the
// logo.
//
//   make_notify_skin OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kBorder(62, 118, 176);
const QColor kHeaderTop(214, 232, 250);
const QColor kHeaderBottom(236, 244, 252);
const QColor kBody(250, 252, 255);
constexpr int kHeight = 172;
constexpr int kHeader = 30;

// One column of the background: header band, body, border line at the top
// and bottom; `edge` draws the left or right border too.
void Column(QPainter* p, int x, int w, int border_x) {
  QLinearGradient header(0, 0, 0, kHeader);
  header.setColorAt(0, kHeaderTop);
  header.setColorAt(1, kHeaderBottom);
  p->fillRect(QRect(x, 0, w, kHeader), header);
  p->fillRect(QRect(x, kHeader, w, kHeight - kHeader), kBody);
  p->fillRect(QRect(x, 0, w, 1), kBorder);
  p->fillRect(QRect(x, kHeight - 1, w, 1), kBorder);
  if (border_x >= 0)
    p->fillRect(QRect(border_x, 0, 1, kHeight), kBorder);
}

void CloseSprite(QPainter* p, int state) {
  const QRect box(10 + 30 * state, 0, 30, 25);
  if (state == 1)
    p->fillRect(box.adjusted(2, 2, -2, -2), QColor(232, 17, 35, 200));
  else if (state == 2)
    p->fillRect(box.adjusted(2, 2, -2, -2), QColor(160, 10, 20, 230));
  QPen pen(state == 0 ? QColor(90, 110, 130) : Qt::white, 2);
  p->setPen(pen);
  const QPoint c = box.center() + QPoint(1, 1);
  p->drawLine(c + QPoint(-5, -5), c + QPoint(5, 5));
  p->drawLine(c + QPoint(-5, 5), c + QPoint(5, -5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_notify_skin OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QImage image(100, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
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
  // Logo: a cloud.
  QPainterPath cloud;
  cloud.addEllipse(QRectF(25, 35, 8, 7));
  cloud.addEllipse(QRectF(29, 31, 9, 9));
  cloud.addEllipse(QRectF(33, 35, 6, 7));
  cloud.addRect(QRectF(28, 38, 8, 4));
  p.setPen(Qt::NoPen);
  p.setBrush(kBorder);
  p.drawPath(cloud.simplified());
  p.end();
  return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
