// FinderWindow: the browser's window as its controller drives it (the main
// view implements it). The controller shows and closes it, hands it tips,
// guide bubbles, the banner, the sync status and the account display, and
// forwards the file search to it.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>

#include <string>
#include <vector>

class QWidget;

class FinderWindow {
 public:
  virtual ~FinderWindow() = default;

  virtual void Show() = 0;
  // The window's close; `for_exit` when the client quits.
  virtual void Close(bool for_exit) = 0;
  // Brought to the foreground (the main menu, a reveal).
  virtual void Activate() = 0;
  virtual QWidget* GetWidget() = 0;
  // The window's bounds when neither maximised nor minimised (the window
  // sizer cascades a new window off them).
  virtual QRect GetRestoredBounds() const { return QRect(); }
  // The non-client view shows its overlay.
  virtual bool HasOverlay() const = 0;
  virtual void ShowTip(const std::u16string& text, bool auto_close) = 0;
  // Guide bubble of `kind` (1 activation, 2 share, 4 toolbar).
  virtual void ShowGuideBubble(bool show,
                               int kind,
                               const std::u16string& text) = 0;
  virtual void ShowBanner() = 0;
  // Closes the first-use add-file guide.
  virtual void CloseAddFileGuide() = 0;
  // The toolbar's rows: `edit` mode and the row (false, 0: the normal row).
  virtual void SetToolbarMode(bool edit, int row) = 0;
  virtual bool IsToolbarEditMode() const = 0;
  // The status bar's sync status.
  virtual void UpdateSyncStatus(int code,
                                const std::u16string& text,
                                int extra) = 0;
  // The title bar's account information.
  virtual void UpdateUserInfo() = 0;
  // The file search: its text, its start and its end.
  virtual void SetSearchText(const std::u16string& text) = 0;
  virtual void OnSearchStarted() = 0;
  virtual void OnSearchEnded() = 0;
  // The file search's reports (file_search.h): the folder being searched,
  // a batch of found paths the running search accepted, and its end with
  // the count found (`keep`: the file view stays as it is).
  virtual void ShowSearchLocation(const std::u16string& path) = 0;
  virtual void AddSearchResults(const std::vector<std::u16string>& paths) = 0;
  virtual void ShowSearchFinished(int count, bool keep) = 0;
};
