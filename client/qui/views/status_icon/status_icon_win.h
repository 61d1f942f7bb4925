// The client's tray icon over the desktop's tray (status_icon.h).
//
// The icon is added at construction; while the desktop has no tray (a
// desktop without a tray host), the add is tried again every 100 ms until
// it succeeds, so the icon appears when a tray host starts. Tooltips of 128
// characters or more and balloons whose title has more than 63 characters
// or whose contents more than 255 are dropped; a balloon that could not be
// handed on is tried once more. After a balloon the shown id is forgotten,
// so that the next SetImage sets the status image again.
//
// Thread-safety: the UI thread.
#pragma once

#include <memory>

#include "client/qui/views/status_icon/status_icon.h"
#include "platform/base/timer.h"

class StatusTrayWin;

class StatusIconWin : public StatusIcon {
 public:
  StatusIconWin(int id, StatusTrayWin* window, int message);
  ~StatusIconWin() override;

  void SetImage(int id) override;
  void SetToolTip(const std::u16string& text) override;
  void DisplayBalloon(const std::u16string& title,
                      const std::u16string& contents,
                      int timeout_ms) override;
  void UpdatePlatformContextMenu(SimpleMenuModel* model) override;

  // Removes the icon and adds it again with its image.
  void ResetIcon();
  // A click on the icon at the screen point (x, y): the left button opens
  // the sync folder and raises an open panel; the right one runs the menu.
  void HandleClickEvent(int x, int y, bool left_button);

  int icon_id() const { return icon_id_; }
  bool added() const override { return added_; }
  SimpleMenuModel* context_menu() const { return context_menu_; }
  TrayIconHost* host() const { return host_.get(); }

 private:
  void TryAdd();

  const int icon_id_;
  StatusTrayWin* const window_;
  const int message_id_;
  std::unique_ptr<TrayIconHost> host_;
  bool added_ = false;
  int shown_image_ = -1;  // what the host shows (kept over a balloon)
  SimpleMenuModel* context_menu_ = nullptr;  // the tray controller's model
  platform::repeating_timer retry_timer_;
};
