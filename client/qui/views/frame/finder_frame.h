// The file browser's top-level window: the kit's window made for the
// browser's main view (FinderView), which supplies its contents, painted
// frame, accelerators and saved placement.
//
//   auto* frame = new FinderFrame(view);   // the view learns its frame
//   frame->InitFinderFrame();              // saved bounds and show state
//
// Closing the window while the browser shows its overlay view first
// rescans USB devices, once per process.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/frame/finder_pieces.h"
#include "client/qui/views/widget.h"

class FinderFrame : public qui::Widget {
 public:
  explicit FinderFrame(FinderView* finder_view);
  ~FinderFrame() override;

  void InitFinderFrame();
  // The browser, or null without a finder view.
  Finder* GetFinder() const;
  FinderView* finder_view() const { return finder_view_; }
  bool GetAccelerator(int id, QKeySequence* out) const;

  void Close() override;

 private:
  FinderView* finder_view_;
};

// The process's one USB device rescan (later calls do nothing).
void RescanUsbDevicesOnce();
void ResetUsbRescanForTesting();
