// Finds text that does not fit its room: paints a window onto a device
// that records every piece of text drawn, with where it lands and what
// clips it (the painter's clip and the widget's visible region, which its
// parents cut), and reports each text drawn partly outside its room, and
// each text shortened with "…". Text in editors (which scroll it) is left
// out; in scrolled lists only the painter's own clip counts (a row may
// stand partly out of the list's view).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace text_fits {

struct Cut {
  std::string widget;  // class and object names, outermost last
  std::string text;
  std::string why;
};

// "Class 'name' < Parent 'name' < ...": the painted widget and its parents.
inline std::string Describe(const QWidget* w) {
  std::string out;
  for (int depth = 0; w && depth < 4; w = w->parentWidget(), ++depth) {
    if (!out.empty())
      out += " < ";
    out += w->metaObject()->className();
    if (!w->objectName().isEmpty())
      out += " '" + w->objectName().toStdString() + "'";
  }
  return out;
}

inline bool InEditor(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w))
      return true;
  }
  return false;
}

inline bool InScrolledView(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (const auto* area =
            qobject_cast<const QAbstractScrollArea*>(w->parentWidget())) {
      if (area->viewport() == w)
        return true;
    }
  }
  return false;
}

class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&,
                 const QImage&,
                 const QRectF&,
                 Qt::ImageConversionFlags) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
  void drawLines(const QLineF*, int) override {}
  void drawLines(const QLine*, int) override {}
  void drawRects(const QRectF*, int) override {}
  void drawRects(const QRect*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawPoints(const QPointF*, int) override {}
  void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {
  }
  Type type() const override { return QPaintEngine::User; }

  void drawTextItem(const QPointF& origin, const QTextItem& item) override {
    const QString text = item.text();
    if (text.trimmed().isEmpty())
      return;
    QPainter* p = painter();
    const QWidget* widget = dynamic_cast<const QWidget*>(p->device());
    if (InEditor(widget))
      return;
    const QFontMetricsF metrics(item.font());
    // The ink of the text, from its baseline's start, in device pixels.
    QRectF ink = metrics.tightBoundingRect(text).translated(origin);
    ink = p->deviceTransform().mapRect(ink);
    QRegion room(QRect(-100000, -100000, 200000, 200000));
    if (!systemClip().isEmpty() && !InScrolledView(widget))
      room = systemClip();
    if (p->hasClipping())
      room &= p->deviceTransform().map(p->clipRegion());
    // Two pixels' give on every side: anti-aliasing, hinting and rounding
    // (a cut that matters hides more).
    const QRect inside = ink.toAlignedRect().adjusted(2, 2, -2, -2);
    const std::string where = Describe(widget);
    if (inside.isValid()) {
      const QRegion hidden = QRegion(inside).subtracted(room);
      // Text whose room hides all of it is not shown at all (a row out of
      // its list's view): not cut.
      if (!hidden.isEmpty() && hidden != QRegion(inside)) {
        // The sides whose edge of the ink is hidden along a third of it
        // or more (a hidden corner names one side, not two).
        const QRect& r = inside;
        const struct {
          const char* name;
          QRect edge;
        } edges[] = {{" left", QRect(r.left(), r.top(), 1, r.height())},
                     {" right", QRect(r.right(), r.top(), 1, r.height())},
                     {" top", QRect(r.left(), r.top(), r.width(), 1)},
                     {" bottom", QRect(r.left(), r.bottom(), r.width(), 1)}};
        std::string sides;
        for (const auto& e : edges) {
          const QRect h = (hidden & e.edge).boundingRect();
          const int length = std::max(e.edge.width(), e.edge.height());
          if (!h.isEmpty() && 3 * std::max(h.width(), h.height()) >= length)
            sides += e.name;
        }
        cuts.push_back({where, text.toStdString(), "cut at" + sides});
      }
    }
    if (text.contains(QChar(0x2026)) && !InScrolledView(widget))
      cuts.push_back({where, text.toStdString(), "shortened with \u2026"});
  }

  std::vector<Cut> cuts;
};

class RecordingDevice : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size) : size_(size) {}
  ~RecordingDevice() override = default;

  QPaintEngine* paintEngine() const override { return &engine_; }
  std::vector<Cut>& cuts() { return engine_.cuts; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? qRound(screen->logicalDotsPerInch()) : 96;
    switch (m) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / (dpi * 10);
      case PdmHeightMM:
        return size_.height() * 254 / (dpi * 10);
      case PdmNumColors:
        return 0x7fffffff;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return dpi;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  QSize size_;
  mutable RecordingEngine engine_;
};

// The texts of `window` (and its visible children) that do not fit.
inline std::vector<Cut> FindCuts(QWidget* window) {
  QApplication::processEvents();
  RecordingDevice device(window->size());
  window->render(&device, QPoint(), QRegion(),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return device.cuts();
}

// One line per cut, for a test's failure.
inline std::string Report(const std::vector<Cut>& cuts) {
  std::string out;
  for (const Cut& c : cuts)
    out += "  " + c.widget + ": \"" + c.text + "\" " + c.why + "\n";
  return out;
}

// Cuts found and not mended yet: tests/ui_kit/text_fits_open.txt, one a
// line, "window<TAB>start of the text<TAB>why it is open" ('#' starts a
// comment). Each is a layout fault still to mend (or, said so, a text cut
// on purpose); ExpectFits passes over them so that any other cut fails
// its test, and the list only shrinks.
struct Open {
  std::string window;
  std::string text;
};

inline const std::vector<Open>& OpenCuts() {
  static const std::vector<Open> open = [] {
    std::vector<Open> list;
    const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") +
                     "/tests/ui_kit/text_fits_open.txt");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#')
        continue;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos)
        continue;
      const size_t second = line.find('\t', tab + 1);
      list.push_back({line.substr(0, tab),
                      line.substr(tab + 1, second == std::string::npos
                                               ? std::string::npos
                                               : second - tab - 1)});
    }
    return list;
  }();
  return open;
}

inline bool IsOpen(const std::string& window, const Cut& cut) {
  for (const Open& o : OpenCuts()) {
    if (window == o.window && cut.text.rfind(o.text, 0) == 0)
      return true;
  }
  return false;
}

// Fails the running test with each text of the window `name` that does
// not fit.
inline void ExpectFits(const std::string& name, QWidget* window) {
  if (!window || !window->isVisible())
    return;
  std::vector<Cut> cuts = FindCuts(window);
  cuts.erase(std::remove_if(cuts.begin(), cuts.end(),
                            [&](const Cut& c) { return IsOpen(name, c); }),
             cuts.end());
  if (!cuts.empty())
    ADD_FAILURE() << "text that does not fit in " << name << ":\n"
                  << Report(cuts);
}

}  // namespace text_fits
