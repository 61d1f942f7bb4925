// The standard content of a guide bubble: a picture, a short text and a
// confirm button or a link, in four kinds:
//
// | kind | button (string) | link (12707) | text                 |
// | 0    | 12710, shown    | hidden       | the given text       |
// | 1    | hidden          | shown        | string 12706          |
// | 2    | 12700, shown    | hidden       | the given text       |
// | 3    | 12700, shown    | hidden       | the given text       |
//
// 260 x 120, or 260 x 80 from the first kind 3 on. The picture sits at
// (20, 18); the text (plain, base font, black) at x = picture width + 37
// (37 without a picture), y 18, up to 20 pixels from the right, 60 high.
// The button sits at (W - 91, H - 33), the link at (W - its width - 9,
// H - its height - 5).
//
// The confirm button closes the box, then: kind 3 records that the float
// window was shown (UserMgr::SetUserState, state 3) and asks the float
// window handler to show it; kind 0 opens the browser toolbar's devices
// menu for the guide (the opener the browser gives). The link (kind 1)
// closes the box and opens the e-mail verification page
// ("/html/jump.html?jump=verifyEmail" on the web site).
//
//   auto* view = new WizardMessageView(box);
//   view->SetDevicesMenuOpener([toolbar] { toolbar->OpenDevicesMenu(); });
//   view->SetKind(2);
//   view->SetImage(qui::ThemeImage(38302));
//   view->SetInfo(text);
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

#include <functional>
#include <string>

#include "client/qui/views/controls/buttons.h"

class WizardBoxOwner;

class WizardMessageView : public QWidget, public qui::ButtonListener {
 public:
  explicit WizardMessageView(WizardBoxOwner* owner);

  void SetKind(int kind);
  void SetInfo(const std::u16string& info);
  void SetImage(const QImage& image);
  // The browser's toolbar: opens its devices menu for the guide (kind 0).
  void SetDevicesMenuOpener(std::function<void()> opener);

  int kind() const { return kind_; }
  const std::u16string& info() const { return info_; }
  const QImage& image() const { return image_; }
  // The text painted for the current kind.
  std::u16string ShownText() const;
  qui::LocalTextButton* confirm_button() const { return confirm_button_; }
  qui::CustomLink* link() const { return link_; }

  QSize sizeHint() const override { return preferred_size_; }
  void ButtonPressed(QWidget* sender) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LinkClicked();
  void Layout();

  WizardBoxOwner* owner_;
  qui::LocalTextButton* confirm_button_ = nullptr;
  qui::CustomLink* link_ = nullptr;
  std::u16string info_;
  QImage image_;
  int kind_ = 0;
  QSize preferred_size_{260, 120};
  std::function<void()> devices_menu_opener_;
};
