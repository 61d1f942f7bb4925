/*
 * Shows the captcha picture in a small window and repeats the sign-in with the typed code.
 * CaptchaPopupBase makes the window around the view, the constructor of WizardLoginCaptchaView
 * adds the controls, SetResults fills in pictures and messages, and ShowPopup sizes, places and
 * activates the window. The OK button and the code box's keys lead to OkBtnPressed, which reads
 * the account and password from the owning panel at that moment and sends them along with the
 * code.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_view.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include <memory>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

// ---- The pop-up ----

namespace {

// The prompt and the code's caption: grey, 2 larger than the base font.
const PlainLabelStyle kCaptionStyle{.wrap = false,
                                    .alignment = std::nullopt,
                                    .color = QColor(76, 76, 76),
                                    .font_growth = 2};

}  // namespace

CaptchaPopupBase::CaptchaPopupBase(QWidget* owner_window,
                                   QWidget* owner_panel,
                                   void* data)
    : owner_window_(owner_window),
      owner_panel_(owner_panel),
      data_(data),
      font_1_(qui::BaseFont()),
      font_2_(qui::BoldFont()) {
  qui::Widget::Params params;
  params.parent = owner_window;
  widget_ = new qui::Widget(this, params);
  // Centres the window at the size it was created with; ShowPopup sets the final size and centres
  // it again.
  if (owner_window) {
    QRect bounds = widget_->geometry();
    bounds.moveCenter(owner_window->geometry().center());
    widget_->SetBounds(bounds);
  }
  widget_->setWindowOpacity(1.0);
}

qui::NonClientFrameView* CaptchaPopupBase::CreateNonClientFrameView(
    qui::Widget* widget) {
  return new WizardLoginCaptchaFrameView(widget);
}

// The base gets the source cast to a widget, which it holds in a QPointer. A source that is no
// widget becomes null there, and OkBtnPressed then reads no account from it.
WizardLoginCaptchaView::WizardLoginCaptchaView(QWidget* owner_window,
                                               LoginInputSource* source)
    : CaptchaPopupBase(owner_window, dynamic_cast<QWidget*>(source), nullptr),
      source_(source) {
  widget_->setWindowTitle(
      qui::ToQString(qui::LocalizedStringOr(16401, u"输入验证码")));

  prompt_ = MakePlainLabel(
      qui::LocalizedStringOr(17729, u"请输入下图中的验证码以完成登录："), this,
      kCaptionStyle);
  caption_ = MakePlainLabel(qui::LocalizedStringOr(17730, u"验证码"), this,
                            kCaptionStyle);
  // The link only sends the request; the shown picture changes when SetResults runs.
  refresh_link_ = new PanelLink(
      qui::LocalizedStringOr(17731, u"换一个"), qRgb(0, 114, 175),
      qRgb(255, 0, 132), false, [] { UserMgr::Command(41, 0, 0); }, this);
  picture_frame_ = new QLabel(this);
  picture_frame_->setPixmap(QPixmap::fromImage(qui::ThemeImage(40720)));
  picture_frame_->setScaledContents(true);
  // Made after the frame picture, so it is stacked above it.
  picture_ = new QLabel(this);
  picture_->setAlignment(Qt::AlignCenter);
  message_label_ = new MessageLabel(38759, 2, this);
  message_label_->setText(
      qui::ToQString(qui::LocalizedStringOr(17732, u"验证码错误信息")));
  {
    QPalette p = message_label_->palette();
    p.setColor(QPalette::WindowText, QColor(255, 119, 0));
    message_label_->setPalette(p);
  }
  // Hidden until SetResults meets an entry with code 40010.
  message_label_->hide();
  ok_button_ = MakeSkinTextButton(this, qui::LocalizedStringOr(17600, u"确定"),
                                  {38781, 38782, 38783}, 0xFFFFFFFF, this);
  code_box_ = new qui::EditText(0, this, true);
  code_box_->setParent(this);
  code_box_->SetMaxLength(6);
  Layout();
}

WizardLoginCaptchaView::~WizardLoginCaptchaView() = default;

QLabel* WizardLoginCaptchaView::message_label() const {
  return message_label_;
}

void WizardLoginCaptchaView::Layout() {
  prompt_->setGeometry(20, 14, kWidth - 40, 24);
  PlaceCaption(caption_, QRect(20, 60, 50, 27));
  code_box_->setGeometry(70, 60, 100, 27);
  // The frame leaves a border of 2 around the picture: 180 + 2 = 182, 46 + 2 = 48, and 124 x 52
  // less 4 each way is 120 x 48.
  picture_frame_->setGeometry(180, 46, 124, 52);
  picture_->setGeometry(182, 48, 120, 48);
  // Centred on y 72, the middle of the picture (48 + 48 / 2): a link 16 high starts at 64.
  const QSize link = refresh_link_->sizeHint();
  refresh_link_->setGeometry(312, 72 - link.height() / 2, link.width(),
                             link.height());
  message_label_->setGeometry(70, 108, 234, 22);
  ok_button_->setGeometry(kWidth - 20 - 100, 150, 100, 30);
}

void WizardLoginCaptchaView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(241, 241, 241));
}

QImage WizardLoginCaptchaView::DecodePicture(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxPictureBytes)
    return QImage();
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // The buffer reads from `data` through a pointer, so `data` must live as long as the buffer and
  // the reader.
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The format is found from the bytes themselves; others are refused even if Qt has a decoder for
  // them.
  const QByteArray format = reader.format();
  if (format != "png" && format != "jpeg")
    return QImage();
  // Checked before read(), so that a small file with huge dimensions is not decoded. The product
  // is taken in 64 bits because 65536 x 65536 does not fit an int. 1024 x 1024 still passes, 1025
  // x 1024 does not.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() ||
      static_cast<int64_t>(size.width()) * size.height() > kMaxPicturePixels)
    return QImage();
  return reader.read();
}

void WizardLoginCaptchaView::SetResults(CaptchaResultList results) {
  results_ = std::move(results);
  // Entries are applied in order, so the last one decides the picture, and one that does not
  // decode clears an earlier picture. An empty list leaves the display as it is.
  for (const CaptchaResultEntry& entry : results_) {
    if (entry.code == 20014) {
      message_label_->setText(
          qui::ToQString(qui::LocalizedStringOr(17715, u"请输入验证码")));
    } else if (entry.code == 40010) {
      message_label_->setText(qui::ToQString(
          qui::LocalizedStringOr(17733, u"验证码输入错误，请重试")));
      message_label_->show();
    }
    // Scaled to fit the label, which Layout has already sized to 120 x 48, with the proportions
    // kept: a 240 x 60 picture becomes 120 x 30.
    const QImage image = DecodePicture(entry.bytes);
    if (image.isNull())
      picture_->clear();
    else
      picture_->setPixmap(QPixmap::fromImage(image).scaled(
          picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}

void WizardLoginCaptchaView::ShowPopup() {
  const QRect client(0, 0, kWidth, kHeight);
  QSize size(kWidth, kHeight);
  if (widget_->frame_view())
    size = widget_->frame_view()->GetWindowBoundsForClientBounds(client).size();
  // The size includes the frame if there is one. An owner that is gone reads as null, and the
  // pop-up then goes to the middle of the primary work area.
  QRect bounds(QPoint(0, 0), size);
  if (owner_window_)
    bounds.moveCenter(owner_window_->geometry().center());
  else
    bounds = qui::CentredIn(qui::PrimaryWorkArea(), size);
  widget_->SetBounds(bounds);
  // Shown first, since a hidden window cannot become the active one; the code box follows once the
  // window is in front.
  widget_->Show();
  widget_->Activate();
  qui::ForceForegroundWindow(widget_);
  code_box_->Activate(true);
}

void WizardLoginCaptchaView::OkBtnPressed() {
  if (!code_box_)
    return;
  auto record = std::make_unique<UserInfo>();
  record->captcha_code = WithoutBreaks(code_box_->text());
  // Nothing is sent without a code, and the pop-up stays open for another try.
  if (record->captcha_code.empty()) {
    auto* box = new InfoPanelMessageBox(widget_);
    box->SetTitle(qui::LocalizedStringOr(17734, u"验证码不能为空！"));
    box->SetIcon(qui::ThemeImage(38212));
    box->SetText(qui::LocalizedStringOr(17735, u"请输入验证码！"));
    box->ShowPanel();
    return;
  }
  // source_ is a plain pointer and does not show that the panel is gone; owner_panel_ turns null
  // then, so both are tested. Without the panel, the record carries only the code.
  if (source_ && owner_panel_) {
    source_->GetLoginInput(&record->account, &record->password);
    // Trimmed as the sign-in step trims it: the same account signs in.
    record->account = TrimmedAccount(record->account);
  }
  // The record moves into the command; the pop-up is not closed here.
  UserMgr::Command(11, 0, 0, CommandData::Record(std::move(record)));
}

void WizardLoginCaptchaView::ButtonPressed(QWidget* sender) {
  if (sender == ok_button_)
    OkBtnPressed();
}

void WizardLoginCaptchaView::OnEditKey(qui::EditText* sender, int) {
  if (sender != code_box_)
    return;
  // Enter or Tab in the code box: the OK button's step.
  ok_button_->setFocusPolicy(Qt::StrongFocus);
  // The focus leaves the code box before the step runs. The NoFocus policy set afterwards keeps
  // Tab from reaching the button.
  ok_button_->setFocus();
  OkBtnPressed();
  ok_button_->setFocusPolicy(Qt::NoFocus);
}

// Accepting Enter here also keeps it from going on to a parent widget; other keys get the default
// handling.
void WizardLoginCaptchaView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();  // consumed, no action
    return;
  }
  QWidget::keyPressEvent(event);
}
