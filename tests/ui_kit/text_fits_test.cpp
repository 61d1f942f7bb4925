// The cut-text finder itself: a text that fits is not reported; one cut by
// its own rectangle, by its parent, or shortened with "…" is, with the
// widget's name and the text; an editor's scrolled text is not.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "tests/ui_kit/text_fits.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

class ElidingWidget : public QWidget {
 public:
  explicit ElidingWidget(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(
                   QStringLiteral("A long name that does not fit here"),
                   Qt::ElideRight, width()));
  }
};

// A text painted beyond the widget's own rectangle (no painter clip).
class OverflowingWidget : public QWidget {
 public:
  explicit OverflowingWidget(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawText(QPointF(4, height() - 4), QStringLiteral("in25seconds later"));
  }
};

}  // namespace

TEST(TextFits, ReportsCutAndShortenedTextsAndNothingThatFits) {
  ui_kit_test::App();
  QWidget window;
  window.resize(300, 200);
  auto* fits = new QLabel(QStringLiteral("Fits"), &window);
  fits->setObjectName("fits");
  fits->setGeometry(10, 10, 200, 24);
  auto* narrow = new QLabel(QStringLiteral("Nothing is being transferred"),
                            &window);
  narrow->setObjectName("narrow");
  narrow->setGeometry(10, 40, 60, 24);
  auto* beyond = new OverflowingWidget(&window);
  beyond->setObjectName("beyond");
  beyond->setGeometry(10, 70, 30, 24);
  auto* elided = new ElidingWidget(&window);
  elided->setObjectName("elided");
  elided->setGeometry(10, 100, 80, 24);
  auto* edit = new QLineEdit(
      QStringLiteral("/a/very/long/path/that/scrolls/inside/the/editor"),
      &window);
  edit->setGeometry(10, 130, 60, 24);
  // A child standing out of its parent's right edge.
  auto* box = new QWidget(&window);
  box->setGeometry(200, 160, 80, 30);
  auto* outside = new QLabel(QStringLiteral("Send invitation"), box);
  outside->setObjectName("outside");
  outside->setGeometry(20, 0, 200, 30);
  window.show();
  ui_kit_test::Settle();

  const std::vector<text_fits::Cut> cuts = text_fits::FindCuts(&window);
  std::map<std::string, std::string> by_widget;
  for (const text_fits::Cut& c : cuts) {
    // The painted widget's own part: "Class 'name'".
    const std::string own = c.widget.substr(0, c.widget.find(" < "));
    const size_t quote = own.find('\'');
    const std::string name =
        quote == std::string::npos ? own
                                   : own.substr(quote + 1, own.size() - quote - 2);
    by_widget[name] += c.text + " / " + c.why + ";";
  }
  EXPECT_EQ(by_widget.count("fits"), 0u) << text_fits::Report(cuts);
  EXPECT_EQ(by_widget.count("QLineEdit"), 0u) << text_fits::Report(cuts);
  EXPECT_NE(by_widget["narrow"].find("cut at right"),
            std::string::npos)
      << text_fits::Report(cuts);
  EXPECT_NE(by_widget["narrow"].find("Nothing is being"),
            std::string::npos);
  EXPECT_NE(by_widget["beyond"].find("cut at right"),
            std::string::npos)
      << text_fits::Report(cuts);
  EXPECT_NE(by_widget["elided"].find("shortened"),
            std::string::npos)
      << text_fits::Report(cuts);
  EXPECT_NE(by_widget["outside"].find("cut at right"),
            std::string::npos)
      << text_fits::Report(cuts);
  EXPECT_EQ(cuts.size(), 4u) << text_fits::Report(cuts);
}
