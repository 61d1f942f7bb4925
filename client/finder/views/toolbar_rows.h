// The rows of the file browser's toolbar (toolbar_view.h): the normal and
// the edit title rows in the caption band, and the bottom row's three
// alternatives: the navigation row with back, forward, the path bar, the
// cloud toggle and the view buttons; the edit row (select all); the search
// row. None handles a press: every button's listener is the toolbar, which
// dispatches by the button's tag (ButtonTag). Each row's shown flag
// follows its Show and Hide; the toolbar reads the flags to know its mode.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>

#include <string>
#include <vector>

#include "client/qui/views/controls/buttons.h"

class CloudToggleButton;
class QLabel;
namespace qui {
class CustomThrobber;
}

// A button's tag (the toolbar's dispatch key); 0 for none.
int ButtonTag(const QWidget* button);
void SetButtonTag(QWidget* button, int tag);

namespace toolbar_rows {

// The path bar's children from their preferred widths (the sync-folder
// button, the overflow button, then the segments) in a bar `bar_width`
// wide: neighbours overlap by 7; segments are dropped from the sync-folder
// end once they would take `bar_width` - 60 or more, and the overflow
// button shows only then. Dropped children get an empty rectangle.
std::vector<QRect> PathBarLayout(int bar_width,
                                 const std::vector<QSize>& preferred);
// The path bar's segments of `path` below `root` ("/" separators; a
// trailing "/" of the root counts as an empty last part): the parts from
// the root's depth on, up to the first empty part.
std::vector<std::u16string> PathSegments(const std::u16string& path,
                                         const std::u16string& root);
// The folder segment `index` names, with a trailing "/".
std::u16string SegmentTarget(const std::u16string& path,
                             const std::u16string& root,
                             int index);

}  // namespace toolbar_rows

// A row with the shown flag its Show and Hide keep.
class ToolbarRow : public QWidget {
 public:
  ToolbarRow(qui::ButtonListener* listener, bool shown);
  void Show();
  void Hide();
  bool shown() const { return shown_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  virtual void Layout() = 0;

  qui::ButtonListener* listener_;
  bool shown_;
};

class NormalTitleRow : public ToolbarRow {
 public:
  explicit NormalTitleRow(qui::ButtonListener* listener);
  void SetButtonsEnabled(int flags, bool enabled);
  // 1 over one of the row's buttons, else 0.
  int HitTestControls(QPoint point) const;
  QRect GetDevicesAnchor() const;
  QRect GetShareAnchor() const;
  QSize sizeHint() const override;

  qui::CustomTextButton* devices_button() const { return devices_button_; }
  qui::CustomTextButton* share_button() const { return share_button_; }
  qui::CustomTextButton* new_folder_button() const {
    return new_folder_button_;
  }
  qui::CustomTextButton* third_title_button() const {
    return third_title_button_;
  }
  qui::CustomTextButton* send_to_phone_button() const {
    return send_to_phone_button_;
  }

 protected:
  void Layout() override;

 private:
  qui::CustomTextButton* devices_button_;
  qui::CustomTextButton* share_button_;
  qui::CustomTextButton* new_folder_button_;
  qui::CustomTextButton* third_title_button_;
  qui::CustomTextButton* send_to_phone_button_;
};

class EditTitleRow : public ToolbarRow {
 public:
  explicit EditTitleRow(qui::ButtonListener* listener);
  void SetButtonsEnabled(int flags, bool enabled);
  int HitTestControls(QPoint point) const;
  QSize sizeHint() const override;
  // Move to, copy to, delete, rename, new folder, done.
  const std::vector<qui::CustomTextButton*>& buttons() const {
    return buttons_;
  }

 protected:
  void Layout() override;

 private:
  std::vector<qui::CustomTextButton*> buttons_;
  std::vector<QWidget*> children_;  // in child order, separators included
};

class EditRow : public ToolbarRow {
 public:
  explicit EditRow(qui::ButtonListener* listener);
  void SetAllSelected(bool all);
  bool all_selected() const { return all_selected_; }
  void SetBoxEnabled(int flags, bool enabled);
  qui::CustomTextButton* select_all_box() const { return select_all_box_; }
  QLabel* label() const { return label_; }

 protected:
  void Layout() override;

 private:
  qui::CustomTextButton* select_all_box_;
  QLabel* label_;
  bool all_selected_ = false;
};

// The view buttons and the cloud toggle both bottom rows carry.
struct ViewButtons {
  qui::ImageButton* list_view = nullptr;
  qui::ImageButton* icon_view = nullptr;
  CloudToggleButton* cloud_toggle = nullptr;
  void Create(QWidget* parent, qui::ButtonListener* listener);
  void Place(int width, int height);
  void ShowListViewState();
  void ShowIconViewState();
};

class SearchRow : public ToolbarRow {
 public:
  explicit SearchRow(qui::ButtonListener* listener);
  void SetSearching(bool searching);
  bool searching() const;
  void SetStatusText(const std::u16string& text);
  void ShowSearchRow();
  ViewButtons& view_buttons() { return view_buttons_; }
  qui::ImageButton* back_to_folder_button() const { return back_to_folder_; }
  QLabel* status_label() const { return status_label_; }
  QWidget* search_box() const { return search_box_; }
  qui::CustomThrobber* throbber() const { return throbber_; }

 protected:
  void Layout() override;

 private:
  qui::ImageButton* back_to_folder_;
  qui::ImageButton* forward_;
  QWidget* search_box_;
  qui::ImageButton* sync_folder_button_;
  qui::CustomThrobber* throbber_;
  QLabel* status_label_;
  ViewButtons view_buttons_;
  QImage throbber_frames_;
};

class NavigationRow : public ToolbarRow {
 public:
  explicit NavigationRow(qui::ButtonListener* listener);

  // Records `path` in the history (unless a back or forward is under way),
  // rebuilds the path bar and sets the back and forward buttons.
  void SetPath(const std::u16string& path);
  // The folder a press of `tag` (53201-53204) on `sender` leads to; empty
  // for none. Back and forward move in the history.
  std::u16string OnNavigate(QWidget* sender, int tag);
  void SetButtonsEnabled(int flags, bool enabled);
  QRect GetCloudToggleAnchor() const;

  ViewButtons& view_buttons() { return view_buttons_; }
  qui::ImageButton* back_button() const { return back_button_; }
  qui::ImageButton* forward_button() const { return forward_button_; }
  qui::ImageButton* sync_folder_button() const { return sync_folder_button_; }
  QWidget* path_bar() const { return path_bar_; }
  QWidget* overflow_button() const { return overflow_button_; }
  const std::vector<QWidget*>& segment_buttons() const {
    return segment_buttons_;
  }
  const std::vector<std::u16string>& history() const { return history_; }
  int history_index() const { return history_index_; }

  // The sync folder the path bar starts at (tests: a fixed one).
  static std::u16string SyncFolder();
  static void SetSyncFolderForTesting(const std::u16string* folder);

 protected:
  void Layout() override;

 private:
  void RebuildPathBar();
  void LayoutPathBar();
  std::u16string DisplayForm(const std::u16string& entry) const;

  qui::ImageButton* back_button_;
  qui::ImageButton* forward_button_;
  qui::ImageButton* sync_folder_button_ = nullptr;
  QWidget* overflow_button_ = nullptr;
  QWidget* path_bar_;
  ViewButtons view_buttons_;
  std::vector<std::u16string> history_;
  std::vector<QWidget*> segment_buttons_;
  std::u16string root_;
  int history_index_ = -1;
  bool record_history_ = true;
};
