// The choose-sync-folder panel (panel 2): the folder the account record
// proposes, a browse button (the desktop's folder picker), the selective
// download of cloud folders, and the confirm button that hands the folder
// to the account manager (UserMgr::Command 13), which checks it and starts
// the sync or opens this panel again with its message.
//
//   body 368 x 198 under the 30-pixel frame (window 368 x 229), "登录"
//   shown: the select-download advice opens over it (InfoPanelSelectDownload)
//   browse: the picked folder + "/" + text 10069 unless the name is in it
//   the frame's close: unchanged, confirms at once; changed, asks (10320)
//     and "取消" confirms the bound folder
//
// The folder text sent loses a trailing "/." and then one trailing "/"
// ("/" itself stays); nothing else of it changes, whatever its length (the
// account manager judges an unusable folder: message 12905 and the
// reason, User::SetSyncPath). Every new
// folder text is announced once (command 40) so the engine reloads that
// folder's selective-sync configuration.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/view_base.h"

class QLabel;
namespace qui {
class EditSingleLine;
}

class WizardSetupPathView : public qui::PanelViewBase,
                            public qui::ButtonListener,
                            public SelectDownloadOwner,
                            public qui::MessageBoxDelegate {
 public:
  static constexpr int kWidth = 368;
  static constexpr int kHeight = 198;

  WizardSetupPathView();
  ~WizardSetupPathView() override;

  // The folder text the account manager is sent for `typed`.
  static std::u16string NormalizeFolder(const std::u16string& typed);
  // The folder box's text for a picked folder.
  static std::u16string PickedFolderText(const std::u16string& picked);

  // qui::ViewBase.
  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  bool CloseDelegateOnClose() override;

  // SelectDownloadOwner: announce the folder, open the selective-sync
  // window over this panel.
  void SelectDownload() override;
  void SetupEnterBtnPressed();

  void ButtonPressed(QWidget* sender) override;
  void OnMessageBoxClosed(int context, int result) override;

  qui::EditSingleLine* folder_box() const { return folder_box_; }
  qui::CustomTextButton* browse_button() const { return browse_button_; }
  qui::CustomTextButton* download_button() const { return download_button_; }
  qui::CustomTextButton* confirm_button() const { return confirm_button_; }
  qui::ImageButton* frame_close_button() const { return frame_close_; }
  const std::u16string& bound_folder() const { return bound_folder_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void AnnounceFolder();
  void Browse();
  std::u16string FolderText() const;
  void SetFolderText(const std::u16string& text);
  void Layout();

  std::u16string bound_folder_;
  std::u16string announced_folder_;
  QWidget* separator_ = nullptr;
  QWidget* light_area_ = nullptr;
  QLabel* first_text_ = nullptr;
  QLabel* second_text_ = nullptr;
  qui::CustomTextButton* browse_button_ = nullptr;
  qui::CustomTextButton* download_button_ = nullptr;
  qui::CustomTextButton* confirm_button_ = nullptr;
  qui::EditSingleLine* folder_box_ = nullptr;
  qui::ImageButton* frame_close_ = nullptr;
};
