// The two share windows of ShareFileHandler, skinned layout windows
// (window_impl_base.h):
//
// - QDShareMessageListPanel ("sharemessagelist_panel.xml"): the invitations
//   into other users' folders, one row each ("sharemessagelist_element.xml")
//   with an accept and a refuse button, and accept-all and refuse-all;
// - QDShareFilePanel ("syncfile_panel.xml"): the accounts to invite into one
//   of the user's folders and a message.
//
// Row states and the accept button: 0 new (10283), 1 (10287, disabled),
// 3 and 4 failed (10288), others no text. Clicks go to the handler's
// delegates; the window-closed listener hears of each window's end.
// Esc closes the window it is pressed in (and nothing else).
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "client/coresync/share_file_handler.h"
#include "client/qui/qdgui/layout_reader.h"
#include "client/qui/qdgui/window_impl_base.h"

class QVBoxLayout;

class QDShareMessageListPanel : public WindowImplBase, public ShareListWindow {
 public:
  static constexpr char kWindowClassName[] = "QDShareMessageListPanel";
  static constexpr char kSkinFile[] = "sharemessagelist_panel.xml";
  static constexpr char kRowFile[] = "sharemessagelist_element.xml";

  QDShareMessageListPanel(ShareListDelegate* delegate,
                          WindowClosedListener* listener);
  ~QDShareMessageListPanel() override;

  // What the app installs for the handler (InstallShareWindows): the list
  // window, the invite window, the error window and the boxes.
  static ShareWindows Windows();
  // The handler's windows as these classes (null stays null).
  static QDShareMessageListPanel* Of(ShareListWindow* window) {
    return static_cast<QDShareMessageListPanel*>(window);
  }

  // The row at `index` (0: at the end); false when it cannot be built.
  // ShareListWindow.
  bool AddItem(int64_t share_id,
               const std::u16string& name,
               const std::u16string& message,
               int state,
               int index) override;
  bool RemoveItem(int64_t share_id) override;
  bool SetItemState(int64_t share_id, int state) override;
  int row_count() const override { return row_count_; }
  void ShowCentred() override;
  void CloseWindow() override { Close(1); }
  // The row of `share_id`, or null.
  QWidget* Row(int64_t share_id) const;
  std::u16string title() const;

 protected:
  std::string GetSkinFile() override { return kSkinFile; }
  void InitWindow() override;
  void Notify(const std::string& type, QWidget* sender) override;

 private:
  void SetTitle();

  ShareListDelegate* delegate_;
  QWidget* title_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  LayoutNode row_layout_;
  int row_count_ = 0;
};

class QDShareFilePanel : public WindowImplBase, public ShareInviteWindow {
 public:
  static constexpr char kWindowClassName[] = "QDShareFilePanel";
  static constexpr char kSkinFile[] = "syncfile_panel.xml";

  QDShareFilePanel(const std::u16string& folder,
                   ShareInviteDelegate* delegate,
                   WindowClosedListener* listener);
  ~QDShareFilePanel() override;

  static QDShareFilePanel* Of(ShareInviteWindow* window) {
    return static_cast<QDShareFilePanel*>(window);
  }
  // ShareInviteWindow.
  void Centre() override;
  void Raise() override;
  void CloseWindow() override { Close(1); }

  // The handler's answer: 1 the accounts may be tried again (10319 and the
  // send button enabled), anything else clears the error text.
  void SetResultState(int result) override;
  const std::u16string& prompt() const { return prompt_; }
  const std::u16string& folder() const { return folder_; }

 protected:
  std::string GetSkinFile() override { return kSkinFile; }
  void InitWindow() override;
  void Notify(const std::string& type, QWidget* sender) override;

 private:
  void Send();

  std::u16string folder_;
  std::u16string prompt_;
  ShareInviteDelegate* delegate_;
};
