/*
 * Shows a panel for one removable device and lets the user import from it or ignore it. The
 * constructor builds the controls, and Layout() places them again whenever a label or the panel's
 * size changes. ButtonPressed() turns each click into calls to the import service, stored settings
 * and reported events, with device_id_ naming the device throughout. Closing and destruction both
 * end in Gone(), which takes the panel off the manager's list once.
 */
#include "client/qui/views/import_photos_panels/device_found_panel_view.h"

#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <memory>

#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"
#include "client/qui/views/import_photos_panels/importing_panel_view.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

namespace {

// The device's name until the device tells its own.
constexpr int kRemovableDriveText = 17912;
constexpr int kRemovableDeviceText = 17913;

constexpr QRgb kDevicePanelText = 0xFF4D4D4D;
constexpr QRgb kDevicePanelLink = 0xFF0D98DB;
constexpr char kDevicePanelHelpPage[] = "/ihelp/common/66.html";

void ReportDevicePanelEvent(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

QLabel* DevicePanelLabel(QWidget* parent, const QFont& font) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  label->setStyleSheet("color: #4D4D4D; background: transparent;");
  // Plain text keeps Qt from reading markup into a string that happens to look like HTML.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

ImportPhotosWindows DeviceFoundPanelView::Windows() {
  ImportPhotosWindows windows;
  // These are makers, not windows: no panel is built until one of them is called.
  windows.make_device = []() -> DeviceFoundWindow* {
    return new DeviceFoundPanelView();
  };
  windows.make_importing = []() -> ImportingWindow* {
    return new ImportingPanelView();
  };
  return windows;
}

DeviceFoundPanelView::DeviceFoundPanelView()
    : ImportPhotosPanelCustomView(kWidth, kHeight, /*transparent=*/true) {
  SetPanelSize(kWidth, kHeight, kTitleHeight);
  settings_ = AddTitleButton(38703, 38704, 38705);
  SetTitle(ImportText(
      14501, {qui::LocalizedStringOr(kRemovableDriveText, u"可移动设备（X:\\）")}));

  QFont heading_font = bold_font();
  // QFont::pixelSize() answers -1 for a font sized in points, which is counted as 1 here and gives
  // 8. A 12 pixel font gives 19.
  heading_font.setPixelSize(std::max(1, heading_font.pixelSize()) + 7);
  heading_ = DevicePanelLabel(this, heading_font);
  heading_->setText(qui::ToQString(qui::LocalizedString(14502)));
  illustration_ = new QLabel(this);
  illustration_->setPixmap(QPixmap::fromImage(qui::ThemeImage(38706)));
  help_ = new qui::CustomTextButton(this, qui::LocalizedString(14503));
  help_->setParent(this);
  help_->SetEnabledColor(kDevicePanelLink);
  help_->SetHoverColor(kDevicePanelLink);
  // Children appear along with their parent unless hidden explicitly, so this keeps the link out
  // of sight when the panel is shown.
  help_->hide();
  note_ = DevicePanelLabel(this, base_font());
  note_->setText(qui::ToQString(qui::LocalizedString(14504)));
  checkbox_ =
      new qui::CustomCheckbox(
          ImportText(14505,
                     {qui::LocalizedStringOr(kRemovableDeviceText, u"可移动设备")}),
          false);
  checkbox_->setParent(this);
  checkbox_->SetListener(this);
  checkbox_->SetEnabledColor(kDevicePanelText);
  checkbox_->SetHoverColor(kDevicePanelText);
  checkbox_->SetNormalIcon(qui::ThemeImage(38708), true);
  checkbox_->SetNormalIcon(qui::ThemeImage(38710), false);
  checkbox_->SetHotIcon(qui::ThemeImage(38709), true);
  checkbox_->SetHotIcon(qui::ThemeImage(38711), false);
  checkbox_->setFocusPolicy(Qt::StrongFocus);
  import_ = new qui::CustomTextButton(this, qui::LocalizedString(14506));
  import_->setParent(this);
  {
    const QImage n = qui::ThemeImage(36810), h = qui::ThemeImage(36811),
                 p = qui::ThemeImage(36812), d = qui::ThemeImage(36813);
    import_->SetBorder(qui::SkinImageBorder::Create(&n, &h, &p, &d));
  }
  import_->SetFixedSize(82, 26);
  import_->SetCentred(true);
  import_->SetEnabledColor(kDevicePanelText);
  import_->SetHoverColor(kDevicePanelText);
  import_->setFocusPolicy(Qt::StrongFocus);
  ignore_ = new qui::CustomTextButton(this, qui::LocalizedString(14507));
  ignore_->setParent(this);
  ignore_->SetEnabledColor(kDevicePanelLink);
  ignore_->SetHoverColor(kDevicePanelLink);
  for (QWidget* w : std::initializer_list<QWidget*>{import_, ignore_, help_})
    w->setCursor(Qt::PointingHandCursor);
  // Layout() uses every row widget and ignore_, so it must come after all of them are made.
  Layout();
}

DeviceFoundPanelView::~DeviceFoundPanelView() {
  // Covers a panel deleted without WindowClosing(); after a normal close this does nothing.
  Gone();
}

void DeviceFoundPanelView::SetCheckboxLabel(const std::u16string& label) {
  checkbox_->SetText(label);
  // The new text can change the box's preferred width, so the row has to be centred again.
  Layout();
}

void DeviceFoundPanelView::SetEmphasisedName(const std::u16string& name) {
  checkbox_->SetBoldText(name);
  Layout();
}

void DeviceFoundPanelView::ShowCentred() {
  // The window's height is the content's plus the title's. The bounds are set before Show() so
  // that the window first appears in its place.
  const QSize size(kWidth, kHeight + kTitleHeight);
  widget_->SetBounds(qui::CentredIn(qui::PrimaryWorkArea(), size));
  widget_->Show();
  qui::ForceForegroundWindow(widget_);
}

std::string DeviceFoundPanelView::KeyPrefix() const {
  // The device's id is part of the key, so one device's choices are kept apart from another's.
  return ImportPhotosMgr::kDeviceKeyPrefix +
         platform::utf16_to_utf8(device_id_);
}

void DeviceFoundPanelView::ButtonPressed(QWidget* sender) {
  // This can be null. Each use checks for it, and the settings, the event and the closing go ahead
  // without it.
  IUsbImport* service = ImportPhotosMgr::ImportService();
  if (sender == close_button()) {
    // The close button ignores the device through the service but stores no setting, unlike the
    // ignore link below.
    if (service)
      service->IgnoreImport(device_id_.c_str());
    ReportDevicePanelEvent("E1115");
    widget_->Close();
  } else if (sender == settings_) {
    UserMgr::Command(22, 5, 11);
    ReportDevicePanelEvent("E1114");
  } else if (sender == checkbox_) {
    // Only unticking is reported, and nothing is stored here: the box's state is read when import
    // is pressed.
    if (!checkbox_->checked())
      ReportDevicePanelEvent("E1111");
  } else if (sender == import_) {
    if (service)
      service->StartImport(device_id_.c_str());
    // The box is stored negated: ticked passes false, unticked passes true. This must be read
    // before Close(), which comes last in each branch that has it.
    const DeviceSetting setting(KeyPrefix(), 0, !checkbox_->checked());
    UserMgr::ApplySetting(16, &setting, false);
    ReportDevicePanelEvent("E1113");
    widget_->Close();
  } else if (sender == ignore_) {
    // Ignoring passes 1 and true whatever the checkbox says, where importing passes 0.
    const DeviceSetting setting(KeyPrefix(), 1, true);
    UserMgr::ApplySetting(17, &setting, false);
    if (service)
      service->IgnoreImport(device_id_.c_str());
    ReportDevicePanelEvent("E1112");
    widget_->Close();
  } else if (sender == help_) {
    WebHelper::OpenPage(
        WebPageRequest(WebSites::Get().help +
                       platform::utf8_to_utf16(kDevicePanelHelpPage)),
        false);
  }
}

void DeviceFoundPanelView::WindowClosing() {
  // Removing the panel here means the manager drops it on closing, without waiting for the
  // destructor.
  Gone();
  ImportPhotosPanelCustomView::WindowClosing();
}

void DeviceFoundPanelView::Gone() {
  if (gone_)
    return;
  // Set before the manager is called, so a call that leads back here returns at once and the
  // device is removed only once.
  gone_ = true;
  ImportPhotosMgr::GetInstance()->RemoveDevicePanel(device_id_);
}

void DeviceFoundPanelView::resizeEvent(QResizeEvent*) {
  Layout();
}

// Rows from 22 pixels down, 14 apart (4 after the note); every control at
// its preferred size, centred; Ignore beside Import now.
void DeviceFoundPanelView::Layout() {
  // Before the panel has a width, the design width stands in.
  const int w = width() > 0 ? width() : kWidth;
  QWidget* rows[] = {heading_, illustration_, help_, note_, checkbox_, import_};
  int y = 22;
  for (size_t i = 0; i < std::size(rows); ++i) {
    QWidget* row = rows[i];
    // A widget with nothing to show can hint (-1, -1); raising that to 0 keeps y from moving
    // backwards.
    const QSize size = row->sizeHint().expandedTo(QSize(0, 0));
    row->setGeometry((w - size.width()) / 2, y, size.width(), size.height());
    // After a heading 30 high the picture starts at 22 + 30 + 14 = 66. Index 3 is the note, so
    // reordering rows moves the small gap. The hidden help_ still takes its row and gap.
    y += size.height() + (i == 3 ? 4 : 14);
  }
  const QSize ignore = ignore_->sizeHint();
  // This needs import_'s geometry, so it follows the loop. The offset is counted from ignore_'s
  // own centred position, so the visible gap is 10 plus half the difference in widths: with
  // import_ 82 wide and ignore_ 40 wide in a panel of 400, import_ ends at 241 and ignore_ starts
  // at 272.
  ignore_->setGeometry((w - ignore.width()) / 2 + import_->width() + 10,
                       import_->y() + (import_->height() - ignore.height()) / 2,
                       ignore.width(), ignore.height());
}
