/*
 * Builds the search bar's controls, places them by hand and reduces clicks and key presses to two
 * delegate events. An event carries no text, so a delegate that needs the query reads it back
 * through GetSearchText. The delegate is held as a plain pointer and must stay valid for as long
 * as the controls can report.
 */
#include "client/finder/views/file_search_view.h"

#include <QPainter>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

namespace {

constexpr int kBarHeight = 35;

}  // namespace

FileSearchView::FileSearchView(FileSearchViewDelegate* delegate,
                               QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
  edit_text_ = new qui::EditTextSearchFile(this);
  edit_text_->setParent(this);
  edit_text_->SetPrompt(qui::LocalizedStringOr(15200, u"搜索文件"));
  search_button_ = new qui::ImageButton(this);
  search_button_->setParent(this);
  close_button_ = new qui::ImageButton(this);
  close_button_->setParent(this);
  // The state value serves as an offset into consecutive image ids, so the order of states from
  // kNormal to kPushed has to match the order of the images.
  for (int state = qui::kNormal; state <= qui::kPushed; ++state) {
    search_button_->SetImage(state, qui::ThemeImage(39501 + state));
    close_button_->SetImage(state, qui::ThemeImage(39504 + state));
  }
  resize(214, kBarHeight);
}

std::u16string FileSearchView::GetSearchText() const {
  return ZDCHECK(edit_text_) ? edit_text_->GetText() : std::u16string();
}

void FileSearchView::FocusSearchBox() {
  if (ZDCHECK(edit_text_))
    edit_text_->RequestFocus();
}

void FileSearchView::ButtonPressed(QWidget* sender) {
  if (sender == search_button_)
    delegate_->OnFileSearchEvent(0);
  else if (sender == close_button_)
    delegate_->OnFileSearchEvent(1);
}

void FileSearchView::OnTextChanged(qui::EditSingleLine*,
                                   const std::u16string&) {}

void FileSearchView::OnEditKey(qui::EditSingleLine* sender, int key_code) {
  if (!edit_text_ || sender != edit_text_->edit()) {
    ZDCHECK(false);
    return;
  }
  if (key_code == 13)
    delegate_->OnFileSearchEvent(0);
}

void FileSearchView::resizeEvent(QResizeEvent*) {
  // The controls keep their distance from the bottom edge: at height 40 dy is 5 and the box sits
  // at y 11; below 35 dy is negative and they move up.
  const int dy = height() - kBarHeight;
  edit_text_->setGeometry(6, 6 + dy, 149, 25);
  search_button_->setGeometry(155, 6 + dy, 33, 25);
  close_button_->setGeometry(196, 14 + dy, 10, 10);
}

void FileSearchView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  qui::PaintNinePatch(&painter, qui::ThemeImage(39500), rect(), 1, 4, 4, 4);
}
