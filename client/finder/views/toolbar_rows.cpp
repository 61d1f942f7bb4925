/*
 * Builds the rows of the browser's toolbar and works out where a click on the navigation row
 * leads. Each button carries an integer tag as a Qt property, and the rows place their children by
 * hand in Layout, which a resize triggers. NavigationRow keeps the visited folders in a list with
 * a current index: OnNavigate moves the index and returns a path, and SetPath with that path then
 * rebuilds the path bar without recording it again. The path arithmetic sits in free functions
 * that work on strings and sizes alone, apart from the widgets.
 */
#include "client/finder/views/toolbar_rows.h"

#include <QLabel>
#include <QPainter>
#include <QVariant>

#include <sys/stat.h>
#include <algorithm>

#include "client/coresync/account/user_mgr.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_bubble/cloud_toggle_button.h"
#include "platform/text/utf.h"

namespace {

constexpr char kButtonTagProperty[] = "zembra_tag";
// Not owned: only the pointer is kept, so the string must outlive its use. Null goes back to the
// account's folder.
const std::u16string* g_test_sync_folder = nullptr;

QString RowText(int id) {
  return qui::ToQString(qui::LocalizedString(id));
}

// Loads four images with consecutive ids, one for each button state: 36780 brings in 36780 to
// 36783. Tooltip 0 sets none, as for the history buttons, whose tooltips SetPath writes. The
// parent owns the button.
qui::ImageButton* RowImageButton(QWidget* parent,
                                 qui::ButtonListener* listener,
                                 int tag,
                                 int first_image,
                                 int tooltip) {
  auto* b = new qui::ImageButton(listener);
  b->setParent(parent);
  SetButtonTag(b, tag);
  for (int s = 0; s < 4; ++s)
    b->SetImage(s, qui::ThemeImage(first_image + s));
  if (tooltip)
    b->setToolTip(RowText(tooltip));
  return b;
}

// A title-row button: light text, per-state icons (hot and pushed share
// the second image), the toolbar's hover border.
qui::CustomTextButton* RowTitleButton(QWidget* parent,
                                      qui::ButtonListener* listener,
                                      int tag,
                                      int text,
                                      std::array<int, 4> images,
                                      int tooltip) {
  auto* b = new qui::CustomTextButton(listener, qui::LocalizedString(text));
  b->setParent(parent);
  // Worked by the mouse, as a toolbar's buttons are: the keyboard focus
  // stays with the files (a focused button would show its focus frame on
  // the band from the window's first showing).
  b->setFocusPolicy(Qt::NoFocus);
  b->SetEnabledColor(0xfff2f2f2);
  b->SetHoverColor(0xfff2f2f2);
  SetButtonTag(b, tag);
  b->SetIcon(qui::ThemeImage(images[0]));
  b->SetHoverIcon(qui::ThemeImage(images[1]));
  b->SetPushedIcon(qui::ThemeImage(images[2]));
  b->SetDisabledIcon(qui::ThemeImage(images[3]));
  b->SetShowPerStateIcons(true);
  b->setToolTip(RowText(tooltip));
  // Images are set for the hot and pushed states only, so the frame appears under the mouse and is
  // absent at rest.
  auto border = std::make_unique<qui::SkinImageBorder>();
  border->SetImage(qui::kHot, qui::ThemeImage(36727));
  border->SetImage(qui::kPushed, qui::ThemeImage(36728));
  b->SetBorder(std::move(border));
  return b;
}

// Empty parts are kept, because the callers count depth by them: "/home/u/Sync" gives "", "home",
// "u", "Sync", and a trailing "/" adds one more empty part. An empty string gives a single empty
// part.
std::vector<std::u16string> SplitPathParts(const std::u16string& s) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = s.find(u'/', start);
    parts.push_back(s.substr(start, slash - start));
    if (slash == std::u16string::npos)
      break;
    start = slash + 1;
  }
  return parts;
}

// The index of the first segment: the root's depth, less one when the
// root ends with "/".
size_t FirstSegmentIndex(const std::u16string& root) {
  // Both "/home/u/Sync" (4 parts) and "/home/u/Sync/" (5, the last one empty) give 4. An empty
  // root gives 0, and an absolute path then has no segments, since its part 0 is empty.
  const std::vector<std::u16string> root_parts = SplitPathParts(root);
  size_t first = root_parts.size();
  if (!root_parts.empty() && root_parts.back().empty() && first > 0)
    --first;
  return first;
}

// Anything that stat can reach counts, a file as well as a folder, and symbolic links are
// followed.
bool PathExistsOnDisk(const std::u16string& path) {
  struct stat st {};
  return !path.empty() &&
         ::stat(platform::utf16_to_utf8(path).c_str(), &st) == 0;
}

}  // namespace

// A widget that was never tagged reads as 0, the same as null.
int ButtonTag(const QWidget* button) {
  return button ? button->property(kButtonTagProperty).toInt() : 0;
}

void SetButtonTag(QWidget* button, int tag) {
  button->setProperty(kButtonTagProperty, tag);
}

namespace toolbar_rows {

// Entry 0 is the sync folder button, entry 1 the "..." button, the rest are segments from the
// outermost folder inwards. Neighbours overlap by 7 pixels, hence the "- 7" at each step.
std::vector<QRect> PathBarLayout(int bar_width,
                                 const std::vector<QSize>& preferred) {
  const int n = static_cast<int>(preferred.size());
  std::vector<QRect> rects(preferred.size());
  if (n == 0)
    return rects;
  int first = 1;
  // A bar without a width yet folds nothing: first stays 1 and every segment gets its place.
  if (bar_width != 0) {
    int sum = 0;
    // Adds up segments from the deepest one outwards; the one that reaches the limit is folded
    // along with those before it. Bar 400 wide, widths 30, 40 and five segments of 107: the sums
    // are 100, 200, 300, 400, and 400 reaches 340 at k = 3. Entries 4 to 6 stay, at x 56, 156 and
    // 256. If the deepest segment alone reaches the limit, no segment is left.
    for (int k = n - 1; k >= 2; --k) {
      sum += preferred[k].width() - 7;
      if (sum >= bar_width - 60) {
        first = k;
        break;
      }
    }
  }
  rects[0] = QRect(QPoint(0, 0), preferred[0]);
  int x = preferred[0].width() - 7;
  if (n > 1) {
    if (first == 1) {
      // An empty rectangle means hidden to LayoutPathBar. Without folding, the "..." button takes
      // no room and x does not move.
      rects[1] = QRect(x, 0, 0, 0);
    } else {
      rects[1] = QRect(QPoint(x, 0), preferred[1]);
      x += preferred[1].width() - 7;
    }
  }
  for (int i = 2; i < n; ++i) {
    if (i > first) {
      rects[i] = QRect(QPoint(x, 0), preferred[i]);
      x += preferred[i].width() - 7;
    } else {
      rects[i] = QRect(x, 0, 0, 0);
    }
  }
  return rects;
}

std::vector<std::u16string> PathSegments(const std::u16string& path,
                                         const std::u16string& root) {
  // The root is used for its depth only and is not compared with the path. With root
  // "/home/u/Sync", "/home/u/Sync/a/b/" gives "a" and "b", and the root itself gives nothing. The
  // first empty part ends the list, which takes care of a trailing "/".
  const std::vector<std::u16string> parts = SplitPathParts(path);
  std::vector<std::u16string> out;
  for (size_t i = FirstSegmentIndex(root); i < parts.size(); ++i) {
    if (parts[i].empty())
      break;
    out.push_back(parts[i]);
  }
  return out;
}

std::u16string SegmentTarget(const std::u16string& path,
                             const std::u16string& root,
                             int index) {
  // Joins the parts up to the chosen segment: index 0 of "/home/u/Sync/a/b" gives
  // "/home/u/Sync/a/". The empty first part yields the leading "/", and the result ends with "/".
  // The index must come from PathSegments with the same path and root.
  const std::vector<std::u16string> parts = SplitPathParts(path);
  const size_t last = FirstSegmentIndex(root) + static_cast<size_t>(index);
  std::u16string target;
  for (size_t i = 0; i <= last && i < parts.size(); ++i)
    target += parts[i] + u"/";
  return target;
}

}  // namespace toolbar_rows

// ---- ToolbarRow ----

ToolbarRow::ToolbarRow(qui::ButtonListener* listener, bool shown)
    : listener_(listener), shown_(shown) {
  // Rows are made without a parent; the toolbar shows them once placed.
  if (!shown)
    hide();
}

// shown_ holds the row's own state; Qt's isVisible would also be false while a parent is hidden.
void ToolbarRow::Show() {
  shown_ = true;
  setVisible(true);
}

void ToolbarRow::Hide() {
  shown_ = false;
  setVisible(false);
}

void ToolbarRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

// ---- NormalTitleRow ----

NormalTitleRow::NormalTitleRow(qui::ButtonListener* listener)
    : ToolbarRow(listener, true) {
  devices_button_ = RowTitleButton(this, listener, 53301, 12501,
                                   {36731, 36732, 36732, 36733}, 12550);
  share_button_ = RowTitleButton(this, listener, 53302, 12502,
                                 {36736, 36737, 36737, 36738}, 12551);
  new_folder_button_ = RowTitleButton(this, listener, 53315, 12508,
                                      {36766, 36767, 36767, 36768}, 12560);
  third_title_button_ = RowTitleButton(this, listener, 53303, 12503,
                                       {36741, 36742, 36742, 36743}, 12552);
  send_to_phone_button_ = RowTitleButton(this, listener, 53316, 12511,
                                         {40821, 40821, 40821, 40821}, 12511);
  // Built but not placed: the third title button. The devices button
  // opens the devices menu (ToolbarView::ShowDevicesMenu).
  third_title_button_->hide();
}

QSize NormalTitleRow::sizeHint() const {
  // The 110 is free space at the left: Layout starts at the full width and subtracts the same four
  // buttons, so the devices button ends up at x 110. A button added to one list must go into the
  // other.
  int width = 110, height = 0;
  for (QWidget* b : {static_cast<QWidget*>(send_to_phone_button_),
                     static_cast<QWidget*>(new_folder_button_),
                     static_cast<QWidget*>(share_button_),
                     static_cast<QWidget*>(devices_button_)}) {
    width += b->sizeHint().width();
    height = std::max(height, b->sizeHint().height());
  }
  return QSize(width, height);
}

void NormalTitleRow::Layout() {
  const QSize preferred = sizeHint();
  int x = preferred.width();
  for (QWidget* b : {static_cast<QWidget*>(send_to_phone_button_),
                     static_cast<QWidget*>(new_folder_button_),
                     static_cast<QWidget*>(share_button_),
                     static_cast<QWidget*>(devices_button_)}) {
    const QSize s = b->sizeHint();
    x -= s.width();
    b->setGeometry(x, (preferred.height() - s.height()) / 2, s.width(),
                   s.height());
  }
}

// The rows' flag bits do not overlap: 0x1, 0x2, 0x4 and 0x200000 here, 0x8 to 0x100 in
// EditTitleRow, 0x20000 in EditRow, and 0x4000 to 0x10000 and 0x40000 to 0x100000 in
// NavigationRow. One mask can therefore be handed to several rows. The send-to-phone button has no
// bit.
void NormalTitleRow::SetButtonsEnabled(int flags, bool enabled) {
  if (flags & 0x1)
    devices_button_->SetEnabled(enabled);
  if (flags & 0x2)
    share_button_->SetEnabled(enabled);
  if (flags & 0x4)
    third_title_button_->SetEnabled(enabled);
  if (flags & 0x200000)
    new_folder_button_->SetEnabled(enabled);
}

int NormalTitleRow::HitTestControls(QPoint point) const {
  for (const QWidget* b : {static_cast<QWidget*>(devices_button_),
                           static_cast<QWidget*>(share_button_),
                           static_cast<QWidget*>(third_title_button_),
                           static_cast<QWidget*>(new_folder_button_),
                           static_cast<QWidget*>(send_to_phone_button_)}) {
    // The visibility test matters for the third title button, which is hidden and gets no geometry
    // from Layout.
    if (b->isVisible() && b->geometry().contains(point))
      return 1;
  }
  return 0;
}

QRect NormalTitleRow::GetDevicesAnchor() const {
  if (!devices_button_)
    return QRect();
  // In window coordinates, with the button's x and width but the row's top and height, so the
  // bottom of the anchor is the bottom of the row.
  const QPoint origin = mapTo(window(), QPoint(devices_button_->x(), 0));
  return QRect(origin, QSize(devices_button_->width(), height()));
}

QRect NormalTitleRow::GetShareAnchor() const {
  if (!share_button_)
    return QRect();
  const QPoint origin = mapTo(window(), QPoint(share_button_->x(), 0));
  return QRect(origin, QSize(share_button_->width(), height()));
}

// ---- EditTitleRow ----

namespace {

class TitleSeparatorView : public QWidget {
 public:
  TitleSeparatorView(QWidget* parent, int image)
      : QWidget(parent), image_(qui::ThemeImage(image)) {
    const QSize s = qui::LogicalSize(image_);
    // Keeps a usable width and height for the row when the image could not be loaded.
    size_ = s.isEmpty() ? QSize(12, 49) : s;
  }
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(QRect(QPoint(0, 0), size_), image_);
  }

 private:
  QImage image_;
  QSize size_;
};

}  // namespace

EditTitleRow::EditTitleRow(qui::ButtonListener* listener)
    : ToolbarRow(listener, true) {
  auto* right = new TitleSeparatorView(this, 36726);
  auto* left = new TitleSeparatorView(this, 36725);
  // The order fixes the flag bits as well: SetButtonsEnabled gives row i the bit 0x8 << i, so
  // reordering the table changes which button a flag reaches. `image` is the normal icon, the next
  // id serves hot and pushed, the one after it disabled: 36746, 36747, 36747, 36748.
  struct ButtonRow {
    int tag, text, image, tooltip;
  } rows[] = {{53304, 12504, 36746, 12556}, {53305, 12505, 36751, 12557},
          {53306, 12506, 36756, 12558}, {53307, 12507, 36761, 12559},
          {53308, 12508, 36766, 12560}, {53309, 12509, 36771, 12561}};
  for (const ButtonRow& s : rows) {
    buttons_.push_back(RowTitleButton(
        this, listener, s.tag, s.text,
        {s.image, s.image + 1, s.image + 1, s.image + 2}, s.tooltip));
  }
  // The order from left to right: Layout and sizeHint walk this list, while flags and hit tests go
  // by buttons_. The second separator stands between the fifth button and the sixth.
  children_ = {right};
  for (int i = 0; i < 5; ++i)
    children_.push_back(buttons_[i]);
  children_.push_back(left);
  children_.push_back(buttons_[5]);
}

QSize EditTitleRow::sizeHint() const {
  int width = 0, height = 0;
  for (QWidget* c : children_) {
    width += c->sizeHint().width();
    height = std::max(height, c->sizeHint().height());
  }
  return QSize(width, height);
}

void EditTitleRow::Layout() {
  const int row_height = sizeHint().height();
  int x = 0;
  for (QWidget* c : children_) {
    const QSize s = c->sizeHint();
    c->setGeometry(x, (row_height - s.height()) / 2, s.width(), s.height());
    x += s.width();
  }
}

void EditTitleRow::SetButtonsEnabled(int flags, bool enabled) {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // i = 2, for instance, answers to 0x20.
    if (flags & (0x8 << i))
      buttons_[i]->SetEnabled(enabled);
  }
}

int EditTitleRow::HitTestControls(QPoint point) const {
  for (const QWidget* b : buttons_) {
    if (b->geometry().contains(point))
      return 1;
  }
  return 0;
}

// ---- EditRow ----

EditRow::EditRow(qui::ButtonListener* listener) : ToolbarRow(listener, false) {
  select_all_box_ =
      new qui::CustomTextButton(listener, qui::LocalizedString(12520));
  select_all_box_->setParent(this);
  select_all_box_->SetCentred(true);
  SetButtonTag(select_all_box_, 53205);
  select_all_box_->SetIcon(qui::ThemeImage(36814));
  select_all_box_->SetHoverIcon(qui::ThemeImage(36815));
  select_all_box_->SetPushedIcon(qui::ThemeImage(36816));
  select_all_box_->SetDisabledIcon(qui::ThemeImage(36817));
  select_all_box_->SetShowPerStateIcons(true);
  auto border = std::make_unique<qui::SkinImageBorder>();
  for (int s = 0; s < 4; ++s)
    border->SetImage(s, qui::ThemeImage(36810 + s));
  select_all_box_->SetBorder(std::move(border));
  label_ = new QLabel(RowText(12526), this);
  label_->setStyleSheet("color: #4d4d4d;");
}

void EditRow::Layout() {
  label_->setGeometry(12, 0, label_->sizeHint().width(), 35);
  // Held to the right edge with a 10-pixel margin: in a row 400 wide the box runs from 308 to 390.
  select_all_box_->setGeometry(width() - 92, 4, 82, 27);
}

// Changes the caption and the remembered state only; selecting the files is left to the caller.
void EditRow::SetAllSelected(bool all) {
  all_selected_ = all;
  select_all_box_->SetText(qui::LocalizedString(all ? 12521 : 12520));
  Layout();
}

void EditRow::SetBoxEnabled(int flags, bool enabled) {
  if (!(flags & 0x20000))
    return;
  // Two sets of four icons, 36814 to 36817 for an enabled box and 36818 to 36821 for a disabled
  // one. The whole set is swapped, so each button state draws from the right one.
  const int first = enabled ? 36814 : 36818;
  select_all_box_->SetEnabled(enabled);
  select_all_box_->SetIcon(qui::ThemeImage(first));
  select_all_box_->SetHoverIcon(qui::ThemeImage(first + 1));
  select_all_box_->SetPushedIcon(qui::ThemeImage(first + 2));
  select_all_box_->SetDisabledIcon(qui::ThemeImage(first + 3));
  select_all_box_->update();
}

// ---- ViewButtons ----

void ViewButtons::Create(QWidget* parent, qui::ButtonListener* listener) {
  list_view = RowImageButton(parent, listener, 53208, 36797, 12566);
  icon_view = RowImageButton(parent, listener, 53207, 36801, 12567);
  cloud_toggle = new CloudToggleButton(listener);
  cloud_toggle->setParent(parent);
  SetButtonTag(cloud_toggle, CloudToggleButton::kCommandId);
  // The first set shows until the first click, the second after it: by
  // the cloud folders' visibility when the row is built. (The toggle
  // paints its second images while not toggled.)
  const bool visible = FolderDataProvider::GetInstance()->IsCloudItemsVisible();
  const int first[4] = {36806, 40722, 36808, 36809};
  const int second[4] = {40721, 36807, 40723, 40724};
  // With the cloud folders hidden at the start, entries 0 and 1 trade places between the two sets;
  // entries 2 and 3 are the same either way.
  const int hidden_first[4] = {40721, 36807, 36808, 36809};
  const int hidden_second[4] = {36806, 40722, 40723, 40724};
  for (int s = 0; s < 4; ++s) {
    cloud_toggle->SetToggledImage(
        s, qui::ThemeImage(visible ? first[s] : hidden_first[s]));
    cloud_toggle->SetImage(
        s, qui::ThemeImage(visible ? second[s] : hidden_second[s]));
  }
}

void ViewButtons::Place(int w, int h) {
  const QSize l = list_view->sizeHint(), i = icon_view->sizeHint();
  QSize t = cloud_toggle->sizeHint();
  if (t.isEmpty())
    t = QSize(52, 27);
  // Works from the right edge. With w 800, both view buttons 30 wide and a toggle of 52, the list
  // button starts at 760, the icon button at 730 and the toggle at 666, which leaves 12 pixels
  // between the toggle and the icon button.
  list_view->setGeometry(w - l.width() - 10, (h - l.height()) / 2, l.width(),
                         l.height());
  icon_view->setGeometry(w - i.width() - l.width() - 10, (h - i.height()) / 2,
                         i.width(), i.height());
  cloud_toggle->setGeometry(w - l.width() - i.width() - t.width() - 22,
                            (h - t.height()) / 2, t.width(), t.height());
}

void ViewButtons::ShowListViewState() {
  // The button of the view in use is the disabled one, so only a switch to the other view can be
  // clicked.
  list_view->SetEnabled(false);
  icon_view->SetEnabled(true);
}

void ViewButtons::ShowIconViewState() {
  icon_view->SetEnabled(false);
  list_view->SetEnabled(true);
}

// ---- SearchRow ----

SearchRow::SearchRow(qui::ButtonListener* listener)
    : ToolbarRow(listener, false) {
  // Tag 53200 is not one that NavigationRow::OnNavigate handles, unlike the history's 53201:
  // leaving the search does not step through the history.
  back_to_folder_ = RowImageButton(this, listener, 53200, 36780, 12563);
  forward_ = RowImageButton(this, listener, 53202, 36793, 12564);
  forward_->SetEnabled(false);
  search_box_ = new QWidget(this);
  sync_folder_button_ =
      RowImageButton(search_box_, listener, 53203, 36788, 12562);
  throbber_ = new qui::CustomThrobber(33, true);
  throbber_->setParent(search_box_);
  throbber_frames_ = qui::ThemeImage(36805);
  throbber_->SetFrames(&throbber_frames_);
  status_label_ = new QLabel(search_box_);
  status_label_->setTextFormat(Qt::PlainText);  // holds the searched words
  status_label_->setStyleSheet("color: #4d4d4d;");
  view_buttons_.Create(this, listener);
  // Hidden from the start, yet Layout still places them, so a button shown later already has its
  // position.
  view_buttons_.list_view->hide();
  view_buttons_.icon_view->hide();
  view_buttons_.cloud_toggle->hide();
}

void SearchRow::ShowSearchRow() {
  Show();
  Layout();
}

void SearchRow::SetSearching(bool searching) {
  if (searching)
    throbber_->Start();
  else
    throbber_->Stop();
}

bool SearchRow::searching() const {
  // The throbber holds the state; there is no separate flag to keep in step.
  return throbber_->running();
}

void SearchRow::SetStatusText(const std::u16string& text) {
  status_label_->setText(qui::ToQString(text));
  Layout();
}

void SearchRow::Layout() {
  if (!parentWidget())
    return;
  const int w = width();
  back_to_folder_->setGeometry(0, 0, 36, 34);
  forward_->setGeometry(36, 0, 36, 34);
  search_box_->setGeometry(72, 0, std::max(0, w - 272), 34);
  view_buttons_.Place(w, height());
  int sum = 0;
  for (QWidget* child : {static_cast<QWidget*>(sync_folder_button_),
                         static_cast<QWidget*>(throbber_),
                         static_cast<QWidget*>(status_label_)}) {
    QSize s = child->sizeHint();
    // The throbber gets a fixed square in place of its own size hint.
    if (child == throbber_)
      s = QSize(30, 30);
    const int width = std::min(s.width(), w - sum - 200);
    child->setGeometry(sum, (34 - s.height()) / 2, std::max(0, width),
                       s.height());
    // Advances by the full preferred width even if the child was narrowed, so in a tight row the
    // next child gets less, down to 0.
    sum += s.width();
  }
}

// ---- NavigationRow ----

std::u16string NavigationRow::SyncFolder() {
  if (g_test_sync_folder)
    return *g_test_sync_folder;
  // Asked anew at each call, so a changed sync folder takes effect with the next SetPath or click.
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  return info.sync_dir;
}

void NavigationRow::SetSyncFolderForTesting(const std::u16string* folder) {
  g_test_sync_folder = folder;
}

NavigationRow::NavigationRow(qui::ButtonListener* listener)
    : ToolbarRow(listener, true) {
  back_button_ = RowImageButton(this, listener, 53201, 36780, 0);
  forward_button_ = RowImageButton(this, listener, 53202, 36793, 0);
  path_bar_ = new QWidget(this);
  view_buttons_.Create(this, listener);
  back_button_->SetEnabled(false);
  forward_button_->SetEnabled(false);
  // Makes the sync folder and "..." buttons before the first SetPath, because LayoutPathBar uses
  // both without a null check.
  RebuildPathBar();
}

void NavigationRow::RebuildPathBar() {
  segment_buttons_.clear();
  for (QObject* child : path_bar_->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) {
      w->hide();
      // Deleted later and not at once: the click that led here may come from one of these buttons,
      // whose handler is then still running.
      w->deleteLater();
      w->setParent(nullptr);
    }
  }
  // A new folder after going back drops the entries ahead: with A, B, C at index 0, only A is
  // kept, and SetPath then appends D to make A, D. This has to happen before that append. After a
  // back or forward step recording is off and the list stays whole.
  if (record_history_ && history_index_ >= 0)
    history_.resize(static_cast<size_t>(history_index_) + 1);
  sync_folder_button_ =
      RowImageButton(path_bar_, listener_, 53203, 36788, 12562);
  sync_folder_button_->show();
  auto* overflow = new qui::PathSegmentButton(listener_, u"...");
  overflow->setParent(path_bar_);
  SetButtonTag(overflow, 53204);
  // Disabled, as it only marks folded segments. It shares the segments' tag but is not in
  // segment_buttons_, so OnNavigate would find no target for it.
  overflow->SetEnabled(false);
  overflow->SetHeight(34);
  overflow->SetImageInsets(1, 7, 1, 7);
  overflow->SetCentred(true);
  overflow->SetEnabledColor(0xff4d4d4d);
  const int images[4] = {36784, 36785, 36786, 36784};
  for (int s = 0; s < 4; ++s)
    overflow->SetStateImage(s, qui::ThemeImage(images[s]));
  overflow->show();
  overflow_button_ = overflow;
}

void NavigationRow::SetPath(const std::u16string& path) {
  // Read before anything else because the segments, the tooltips and later clicks all measure
  // against root_.
  root_ = SyncFolder();
  RebuildPathBar();
  const int images[4] = {36784, 36785, 36786, 36784};
  for (const std::u16string& part : toolbar_rows::PathSegments(path, root_)) {
    auto* b = new qui::PathSegmentButton(listener_, part);
    b->setParent(path_bar_);
    SetButtonTag(b, 53204);
    b->SetHeight(34);
    b->SetImageInsets(1, 7, 1, 7);
    b->SetCentred(true);
    b->SetEnabledColor(0xff4d4d4d);
    for (int s = 0; s < 4; ++s)
      b->SetStateImage(s, qui::ThemeImage(images[s]));
    b->setToolTip(qui::PlainToolTip(part));
    b->show();
    segment_buttons_.push_back(b);
  }
  // A negative index means no history yet. The same folder again adds no entry. When recording is
  // off, OnNavigate has already moved the index and the list is left alone.
  if (record_history_) {
    if (history_index_ < 0) {
      history_index_ = 0;
      history_.push_back(path);
    } else if (path != history_[static_cast<size_t>(history_index_)]) {
      ++history_index_;
      history_.push_back(path);
    }
  }
  if (history_index_ > 0) {
    back_button_->SetEnabled(true);
    back_button_->setToolTip(qui::PlainToolTip(
        qui::LocalizedString(12554) +
        DisplayForm(history_[static_cast<size_t>(history_index_) - 1])));
  } else {
    back_button_->SetEnabled(false);
    back_button_->setToolTip(RowText(12563));
  }
  // Entries ahead of the index exist only after going back, so this is off whenever the newest
  // entry is shown.
  if (history_index_ < static_cast<int>(history_.size()) - 1) {
    forward_button_->SetEnabled(true);
    forward_button_->setToolTip(qui::PlainToolTip(
        qui::LocalizedString(12555) +
        DisplayForm(history_[static_cast<size_t>(history_index_) + 1])));
  } else {
    forward_button_->SetEnabled(false);
    forward_button_->setToolTip(RowText(12564));
  }
  // Recording is off for a single SetPath. The path returned by a back or forward step should
  // therefore be the next one set; another path in its place would be shown without entering the
  // history.
  record_history_ = true;
  Layout();
}

std::u16string NavigationRow::DisplayForm(const std::u16string& entry) const {
  std::u16string out = entry;
  // Puts the sync folder's label in place of its path: "/home/u/Sync/a" becomes the label followed
  // by "/a". An empty root would match at position 0 and put the label before every path, hence
  // the test.
  if (!root_.empty()) {
    const size_t at = out.find(root_);
    if (at != std::u16string::npos)
      out.replace(at, root_.size(), qui::LocalizedString(12562));
  }
  return out;
}

// Returns the folder to open and leaves opening it to the caller; an empty string means there is
// nowhere to go. With A, B, C at index 2, back moves to index 1 and returns B, and C stays in the
// list for forward. At either end the current entry is returned again.
std::u16string NavigationRow::OnNavigate(QWidget* sender, int tag) {
  std::u16string target;
  switch (tag) {
    case 53201:
      if (history_index_ < 0)
        return target;
      if (history_index_ > 0)
        --history_index_;
      record_history_ = false;
      return history_[static_cast<size_t>(history_index_)];
    case 53202:
      if (history_index_ < 0)
        return target;
      if (history_index_ < static_cast<int>(history_.size()) - 1)
        ++history_index_;
      record_history_ = false;
      return history_[static_cast<size_t>(history_index_)];
    case 53203:
      target = SyncFolder();
      // Empty as well when the sync folder is unset or no longer on disk.
      return PathExistsOnDisk(target) ? target : std::u16string();
    case 53204: {
      auto it =
          std::find(segment_buttons_.begin(), segment_buttons_.end(), sender);
      if (it == segment_buttons_.end() || history_index_ < 0)
        return target;
      // The current history entry is the path the segments were built from. The second segment of
      // "/home/u/Sync/a/b/c" has index 1 and leads to "/home/u/Sync/a/b/".
      return toolbar_rows::SegmentTarget(
          history_[static_cast<size_t>(history_index_)], root_,
          static_cast<int>(it - segment_buttons_.begin()));
    }
    default:
      return target;
  }
}

// States set here for the back, forward and sync folder buttons last until the next SetPath, which
// sets the first two from the history and makes a new sync folder button. The flags 0x40000 and
// 0x80000 choose the view in use and take no notice of `enabled`.
void NavigationRow::SetButtonsEnabled(int flags, bool enabled) {
  if (flags & 0x4000)
    back_button_->SetEnabled(enabled);
  if (flags & 0x8000)
    forward_button_->SetEnabled(enabled);
  if ((flags & 0x10000) && sync_folder_button_)
    sync_folder_button_->SetEnabled(enabled);
  if (flags & 0x40000)
    view_buttons_.ShowListViewState();
  if (flags & 0x80000)
    view_buttons_.ShowIconViewState();
  if (flags & 0x100000)
    view_buttons_.cloud_toggle->SetEnabled(true);
}

QRect NavigationRow::GetCloudToggleAnchor() const {
  if (!view_buttons_.cloud_toggle)
    return QRect();
  const QPoint origin =
      mapTo(window(), QPoint(view_buttons_.cloud_toggle->x(), 0));
  return QRect(origin, QSize(view_buttons_.cloud_toggle->width(), height()));
}

void NavigationRow::Layout() {
  if (!parentWidget() || !back_button_)
    return;
  const int w = width();
  back_button_->setGeometry(0, 0, 36, 34);
  forward_button_->setGeometry(36, 0, 36, 34);
  // Starts after the two 36-pixel buttons and leaves 200 pixels at the right for the view buttons:
  // in a row 800 wide it runs from 72 to 600.
  path_bar_->setGeometry(72, 0, std::max(0, w - 272), 34);
  view_buttons_.Place(w, height());
  // Comes last because the folding depends on the width just given to path_bar_.
  LayoutPathBar();
}

void NavigationRow::LayoutPathBar() {
  // The order PathBarLayout expects: sync folder, "...", then the segments.
  std::vector<QWidget*> children = {sync_folder_button_, overflow_button_};
  for (QWidget* s : segment_buttons_)
    children.push_back(s);
  std::vector<QSize> preferred;
  for (QWidget* c : children)
    preferred.push_back(c->sizeHint());
  const std::vector<QRect> rects =
      toolbar_rows::PathBarLayout(path_bar_->width(), preferred);
  for (size_t i = 0; i < children.size(); ++i) {
    children[i]->setGeometry(rects[i]);
    // Hides the folded segments, and the "..." button when nothing is folded.
    children[i]->setVisible(!rects[i].isEmpty());
  }
}
