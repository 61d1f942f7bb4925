// The panel that asks what to do with a device just found (client
// 600 x 366, window 600 x 396): a heading, an illustration, a help link
// (hidden, keeping its row), a note, the check box "always import from
// <device>" and the buttons Import now and Ignore; the title row adds a
// settings button left of the close button. Made and filled by
// ImportPhotosMgr, one per device id.
//
//   title-bar close  IgnoreImport(series) for now, close     "E1115"
//   settings         the settings panel's general page       "E1114"
//                    (command 22, 5, 11); the panel stays
//   check box        unchecked: reported only                "E1111"
//   Import now       StartImport(series); setting 16 with    "E1113"
//                    show-window = not checked; close
//   Ignore           setting 17 is-ignore; IgnoreImport;     "E1112"
//                    close
//   help link        the help page "/ihelp/common/66.html"
//
// However its window goes, the panel leaves the manager's map.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/coresync/import_photos_mgr.h"
#include "client/qui/views/import_photos_panels/import_photos_panel_custom_view.h"

class QLabel;
namespace qui {
class CustomCheckbox;
class CustomTextButton;
class ImageButton;
}  // namespace qui

class DeviceFoundPanelView : public ImportPhotosPanelCustomView,
                             public DeviceFoundWindow {
 public:
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 366;

  DeviceFoundPanelView();
  ~DeviceFoundPanelView() override;

  // What the app installs (InstallImportPhotosWindows): both panels'
  // makers.
  static ImportPhotosWindows Windows();
  // The manager's panel as this class (null stays null).
  static DeviceFoundPanelView* Of(DeviceFoundWindow* window) {
    return static_cast<DeviceFoundPanelView*>(window);
  }

  // DeviceFoundWindow.
  void SetTitle(const std::u16string& title) override {
    ImportPhotosPanelCustomView::SetTitle(title);
  }
  void SetCheckboxLabel(const std::u16string& label) override;
  void SetEmphasisedName(const std::u16string& name) override;
  void SetDeviceId(const std::u16string& device_id) override {
    device_id_ = device_id;
  }
  void CloseWindow() override { ClosePanel(); }
  const std::u16string& device_id() const { return device_id_; }
  // Centred on the primary work area and brought to the front.
  void ShowCentred() override;

  void ButtonPressed(QWidget* sender) override;
  void WindowClosing() override;

  // Tests and screenshots.
  qui::ImageButton* settings_button() const { return settings_; }
  qui::CustomCheckbox* checkbox() const { return checkbox_; }
  qui::CustomTextButton* import_button() const { return import_; }
  qui::CustomTextButton* ignore_button() const { return ignore_; }
  qui::CustomTextButton* help_link() const { return help_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void Gone();
  std::string KeyPrefix() const;

  qui::ImageButton* settings_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* illustration_ = nullptr;
  qui::CustomTextButton* help_ = nullptr;
  QLabel* note_ = nullptr;
  qui::CustomCheckbox* checkbox_ = nullptr;
  qui::CustomTextButton* import_ = nullptr;
  qui::CustomTextButton* ignore_ = nullptr;
  std::u16string device_id_;
  bool gone_ = false;
};
