// The about panel (panel 6): the banner, the installed version, the
// copyright line and the state of an update check it runs while open. A
// newer client already downloaded is offered with "立即更新", which checks
// the stored package once more and hands it to the desktop.
//
//   body 400 x 264 under a 30-pixel frame (AboutFrameView), "关于Zembra"
//   states: checking (throbber), up to date or nothing newer (icon 40813),
//           failed (40812), update ready (40811 and the link)
//
// Its close (OK, Enter, the frame's close, the system's) only closes the
// window: the client keeps running.
//
// Thread-safety: the UI thread (the update handler tells it there too).
#pragma once

#include <string>

#include "client/coresync/update/update_handler.h"
#include "client/qui/views/about_panel/about_frame_view.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"

class PanelLink;
class QLabel;
namespace qui {
class CustomTextButton;
class CustomThrobber;
}  // namespace qui

class AboutView : public FramedPanelView<AboutFrameView>,
                  public qui::ButtonListener,
                  public UpdateObserver {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 264;
  // The status icons.
  static constexpr int kUpToDateIcon = 40813;
  static constexpr int kFailedIcon = 40812;
  static constexpr int kReadyIcon = 40811;

  AboutView();
  ~AboutView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;
  void OnUpdateEvent(int code, int value, const UpdateRecord& record) override;

  // True when a stored download is newer than this client (the link is
  // offered); otherwise the stored update is cleared when it is complete.
  bool CheckPendingUpdate();
  void StartUpdateCheck();
  // 0 up to date, 1 failed, 2 ready: the icon; the throbber stops.
  void ShowUpdateState(int state);
  // "立即更新".
  void UpdateLinkClicked();

  QLabel* version_label() const { return version_label_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* status_icon() const { return status_icon_; }
  int status_icon_id() const { return status_icon_id_; }
  qui::CustomThrobber* throbber() const { return throbber_; }
  PanelLink* update_link() const { return update_link_; }
  qui::CustomTextButton* ok_button() const { return ok_button_; }
  const std::u16string& installer_path() const { return installer_path_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Init();
  void Layout();
  void SetStatus(const std::u16string& text);
  void ShowReady(const std::u16string& version);
  std::u16string UpToDateText() const;

  std::u16string installer_path_;
  QLabel* banner_ = nullptr;
  QLabel* version_label_ = nullptr;
  QLabel* second_label_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* status_icon_ = nullptr;
  int status_icon_id_ = 0;
  qui::CustomThrobber* throbber_ = nullptr;
  PanelLink* update_link_ = nullptr;
  qui::CustomTextButton* ok_button_ = nullptr;
  QImage throbber_frames_;
};
