/*
 * Fills a skinned error window and turns clicks on its named controls into a result. Create comes
 * first: InitWindow looks the controls up by name, and until then SetErrorText has no control to
 * write to and does nothing. Notify maps a click to 0 or 1 and queues the close with it.
 */
#include "client/qui/views/info_panels/error_message_window.h"

#include <QAbstractButton>
#include <QLabel>

#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"

namespace {

constexpr int kTitleText = 10756;
constexpr int kCaptionText = 10766;
constexpr int kConfirmText = 10757;
constexpr int kCancelText = 10758;
constexpr int kCloseText = 10759;

bool SameNoCase(const QString& a, const std::string& b) {
  return a.compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Does nothing for null or for a control that is neither a button nor a label, so a skin may lack
// one.
void SetControlText(QWidget* control, const std::u16string& text) {
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(qui::ToQString(text));
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setTextFormat(Qt::PlainText);
    label->setText(qui::ToQString(text));
  }
}

}  // namespace

QDGuiErrorMaessage::QDGuiErrorMaessage(bool two_buttons,
                                       WindowClosedListener* listener)
    : WindowImplBase(listener), two_buttons_(two_buttons) {
  setObjectName(QLatin1String(kWindowClassName));
}

QDGuiErrorMaessage::~QDGuiErrorMaessage() = default;

void QDGuiErrorMaessage::Create(QWidget* owner) {
  // setParent without flags would turn the window into a child drawn inside the owner; adding
  // Qt::Window keeps it separate.
  if (owner)
    setParent(owner->window(), windowFlags() | Qt::Window);
  CreateWindowContent();
}

QWidget* QDGuiErrorMaessage::FindControlNoCase(const std::string& name) const {
  // An empty name would otherwise match the first child that has no object name.
  if (name.empty())
    return nullptr;
  for (QWidget* child : findChildren<QWidget*>()) {
    if (SameNoCase(child->objectName(), name))
      return child;
  }
  return nullptr;
}

void QDGuiErrorMaessage::InitWindow() {
  title_ = FindControlNoCase("apptitle");
  close_button_ = FindControlNoCase("closebtn");
  enter_button_ = FindControlNoCase("enterbtn");
  cancel_button_ = FindControlNoCase("cancelbtn");
  error_text_ = FindControlNoCase("error_edit_text");
  SetControlText(title_, qui::LocalizedString(kTitleText));
  setWindowTitle(qui::ToQString(qui::LocalizedString(kCaptionText)));
  if (two_buttons_) {
    SetControlText(enter_button_, qui::LocalizedString(kConfirmText));
    SetControlText(cancel_button_, qui::LocalizedString(kCancelText));
  } else {
    // The single button is "cancelbtn" with the closing text, so clicking it gives result 1, not
    // 0.
    if (enter_button_)
      enter_button_->hide();
    SetControlText(cancel_button_, qui::LocalizedString(kCloseText));
  }
}

void QDGuiErrorMaessage::SetErrorText(const std::u16string& text) {
  SetControlText(error_text_, text);
}

// Uses the window's present size, so a later resize leaves it off centre.
void QDGuiErrorMaessage::CenterOver(QWidget* owner) {
  const QRect area =
      owner ? owner->window()->geometry() : qui::PrimaryWorkArea();
  setGeometry(qui::CentredIn(area, size()));
}

void QDGuiErrorMaessage::ShowModal() {
  // Qt applies a change of modality only at the next show, so this precedes show().
  if (parentWidget())
    setWindowModality(Qt::WindowModal);
  show();
  raise();
  activateWindow();
}

void QDGuiErrorMaessage::Notify(const std::string& type, QWidget* sender) {
  if (type != "click" || !sender)
    return;
  const QString name = sender->objectName();
  // Stays -1 for a click on any other control, which leaves the window open.
  int result = -1;
  if (SameNoCase(name, "closebtn") || SameNoCase(name, "cancelbtn"))
    result = 1;
  else if (SameNoCase(name, "enterbtn"))
    result = 0;
  if (result < 0)
    return;
  // The close comes after the click's own notification.
  QMetaObject::invokeMethod(
      this, [this, result] { Close(result); }, Qt::QueuedConnection);
}
