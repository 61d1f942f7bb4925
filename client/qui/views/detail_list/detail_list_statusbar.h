// The 25-pixel bar under the transfer details window's lists.
//
// Transfers mode (SM_SYNC_DETAILS): "正在传输 N 个文件" (or text 10061 with
// no file), the remaining time, both speeds and the link to the page about
// slow transfers (report "E1101"). History mode (SM_SYNC_HISTORY): the
// number of history records (text 14110 in place of 14107 when the buffer
// is full, 2000) and the clear-history button, which asks the owner. While
// a history request is out the history text is empty.
//
// The setters of the transfers' values repaint only when a value changes.
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <string>

#include "client/qui/views/controls/buttons.h"

class DetailListStatusbarOwner {
 public:
  virtual void AskClearHistory() = 0;

 protected:
  virtual ~DetailListStatusbarOwner() = default;
};

class DetailListStatusbar : public QWidget, public qui::ButtonListener {
 public:
  enum ShowMode { SM_SYNC_DETAILS = 0, SM_SYNC_HISTORY = 1 };
  static constexpr int kHeight = 25;
  static constexpr int kFullHistory = 2000;

  explicit DetailListStatusbar(DetailListStatusbarOwner* parent);

  void SetMode(int mode);
  int GetShowMode() const { return show_mode_; }
  void SetFileCount(int count);
  void SetRemainingTime(const std::u16string& text);
  void SetUploadSpeed(const std::u16string& text);
  void SetDownloadSpeed(const std::u16string& text);
  void SetHistoryCount(int count);
  void SetLoading(bool loading) { loading_ = loading; }
  void EnableClearHistory(bool enabled);

  int file_count() const { return file_count_; }
  int history_count() const { return history_count_; }
  bool loading() const { return loading_; }
  const std::u16string& remaining_time() const { return remaining_time_; }
  const std::u16string& upload_speed() const { return upload_speed_; }
  const std::u16string& download_speed() const { return download_speed_; }
  // The text at the left for the current mode (what the next paint shows).
  std::u16string LeftText() const;
  qui::CustomLink* slow_link() const { return slow_link_; }
  qui::CustomTextButton* clear_history() const { return clear_history_; }
  // How often a setter asked for a repaint.
  int repaints() const { return repaints_; }

  // ButtonListener.
  void ButtonPressed(QWidget* sender) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Repaint();
  void OnSlowLink();

  DetailListStatusbarOwner* parent_;
  int file_count_ = 0;
  int history_count_ = 0;
  std::u16string remaining_time_, upload_speed_, download_speed_;
  qui::CustomLink* slow_link_;
  qui::CustomTextButton* clear_history_;
  int show_mode_ = SM_SYNC_DETAILS;
  bool loading_ = false;
  int repaints_ = 0;
};
