/*
 * Implements two kinds of text box on QLineEdit. EditText keeps a field as a permanent child,
 * collapsed to an empty rectangle while inactive, so that the box's own painted placeholder shows;
 * PasswordEditText adds a button that reveals the text while held. EditSingleLine paints its text
 * itself and creates an EditWnd with a real field when it gains the focus, then discards both when
 * the field loses it. Typed text travels up by signal, through ContentsChanged into text_ or
 * through OnTextFromWindow into props_.text, so the owner's copy is current before an edit ends.
 * EditTextSearchFile puts a themed frame around an EditSingleLine.
 */
#include "client/qui/views/controls/edit.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QRegularExpressionValidator>
#include <QToolTip>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

namespace qui {

namespace {

// Used by both the live field's style and DisplayedText, so a password looks the same whether it
// is being edited or merely painted.
constexpr char16_t kPasswordChar = u'\u25CF';
constexpr QRgb kBlue = 0xFF00A8F2;

// Draws password fields with U+25CF.
class PasswordCharStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint,
                const QStyleOption* option,
                const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == QStyle::SH_LineEdit_PasswordCharacter)
      return kPasswordChar;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

// One style object is shared by the password fields that EditWndWrapper creates.
QStyle* PasswordStyle() {
  // Lives as long as the process: widgets do not own their style.
  static QStyle* style = new PasswordCharStyle;
  return style;
}

// Qt picks the palette group from the window's activation and the widget's enabled state. All
// three groups are set so that the caller's colors hold in each of those states.
void SetFieldColors(QWidget* field, QRgb text, QRgb background) {
  QPalette palette = field->palette();
  for (QPalette::ColorGroup g :
       {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(g, QPalette::Text, QColor::fromRgba(text));
    palette.setColor(g, QPalette::Base, QColor::fromRgba(background));
  }
  field->setPalette(palette);
}

// The editing field of an EditWnd: Return goes to the owner's listener, and
// losing the focus closes the edit once the event has been handled.
class NativeEdit : public QLineEdit {
 public:
  explicit NativeEdit(EditWnd* host) : QLineEdit(host), host_(host) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      if (host_->owner())
        host_->owner()->OnEditReturn();
      // The key stops here: QLineEdit does not see it, so it emits no returnPressed, and the
      // accepted event does not travel on to the parent widgets.
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    QPointer<EditWnd> host = host_;
    // The call is queued because OnWindowDestroyed gets rid of this very field, which must not
    // happen inside its own focus handler. The host may be gone by the time the call runs, hence
    // the QPointer; if the field itself goes first, Qt drops the call.
    QMetaObject::invokeMethod(
        this,
        [host] {
          if (host)
            host->OnWindowDestroyed();
        },
        Qt::QueuedConnection);
  }

 private:
  EditWnd* host_;
};

}  // namespace

// EditTextfield.

EditTextfield::EditTextfield(int style, bool pure_views)
    : style_(style), pure_views_(pure_views) {
  // Bit 0 of the style selects password echo: style 1, which PasswordEditText passes, sets it,
  // while 0 and 4 leave it clear.
  if (style & 1)
    setEchoMode(QLineEdit::Password);
  setFrame(false);
  // The typed text is in the client's UI font from the start, so that the
  // first edit (below) does not change how it looks.
  setFont(ApplyDefaultUIFont());
}

bool EditTextfield::event(QEvent* event) {
  // Key presses reach the controller before the field, Tab included (the
  // field would otherwise move the focus before anyone saw it).
  if (event->type() == QEvent::KeyPress && controller_ &&
      controller_->HandleKeyEvent(this, static_cast<QKeyEvent*>(event))) {
    event->accept();
    // Returning true ends the handling, so the field never acts on the key. When the controller
    // returns false, the key goes on to QLineEdit as usual.
    return true;
  }
  return QLineEdit::event(event);
}

// Focus can arrive without EditText::Activate, for instance by Tab, while the field still has an
// empty geometry. It then takes its place here, which requires that the owner has already set
// effective_rect_ from its layout.
void EditTextfield::focusInEvent(QFocusEvent* event) {
  if (!active_) {
    active_ = true;
    ZDCHECK(!effective_rect_.isEmpty());
    setGeometry(effective_rect_);
  }
  QLineEdit::focusInEvent(event);
  if (controller_)
    controller_->OnFieldFocusChanged(true);
}

// An empty field collapses when it loses the focus, which uncovers the placeholder painted by the
// box. A field with text stays in place, because the box does not paint text_ itself.
void EditTextfield::focusOutEvent(QFocusEvent* event) {
  if (text().isEmpty()) {
    active_ = false;
    setGeometry(QRect());
  }
  QLineEdit::focusOutEvent(event);
  if (controller_)
    controller_->OnFieldFocusChanged(false);
}

// EditText.

EditText::EditText(int style, EditTextListener* listener, bool pure_views)
    : edit_textfield_(new EditTextfield(style, pure_views)),
      listener_(listener) {
  edit_textfield_->SetController(this);
  if (pure_views) {
    if (style == 0)
      edit_textfield_->set_text_input_type(8);
    else if (style == 4)
      edit_textfield_->set_text_input_type(1);
  }
  edit_textfield_->setParent(this);
  // The field starts out inactive, taking no space until Activate or a focus event gives it its
  // rectangle.
  edit_textfield_->setGeometry(QRect());
  // textEdited fires for the user's edits but not for setText, so SetText does not come back into
  // ContentsChanged.
  QObject::connect(edit_textfield_, &QLineEdit::textEdited, this,
                   [this](const QString& text) {
                     ContentsChanged(edit_textfield_, FromQString(text));
                   });
  setCursor(Qt::IBeamCursor);
  setFont(BaseFont());
}

// Besides storing the text, this sets the field's state: a non-empty text activates the field and
// gives it the keyboard focus, and an empty one collapses it.
void EditText::SetText(const std::u16string& text) {
  text_ = text;
  if (ZDCHECK(edit_textfield_)) {
    const QString q = ToQString(text);
    // Setting the same text again would move the caret to the end.
    if (edit_textfield_->text() != q)
      edit_textfield_->setText(q);
  }
  Activate(!text.empty());
}

// The removed characters leave no space behind: "a", tab, "b", line feed gives "ab". Other spaces
// are kept, and text_ itself is not changed.
std::u16string EditText::GetTextWithoutBreaks() const {
  std::u16string out;
  for (char16_t c : text_)
    if (c != u'\t' && c != u'\r' && c != u'\n')
      out.push_back(c);
  return out;
}

void EditText::SetPlaceholder(const std::u16string& text) {
  placeholder_ = text;
  update();
}

void EditText::SetInactiveText(const std::u16string& text) {
  inactive_text_ = text;
  update();
}

// The order matters: Layout picks the rectangle from the active flag, so the flag is set first,
// and the focus comes last, when the field already has its place.
void EditText::Activate(bool active) {
  if (!edit_textfield_)
    return;
  edit_textfield_->SetActive(active);
  Layout();
  if (active)
    edit_textfield_->setFocus(Qt::OtherFocusReason);
}

void EditText::SetReadOnly(bool read_only) {
  if (ZDCHECK(edit_textfield_))
    edit_textfield_->setReadOnly(read_only);
  update();
}

bool EditText::IsReadOnly() const {
  return ZDCHECK(edit_textfield_) && edit_textfield_->isReadOnly();
}

void EditText::SetObscured(bool obscured) {
  if (ZDCHECK(edit_textfield_))
    edit_textfield_->setEchoMode(obscured ? QLineEdit::Password
                                          : QLineEdit::Normal);
}

// Zero or a negative length means no particular limit, which puts back QLineEdit's default of
// 32767.
void EditText::SetMaxLength(int length) {
  if (ZDCHECK(edit_textfield_))
    edit_textfield_->setMaxLength(length > 0 ? length : 32767);
}

// The range keeps the direction of the selection: start is the anchor and end is the caret. With
// characters 2 to 5 selected, a caret at 2 gives {5, 2} and a caret at 5 gives {2, 5}. Without a
// selection both ends are the caret.
void EditText::GetSelectedRange(TextRange* range) const {
  if (!ZDCHECK(edit_textfield_))
    return;
  const int cursor = edit_textfield_->cursorPosition();
  if (!edit_textfield_->hasSelectedText()) {
    *range = {cursor, cursor};
    return;
  }
  const int a = edit_textfield_->selectionStart();
  const int b = edit_textfield_->selectionEnd();
  *range = cursor == a ? TextRange{b, a} : TextRange{a, b};
}

// The inverse of GetSelectedRange. A backward range such as {5, 2} becomes setSelection(5, -3),
// which selects the same characters and leaves the caret at 2.
void EditText::SelectRange(const TextRange& range) {
  if (!ZDCHECK(edit_textfield_))
    return;
  if (range.start == range.end)
    edit_textfield_->setCursorPosition(range.end);
  else
    edit_textfield_->setSelection(range.start, range.end - range.start);
}

QRect EditText::InsetBounds() const {
  return rect().adjusted(kInsetLeft, kInsetTop, -kInsetRight, -kInsetBottom);
}

void EditText::Layout() {
  if (!edit_textfield_)
    return;
  edit_textfield_->setGeometry(edit_textfield_->active()
                                   ? edit_textfield_->effective_rect()
                                   : QRect());
}

void EditText::resizeEvent(QResizeEvent*) {
  // The rectangle is stored even while the field is inactive, so that a later activation finds it
  // ready.
  if (edit_textfield_)
    edit_textfield_->SetEffectiveRect(InsetBounds());
  Layout();
}

void EditText::ContentsChanged(EditTextfield* sender,
                               const std::u16string& new_contents) {
  sender->setFont(ApplyDefaultUIFont());
  // The field already holds this text, so only the box's copy has to follow.
  text_ = new_contents;
}

// Tells the listener about Return as 13 and Tab as 9, the ASCII codes of those keys. It returns
// false so that the field still handles the key afterwards, which for Tab moves the focus on.
bool EditText::HandleKeyEvent(EditTextfield*, QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab) &&
      listener_)
    listener_->OnEditKey(this, key == Qt::Key_Tab ? 9 : 13);
  return false;
}

void EditText::OnFieldFocusChanged(bool focused) {
  SetHighlighted(focused);
}

// Hover and focus share this one flag, so the latest of their events decides it. The early return
// saves a repaint when nothing changes.
void EditText::SetHighlighted(bool highlighted) {
  if (highlighted_ == highlighted)
    return;
  highlighted_ = highlighted;
  update();
}

void EditText::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && edit_textfield_ &&
      !edit_textfield_->active())
    Activate(true);
  // Ignoring the event lets the parent widget see the press too.
  event->ignore();
}

void EditText::enterEvent(QEnterEvent*) {
  SetHighlighted(true);
}

void EditText::leaveEvent(QEvent*) {
  SetHighlighted(false);
}

void EditText::PaintDoubleOutline(QPainter* painter) {
  const int w = width(), h = height();
  painter->setPen(QColor::fromRgba(kBlue));
  painter->setBrush(Qt::NoBrush);
  // A QPainter outline of (x, y, w - 1, h - 1) covers w by h pixels.
  painter->drawRect(0, 0, w - 1, h - 1);
  // The inner ring touches the outer one: at a width of 100 the outer ring's sides are at x 0 and
  // 99, the inner ring's at 1 and 98.
  painter->drawRect(1, 1, w - 3, h - 3);
}

// The white fill leaves a margin of two pixels for the outline. The plain state draws one grey
// ring on the inner of the two, and the highlighted state fills both with blue; a read-only box
// never shows the highlight. The field is a child widget, so when active it appears above the
// texts drawn here.
void EditText::PaintEditBox(QPainter* painter) {
  const QRect r = rect();
  painter->fillRect(r.adjusted(2, 2, -2, -2), QColor(0xFF, 0xFF, 0xFF));
  const bool read_only = edit_textfield_ && edit_textfield_->isReadOnly();
  if (!highlighted_ || read_only) {
    painter->setPen(QColor::fromRgba(0xFFD2D2D2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(1, 1, width() - 3, height() - 3);
  } else {
    PaintDoubleOutline(painter);
  }
  painter->setFont(font());
  const QRect text_rect = InsetBounds();
  if (!placeholder_.empty()) {
    painter->setPen(QColor::fromRgba(0xFFB4B4B4));
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      ToQString(placeholder_));
  }
  if (!inactive_text_.empty()) {
    painter->setPen(QColor::fromRgba(0xFF000000));
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      ToQString(inactive_text_));
  }
}

void EditText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintEditBox(&painter);
}

// PasswordEditText.

PasswordEditText::PasswordEditText(EditTextListener* listener)
    : EditText(1, listener, true) {
  // Without tracking, Qt sends move events only while a mouse button is down, and the button's
  // hover image and the cursor would not follow the pointer.
  setMouseTracking(true);
}

QRect PasswordEditText::ButtonRect() const {
  // A null rectangle contains no point, so the mouse handlers need no separate check for a hidden
  // button.
  if (!button_shown_)
    return QRect();
  const QRect inset = InsetBounds();
  // QRect::right() is x + width - 1, so the added 1 makes the button end exactly at the right edge
  // of the inset.
  return QRect(inset.right() + 1 - kButtonSize, inset.y(), kButtonSize,
               kButtonSize);
}

// While the button is shown the field gives up its width, and a box narrower than the button gets
// a width of 0 rather than a negative one. The rectangle must be stored before the base Layout,
// which applies it.
void PasswordEditText::Layout() {
  QRect rect = InsetBounds();
  if (button_shown_)
    rect.setWidth(std::max(0, rect.width() - kButtonSize));
  edit_textfield_->SetEffectiveRect(rect);
  EditText::Layout();
}

void PasswordEditText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintEditBox(&painter);
  if (!button_shown_)
    return;
  int id = button_hot_ ? 39401 : 39400;
  // The revealing state takes priority over hover for the image and also draws the blue outline,
  // even though the field is read-only at that moment.
  if (revealing_) {
    PaintDoubleOutline(&painter);
    id = 39402;
  }
  const QImage image = ThemeImage(id);
  const QRect button = ButtonRect();
  const QSize size = LogicalSize(image);
  painter.drawImage(QPoint(button.x() + (button.width() - size.width()) / 2,
                           button.y() + (button.height() - size.height()) / 2),
                    image);
}

// A press on the button starts the reveal, and mouseReleaseEvent ends it. Qt keeps sending mouse
// events to the pressed widget, so the release arrives even if the pointer has left the button.
void PasswordEditText::mousePressEvent(QMouseEvent* event) {
  if (!ButtonRect().contains(event->position().toPoint())) {
    EditText::mousePressEvent(event);
    return;
  }
  event->accept();
  // A second mouse button pressed during the reveal must not save again: was_read_only_ would then
  // record the temporary read-only state, and the release would leave the field locked.
  if (revealing_)
    return;
  revealing_ = true;
  GetSelectedRange(&saved_selection_);
  SetObscured(false);
  // A read-only field shows no caret.
  was_read_only_ = edit_textfield_->isReadOnly();
  edit_textfield_->setReadOnly(true);
  update();
}

// Undoes what the press changed: the echo mode, the read-only state from before, and the saved
// selection with its direction.
void PasswordEditText::mouseReleaseEvent(QMouseEvent* event) {
  if (!revealing_) {
    EditText::mouseReleaseEvent(event);
    return;
  }
  revealing_ = false;
  SetObscured(true);
  edit_textfield_->setReadOnly(was_read_only_);
  SelectRange(saved_selection_);
  update();
}

void PasswordEditText::UpdateCursor(const QPoint& at) {
  setCursor(ButtonRect().contains(at) ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void PasswordEditText::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  button_hot_ = ButtonRect().contains(at);
  UpdateCursor(at);
  update();
}

void PasswordEditText::leaveEvent(QEvent* event) {
  button_hot_ = false;
  update();
  EditText::leaveEvent(event);
}

// The button exists only alongside text: typing the first character shows it and narrows the
// field, and deleting the last one hides it and gives the width back. The flag changes before
// Layout, which reads it.
void PasswordEditText::ContentsChanged(EditTextfield* sender,
                                       const std::u16string& new_contents) {
  if (!new_contents.empty()) {
    if (!button_shown_) {
      button_shown_ = true;
      update();
      Layout();
    }
    // The field already contains this text, so SetText leaves its caret alone and just keeps the
    // field active.
    SetText(new_contents);
  } else if (button_shown_) {
    button_shown_ = false;
    update();
    Layout();
  }
  EditText::ContentsChanged(sender, new_contents);
}

// EditSingleLine.

EditSingleLine::EditSingleLine() {
  props_.font = BaseFont();
  setFont(props_.font);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
}

EditSingleLine::~EditSingleLine() = default;

// This setter, like the two after it, stores the value in props_ for the next edit and also passes
// it to an edit in progress.
void EditSingleLine::SetMaxLength(int length) {
  props_.max_length = length;
  if (edit_wnd_)
    edit_wnd_->SetMaxLength(length);
}

void EditSingleLine::SetEnabled(bool enabled) {
  props_.enabled = enabled;
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  if (edit_wnd_)
    edit_wnd_->SetEnabled(enabled);
  update();
}

void EditSingleLine::SetReadOnly(bool read_only) {
  props_.read_only = read_only;
  if (edit_wnd_)
    edit_wnd_->SetReadOnly(read_only);
  update();
}

// There is one mask character per UTF-16 unit: "abc" gives three, and a character stored as a
// surrogate pair counts as two.
std::u16string EditSingleLine::DisplayedText() const {
  if (props_.password)
    return std::u16string(props_.text.size(), kPasswordChar);
  return props_.text;
}

// Gives the painted text and the edit window the same place. With a border, a box 27 high leaves
// 21 from y 3; a font 15 high is centred in that, at y 6. A font as tall as that space or taller
// gets all of it.
QRect EditSingleLine::TextRect() const {
  if (!has_border_)
    return rect();
  QRect r = rect().adjusted(4, 3, -4, -3);
  const int font_height = QFontMetrics(props_.font).height();
  if (font_height < r.height())
    r = QRect(r.x(), r.y() + (r.height() - font_height) / 2, r.width(),
              font_height);
  return r;
}

void EditSingleLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRgb background = 0xFFFAFAFA;
  if (!props_.enabled)
    background = 0xFFEFF1F3;
  else if (props_.read_only)
    background = 0xFFFFFFFF;
  painter.fillRect(rect(), QColor::fromRgba(background));
  // During an edit the child window shows the text, so only the background and the border are
  // painted here.
  if (!edit_wnd_) {
    const std::u16string shown = DisplayedText();
    QRgb color = props_.text_color;
    if (!props_.enabled)
      color = 0xFFA7A6AA;
    else if (props_.read_only)
      color = 0xFF000000;
    Qt::Alignment align = Qt::AlignLeft;
    switch (props_.alignment) {
      case 0:
        break;
      case 1:
        align = Qt::AlignHCenter;
        break;
      case 2:
        align = Qt::AlignRight;
        break;
      default:
        // Painted left aligned.
        ZNOTREACHED("");
        break;
    }
    QRect text_rect = TextRect();
    text_rect.adjust(1, 0, -2, 0);  // moved right by 1, narrowed by 3
    painter.setFont(props_.font);
    if (!shown.empty()) {
      painter.setPen(QColor::fromRgba(color));
      painter.drawText(text_rect, align | Qt::AlignVCenter,
                       FittedText(text_rect.width()));
    } else if (!placeholder_.empty()) {
      painter.setPen(QColor::fromRgba(0xFFA7A6AA));
      painter.drawText(text_rect, align | Qt::AlignVCenter,
                       ToQString(placeholder_));
    }
  }
  if (has_border_) {
    painter.setPen(QColor::fromRgba(0xFFD4D4D4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
  }
}

// Shortens from the middle, so the beginning and the end of a long text stay readable. A password
// is shortened as mask characters.
QString EditSingleLine::FittedText(int width) const {
  const QString shown = ToQString(DisplayedText());
  return QFontMetrics(props_.font).elidedText(shown, Qt::ElideMiddle, width);
}

bool EditSingleLine::event(QEvent* event) {
  // A text shortened to its box (a long folder path in a box that cannot
  // be edited) is shown whole in the tip; a password never is.
  if (event->type() == QEvent::ToolTip && !edit_wnd_ && !props_.password &&
      toolTip().isEmpty()) {
    // This has to be the same rectangle that paintEvent draws into, otherwise the tip could
    // disagree with whether the text is really shortened.
    const QRect text_rect = TextRect().adjusted(1, 0, -2, 0);
    const QString whole = ToQString(props_.text);
    if (FittedText(text_rect.width()) != whole) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), whole,
                         this);
      return true;
    }
  }
  return QWidget::event(event);
}

void EditSingleLine::mousePressEvent(QMouseEvent* event) {
  // Taking the focus is what starts an edit: the work is done in focusInEvent.
  if (!edit_wnd_)
    setFocus(Qt::MouseFocusReason);
  event->ignore();
}

void EditSingleLine::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // setFocus ignores the focus policy, so a click on a disabled box can still get this far. A
  // read-only box does open an edit, in which its text can be selected.
  if (!props_.enabled || edit_wnd_)
    return;
  edit_wnd_ = new EditWnd(this);
  if (!ZDCHECK(edit_wnd_))
    return;
  // This creates the inner field, so it must come before setFocus below, which EditWnd passes on
  // to that field.
  edit_wnd_->SetProperties(props_);
  edit_wnd_->setParent(this);
  edit_wnd_->setGeometry(TextRect());
  edit_wnd_->show();
  edit_wnd_->setFocus(Qt::OtherFocusReason);
  update();
}

void EditSingleLine::EndEdit() {
  if (!ZDCHECK(edit_wnd_))
    return;
  EditWnd* wnd = edit_wnd_;
  // The pointer is cleared first because hiding the window can move the focus and set off further
  // calls. OnWindowDestroyed and OnTextFromWindow compare themselves with it and then do nothing.
  edit_wnd_ = nullptr;
  wnd->hide();
  wnd->setParent(nullptr);
  // Deletion is deferred because OnWindowDestroyed, a method of this same window, is still running
  // when it calls here.
  wnd->deleteLater();
  update();
}

// Runs on every change, not just at the end of an edit, which is why EndEdit has no text to
// collect.
void EditSingleLine::OnEditTextChanged(const std::u16string& text) {
  if (!ZDCHECK_MSG(edit_wnd_ != nullptr, ""))
    return;
  props_.text = text;
  if (listener_)
    listener_->OnTextChanged(this, text);
}

void EditSingleLine::OnEditReturn() {
  if (listener_)
    listener_->OnEditKey(this, 13);
}

// EditWnd.

EditWnd::EditWnd(EditSingleLine* owner) : edit_single_line_(owner) {
  setFocusPolicy(Qt::StrongFocus);
}

EditWnd::~EditWnd() {
  delete wrapper_;
}

// The first call creates the field from these properties. Later calls only replace the stored
// copy, and a live field is changed through the setters below.
void EditWnd::SetProperties(const EditProperties& props) {
  props_ = props;
  CreateWindowIfNeeded();
}

void EditWnd::CreateWindowIfNeeded() {
  if (wrapper_)
    return;
  wrapper_ = new EditWndWrapper(this);
  wrapper_->Create(props_);
  // Connected after Create has filled in the starting text, so the listener is not told of a
  // change the user did not make.
  QObject::connect(wrapper_->field(), &QLineEdit::textChanged, this,
                   [this](const QString& text) {
                     OnTextFromWindow(FromQString(text));
                   });
}

QLineEdit* EditWnd::field() const {
  return wrapper_ ? wrapper_->field() : nullptr;
}

void EditWnd::SetMaxLength(int length) {
  props_.max_length = length;
  if (ZDCHECK(field()))
    field()->setMaxLength(length > 0 ? length : 32767);
}

void EditWnd::SetEnabled(bool enabled) {
  props_.enabled = enabled;
  if (ZDCHECK(field())) {
    field()->setEnabled(enabled);
    wrapper_->ApplyColors(props_);
  }
}

void EditWnd::SetReadOnly(bool read_only) {
  props_.read_only = read_only;
  if (ZDCHECK(field())) {
    field()->setReadOnly(read_only);
    wrapper_->ApplyColors(props_);
  }
}

// Text from a window that its owner has already let go of is kept here but not reported.
void EditWnd::OnTextFromWindow(const std::u16string& text) {
  props_.text = text;
  if (edit_single_line_ && edit_single_line_->edit_wnd() == this)
    edit_single_line_->OnEditTextChanged(text);
}

void EditWnd::OnWindowDestroyed() {
  // An edit ended by its owner first leaves this late close with nothing to
  // do.
  if (!edit_single_line_ || edit_single_line_->edit_wnd() != this)
    return;
  delete wrapper_;
  wrapper_ = nullptr;
  if (ZDCHECK(edit_single_line_))
    edit_single_line_->EndEdit();
}

void EditWnd::resizeEvent(QResizeEvent*) {
  if (field())
    field()->setGeometry(rect());
}

// The window does not edit anything itself: it hands the focus to the field, whose whole text is
// then selected, so typing replaces it.
void EditWnd::focusInEvent(QFocusEvent*) {
  if (wrapper_)
    wrapper_->Focus();
}

// EditWndWrapper.

EditWndWrapper::EditWndWrapper(EditWnd* host)
    : field_(new NativeEdit(host)) {}

EditWndWrapper::~EditWndWrapper() {
  if (!field_)
    return;
  // The field may be the receiver of the event being handled.
  field_->hide();
  field_->deleteLater();
}

void EditWndWrapper::Create(const EditProperties& props) {
  field_->setFrame(false);
  field_->setTextMargins(0, 0, 0, 0);
  field_->setContentsMargins(0, 0, 0, 0);
  if (props.password) {
    field_->setStyle(PasswordStyle());
    field_->setEchoMode(QLineEdit::Password);
  }
  // The pattern also accepts an empty text, so the user can clear the field.
  if (props.digits_only)
    field_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*")), field_));
  if (props.alignment == 1)
    field_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  else if (props.alignment == 2)
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setFont(props.font);
  // The limit is set before the text, so a longer starting text is cut to it. Zero leaves Qt's
  // default limit.
  if (props.max_length != 0)
    field_->setMaxLength(props.max_length);
  field_->setText(ToQString(props.text));
  field_->setModified(false);
  field_->setEnabled(props.enabled);
  field_->setReadOnly(props.read_only);
  ApplyColors(props);
  field_->setGeometry(field_->parentWidget()->rect());
  field_->show();
  created_ = true;
}

// Disabled wins over read-only, as in EditSingleLine::paintEvent, and both places use the same
// colors for these states, so the field blends into the box around it.
void EditWndWrapper::ApplyColors(const EditProperties& props) {
  if (!props.enabled)
    SetFieldColors(field_, 0xFFA7A6AA, 0xFFEFF1F3);
  else if (props.read_only)
    SetFieldColors(field_, 0xFF000000, 0xFFFFFFFF);
  else
    SetFieldColors(field_, props.text_color, props.background);
}

void EditWndWrapper::Focus() {
  if (!ZDCHECK(field_))
    return;
  field_->setFocus(Qt::OtherFocusReason);
  field_->selectAll();
}

// EditTextSearchFile.

EditTextSearchFile::EditTextSearchFile(EditSingleLineListener* listener)
    : edit_single_line_(new EditSingleLine) {
  edit_single_line_->SetListener(listener);
  edit_single_line_->setParent(this);
  // The theme image drawn in paintEvent serves as the frame, so the inner box draws none.
  edit_single_line_->SetHasBorder(false);
}

void EditTextSearchFile::SetPrompt(const std::u16string& prompt_text) {
  ZDCHECK(!prompt_text.empty());
  if (ZDCHECK(edit_single_line_))
    edit_single_line_->SetPlaceholder(prompt_text);
}

void EditTextSearchFile::RequestFocus() {
  if (ZDCHECK(edit_single_line_))
    edit_single_line_->setFocus(Qt::OtherFocusReason);
}

std::u16string EditTextSearchFile::GetText() const {
  return ZDCHECK(edit_single_line_) ? edit_single_line_->GetText()
                                    : std::u16string();
}

void EditTextSearchFile::resizeEvent(QResizeEvent*) {
  // Leaves room for the frame: in a control of 200 by 30 the inner box sits at (4, 5) and measures
  // 195 by 23.
  edit_single_line_->setGeometry(rect().adjusted(4, 5, -1, -2));
}

void EditTextSearchFile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintNinePatch(&painter, ThemeImage(39507), rect(), 5, 4, 2, 1);
}

}  // namespace qui
