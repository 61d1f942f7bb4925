/*
 * Puts received share invitations, and the form that invites others to a folder, into skinned
 * windows for the share handler. Windows() packs the makers into callbacks, so the handler works
 * with the panels through their interfaces. Each panel finds its controls by object name, takes
 * clicks in Notify and passes the user's choices to its delegate; results come back through calls
 * such as SetItemState, RemoveItem or SetResultState. Two file-wide listeners report closed
 * windows and box answers to the handler stored in them last.
 */
#include "client/qui/views/outside_chain/share_panels.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdlib>
#include <vector>

#include "client/common/check.h"
#include "client/coresync/share_file_handler.h"
#include "client/qui/views/info_panels/error_message_window.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "platform/text/utf.h"

namespace {

bool ShareSameNoCase(const QString& a, const char* b) {
  return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A null control, or one of another class, is passed over, since qobject_cast gives null for both.
// Callers can therefore hand in the result of a lookup unchecked.
void ShareSetText(QWidget* control, const std::u16string& text) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setTextFormat(Qt::PlainText);  // a sender's words
    label->setText(qui::ToQString(text));
  }
  else if (auto* button = qobject_cast<QPushButton*>(control))
    button->setText(qui::ToQString(text));
}

// The one text form of a share id. It is the row's object name, by which Row finds it, and the
// "userdata" of its buttons, which ShareUserData turns back into the number.
QString ShareIdText(int64_t id) {
  return QString::number(static_cast<qlonglong>(id));
}

// The share id a row button carries ("userdata"), read as a 64-bit decimal.
int64_t ShareUserData(QWidget* button) {
  return std::strtoll(button->property("userdata").toString().toStdString().c_str(),
                      nullptr, 10);
}

}  // namespace

// ---- QDShareMessageListPanel ----

namespace {

// Tells the handler which of its windows closed.
class ShareWindowsClosed : public WindowClosedListener {
 public:
  // One listener serves both kinds of panel, so the window's dynamic type decides which handler
  // method hears of it; a window of neither kind is ignored.
  void OnWindowClosed(WindowImplBase* window) override {
    if (!handler)
      return;
    if (auto* list = dynamic_cast<QDShareMessageListPanel*>(window))
      handler->OnListClosed(list);
    else if (auto* file = dynamic_cast<QDShareFilePanel*>(window))
      handler->OnInviteClosed(file);
  }
  ShareFileHandler* handler = nullptr;
};

// Hands a box's result to the handler that asked for it.
class ShareBoxClosed : public qui::MessageBoxDelegate {
 public:
  void OnMessageBoxClosed(int tag, int result) override {
    if (handler)
      handler->OnMessageBoxClosed(tag, result);
  }
  ShareFileHandler* handler = nullptr;
};

// Static, so the address given to a panel or a box stays valid however long that is open. The
// makers below store their handler here, and the latest one stored receives the reports that
// follow, also those of windows opened earlier.
ShareWindowsClosed g_share_closed;
ShareBoxClosed g_share_box_closed;

}  // namespace

ShareWindows QDShareMessageListPanel::Windows() {
  ShareWindows windows;
  windows.make_list = [](ShareFileHandler* handler) -> ShareListWindow* {
    g_share_closed.handler = handler;
    auto* panel = new QDShareMessageListPanel(handler, &g_share_closed);
    panel->CreateWindowContent();
    return panel;
  };
  windows.make_invite = [](const std::u16string& folder,
                           ShareFileHandler* handler) -> ShareInviteWindow* {
    g_share_closed.handler = handler;
    auto* panel = new QDShareFilePanel(folder, handler, &g_share_closed);
    panel->CreateWindowContent();
    return panel;
  };
  windows.show_error = [](const std::u16string& text) {
    auto* window = new QDGuiErrorMaessage(false, nullptr);
    window->Create(nullptr);
    window->SetErrorText(text);
    window->CenterOver(nullptr);
    window->ShowModal();
  };
  windows.show_box = [](ShareInviteWindow* over, const std::u16string& text,
                        const std::u16string& title, int style,
                        ShareFileHandler* handler, int tag) {
    // With no handler the box gets no delegate and its answer goes nowhere. Otherwise `tag`
    // travels as the box's context and tells the handler which question was answered.
    qui::MessageBoxDelegate* delegate = nullptr;
    if (handler) {
      g_share_box_closed.handler = handler;
      delegate = &g_share_box_closed;
    }
    qui::ZembraStyleMessageBox::ShowMessageBox(QDShareFilePanel::Of(over), text,
                                               title, style, delegate, tag);
  };
  return windows;
}

void QDShareMessageListPanel::ShowCentred() {
  // Subtracting the window's own centre turns the wanted centre into a top-left corner. In a
  // 1920x1040 work area at the origin, a 400x300 window goes to (959 - 199, 519 - 149) = (760,
  // 370). The window needs its final size by now.
  move(qui::PrimaryWorkArea().center() - rect().center());
  show();
  qui::ForceForegroundWindow(this);
}

void QDShareFilePanel::Centre() {
  move(qui::PrimaryWorkArea().center() - rect().center());
}

void QDShareFilePanel::Raise() {
  show();
  qui::ForceForegroundWindow(this);
}

QDShareMessageListPanel::QDShareMessageListPanel(ShareListDelegate* delegate,
                                                 WindowClosedListener* listener)
    : WindowImplBase(listener), delegate_(delegate) {}

QDShareMessageListPanel::~QDShareMessageListPanel() = default;

void QDShareMessageListPanel::InitWindow() {
  title_ = FindControl("apptitle");
  ShareSetText(FindControl("all_accept_btn"), qui::LocalizedString(10285));
  ShareSetText(FindControl("all_cancle_btn"), qui::LocalizedString(10286));
  list_ = FindControl("share_message_list");
  // A skin without this control leaves rows_ null, and AddItem then refuses each row.
  if (list_) {
    // The rows scroll inside the list's place.
    auto* scroll = new QScrollArea(list_);
    // Taken once from the list's present size, so the list must have its final size here.
    scroll->setGeometry(QRect(QPoint(0, 0), list_->size()));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget();
    rows_ = new QVBoxLayout(inner);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // The stretch takes up the spare height and so keeps a few rows at the top. AddItem relies on
    // it being the layout's last item.
    rows_->addStretch(1);
    scroll->setWidget(inner);
  }
  SetTitle();
}

std::u16string QDShareMessageListPanel::title() const {
  const std::string format =
      platform::utf16_to_utf8(qui::LocalizedString(10282));
  // The pack's text takes the row count as its one integer ("%d").
  std::string out;
  // The number is put in by hand, so the pack's text never serves as a printf format. With 3 rows,
  // "New (%d)" would become "New (3)"; a text without "%d" is used as it is.
  const size_t at = format.find("%d");
  if (at == std::string::npos)
    out = format;
  else
    out = format.substr(0, at) + std::to_string(row_count_) +
          format.substr(at + 2);
  return platform::utf8_to_utf16(out);
}

void QDShareMessageListPanel::SetTitle() {
  const std::u16string text = title();
  ShareSetText(title_, text);
  setWindowTitle(qui::ToQString(text));
}

QWidget* QDShareMessageListPanel::Row(int64_t share_id) const {
  if (!list_)
    return nullptr;
  // The search has to go through the whole subtree, because the rows sit in the scroll area's
  // inner widget, not directly under the list.
  return list_->findChild<QWidget*>(ShareIdText(share_id));
}

bool QDShareMessageListPanel::AddItem(int64_t share_id,
                                      const std::u16string& name,
                                      const std::u16string& message,
                                      int state,
                                      int index) {
  if (!rows_)
    return false;
  QWidget* row = BuildSkinFile(kRowFile, &row_layout_, nullptr);
  if (!row)
    return false;
  row->setObjectName(ShareIdText(share_id));
  if (QWidget* type = row->findChild<QWidget*>("share_type_btn"))
    ShareSetText(type, u"");
  for (const char* n : {"share_name_btn", "share_message_btn"}) {
    if (QWidget* w = row->findChild<QWidget*>(n)) {
      // Index 6 is the first character after "share_": 'n' in the name control, 'm' in the message
      // control.
      const std::u16string& text = n[6] == 'n' ? name : message;
      ShareSetText(w, text);
      w->setToolTip(qui::PlainToolTip(text));
    }
  }
  // The message's second line, when it needs one, goes below its first,
  // under the name.
  if (auto* message = row->findChild<QLabel*>("share_message_btn"))
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Notify learns just which button was clicked, so both buttons carry the id of their row.
  for (const char* n : {"share_state_ok_btn", "share_state_cancle_btn"}) {
    if (QWidget* w = row->findChild<QWidget*>(n))
      w->setProperty("userdata", ShareIdText(share_id));
  }
  ShareSetText(row->findChild<QWidget*>("share_state_cancle_btn"),
          qui::LocalizedString(10284));
  // The stretch stays last.
  const int end = rows_->count() - 1;
  // With three rows the stretch is at 3: index 1 makes the row the second one, while 0, 3 or 9 put
  // it after the others, just above the stretch.
  rows_->insertWidget(index != 0 && index < end ? index : end, row);
  ++row_count_;
  // Has to follow the insertion: Row looks for the object name below the list, and insertWidget is
  // what places the row there.
  SetItemState(share_id, state);
  SetTitle();
  return true;
}

bool QDShareMessageListPanel::RemoveItem(int64_t share_id) {
  QWidget* row = Row(share_id);
  if (!row)
    return false;
  rows_->removeWidget(row);
  // The widget lives on until the event loop deletes it. Without its name Row no longer finds it,
  // even if the same id is added again at once.
  row->setObjectName(QString());
  row->hide();
  // Deletion is deferred because the call may come from a click on this row's own button, which is
  // then still being handled.
  row->deleteLater();
  --row_count_;
  SetTitle();
  return true;
}

// The result tells whether the row exists, not whether the state was known: a row without the ok
// button also gives true.
bool QDShareMessageListPanel::SetItemState(int64_t share_id, int state) {
  QWidget* row = Row(share_id);
  if (!row)
    return false;
  QWidget* ok = row->findChild<QWidget*>("share_state_ok_btn");
  if (!ok)
    return true;
  int text = 0;
  bool enabled = true;
  // States 0, 3 and 4 leave the button clickable, and 1 turns it off. Any other state, such as 2,
  // gives an enabled button with no text.
  switch (state) {
    case 0:
      text = 10283;
      break;
    case 1:
      text = 10287;
      enabled = false;
      break;
    case 3:
    case 4:
      text = 10288;
      break;
    default:
      break;
  }
  ShareSetText(ok, text ? qui::LocalizedString(text) : std::u16string());
  ok->setEnabled(enabled);
  return true;
}

// Clicks change nothing in the rows here; a row stays as it is until SetItemState or RemoveItem is
// called.
void QDShareMessageListPanel::Notify(const std::string& type,
                                     QWidget* sender) {
  if (type != "click" || !sender)
    return;
  const QString name = sender->objectName();
  if (ShareSameNoCase(name, "closebtn"))
    Close(1);
  else if (ShareSameNoCase(name, "share_state_ok_btn"))
    delegate_->OnAcceptClicked(ShareUserData(sender));
  else if (ShareSameNoCase(name, "share_state_cancle_btn"))
    delegate_->OnRefuseClicked(ShareUserData(sender));
  else if (ShareSameNoCase(name, "all_accept_btn"))
    delegate_->OnAcceptAllClicked();
  else if (ShareSameNoCase(name, "all_cancle_btn"))
    delegate_->OnRefuseAllClicked();
}

// ---- QDShareFilePanel ----

QDShareFilePanel::QDShareFilePanel(const std::u16string& folder,
                                   ShareInviteDelegate* delegate,
                                   WindowClosedListener* listener)
    : WindowImplBase(listener), folder_(folder), delegate_(delegate) {
  const size_t slash = folder.find_last_of(u'/');
  std::u16string name =
      slash == std::u16string::npos ? folder : folder.substr(slash + 1);
  // Shortens the name for the prompt, while folder_ keeps the full path for Send. A name of 18
  // UTF-16 units stays whole; one of 19 becomes its first 18 and three dots.
  if (name.size() > 18) {
    name.resize(18);
    name += u"...";
  }
  prompt_ = qui::LocalizedString(10301) + u"\"" + name + u"\"";
}

QDShareFilePanel::~QDShareFilePanel() = default;

void QDShareFilePanel::InitWindow() {
  ShareSetText(FindControl("errorlabel"), u"");
  ShareSetText(FindControl("apptitle"), prompt_);
  setWindowTitle(qui::ToQString(prompt_));
}

void QDShareFilePanel::Notify(const std::string& type, QWidget* sender) {
  if (type != "click" || !sender)
    return;
  const QString name = sender->objectName();
  if (ShareSameNoCase(name, "sys_btn_close") || ShareSameNoCase(name, "canclebtn"))
    Close(1);
  else if (ShareSameNoCase(name, "okbtn"))
    Send();
}

void QDShareFilePanel::Send() {
  std::u16string accounts;
  std::u16string message;
  // The skin may use a multi-line or a single-line field for either text; with neither, the text
  // stays empty and is still passed on.
  if (auto* edit = qobject_cast<QPlainTextEdit*>(FindControl("syncaccountredit")))
    accounts = qui::FromQString(edit->toPlainText());
  else if (auto* line = qobject_cast<QLineEdit*>(FindControl("syncaccountredit")))
    accounts = qui::FromQString(line->text());
  if (auto* edit = qobject_cast<QPlainTextEdit*>(FindControl("textredit")))
    message = qui::FromQString(edit->toPlainText());
  else if (auto* line = qobject_cast<QLineEdit*>(FindControl("textredit")))
    message = qui::FromQString(line->text());
  // The message goes before the accounts. Both are strings, so the compiler would not notice them
  // swapped.
  const int result = delegate_->InviteShare(folder_, message, accounts);
  if (result == 1) {
    // Keeps the user from sending the same invitation twice; SetResultState(1) turns the button on
    // again.
    if (QWidget* ok = FindControl("okbtn"))
      ok->setEnabled(false);
    return;
  }
  // Result 2 has its own text, and any other value gets the general one. The flags 48 are 0x30:
  // low bits 0 for a single OK button, and the warning icon. No delegate is needed, as there is
  // nothing to choose.
  qui::ZembraStyleMessageBox::ShowMessageBox(
      this, qui::LocalizedString(result == 2 ? 10303 : 10302),
      qui::LocalizedString(10169), 48, nullptr, 0);
}

// Here 1 works the other way round from the 1 in Send: it shows text 10319 and enables the ok
// button. Other values blank the label and leave the button as it was.
void QDShareFilePanel::SetResultState(int result) {
  if (result == 1) {
    ShareSetText(FindControl("errorlabel"), qui::LocalizedString(10319));
    if (QWidget* ok = FindControl("okbtn"))
      ok->setEnabled(true);
  } else {
    ShareSetText(FindControl("errorlabel"), u"");
  }
}
