/*
 * Fills one panel from a two-row table of text and picture ids and positions its controls by hand.
 * The constructor creates all four controls and then selects row 0; a later SetMode swaps the
 * contents and lays them out again, because the centring depends on each label's new size.
 * Pressing OK only closes the window. The guide bubble is requested in WindowClosing, so each way
 * of closing leads to it.
 */
#include "client/qui/views/info_panels/info_panel_cloud_new_use.h"

#include <QLabel>
#include <QPixmap>

#include <memory>

#include "client/common/check.h"
#include "client/finder/finder.h"
#include "client/finder/finder_window.h"
#include "client/qui/views/kit.h"

namespace {

constexpr int kCloudOkText = 10276;

struct CloudVariant {
  int first;
  int second;
  int picture;
};
constexpr CloudVariant kCloudVariants[2] = {{16050, 16051, 40750},
                                            {16052, 16053, 40751}};

QLabel* MakeCloudGuideLine(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = qui::BaseFont();
  // QFont reports a pixel size of -1 when the font was set in points, so the point number is then
  // the starting value. A 12-pixel base gives 19, a 9-point base gives 16.
  font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 7
                                         : qRound(font.pointSizeF()) + 7);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color: #808080;"));
  return label;
}

// The browser window whose widget is `owner`'s window, if one is open.
FinderWindow* BrowserWindowOf(QWidget* owner) {
  if (!owner)
    return nullptr;
  // The list holds weak pointers, so an entry whose finder is gone locks to null and is skipped.
  // The returned window is not owned by the caller.
  for (const std::weak_ptr<Finder>& entry : FinderList::Entries()) {
    std::shared_ptr<Finder> finder = entry.lock();
    FinderWindow* window = finder ? finder->window() : nullptr;
    QWidget* widget = window ? window->GetWidget() : nullptr;
    if (widget && widget->window() == owner->window())
      return window;
  }
  return nullptr;
}

}  // namespace

InfoPanelCloudNewUse::InfoPanelCloudNewUse(QWidget* owner)
    : InfoPanelCustomView(owner) {
  first_label_ = MakeCloudGuideLine(this);
  second_label_ = MakeCloudGuideLine(this);
  picture_ = new QLabel(this);
  ok_button_ = new qui::LocalTextButton(this);
  ok_button_->SetText(qui::LocalizedString(kCloudOkText));
  ok_button_->setParent(this);
  SetMode(0);
}

void InfoPanelCloudNewUse::SetMode(int mode) {
  // Clamping keeps the index inside the two-row table: 5 or -1 selects row 1.
  mode_ = mode == 0 ? 0 : 1;
  const CloudVariant& v = kCloudVariants[mode_];
  first_label_->setText(qui::ToQString(qui::LocalizedString(v.first)));
  second_label_->setText(qui::ToQString(qui::LocalizedString(v.second)));
  picture_->setPixmap(QPixmap::fromImage(qui::ThemeImage(v.picture)));
  Layout();
}

void InfoPanelCloudNewUse::ButtonPressed(QWidget* sender) {
  if (sender != ok_button_) {
    ZNOTREACHED("false");
    return;
  }
  ClosePanel();
}

void InfoPanelCloudNewUse::WindowClosing() {
  // The bubble is requested before the base class raises and activates the owner. Without a
  // matching browser window only the base step runs.
  if (FinderWindow* browser = BrowserWindowOf(owner()))
    browser->ShowGuideBubble(true, 3, std::u16string());
  InfoPanelCustomView::WindowClosing();
}

void InfoPanelCloudNewUse::Layout() {
  const int w = width() > 0 ? width() : GetPreferredSize().width();
  const int h = height() > 0 ? height() : GetPreferredSize().height();
  const QSize first = first_label_->sizeHint();
  first_label_->setGeometry((w - first.width()) / 2, 20, first.width(),
                            first.height());
  const QSize second = second_label_->sizeHint();
  second_label_->setGeometry((w - second.width()) / 2, first.height() + 20,
                             second.width(), second.height());
  const QSize picture = picture_->sizeHint();
  picture_->setGeometry((w - picture.width()) / 2, 87, picture.width(),
                        picture.height());
  // In a 450 x 300 panel this is x 153, y 252, which leaves 20 pixels below the button.
  ok_button_->setGeometry((w - 143) / 2, h - 48, 143, 28);
}

void InfoPanelCloudNewUse::resizeEvent(QResizeEvent* event) {
  InfoPanelCustomView::resizeEvent(event);
  Layout();
}
