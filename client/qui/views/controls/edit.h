// The client's single-line text inputs, drawn flat:
//
//   auto* name = new qui::EditText(0, listener, true);   // account names
//   name->SetPlaceholder(u"Account");
//   auto* password = new qui::PasswordEditText(listener); // hold to reveal
//   auto* path = new qui::EditSingleLine();               // folder paths
//   path->SetText(u"/home/me/Zembra");
//
// EditText paints a white box with its placeholder and shows its inner field
// (an EditTextfield, a QLineEdit) only while focused or holding text.
// EditSingleLine paints its text itself and, while it has focus, covers
// itself with an EditWnd whose EditWndWrapper owns the editing QLineEdit
// (the "native edit"); the edit ends when that field loses focus.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QLineEdit>
#include <QWidget>

#include <string>

namespace qui {

class EditText;
class EditTextfield;
class EditSingleLine;

// A selection as (start, end); end is where the caret is.
struct TextRange {
  int start = 0;
  int end = 0;
  bool operator==(const TextRange&) const = default;
};

// What a text field tells its owner. ContentsChanged follows user edits
// (typing, paste, delete), not SetText. HandleKeyEvent sees every key press
// first; true swallows it, false lets the field handle it as usual (Tab then
// moves the focus, Return is offered to the field).
class TextfieldController {
 public:
  virtual void ContentsChanged(EditTextfield* sender,
                               const std::u16string& new_contents) = 0;
  virtual bool HandleKeyEvent(EditTextfield* sender, QKeyEvent* event) = 0;
  virtual void OnFieldFocusChanged(bool /*focused*/) {}

 protected:
  virtual ~TextfieldController() = default;
};

class EditTextfield : public QLineEdit {
 public:
  // Style bit 0: password. The views-drawn flag is kept for the owner; Qt
  // draws every field itself.
  EditTextfield(int style, bool pure_views);

  void SetController(TextfieldController* controller) {
    controller_ = controller;
  }
  void SetEffectiveRect(const QRect& rect) { effective_rect_ = rect; }
  const QRect& effective_rect() const { return effective_rect_; }
  void SetActive(bool active) { active_ = active; }
  bool active() const { return active_; }
  bool pure_views() const { return pure_views_; }
  int style() const { return style_; }
  // The text input type chosen for the field's style (8 for style 0, 1 for
  // style 4 with the views-drawn field; 0 otherwise).
  int text_input_type() const { return text_input_type_; }
  void set_text_input_type(int type) { text_input_type_ = type; }

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  const int style_;
  const bool pure_views_;
  int text_input_type_ = 0;
  bool active_ = false;
  QRect effective_rect_;
  TextfieldController* controller_ = nullptr;
};

class EditTextListener {
 public:
  // Return (13) and Tab (9).
  virtual void OnEditKey(EditText* sender, int key_code) = 0;

 protected:
  virtual ~EditTextListener() = default;
};

class EditText : public QWidget, public TextfieldController {
 public:
  EditText(int style, EditTextListener* listener, bool pure_views);

  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  // The text with every TAB, CR and LF removed.
  std::u16string GetTextWithoutBreaks() const;
  void SetPlaceholder(const std::u16string& text);
  const std::u16string& placeholder() const { return placeholder_; }
  void SetInactiveText(const std::u16string& text);
  void Activate(bool active);
  void SetReadOnly(bool read_only);
  bool IsReadOnly() const;
  void SetObscured(bool obscured);
  void SetMaxLength(int length);
  void GetSelectedRange(TextRange* range) const;
  void SelectRange(const TextRange& range);
  void SetListener(EditTextListener* listener) { listener_ = listener; }

  EditTextfield* textfield() const { return edit_textfield_; }
  bool highlighted() const { return highlighted_; }

  // TextfieldController.
  void ContentsChanged(EditTextfield* sender,
                       const std::u16string& new_contents) override;
  bool HandleKeyEvent(EditTextfield* sender, QKeyEvent* event) override;
  void OnFieldFocusChanged(bool focused) override;

 protected:
  static constexpr int kInsetTop = 2, kInsetLeft = 5, kInsetBottom = 2,
                       kInsetRight = 2;

  QRect InsetBounds() const;
  // The inner field's bounds: the effective rect while active.
  virtual void Layout();
  // The box, its frame and the texts.
  void PaintEditBox(QPainter* painter);
  void PaintDoubleOutline(QPainter* painter);
  void SetHighlighted(bool highlighted);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

  EditTextfield* edit_textfield_;
  EditTextListener* listener_;

 private:
  std::u16string text_;
  std::u16string inactive_text_;
  std::u16string placeholder_;
  bool highlighted_ = false;
};

// An EditText for passwords with a button at its right end that shows the
// password in clear while it is held down.
class PasswordEditText : public EditText {
 public:
  static constexpr int kButtonSize = 27;

  explicit PasswordEditText(EditTextListener* listener);

  bool button_shown() const { return button_shown_; }
  bool button_hot() const { return button_hot_; }
  bool revealing() const { return revealing_; }
  // Empty while the button is hidden.
  QRect ButtonRect() const;

  void ContentsChanged(EditTextfield* sender,
                       const std::u16string& new_contents) override;

 protected:
  void Layout() override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void UpdateCursor(const QPoint& at);

  bool button_shown_ = false;
  bool button_hot_ = false;
  bool revealing_ = false;
  bool was_read_only_ = false;
  TextRange saved_selection_;
};

class EditSingleLineListener {
 public:
  virtual void OnTextChanged(EditSingleLine* sender,
                             const std::u16string& text) = 0;
  // 13 for Return.
  virtual void OnEditKey(EditSingleLine* sender, int key_code) = 0;

 protected:
  virtual ~EditSingleLineListener() = default;
};

// The properties an EditSingleLine hands its editing window.
struct EditProperties {
  std::u16string text;
  bool password = false;
  bool digits_only = false;
  QFont font;
  int max_length = 0;  // 0: no limit
  bool enabled = true;
  bool read_only = false;
  int alignment = 0;  // 0 left, 1 centre, 2 right
  QRgb background = 0xFFFAFAFA;
  QRgb text_color = 0xFF000000;
};

class EditWnd;

class EditSingleLine : public QWidget {
 public:
  EditSingleLine();
  ~EditSingleLine() override;

  std::u16string GetText() const { return props_.text; }
  // Stores the text only: no repaint, a live edit keeps its own text.
  void SetText(const std::u16string& text) { props_.text = text; }
  void SetPlaceholder(const std::u16string& text) { placeholder_ = text; }
  void SetMaxLength(int length);
  void SetEnabled(bool enabled);
  void SetReadOnly(bool read_only);
  void SetAlignment(int alignment) { props_.alignment = alignment; }
  void SetHasBorder(bool has_border) { has_border_ = has_border; }
  void SetListener(EditSingleLineListener* listener) { listener_ = listener; }
  void SetPassword(bool password) { props_.password = password; }
  void SetDigitsOnly(bool digits) { props_.digits_only = digits; }
  void SetTextFont(const QFont& font) { props_.font = font; }
  void SetBackgroundColor(QRgb color) { props_.background = color; }
  void SetTextColor(QRgb color) { props_.text_color = color; }
  virtual void EndEdit();

  bool editing() const { return edit_wnd_ != nullptr; }
  // Whether it takes input (SetEnabled); a disabled one shows grey text.
  bool edit_enabled() const { return props_.enabled; }
  EditWnd* edit_wnd() const { return edit_wnd_; }
  // What the idle control paints: the text, or one U+25CF per character of
  // a password.
  std::u16string DisplayedText() const;
  // Where the idle text is painted and the editing window lies.
  QRect TextRect() const;
  // The displayed text as painted in `width` pixels: a longer one keeps its
  // start and its end with "…" between them.
  QString FittedText(int width) const;

  // From the editing window.
  void OnEditTextChanged(const std::u16string& text);
  void OnEditReturn();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  EditWnd* edit_wnd_ = nullptr;
  EditProperties props_;
  std::u16string placeholder_;
  bool has_border_ = true;
  EditSingleLineListener* listener_ = nullptr;
};

class EditWndWrapper;

// The editing window over an EditSingleLine.
class EditWnd : public QWidget {
 public:
  explicit EditWnd(EditSingleLine* owner);
  ~EditWnd() override;

  void SetProperties(const EditProperties& props);
  const EditProperties& properties() const { return props_; }
  void SetMaxLength(int length);
  void SetEnabled(bool enabled);
  void SetReadOnly(bool read_only);
  // The field (null before the window is made).
  QLineEdit* field() const;

  // From the wrapper.
  void OnTextFromWindow(const std::u16string& text);
  void OnWindowDestroyed();
  EditSingleLine* owner() const { return edit_single_line_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void CreateWindowIfNeeded();

  EditSingleLine* edit_single_line_;
  EditProperties props_;
  EditWndWrapper* wrapper_ = nullptr;
};

// Owns the editing QLineEdit of an EditWnd.
class EditWndWrapper {
 public:
  explicit EditWndWrapper(EditWnd* host);
  ~EditWndWrapper();

  void Create(const EditProperties& props);
  void ApplyColors(const EditProperties& props);
  QLineEdit* field() const { return field_; }
  bool created() const { return created_; }
  // Focus: the whole text selected.
  void Focus();

 private:
  QLineEdit* field_ = nullptr;
  bool created_ = false;
};

// The browser's search box: a skinned frame around a borderless
// EditSingleLine.
class EditTextSearchFile : public QWidget {
 public:
  explicit EditTextSearchFile(EditSingleLineListener* listener);

  void SetPrompt(const std::u16string& prompt_text);
  void RequestFocus();
  std::u16string GetText() const;
  EditSingleLine* edit() const { return edit_single_line_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  EditSingleLine* edit_single_line_;
};

}  // namespace qui
