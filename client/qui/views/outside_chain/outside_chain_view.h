// The public-link window of one cloud file: the state of the request (an
// icon and a text), the link in a read-only field, and buttons to copy and
// open the link, to make it again, to cancel it, and to reach the web page
// that manages all public links. Its handler (OutsideChainHandler) drives
// the states:
//
// | state | meaning              | icon  | text             |
// | 0     | link created         | 39215 | 15400            |
// | 1     | creating             | 39900 | 15401            |
// | 2     | (emptied)            | 39217 | 15402            |
// | 3     | failed or a message  | 39217 | message or 15403 |
// | 4     | link cancelled       | 39217 | 15411            |
// | 5     | cancelling           | 39900 | 15409            |
// | 6     | cancellation failed  | 39217 | message or 15410 |
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/coresync/outside_chain_handler.h"
#include "client/qui/views/styled_frames.h"

class QLineEdit;

namespace qui {
class CustomLink;
class CustomTextButton;
}  // namespace qui

class OutsideChainView : public qui::ZembraStyleView,
                         public OutsideChainWindow,
                         private qui::ZembraStyleViewObserver {
 public:
  OutsideChainView(QWidget* parent, OutsideChainHandler* handler);
  ~OutsideChainView() override;

  // The maker the app installs (InstallOutsideChainWindows).
  static OutsideChainWindow* Make(QWidget* parent,
                                  OutsideChainHandler* handler);

  // OutsideChainWindow.
  void SetFilePath(const std::u16string& path) override { file_name_ = path; }
  void SetLink(const std::u16string& link) override;
  void SetShareKey(const std::u16string& key) override { share_key_ = key; }
  void SetState(int state, const std::u16string& message) override;
  const std::u16string& file_name() const override { return file_name_; }
  bool has_parent() const override { return has_parent_; }
  const std::u16string& share_key() const override { return share_key_; }
  void Open(bool to_front) override;
  void Raise() override;
  void CloseWindow() override { Close(); }

  std::u16string GetStateText() const;

  void Show() override;
  void ShowAt(const QRect& rect) override;
  void ButtonPressed(QWidget* sender) override;
  void Layout() override;
  QSize sizeHint() const override;

  int state() const { return state_; }
  const std::u16string& link() const { return link_; }
  QLineEdit* link_field() const { return link_field_; }
  qui::CustomTextButton* copy_button() const { return copy_button_; }
  qui::CustomTextButton* open_button() const { return open_button_; }
  qui::CustomTextButton* body_close_button() const { return body_close_; }
  qui::CustomLink* manage_link() const { return manage_link_; }
  qui::CustomLink* create_again_link() const { return create_again_link_; }
  qui::CustomLink* cancel_link() const { return cancel_link_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // ZembraStyleViewObserver: the handler hears of the closing.
  void OnViewDone(qui::ZembraStyleView* view) override;
  void OnLink(qui::CustomLink* source);

  OutsideChainHandler* handler_;
  std::u16string file_name_;
  bool has_parent_;
  int state_ = 3;
  std::u16string message_;
  std::u16string link_;
  std::u16string share_key_;
  QLineEdit* link_field_ = nullptr;
  qui::CustomTextButton* copy_button_ = nullptr;
  qui::CustomTextButton* open_button_ = nullptr;
  qui::CustomTextButton* body_close_ = nullptr;
  qui::CustomLink* manage_link_ = nullptr;
  qui::CustomLink* create_again_link_ = nullptr;
  qui::CustomLink* cancel_link_ = nullptr;
};
