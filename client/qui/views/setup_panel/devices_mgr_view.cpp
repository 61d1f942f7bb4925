/*
 * Shows the devices of one tab as a column of buttons and writes each rename or removal to the
 * settings as it happens. DevicesMgrView reads the profile's preferences, filters them by tab and
 * feeds the list; DevicesListView keeps the rows and a map from shown name to settings prefix, and
 * reports selection and emptiness back through DevicesListReceiver. A row's text is its key in
 * that map, so the two must change together. The list stores names itself, while removals are
 * stored by the view, which keeps its own copy of the selected prefix.
 */
#include "client/qui/views/setup_panel/devices_mgr_view.h"

#include <QEvent>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/setup_panel/devices_mgr_panel_frame_view.h"
#include "platform/text/utf.h"

namespace {

void ReportDevicesMgrEvent(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

qui::CustomTextButton* DevicesMgrButton(qui::ButtonListener* listener,
                                        int text,
                                        QWidget* parent) {
  auto* button =
      new qui::CustomTextButton(listener, qui::LocalizedString(text));
  button->setParent(parent);
  const QImage n = qui::ThemeImage(37300), h = qui::ThemeImage(37301),
               p = qui::ThemeImage(37302), d = qui::ThemeImage(37303);
  button->SetBorder(qui::SkinImageBorder::Create(&n, &h, &p, &d));
  button->SetCentred(true);
  button->SetFixedSize(72, 27);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// A missing preference is registered with its fallback before the read, so a device without stored
// flags reads as show_window true and is_ignore false, which puts it in neither tab.
bool DeviceBool(PrefService* p, const std::string& key, bool fallback) {
  if (!p->FindPreference(key.c_str()))
    p->RegisterBooleanPref(key.c_str(), fallback);
  return p->GetBoolean(key.c_str());
}

}  // namespace

// ---- DeviceStateButton ----

DeviceStateButton::DeviceStateButton(qui::ButtonListener* listener,
                                     const std::u16string& text,
                                     int first_image)
    : qui::TextButton(listener, text) {
  // The three pictures have consecutive ids in the order normal, hot, pressed: a first image of
  // 40001 loads 40001, 40002 and 40003. OnPaintBorder relies on this order.
  for (int i = 0; i < 3; ++i)
    images_[i] = qui::ThemeImage(first_image + i);
  SetEnabledColor(0xFF333333);
  SetHoverColor(0xFF333333);
}

void DeviceStateButton::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

void DeviceStateButton::OnPaintBorder(QPainter* canvas) {
  int index = 0;
  // Selection is tested first, so a selected button keeps the pressed picture even under the
  // mouse.
  if (selected_ || state() == qui::kPushed)
    index = 2;
  else if (state() == qui::kHot)
    index = 1;
  if (!images_[index].isNull())
    qui::PaintNinePatch(canvas, images_[index], rect(), 2, 2, 2, 2);
}

// ---- DevicesListView ----

DevicesListView::DevicesListView(DevicesListReceiver* receiver)
    : receiver_(receiver) {
  setAutoFillBackground(false);
}

std::vector<std::u16string> DevicesListView::names() const {
  std::vector<std::u16string> out;
  for (const DeviceStateButton* row : rows_)
    out.push_back(row->text());
  return out;
}

// Taken means used by a row now in the list, so names are unique per tab. With "Phone" and
// "Phone(1)" present, another "Phone" becomes "Phone(2)". The suffix is not counted against the
// edit box's length limit.
std::u16string DevicesListView::UniqueName(const std::u16string& name) const {
  if (!devices_.count(name))
    return name;
  for (int n = 1;; ++n) {
    const std::u16string candidate =
        name + u"(" + platform::utf8_to_utf16(std::to_string(n)) + u")";
    if (!devices_.count(candidate))
      return candidate;
  }
}

// Writes the same key that TabDevices reads, so the name is found again on the next fill.
void DevicesListView::StoreName(const std::string& prefix,
                                const std::u16string& name) {
  const DeviceSetting setting(prefix + ".zembra_show_name", 4,
                              platform::utf16_to_utf8(name));
  UserMgr::ApplySetting(21, &setting, false);
}

DeviceStateButton* DevicesListView::MakeRow(const std::u16string& name) {
  auto* row = new DeviceStateButton(this, name, 39704);
  row->setParent(this);
  row->setToolTip(qui::ToQString(qui::LocalizedString(13446)));
  row->setFont(qui::BaseFont());
  qui::SetGroup(row, kRowGroup);
  // Qt does not show a child added to an already visible parent by itself, and rows are also made
  // while the window is open.
  row->show();
  return row;
}

// The row gets no geometry here; the caller must run LayoutRows after the last device is added. An
// empty name counts as a name too: the first unnamed device keeps "" and the second is stored as
// "(1)".
void DevicesListView::AddDevice(const std::string& prefix,
                                const std::u16string& name) {
  const std::u16string unique = UniqueName(name);
  if (unique != name)
    StoreName(prefix, unique);
  devices_[unique] = prefix;
  rows_.push_back(MakeRow(unique));
}

void DevicesListView::Select(DeviceStateButton* row) {
  for (DeviceStateButton* r : rows_)
    r->SetSelected(r == row);
  selected_ = row;
}

// Only takes the row off the screen and out of the map; the caller stores the setting and lays the
// remaining rows out to close the gap.
void DevicesListView::RemoveSelected() {
  if (!selected_)
    return;
  // An open rename is dropped, not committed. Committing would replace the selected row and store
  // a new name for a device that is about to leave the list.
  CloseEdit();
  devices_.erase(selected_->text());
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    if (*it == selected_) {
      rows_.erase(it);
      // The erase has invalidated the iterator, so the loop must stop here.
      break;
    }
  }
  selected_->deleteLater();
  selected_->hide();
  selected_ = nullptr;
  if (rows_.empty())
    receiver_->OnListEmptied();
}

// Empties the display without touching any stored setting. The receiver is told even if there were
// no rows, so a caller that refills the list has to enable its clear button again afterwards.
void DevicesListView::Clear() {
  CloseEdit();
  for (DeviceStateButton* row : rows_) {
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  devices_.clear();
  selected_ = nullptr;
  receiver_->OnListEmptied();
}

int DevicesListView::ContentHeight() const {
  return static_cast<int>(rows_.size()) * kRowHeight;
}

void DevicesListView::LayoutRows(int width) {
  resize(width, ContentHeight());
  int y = 0;
  for (DeviceStateButton* row : rows_) {
    row->setGeometry(0, y, width, kRowHeight);
    y += kRowHeight;
  }
  // Keeps an open edit box over its row when the rows move or change width.
  if (edit_ && edited_)
    edit_->setGeometry(edited_->geometry());
}

// Takes the box's place from the row's geometry, so the rows must have been laid out before.
void DevicesListView::OpenRename(DeviceStateButton* row) {
  CloseEdit();
  edited_ = row;
  edit_ = new QLineEdit(this);
  edit_->setObjectName(kEditClassName);
  edit_->setMaxLength(kMaxNameLength);
  edit_->setText(qui::ToQString(row->text()));
  edit_->setGeometry(row->geometry());
  edit_->installEventFilter(this);
  connect(edit_, &QLineEdit::returnPressed, this, [this] { CommitRename(); });
  edit_->show();
  edit_->selectAll();
  edit_->setFocus();
}

// Both pointers are cleared and the filter removed before the box is hidden, because hiding a
// focused widget sends it a focus-out that would otherwise run CommitRename again. Deletion is
// deferred since this can run inside one of the box's own events, such as Enter.
void DevicesListView::CloseEdit() {
  if (!edit_)
    return;
  QLineEdit* edit = edit_;
  edit_ = nullptr;
  edited_ = nullptr;
  edit->removeEventFilter(this);
  edit->hide();
  edit->deleteLater();
}

// One commit per edit: the box is gone once it ran, so the focus leaving
// it afterwards commits nothing.
void DevicesListView::CommitRename() {
  if (!edit_ || !edited_)
    return;
  // The row and the typed text have to be taken before CloseEdit, which forgets both the box and
  // the row.
  DeviceStateButton* old_row = edited_;
  const std::u16string text = qui::FromQString(edit_->text());
  CloseEdit();
  // An empty text cancels the rename: the old row, its name and the stored setting stay.
  if (text.empty()) {
    LayoutRows(width());
    return;
  }
  const std::u16string old_name = old_row->text();
  auto found = devices_.find(old_name);
  if (found == devices_.end()) {
    LayoutRows(width());
    return;
  }
  const std::string prefix = found->second;
  // The old name is released before the new one is made unique. Confirming "Phone" unchanged
  // therefore gives "Phone" again and not "Phone(1)".
  devices_.erase(found);
  const std::u16string name = UniqueName(text);
  StoreName(prefix, name);
  devices_[name] = prefix;
  // The name is changed by putting a new button in the old one's slot, which keeps the list order.
  // Pointers to the old row are stale from here on, so Select must move the selection to the new
  // one before the old row is really deleted.
  DeviceStateButton* row = MakeRow(name);
  for (auto& r : rows_) {
    if (r == old_row)
      r = row;
  }
  old_row->hide();
  old_row->deleteLater();
  Select(row);
  // The new button has no geometry until this runs.
  LayoutRows(width());
  receiver_->OnRowSelected(prefix, name);
}

void DevicesListView::ButtonPressed(QWidget* sender) {
  auto* row = static_cast<DeviceStateButton*>(sender);
  // Commits first, as this may swap the selected row for a new button. The sender is then only
  // compared by address until it is known to be still in the list.
  if (edit_)
    CommitRename();
  if (std::find(rows_.begin(), rows_.end(), row) == rows_.end())
    return;  // the row a rename replaced
  // The first click on a row selects it and the next one opens the rename. The receiver is told in
  // both cases.
  if (row == selected_)
    OpenRename(row);
  else
    Select(row);
  auto it = devices_.find(row->text());
  if (it != devices_.end())
    receiver_->OnRowSelected(it->second, row->text());
}

// The event is still passed on, so the edit box handles its own loss of focus.
bool DevicesListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusOut)
    CommitRename();
  return QWidget::eventFilter(watched, event);
}

// A press on a widget that takes no focus leaves the box focused, so no focus-out would come to
// commit the rename. Accepting the event keeps it from going on to the parent.
void DevicesListView::mousePressEvent(QMouseEvent* event) {
  CommitRename();
  event->accept();
}

// ---- DevicesMgrView ----

DevicesMgrView::DevicesMgrView(QWidget* owner)
    : PopupPanelView(owner, kWidth, kHeight, /*transparent=*/false) {
  auto_tab_ = new DeviceStateButton(this, qui::LocalizedString(13439), 40001);
  auto_tab_->setParent(this);
  auto_tab_->SetCentred(true);
  qui::SetGroup(auto_tab_, 1);
  ignored_tab_ =
      new DeviceStateButton(this, qui::LocalizedString(13440), 40001);
  ignored_tab_->setParent(this);
  ignored_tab_->SetCentred(true);
  qui::SetGroup(ignored_tab_, 1);
  remove_ = DevicesMgrButton(this, 13441, this);
  remove_->SetEnabled(false);
  clear_ = DevicesMgrButton(this, 13442, this);
  clear_->SetEnabled(false);
  ok_ = DevicesMgrButton(this, 10265, this);
  cancel_ = DevicesMgrButton(this, 10266, this);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget "
      "{ background: white; }");
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  list_ = new DevicesListView(this);
  scroll_->setWidget(list_);
  PlaceWindow();
  // Has to come last: FillList clears the list, which calls OnListEmptied and so uses the clear
  // button, and it then places every control made above.
  FillList(0);
}

DevicesMgrView::~DevicesMgrView() = default;

DevicesMgrView* DevicesMgrView::Open(QWidget* owner) {
  auto* view = new DevicesMgrView(owner);
  view->Show();
  qui::ForceForegroundWindow(view->widget());
  return view;
}

qui::NonClientFrameView* DevicesMgrView::CreateNonClientFrameView(
    qui::Widget* widget) {
  frame_ = new DevicesMgrPanelFrameView(widget);
  return frame_;
}

// Tab 0 takes devices with both flags false; tab 1 takes those with is_ignore true, whatever
// show_window says. Reads the preferences afresh on each call, and gives an empty list without a
// profile or for empty ids.
std::vector<std::pair<std::string, std::u16string>> DevicesMgrView::TabDevices()
    const {
  std::vector<std::pair<std::string, std::u16string>> out;
  PrefService* p = GetDefaultProfilePrefs();
  if (!p)
    return out;
  for (const std::string& id : UserMgr::GetImportDevicesList()) {
    if (id.empty())
      continue;
    const std::string prefix = ImportPhotosMgr::kDeviceKeyPrefix + id;
    const std::string name_key = prefix + ".zembra_show_name";
    if (!p->FindPreference(name_key.c_str()))
      p->RegisterStringPref(name_key.c_str(), "");
    const bool show_window = DeviceBool(p, prefix + ".show_window", true);
    const bool is_ignore = DeviceBool(p, prefix + ".is_ignore", false);
    const bool taken = tab_ == 0 ? (!show_window && !is_ignore) : is_ignore;
    if (taken)
      out.emplace_back(prefix,
                       platform::utf8_to_utf16(p->GetString(name_key.c_str())));
  }
  return out;
}

void DevicesMgrView::FillList(int tab) {
  // Must be set before TabDevices, which filters by it.
  tab_ = tab;
  auto_tab_->SetSelected(tab == 0);
  ignored_tab_->SetSelected(tab == 1);
  list_->Clear();
  selected_prefix_.clear();
  selected_name_.clear();
  for (const auto& [prefix, name] : TabDevices())
    list_->AddDevice(prefix, name);
  remove_->SetEnabled(false);
  // Clear has just disabled the button through OnListEmptied; it comes back only if the new tab
  // has rows.
  if (!list_->rows().empty() && clear_->state() == qui::kDisabled)
    clear_->SetEnabled(true);
  Layout();
}

void DevicesMgrView::Layout() {
  auto_tab_->setGeometry(0, 0, 110, 31);
  ignored_tab_->setGeometry(110, 0, 110, 31);
  remove_->setGeometry(248, 50, 72, 27);
  clear_->setGeometry(248, 88, 72, 27);
  ok_->setGeometry(166, 296, 72, 27);
  cancel_->setGeometry(248, 296, 72, 27);
  scroll_->setGeometry(21, 51, 186, 216);
  // The view holds 216 / 27 = 8 rows. A ninth makes the content 243 high, so the scroll bar is
  // switched on and the rows give up 7 pixels of width to it.
  const int width = list_->ContentHeight() > 216 ? 179 : 186;
  scroll_->setVerticalScrollBarPolicy(list_->ContentHeight() > 216
                                          ? Qt::ScrollBarAlwaysOn
                                          : Qt::ScrollBarAlwaysOff);
  list_->LayoutRows(width);
}

void DevicesMgrView::ButtonPressed(QWidget* sender) {
  // Both buttons only close the window: changes are already stored, so cancel takes nothing back.
  if (sender == ok_ || sender == cancel_) {
    widget()->Close();
  } else if (sender == auto_tab_) {
    FillList(0);
    ReportDevicesMgrEvent("E1049");
  } else if (sender == ignored_tab_) {
    FillList(1);
    ReportDevicesMgrEvent("E1050");
  } else if (sender == remove_) {
    remove_->SetEnabled(false);
    list_->RemoveSelected();
    // RemoveSelected clears the list's selection but not this copy of the prefix, which still
    // names the removed device. It must be used before it is cleared below.
    if (!selected_prefix_.empty()) {
      const DeviceSetting setting(selected_prefix_, 0, true);
      UserMgr::ApplySetting(16, &setting, false);
    }
    selected_prefix_.clear();
    selected_name_.clear();
    Layout();
    ReportDevicesMgrEvent("E1051");
  } else if (sender == clear_) {
    // Nothing is cleared yet; the work waits for the answer in OnMessageBoxClosed.
    qui::ZembraStyleMessageBox::ShowMessageBox(
        widget(), qui::LocalizedString(13443), qui::LocalizedString(13423), 49,
        this, 0);
  }
}

void DevicesMgrView::OnMessageBoxClosed(int, int result) {
  if (result != 1)
    return;
  ReportDevicesMgrEvent("E1052");
  clear_->SetEnabled(false);
  remove_->SetEnabled(false);
  // The devices are collected before any setting is written, since the tab's filter reads the same
  // preferences. Each then gets the setting that Remove writes for one device.
  const auto devices = TabDevices();
  list_->Clear();
  for (const auto& [prefix, name] : devices) {
    const DeviceSetting setting(prefix, 0, true);
    UserMgr::ApplySetting(16, &setting, false);
  }
  selected_prefix_.clear();
  selected_name_.clear();
  Layout();
}

// Also runs after a rename, so the copy kept here follows the new name.
void DevicesMgrView::OnRowSelected(const std::string& prefix,
                                   const std::u16string& name) {
  selected_prefix_ = prefix;
  selected_name_ = name;
  if (remove_->state() == qui::kDisabled)
    remove_->SetEnabled(true);
}

void DevicesMgrView::OnListEmptied() {
  clear_->SetEnabled(false);
}

void DevicesMgrView::mousePressEvent(QMouseEvent* event) {
  list_->CommitRename();
  PopupPanelView::mousePressEvent(event);
}

void DevicesMgrView::paintEvent(QPaintEvent* event) {
  PopupPanelView::paintEvent(event);
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, 330, 30), QColor(221, 221, 221));
  painter.fillRect(QRect(0, 30, 330, 1), QColor(153, 153, 153));
  painter.fillRect(QRect(0, 290, 330, 1), QColor(153, 153, 153));
  // One pixel larger on each side than the scroll area at (21, 51), 186 x 216, so only a thin
  // frame stays visible around the list.
  painter.fillRect(QRect(20, 50, 188, 218), QColor(210, 210, 210));
}
