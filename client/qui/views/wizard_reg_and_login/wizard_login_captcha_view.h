// The login captcha pop-up: a small window over the sign-in panel or the
// change-password panel showing the service's captcha picture; the code
// typed (at most 6 characters) repeats the sign-in with the account and
// password of the panel it belongs to (UserMgr::Command 11 with the
// captcha). "换一个" asks the engine for another picture (command 41).
//
//   body 368 x 198 under the 30-pixel frame, centred over its owner's
//   window; made and found through ActivePanels (one at a time)
//   SetResults: 20014 puts "请输入验证码" in the message label (its
//   visibility unchanged), 40010 shows "验证码输入错误，请重试"; each
//   entry's picture replaces the shown one
//
// Pictures are decoded (PNG, JPEG) only below kMaxPictureBytes and
// kMaxPicturePixels; anything else, or bytes that do not decode, shows an
// empty picture.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/active_panels.h"

class MessageLabel;
class PanelLink;
class QLabel;

// The base of the captcha pop-up: a view that is its own window's delegate,
// made with its owner's window and the panel it belongs to. The window
// (owned by the owner's window, on the captcha frame) exists from
// construction on, centred over the owner's window, at full opacity; it
// and the view go when it closes or with the owner.
class CaptchaPopupBase : public QWidget, public qui::WidgetDelegate {
 public:
  CaptchaPopupBase(QWidget* owner_window, QWidget* owner_panel, void* data);

  // qui::WidgetDelegate.
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;

  qui::Widget* window_widget() const { return widget_; }
  QWidget* owner_panel() const { return owner_panel_; }
  void* data() const { return data_; }

 protected:
  QPointer<QWidget> owner_window_;
  QPointer<QWidget> owner_panel_;
  void* data_;
  qui::Widget* widget_ = nullptr;
  QFont font_1_;
  QFont font_2_;
};

class WizardLoginCaptchaView : public CaptchaPopupBase,
                               public qui::ButtonListener,
                               public qui::EditTextListener {
 public:
  static constexpr int kWidth = 368;
  static constexpr int kHeight = 198;
  static constexpr size_t kMaxPictureBytes = kCaptchaMaxPictureBytes;
  static constexpr int kMaxPicturePixels = 1024 * 1024;

  // `owner_window`: the owning panel's window; `source`: that panel.
  WizardLoginCaptchaView(QWidget* owner_window, LoginInputSource* source);
  ~WizardLoginCaptchaView() override;

  // The picture of `bytes`, or a null image past the bounds or when they
  // do not decode.
  static QImage DecodePicture(const std::string& bytes);

  void SetResults(CaptchaResultList results);
  void ShowPopup();
  void OkBtnPressed();

  // qui::ButtonListener, qui::EditTextListener.
  void ButtonPressed(QWidget* sender) override;
  void OnEditKey(qui::EditText* sender, int key_code) override;

  qui::EditText* code_box() const { return code_box_; }
  qui::CustomTextButton* ok_button() const { return ok_button_; }
  PanelLink* refresh_link() const { return refresh_link_; }
  QLabel* message_label() const;
  QLabel* picture() const { return picture_; }
  const CaptchaResultList& results() const { return results_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Layout();

  ScopedActivePanel entry_{ActivePanels::kCaptchaPopup, this};
  LoginInputSource* source_;
  CaptchaResultList results_;
  QLabel* prompt_ = nullptr;
  QLabel* caption_ = nullptr;
  PanelLink* refresh_link_ = nullptr;
  QLabel* picture_frame_ = nullptr;
  QLabel* picture_ = nullptr;
  MessageLabel* message_label_ = nullptr;
  qui::CustomTextButton* ok_button_ = nullptr;
  qui::EditText* code_box_ = nullptr;
};
