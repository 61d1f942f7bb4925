/*
 * Ties the browser's window to its view: placement, title and accelerators are fetched through the
 * view, which is told of its frame at construction. InitFinderFrame must be called afterwards to
 * show the window.
 */
#include "client/qui/views/frame/finder_frame.h"

#include "client/app/not_joined.h"
#include "client/qui/views/kit.h"

namespace {
bool g_usb_rescanned = false;
}  // namespace

void RescanUsbDevicesOnce() {
  if (g_usb_rescanned)
    return;
  // Set before the call, so that a call made during the rescan returns at once.
  g_usb_rescanned = true;
  not_joined::RescanUsbDevices();
}

void ResetUsbRescanForTesting() {
  g_usb_rescanned = false;
}

FinderFrame::FinderFrame(FinderView* finder_view)
    : qui::Widget(finder_view, {}), finder_view_(finder_view) {
  if (finder_view_)
    finder_view_->set_frame(this);
}

FinderFrame::~FinderFrame() = default;

void FinderFrame::InitFinderFrame() {
  Finder* finder = GetFinder();
  // Without a finder there is no saved placement, so the window is shown as it is.
  if (!finder) {
    Show();
    return;
  }
  // The bounds go in before the window is first shown.
  SetBounds(finder->GetSavedWindowBounds());
  switch (finder->GetSavedWindowShowState()) {
    case 3:
      Maximize();
      break;
    case 2:
      Minimize();
      break;
    default:
      Show();
  }
  if (finder_view_)
    setWindowTitle(qui::ToQString(finder_view_->GetWindowTitle()));
}

Finder* FinderFrame::GetFinder() const {
  return finder_view_ ? finder_view_->finder() : nullptr;
}

bool FinderFrame::GetAccelerator(int id, QKeySequence* out) const {
  return finder_view_ && finder_view_->GetAccelerator(id, out);
}

void FinderFrame::Close() {
  Finder* finder = GetFinder();
  if (finder && finder->IsOverlayViewShown())
    RescanUsbDevicesOnce();
  qui::Widget::Close();
}
