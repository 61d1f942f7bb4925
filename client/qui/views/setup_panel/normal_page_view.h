// The general page of the settings panel (page 64): the account with its
// binding link and the sign-out button, the sync folder with the move
// button, the local cache of cloud files with the clear-cache link, the
// photo-import settings (shown, disabled) and the general options.
//
//   Apply, in this order (ApplySetting, force off): 2 sync tips, 3 auto
//   start, 4 the file manager's bookmark, 5 LAN sync, 12 the file-manager
//   choice (inverted), 15 auto import, 18 the import folder to apply;
//   before them "E1047", "E1055", "E1054", "E1056", "E1057", "E1058" for
//   the options that were on and are now unchecked.
//
// The move of the sync folder (StartMoveSyncFolder): the folder chooser,
// the checks of move_checks.h with the current folder's size summed on the
// FILE thread under a wait panel, then a refusal (box id 1) or the
// confirmation (box id 2). A refusal closed or a confirmation cancelled
// opens the chooser again; cancelling the chooser ends the flow. OK
// starts ZembraMoveTool with "<old>?<new>?<user id>" and quits the client
// (command 14); the tool moves the folder and starts the client again.
// The chooser and the boxes are held as QPointers: the panel's close
// (CloseOwnedDialogs) closes the one that is open, after which their ends
// start nothing.
//
// Thread-safety: the UI thread (the size walk runs on FILE and answers on
// the UI thread).
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/setup_panel/setup_page_view.h"

class QFileDialog;
class QLabel;
class InfoPanelWait;
class TipLabel;
namespace qui {
class CustomThrobber;
class EditSingleLine;
}  // namespace qui

class DevicesMgrView;

class NormalPageView : public SetupPageView,
                       public qui::ButtonListener,
                       public qui::MessageBoxDelegate {
 public:
  // The chooser's cancel marker.
  static constexpr char16_t kCancelled[] = u"?|?";
  // Message box ids (OnEndDialog).
  enum Dialog {
    kImportRefusal = 0,
    kMoveRefusal = 1,
    kMoveConfirm = 2,
    kClearCache = 3
  };

  explicit NormalPageView(SetupPageHost* panel);
  ~NormalPageView() override;

  void Refresh() override;
  void Apply() override;
  void ButtonPressed(QWidget* sender) override;
  void OnMessageBoxClosed(int context, int result) override;

  void RefreshCacheSize(bool query);
  void UpdateImportButton();
  void SetPhotoImport(bool on) { photo_import_ = on; }
  void StartMoveSyncFolder(const std::u16string& initial_folder);
  void ChangeImportFolder(const std::u16string& initial_folder);
  void CloseOwnedDialogs();

  // Controls and state (tests, screenshots).
  QLabel* account_label() const { return account_label_; }
  qui::CustomLink* binding_link() const { return binding_link_; }
  qui::CustomTextButton* sign_out_button() const { return sign_out_; }
  qui::EditSingleLine* folder_box() const { return folder_box_; }
  qui::CustomTextButton* move_button() const { return move_; }
  QLabel* cache_label() const { return cache_label_; }
  qui::CustomThrobber* throbber() const { return throbber_; }
  qui::CustomLink* clear_cache_link() const { return clear_cache_; }
  qui::CustomLink* help_link() const { return help_; }
  qui::CustomCheckbox* auto_import() const { return auto_import_; }
  qui::EditSingleLine* import_box() const { return import_box_; }
  qui::CustomTextButton* import_button() const { return import_button_; }
  qui::CustomTextButton* devices_button() const { return devices_; }
  // The devices manager the devices button last opened, while it is open.
  DevicesMgrView* devices_manager() const { return devices_mgr_; }
  qui::CustomCheckbox* auto_start() const { return auto_start_; }
  qui::CustomCheckbox* sync_tips() const { return sync_tips_; }
  qui::CustomCheckbox* my_disk() const { return my_disk_; }
  qui::CustomCheckbox* lan_sync() const { return lan_sync_; }
  qui::CustomCheckbox* file_manager() const { return file_manager_; }
  QFileDialog* chooser() const { return chooser_; }
  qui::ZembraStyleMessageBox* open_box() const { return box_; }
  InfoPanelWait* wait_panel() const { return wait_; }
  // The binding link's string id (0: hidden).
  int binding_text() const { return binding_text_; }
  const std::u16string& import_folder_to_apply() const {
    return import_to_apply_;
  }
  bool closing() const { return closing_; }
  // The program folder where ZembraMoveTool is looked for (tests).
  static void SetProgramFolderForTesting(const std::string& folder);

 private:
  enum class ChooserMode { kMove, kImport };
  void Build();
  void ChooseFolder(const std::u16string& initial, ChooserMode mode);
  void OnChooserFinished(ChooserMode mode, const std::u16string& result);
  void CheckMove(const std::u16string& new_folder);
  void OnSizeKnown(const std::u16string& new_folder,
                   std::optional<uint64_t> size);
  void ShowBox(const std::u16string& text, unsigned flags, Dialog id);
  void StartMove();
  void OnBindingLink();
  void OnClearCacheLink();
  void ShowImportFolder(const std::u16string& folder);

  QLabel* account_label_ = nullptr;
  qui::CustomLink* binding_link_ = nullptr;
  qui::CustomTextButton* sign_out_ = nullptr;
  qui::EditSingleLine* folder_box_ = nullptr;
  qui::CustomTextButton* move_ = nullptr;
  QLabel* cache_label_ = nullptr;
  TipLabel* cache_tip_ = nullptr;
  qui::CustomThrobber* throbber_ = nullptr;
  qui::CustomLink* clear_cache_ = nullptr;
  qui::CustomCheckbox* auto_import_ = nullptr;
  qui::EditSingleLine* import_box_ = nullptr;
  qui::CustomTextButton* import_button_ = nullptr;
  qui::CustomTextButton* devices_ = nullptr;
  QPointer<DevicesMgrView> devices_mgr_;
  qui::CustomCheckbox* auto_start_ = nullptr;
  qui::CustomCheckbox* sync_tips_ = nullptr;
  qui::CustomCheckbox* my_disk_ = nullptr;
  qui::CustomCheckbox* lan_sync_ = nullptr;
  qui::CustomCheckbox* file_manager_ = nullptr;
  qui::CustomLink* help_ = nullptr;

  bool has_phone_ = false;
  bool has_email_ = false;
  bool email_activated_ = false;
  int binding_text_ = 0;
  bool photo_import_ = false;
  bool closing_ = false;
  std::u16string chosen_import_;
  std::u16string import_to_apply_;
  std::u16string error_text_;
  std::u16string new_sync_folder_;
  QPointer<QFileDialog> chooser_;
  QPointer<qui::ZembraStyleMessageBox> box_;
  QPointer<InfoPanelWait> wait_;
  // Lets a size walk's answer find out whether the page still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
