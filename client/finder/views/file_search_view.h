// FileSearchView: the browser's search bar (214 x 35 where the window
// places it): a search box with the prompt "搜索文件" (string 15200), a
// search button and a close button on the bar's background (image 39500,
// a nine-patch with insets 1, 4, 4, 4). The search button and Enter in the
// box report 0 to the delegate, the close button 1.
//
//   FileSearchView* bar = new FileSearchView(delegate);   // the main view's
//   bar->FocusSearchBox();
//   std::u16string text = bar->GetSearchText();
//
// Layout (x, y, width, height): box 6, 6, 149, 25; search button 155, 6,
// 33, 25 (images 39501-39503); close button 196, 14, 10, 10 (39504-39506);
// every y moved down by the bar's height less 35.
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"

class FileSearchViewDelegate {
 public:
  // 0: search, 1: close.
  virtual void OnFileSearchEvent(int event) = 0;

 protected:
  virtual ~FileSearchViewDelegate() = default;
};

class FileSearchView : public QWidget,
                       public qui::ButtonListener,
                       public qui::EditSingleLineListener {
 public:
  explicit FileSearchView(FileSearchViewDelegate* delegate,
                          QWidget* parent = nullptr);

  std::u16string GetSearchText() const;
  void FocusSearchBox();

  qui::EditTextSearchFile* search_box() const { return edit_text_; }
  qui::ImageButton* search_button() const { return search_button_; }
  qui::ImageButton* close_button() const { return close_button_; }

  // qui::ButtonListener
  void ButtonPressed(QWidget* sender) override;
  // qui::EditSingleLineListener
  void OnTextChanged(qui::EditSingleLine* sender,
                     const std::u16string& text) override;
  void OnEditKey(qui::EditSingleLine* sender, int key_code) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  FileSearchViewDelegate* const delegate_;
  qui::EditTextSearchFile* edit_text_ = nullptr;
  qui::ImageButton* search_button_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
};
