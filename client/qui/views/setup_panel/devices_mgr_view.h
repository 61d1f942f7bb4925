// The devices manager: a pop-up of the settings panel (330 x 329, owned by
// it) where the user reviews the photo-import choice stored per device.
// Two lists: the devices imported at once without asking (".show_window"
// false, ".is_ignore" false) and the ignored ones (".is_ignore" true), from
// the profile's "import_photos.devices_list". The user can rename a device
// (a click on the selected row opens an 18-character edit box over it),
// return one device (Remove) or every device of the list (Clear all, after
// a question) to being asked every time. Every change is written at once
// through UserMgr::ApplySetting; the window keeps nothing pending.
//
//   DevicesMgrView::Open(settings_panel_widget);
//
// Names are plain text; two devices never show the same name: a taken name
// becomes "name(1)", "name(2)", ... and is stored as the device's
// ".zembra_show_name".
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <map>
#include <string>
#include <vector>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/setup_panel/popup_panel_view.h"

class QLineEdit;
class QScrollArea;
class DevicesMgrPanelFrameView;

// A text button drawn on three state pictures (normal, hot, pressed) and
// the pressed one while selected: the list's rows and the two tabs.
class DeviceStateButton : public qui::TextButton {
 public:
  DeviceStateButton(qui::ButtonListener* listener,
                    const std::u16string& text,
                    int first_image);
  void SetSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void OnPaintBorder(QPainter* canvas) override;

 private:
  QImage images_[3];
  bool selected_ = false;
};

// What the list tells its owner.
class DevicesListReceiver {
 public:
  virtual void OnRowSelected(const std::string& prefix,
                             const std::u16string& name) = 0;
  virtual void OnListEmptied() = 0;

 protected:
  virtual ~DevicesListReceiver() = default;
};

class DevicesListView : public QWidget, public qui::ButtonListener {
 public:
  static constexpr int kRowHeight = 27;
  static constexpr int kRowGroup = 1000;
  static constexpr int kMaxNameLength = 18;
  static constexpr char kEditClassName[] = "DevicesMgrView/Edit";

  explicit DevicesListView(DevicesListReceiver* receiver);

  // Adds a device under `name`, made unique first (a change is stored).
  void AddDevice(const std::string& prefix, const std::u16string& name);
  void RemoveSelected();
  void Clear();
  // Sizes the rows: each as wide as the list, 27 high, from the top.
  void LayoutRows(int width);
  int ContentHeight() const;

  // Commits an open rename (Enter, focus leaving the box, a row click, a
  // press on the background).
  void CommitRename();

  void ButtonPressed(QWidget* sender) override;

  // Tests and screenshots.
  const std::vector<DeviceStateButton*>& rows() const { return rows_; }
  std::vector<std::u16string> names() const;
  QLineEdit* edit() const { return edit_; }
  DeviceStateButton* selected() const { return selected_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // `name`, or the first free "name(n)".
  std::u16string UniqueName(const std::u16string& name) const;
  void StoreName(const std::string& prefix, const std::u16string& name);
  DeviceStateButton* MakeRow(const std::u16string& name);
  void Select(DeviceStateButton* row);
  void OpenRename(DeviceStateButton* row);
  void CloseEdit();

  DevicesListReceiver* receiver_;
  std::map<std::u16string, std::string> devices_;  // shown name -> prefix
  std::vector<DeviceStateButton*> rows_;
  DeviceStateButton* selected_ = nullptr;
  DeviceStateButton* edited_ = nullptr;
  QLineEdit* edit_ = nullptr;
};

class DevicesMgrView : public PopupPanelView,
                       public qui::ButtonListener,
                       public DevicesListReceiver,
                       public qui::MessageBoxDelegate {
 public:
  static constexpr int kWidth = 330;
  static constexpr int kHeight = 329;

  explicit DevicesMgrView(QWidget* owner);
  ~DevicesMgrView() override;

  // Made with `owner` (the settings panel), shown and brought to the front.
  static DevicesMgrView* Open(QWidget* owner);

  // Fills the list of tab 0 (automatic import) or 1 (ignored).
  void FillList(int tab);

  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;
  void ButtonPressed(QWidget* sender) override;
  void OnRowSelected(const std::string& prefix,
                     const std::u16string& name) override;
  void OnListEmptied() override;
  void OnMessageBoxClosed(int context, int result) override;

  // Tests and screenshots.
  int tab() const { return tab_; }
  DevicesListView* list() const { return list_; }
  qui::CustomTextButton* remove_button() const { return remove_; }
  qui::CustomTextButton* clear_button() const { return clear_; }
  qui::CustomTextButton* ok_button() const { return ok_; }
  qui::CustomTextButton* cancel_button() const { return cancel_; }
  DeviceStateButton* auto_tab() const { return auto_tab_; }
  DeviceStateButton* ignored_tab() const { return ignored_tab_; }
  QScrollArea* scroll_view() const { return scroll_; }
  DevicesMgrPanelFrameView* frame() const { return frame_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The devices of the current tab: (prefix, stored name) in list order.
  std::vector<std::pair<std::string, std::u16string>> TabDevices() const;
  void Layout();

  DevicesMgrPanelFrameView* frame_ = nullptr;
  DeviceStateButton* auto_tab_ = nullptr;
  DeviceStateButton* ignored_tab_ = nullptr;
  qui::CustomTextButton* remove_ = nullptr;
  qui::CustomTextButton* clear_ = nullptr;
  qui::CustomTextButton* ok_ = nullptr;
  qui::CustomTextButton* cancel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  DevicesListView* list_ = nullptr;
  int tab_ = 0;
  std::string selected_prefix_;
  std::u16string selected_name_;
};
