/*
 * Edits a file name in place: the line edit sits in a borderless tool window laid over the item's
 * label. Show loads the name and its length limit. From then on an edit passes the validator,
 * which cleans the inserted part, and then ContentsChanged, which fits the window to the text.
 * Enter, Escape, loss of focus and a wheel turn lead to EndEdit, which tidies the name, asks the
 * delegate for the rename, closes the window and tells the delegate. item_ is set only while an
 * edit runs, and finishing_ keeps the closing window from ending the edit twice.
 */
#include "client/qui/views/controls/file_name_editor.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QValidator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

namespace qui {

namespace {

InvalidCharTipFactory& TipFactory() {
  static InvalidCharTipFactory factory;
  return factory;
}

}  // namespace

void SetInvalidCharTipFactory(InvalidCharTipFactory factory) {
  TipFactory() = std::move(factory);
}

// Keeps what the user inserts free of the forbidden characters and within
// the length limit. Only the inserted part is touched: a name that already
// holds such characters (other systems allow them) or is already longer
// stays as it is.
class FileNameEditor::NameValidator : public QValidator {
 public:
  explicit NameValidator(FileNameEditor* editor)
      : QValidator(editor), editor_(editor) {}

  void Reset(const QString& text) { previous_ = text; }
  void set_passive(bool passive) { passive_ = passive; }

  // Finds the edit by comparing the input with previous_ and cleans only that part. With "ab"
  // before and "x:y" pasted in the middle, the input is "ax:yb"; prefix and suffix are 1, "x:y"
  // becomes "xy", and the field gets "axyb" with the caret at 3. The answer stays Acceptable,
  // because Invalid would make QLineEdit drop the whole edit instead of keeping the corrected one.
  State validate(QString& input, int& pos) const override {
    if (passive_)
      return Acceptable;
    // The inserted part: what lies between the common prefix and suffix.
    const int n = input.size(), m = previous_.size();
    int prefix = 0;
    while (prefix < n && prefix < m && input[prefix] == previous_[prefix])
      ++prefix;
    int suffix = 0;
    // The bounds keep the suffix from running into the prefix: a third "a" typed after "aa" gives
    // prefix 2 and suffix 0, so exactly one inserted character remains.
    while (suffix < n - prefix && suffix < m - prefix &&
           input[n - 1 - suffix] == previous_[m - 1 - suffix])
      ++suffix;
    QString inserted = input.mid(prefix, n - prefix - suffix);
    QString clean;
    for (QChar c : inserted)
      if (!IsForbidden(c.unicode()))
        clean.append(c);
    if (clean.size() != inserted.size())
      editor_->pasted_text_corrected_ = true;
    // The untouched characters come off the limit first. A name already over it has room 0: it can
    // be shortened but takes no insertion.
    const int kept = n - inserted.size();
    const int room = std::max(0, editor_->max_name_length_ - kept);
    if (clean.size() > room)
      clean.truncate(room);
    if (clean.size() != inserted.size()) {
      input = input.left(prefix) + clean + input.right(suffix);
      pos = prefix + clean.size();
    }
    return Acceptable;
  }

 private:
  FileNameEditor* editor_;
  QString previous_;
  bool passive_ = false;
};

const std::u16string& FileNameEditor::ForbiddenChars() {
  static const std::u16string chars = u"\\/:*?\"<>|";
  return chars;
}

bool FileNameEditor::IsForbidden(char16_t c) {
  return ForbiddenChars().find(c) != std::u16string::npos;
}

FileNameEditor::FileNameEditor(FileNameEditorDelegate* delegate,
                               bool multi_line)
    : delegate_(delegate),
      multi_line_(multi_line),
      validator_(new NameValidator(this)) {
  setFrame(false);
  setTextMargins(0, 1, 0, 1);
  if (multi_line_)
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  setFont(ApplyDefaultUIFont());
  setGeometry(0, 0, kInitialWidth, QFontMetrics(font()).height());
  setValidator(validator_);
  // Fires for user edits and setText alike. previous_ has to follow each accepted text, or
  // validate would count older changes as part of the next insertion.
  QObject::connect(this, &QLineEdit::textChanged, this,
                   [this](const QString& text) {
                     validator_->Reset(text);
                     ContentsChanged(text);
                   });
}

FileNameEditor::~FileNameEditor() {
  if (tip_) {
    InvalidCharTip* tip = tip_;
    tip_ = nullptr;
    delete tip;
  }
  if (widget_) {
    // The window deletes itself and its children on close. The editor is already being destroyed,
    // so it must leave the window first or it would be deleted twice.
    setParent(nullptr);
    widget_->close();
  }
}

void FileNameEditor::Show(FileNameEditorItem* item,
                          const QRect& rect,
                          const std::u16string& name) {
  ZDCHECK(!widget_);
  ZDCHECK(parent_);
  if (!widget_) {
    widget_ = new QWidget(parent_, Qt::Tool | Qt::FramelessWindowHint);
    widget_->setAttribute(Qt::WA_DeleteOnClose);
    setParent(widget_);
    show();
    widget_->show();
  }
  if (!ZDCHECK_MSG(item, "sender") || !ZDCHECK(!rect.isEmpty()))
    return;
  editor_rect_ = rect;
  setFont(ApplyDefaultUIFont());
  old_name_ = name;
  item_ = item;
  // The folder path uses up part of the limit: a path of 200 characters leaves 40 for the name,
  // one of 250 leaves 0.
  max_name_length_ = std::max(
      0, kMaxNameLength - static_cast<int>(item->FolderPath().size()));
  // The existing name goes in unchecked, even if it is too long or holds forbidden characters.
  // Reset and the resize follow explicitly, because setText sends no textChanged when the field
  // already holds the same text.
  validator_->set_passive(true);
  setText(ToQString(name));
  validator_->set_passive(false);
  validator_->Reset(text());
  current_editor_rect_ = CalcEditorRect(text());
  MoveWidgetTo(current_editor_rect_);
  widget_->activateWindow();
  setFocus(Qt::OtherFocusReason);
  SelectNameWithoutExtension();
  finishing_ = false;
}

void FileNameEditor::SelectNameWithoutExtension() {
  if (!item_ || !delegate_ || !delegate_->ShouldSelectName(item_))
    return;
  if (item_->IsFolder()) {
    selectAll();
    return;
  }
  const int dot = text().lastIndexOf('.');
  if (dot < 0)
    selectAll();
  else
    setSelection(0, dot);
}

int FileNameEditor::MultiLineHeight(int lines, int dpi) {
  const int per_line = kLineSpacingTwips + 10;
  const double twips = static_cast<double>(lines) * per_line;
  // Rounds to the nearest pixel, exact halves down. Two lines at 96 dpi are 580 twips or about
  // 38.56 pixels, giving 39; one line gives 19 and is raised to the minimum of 20.
  const int height =
      dpi != 0 ? static_cast<int>(std::ceil(dpi / double(kTwipsDivisor) * twips -
                                            0.5))
               : 0;
  return std::max(height, kMinMultiLineHeight);
}

int FileNameEditor::LineCount(const QString& text) const {
  // The lines the name wraps into at the box's width.
  QTextLayout layout(text, font());
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(std::max(1, editor_rect_.width()));
    ++lines;
  }
  layout.endLayout();
  return std::max(lines, 1);
}

// Starts from the rectangle given to Show each time, so repeated calls do not add up. Multi-line
// mode keeps the width and fits the height to the wrapped lines; single-line mode keeps the height
// and fits the width to the text, cut off at the view's right edge.
QRect FileNameEditor::CalcEditorRect(const QString& text) {
  if (!ZDCHECK_MSG(item_, "finder_icon_item_view_"))
    return QRect();
  QWidget* contents = item_->ItemView()->parentWidget();
  QWidget* viewport = contents ? contents->parentWidget() : nullptr;
  auto* scroll =
      viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
  if (!ZDCHECK_MSG(scroll, "parent_view"))
    return editor_rect_;
  const QRect v = scroll->geometry();
  if (multi_line_) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 0;
    const int height = MultiLineHeight(LineCount(text), dpi);
    QRect result(editor_rect_.x(), editor_rect_.y(), editor_rect_.width(),
                 height);
    const QScrollBar* bar = scroll->verticalScrollBar();
    // A box that would end below the view is moved up to its lower edge. In a view from 0 to 300
    // scrolled by 100, a box 39 high at 380 would end at 319, so it moves to 361.
    const int s = bar && bar->isVisible() ? bar->value() : 0;
    if (v.y() + v.height() < result.y() + height - s)
      result.moveTop(v.y() + v.height() + s - height);
    return result;
  }
  int width = QFontMetrics(ApplyDefaultUIFont()).horizontalAdvance(text) +
              2 * kHorizontalMargin;
  if (editor_rect_.x() + width > v.x() + v.width())
    width = v.x() + v.width() - editor_rect_.x();
  return QRect(editor_rect_.x(), editor_rect_.y(), width,
               editor_rect_.height());
}

// rect is in the contents' coordinates, while the top-level window needs screen coordinates.
// UpdatePosition can therefore pass an unchanged rect again to follow a scrolled or moved view.
void FileNameEditor::MoveWidgetTo(const QRect& rect) {
  if (!widget_ || !item_)
    return;
  QWidget* parent_view = item_->ItemView()->parentWidget();
  const QPoint origin = parent_view ? parent_view->mapToGlobal(rect.topLeft())
                                    : rect.topLeft();
  widget_->setGeometry(QRect(origin, rect.size()));
  setGeometry(0, 0, rect.width(), rect.height());
}

void FileNameEditor::ContentsChanged(const QString& text) {
  if (!item_)
    return;
  setFont(ApplyDefaultUIFont());
  current_editor_rect_ = CalcEditorRect(text);
  MoveWidgetTo(current_editor_rect_);
}

void FileNameEditor::UpdatePosition() {
  ZDCHECK(!current_editor_rect_.isEmpty());
  if (!ZDCHECK_MSG(item_, "finder_icon_item_view_"))
    return;
  MoveWidgetTo(current_editor_rect_);
}

void FileNameEditor::SetInputEnabled(bool enabled) {
  if (ZDCHECK(widget_))
    widget_->setEnabled(enabled);
}

// Runs before QLineEdit sees the key, so a paste by Ctrl+V happens only after this call and its
// correction is noticed at the next key. Enter and Escape also return false, and keyPressEvent
// then still uses the editor, which must therefore outlive EndEdit.
bool FileNameEditor::HandleKeyEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    EndEdit(true);
  } else if (key == Qt::Key_Escape) {
    EndEdit(false);
  } else {
    const QString typed = event->text();
    if (typed.size() == 1 && IsForbidden(typed[0].unicode())) {
      ShowInvalidCharTip(true);
      return true;
    }
  }
  if (pasted_text_corrected_) {
    pasted_text_corrected_ = false;
    ShowInvalidCharTip(true);
  } else if (tip_) {
    ShowInvalidCharTip(false);
  }
  return false;
}

void FileNameEditor::keyPressEvent(QKeyEvent* event) {
  if (HandleKeyEvent(event)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void FileNameEditor::inputMethodEvent(QInputMethodEvent* event) {
  const QString committed = event->commitString();
  QString clean;
  for (QChar c : committed) {
    if (!IsForbidden(c.unicode()))
      clean.append(c);
  }
  if (clean.size() == committed.size()) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent cleaned(event->preeditString(), event->attributes());
  cleaned.setCommitString(clean, event->replacementStart(),
                          event->replacementLength());
  QLineEdit::inputMethodEvent(&cleaned);
  event->accept();
  ShowInvalidCharTip(true);
}

void FileNameEditor::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Hiding and closing the window in EndEdit can take the focus away as well; that loss must not
  // start another end.
  if (finishing_)
    return;
  EndEdit(true);
  if (tip_)
    ShowInvalidCharTip(false);
}

void FileNameEditor::wheelEvent(QWheelEvent* event) {
  EndEdit(true);
  event->ignore();
}

void FileNameEditor::ShowInvalidCharTip(bool show) {
  if (!show) {
    if (tip_)
      tip_->Hide();
    return;
  }
  if (!tip_) {
    const InvalidCharTipFactory& factory = TipFactory();
    // The client installs the bubble (FileNameTipBubble); a program that
    // did not shows none.
    tip_ = factory ? factory(this) : nullptr;
    if (!tip_)
      return;
  }
  tip_->SetDelay(kTipDelay);
  tip_->Show(widget_, QRect(mapToGlobal(QPoint(0, 0)), size()));
}

void FileNameEditor::OnTipClosing(InvalidCharTip* tip) {
  if (tip == tip_)
    tip_ = nullptr;
}

void FileNameEditor::EndEdit(bool commit) {
  finishing_ = true;
  if (!item_)
    return;
  // Blanks at both ends go first, then trailing dots and spaces in any mix: "report. ." becomes
  // "report", and "..." becomes empty, which ends as a cancel.
  std::u16string name = FromQString(text().trimmed());
  while (!name.empty() && (name.back() == u'.' || name.back() == u' '))
    name.pop_back();
  if (name != FromQString(text())) {
    // Trimming both ends at once leaves no common prefix or suffix. Without the passive flag,
    // turning " a:b " into "a:b" would look like a fresh insertion and lose the colon.
    validator_->set_passive(true);
    setText(ToQString(name));
    validator_->set_passive(false);
  }
  FileNameEditorItem* item = item_;
  bool renamed = false;
  if (commit && !name.empty() && name != old_name_) {
    item->SetName(old_name_);
    renamed = delegate_ && delegate_->RenameItem(item, name);
  }
  if (!renamed)
    item->NotifyCancelTextfield();
  item_ = nullptr;
  if (ZDCHECK(widget_)) {
    // The view deletes the editor itself; the window goes now.
    hide();
    setParent(nullptr);
    widget_->close();
  }
  // old_name_ is still touched after this call, so the delegate must not delete the editor from
  // inside it.
  if (delegate_)
    delegate_->OnEditingEnded(this);
  old_name_.clear();
}

}  // namespace qui
