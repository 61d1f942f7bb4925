/*
 * Small builders that give the settings pages a common look: section captions, labels, links and
 * check boxes in the kit's base font, plus helpers for strings, event reports and digit parsing.
 * Each widget builder makes its control a child of the page, which then owns it. Only AddSection
 * sets positions; the other builders leave the geometry to the caller.
 */
#include "client/qui/views/setup_panel/setup_pieces.h"

#include <QLabel>
#include <QPainter>

#include <cstdint>

#include "client/coresync/task_statistic.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/kit.h"

namespace setup_pieces {

namespace {

class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(218, 218, 218));
  }
};

// The kit's link in the pages' colours, grey while disabled.
class PageLink : public qui::CustomLink {
 public:
  // The text is kept here as well because paintEvent draws it itself instead of calling the base.
  PageLink(const std::u16string& text, std::function<void()> clicked)
      : CustomLink(text, std::move(clicked)), text_(text) {}

 protected:
  void enterEvent(QEnterEvent* event) override {
    hot_ = true;
    CustomLink::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hot_ = false;
    CustomLink::leaveEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    // Disabled is tested first, so a disabled link stays grey even while hot_ is set.
    painter.setPen(!isEnabled() ? QColor(160, 160, 160)
                   : hot_       ? QColor(255, 0, 132)
                                : QColor(0, 112, 175));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     qui::ToQString(text_));
  }

 private:
  std::u16string text_;
  bool hot_ = false;
};

}  // namespace

int AddSection(QWidget* page, const std::u16string& caption, int top) {
  QLabel* label = AddLabel(page, caption);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  label->setGeometry(20, top, kPageWidth - 40, 20);
  auto* rule = new Rule(page);
  rule->setGeometry(20, top + 22, kPageWidth - 40, 1);
  // With top 20 the caption fills 20 to 40, the rule lies at 42 and the next row starts at 48.
  return top + 28;
}

QLabel* AddLabel(QWidget* page, const std::u16string& text) {
  auto* label = new QLabel(qui::ToQString(text), page);
  // Plain text keeps Qt from reading markup characters in the text as rich text.
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
  // The grey belongs to the disabled group, so disabling the label is enough to dim it.
  palette.setColor(QPalette::Disabled, QPalette::WindowText,
                   QColor(160, 160, 160));
  label->setPalette(palette);
  label->setFont(qui::BaseFont());
  return label;
}

qui::CustomLink* AddLink(QWidget* page,
                         const std::u16string& text,
                         std::function<void()> clicked) {
  auto* link = new PageLink(text, std::move(clicked));
  // setParent leaves the link hidden; it appears along with the page, or needs its own show() if
  // the page is already visible.
  link->setParent(page);
  link->setFont(qui::BaseFont());
  return link;
}

std::u16string S(int id, std::u16string_view chinese) {
  return qui::LocalizedStringOr(id, chinese);
}

void Report(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

qui::CustomCheckbox* AddCheck(QWidget* page,
                              qui::ButtonListener* listener,
                              const std::u16string& text) {
  auto* box = new qui::CustomCheckbox(text, true);
  box->setParent(page);
  box->SetListener(listener);
  box->setFont(qui::BaseFont());
  return box;
}

// Reads leading digits only: "12ab" gives 12, while empty text and "-5" give 0 because the loop
// ends before taking a digit.
int DigitsValue(const std::u16string& text) {
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9')
      break;
    value = value * 10 + (c - u'0');
    if (value > 999999999)
      break;
  }
  return static_cast<int>(value);
}

}  // namespace setup_pieces
