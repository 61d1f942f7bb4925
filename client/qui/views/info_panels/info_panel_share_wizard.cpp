/*
 * Walks the user through sharing a folder and holds the related error box and guide panel. One
 * state value drives the wizard: Layout shows the controls that belong to it and paintEvent draws
 * its text, so a state change needs both a new layout and a repaint. The start button moves from
 * the introduction to the link step, where SetLink supplies the link and share id. Copying reads
 * the link back from its field, and the members page uses the stored id and folder.
 */
#include "client/qui/views/info_panels/info_panel_share_wizard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>

#include "client/common/check.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/finder/finder.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "common/crypto/md5.h"
#include "platform/text/utf.h"

namespace {

// Contents are placed below the title band, which is painted inside the panel and not by the
// frame.
constexpr int kBand = InfoPanelCustomView::kTitleBandHeight;

void WizardReport(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

std::u16string LastComponent(const std::u16string& path) {
  // "/a/b" gives "b", a path without a slash is returned whole, and "/a/" gives an empty name.
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- InfoPanelShareWizard ----

InfoPanelShareWizard* InfoPanelShareWizard::Create(
    QWidget* parent,
    const std::u16string& folder) {
  return new InfoPanelShareWizard(parent, folder);
}

InfoPanelShareWizard::InfoPanelShareWizard(QWidget* parent,
                                           const std::u16string& folder)
    : InfoPanelCustomView(parent), file_path_(folder) {
  SetIcon(qui::ThemeImage(38200));
  SetTitle(TitleFor(folder));
  start_button_ = new qui::CustomTextButton(this, qui::LocalizedString(12602));
  copy_button_ = new qui::CustomTextButton(this, qui::LocalizedString(12605));
  qui::style::StyleDialogButton(start_button_, true);
  qui::style::StyleDialogButton(copy_button_, true);
  start_button_->setParent(this);
  copy_button_->setParent(this);
  members_link_ = new qui::CustomLink(qui::LocalizedString(12606),
                                      [this] { OpenMembersPage(); });
  members_link_->setParent(this);
  link_field_ = new QLineEdit(this);
  link_field_->setReadOnly(true);
  // Layout touches all four controls, so it must run after the last one is created.
  Layout();
}

std::u16string InfoPanelShareWizard::TitleFor(const std::u16string& folder) {
  const std::u16string title = qui::LocalizedString(12601);
  if (folder.empty())
    return title;
  std::u16string name = LastComponent(folder);
  // A 20-character name becomes its first 15 plus three dots, while one of exactly 15 stays whole.
  // An empty folder gives the plain title without quotes.
  if (name.size() > 15)
    name = name.substr(0, 15) + u"...";
  return title + u"\"" + name + u"\"";
}

std::u16string InfoPanelShareWizard::MembersQuery(const std::u16string& folder,
                                                  int64_t share_id) {
  const std::string path8 = platform::utf16_to_utf8(folder);
  md5_context md5;
  // The digest covers the plain UTF-8 path, while PATH carries the same bytes escaped. Hashing the
  // escaped form would give a different SIGN for paths that need escaping.
  md5.update(path8.data(), path8.size());
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string sign;
  for (uint8_t b : digest) {
    // High half first: byte 0xAF becomes "af", so the 16-byte digest gives 32 lower-case
    // characters.
    sign.push_back(kHex[b >> 4]);
    sign.push_back(kHex[b & 0xF]);
  }
  return platform::utf8_to_utf16(
      "&protocol=jumpto_share_memberlist&ifjump=1&PLATFORM=pc&PATH=" +
      Finder::EscapeQueryValue(path8) + "&SHAREID=" + std::to_string(share_id) +
      "&SIGN=" + sign);
}

void InfoPanelShareWizard::SetShowState(int state) {
  // Setting the current state again does nothing, which saves a layout and a repaint.
  if (state == show_state_)
    return;
  show_state_ = state;
  Layout();
  update();
}

void InfoPanelShareWizard::SetLink(const std::u16string& share_link,
                                   int64_t share_id) {
  ZDCHECK(!share_link.empty());
  // The link is expected after the wizard has entered the link step. These checks do not leave the
  // method, so the values are stored even when one fails.
  ZDCHECK_MSG(show_state_ == kGetLink, "show_state_== GetLink");
  ZDCHECK(share_id);
  // The whole id: a cut one would name another share.
  share_id_ = share_id;
  share_link_ = share_link;
  link_field_->setText(qui::ToQString(share_link));
}

void InfoPanelShareWizard::SetCreator(const std::u16string& creator) {
  ZDCHECK(!creator.empty());
  // Only stored, with no repaint requested, so set the creator before switching to kCreator, whose
  // text includes it.
  creator_ = creator;
}

void InfoPanelShareWizard::Show() {
  WizardReport("E1155");
  ShowPanel();
}

void InfoPanelShareWizard::resizeEvent(QResizeEvent* event) {
  InfoPanelCustomView::resizeEvent(event);
  Layout();
}

void InfoPanelShareWizard::Layout() {
  const int w = width() > 0 ? width() : GetPreferredSize().width();
  const int h = height() > 0 ? height() : GetPreferredSize().height();
  // In kCreator all four controls are hidden and only painted text remains.
  start_button_->setVisible(show_state_ == kIntro);
  link_field_->setVisible(show_state_ == kGetLink);
  copy_button_->setVisible(show_state_ == kGetLink);
  members_link_->setVisible(show_state_ == kGetLink);
  start_button_->setGeometry((w - 100) / 2, h - 48, 100, 28);
  link_field_->setGeometry(20, kBand + 101, w - 40, 28);
  // The copy button, the members link and the link field all end 20 pixels from the right edge: at
  // width 450, 315 + 115 and 376 + 54 both give 430.
  copy_button_->setGeometry(w - 135, kBand + 149, 115, 28);
  members_link_->setGeometry(w - 74, kBand + 207, 54, 28);
}

void InfoPanelShareWizard::ButtonPressed(QWidget* sender) {
  if (sender == start_button_) {
    // This needs the frame, which exists here because the button can only be pressed in a shown
    // window.
    SetCloseButtonVisible(true);
    ZDCHECK(!file_path_.empty());
    SetTitle(qui::LocalizedString(12601) + u"\"" + file_path_ + u"\"");
    // Same steps as SetShowState: the layout swaps the start button for the link controls and the
    // repaint swaps the text.
    show_state_ = kGetLink;
    Layout();
    update();
  } else if (sender == copy_button_) {
    WizardReport("E1156");
    const QString link = link_field_->text();
    // The field is empty until SetLink has run; a press before that is reported but leaves the
    // clipboard and the panel as they are.
    if (link.isEmpty())
      return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (ZDCHECK(clipboard))
      clipboard->setText(link);
    // The link is a local copy already handed to the clipboard, and the tip is a static call, so
    // nothing after the close reads the panel's members.
    ClosePanel();
    Finder::ShowTipInOpenBrowser(qui::LocalizedString(12625));
  }
}

void InfoPanelShareWizard::OpenMembersPage() {
  WizardReport("E1157");
  ZDCHECK(!file_path_.empty());
  ZDCHECK(share_id_);
  WebPageRequest request(WebSites::Get().www_secure +
                         u"/interface/client/clientInteract.php");
  // The id comes from SetLink and the folder from the constructor; the members link is visible
  // only in the link step, where both are expected to be set.
  request.suffix = MembersQuery(file_path_, share_id_);
  WebHelper::OpenPage(request, true);
}

void InfoPanelShareWizard::paintEvent(QPaintEvent* event) {
  InfoPanelCustomView::paintEvent(event);
  // A state outside the range kIntro to kCreator paints the title row alone. The base class's
  // painter has ended by now, so a second one can start on the widget.
  if (show_state_ < kIntro || show_state_ > kCreator)
    return;
  QPainter painter(this);
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor(0, 0, 0));
  std::u16string text;
  if (show_state_ == kIntro)
    text = qui::LocalizedString(12603);
  else if (show_state_ == kGetLink)
    text = qui::LocalizedString(12604);
  else
    text = qui::LocalizedString(12607) + creator_ + qui::LocalizedString(12608);
  const int w = width();
  qui::DrawWrappedText(&painter, QRect(20, kBand + 15, w - 40, 60),
                       qui::ToQString(text), Qt::AlignLeft | Qt::AlignTop);
  // The grey block starts at y 113, 10 pixels below the area reserved for the text, and belongs to
  // the introduction alone.
  if (show_state_ == kIntro)
    painter.fillRect(QRect(20, kBand + 85, w - 40, 110),
                     QColor::fromRgba(0xFFE1E1E1));
}

InfoPanelMessageBox* InfoPanelShareWizard::ShowShareError(QWidget* parent,
                                                          int32_t code) {
  if (!ZDCHECK_MSG(parent, "parent_widget"))
    return nullptr;
  std::u16string number(u"(");
  number += platform::utf8_to_utf16(std::to_string(code));
  number += u')';
  // Codes without a case of their own keep this general pair. For example, 14601 gives title 12628
  // followed by "(14601)" and text 12631.
  int title = 12626, text = 12627;
  switch (code) {
    case 1001:
      title = 12637;
      text = 12714;
      break;
    case 10723:
      title = 12628;
      text = 12629;
      break;
    case 14201:
      title = 12628;
      text = 12630;
      break;
    case 14601:
      title = 12628;
      text = 12631;
      break;
    default:
      break;
  }
  auto* box = new InfoPanelMessageBox(parent);
  box->SetIcon(qui::ThemeImage(38212));
  // Code 1001 is the one case whose title omits the number.
  box->SetTitle(qui::LocalizedString(title) + (code == 1001 ? u"" : number));
  box->SetText(qui::LocalizedString(text));
  box->ShowPanel();
  // The box belongs to its window, so the returned pointer is valid only while the box is open.
  return box;
}

// ---- InfoPanelShareGuide ----

InfoPanelShareGuide::InfoPanelShareGuide(QWidget* parent)
    : InfoPanelCustomView(parent) {
  // The base class paints the title only when an icon is set, so the guide needs both.
  SetIcon(qui::ThemeImage(38203));
  SetTitle(qui::LocalizedString(12619));
}

void InfoPanelShareGuide::paintEvent(QPaintEvent* event) {
  InfoPanelCustomView::paintEvent(event);
  QPainter painter(this);
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor(0, 0, 0));
  const int w = width();
  qui::DrawWrappedText(&painter, QRect(20, kBand + 20, w - 40, 35),
                       qui::ToQString(qui::LocalizedString(12618)),
                       Qt::AlignLeft | Qt::AlignTop);
  const QImage picture = qui::ThemeImage(38204);
  // Centring uses the logical width, not the raw pixel count, which can be larger for high-density
  // images. A logical width of 300 in a 450-wide panel starts at x 75.
  painter.drawImage(QPoint((w - qui::LogicalSize(picture).width()) / 2,
                           kBand + 85),
                    picture);
}
