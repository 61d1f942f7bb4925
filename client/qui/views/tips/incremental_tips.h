// IncrementalTips: the corner tip that tells the user how much data the
// service saved them ("save space"), with one link that closes it. Shown
// when IncrementalTipsHandler (client/coresync/incremental_tips_handler.h)
// says so, through IncrementalTipsWindows, its view the app installs.
//
//   auto* tip = new IncrementalTips(observer);  // owned by its window
//   tip->set_save_space(bytes);
//   tip->Show();                                // bottom-right corner
//
// Thread-safety: the UI thread.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

#include "client/coresync/incremental_tips_handler.h"
#include "client/qui/views/styled_tips.h"

class IncrementalTipsLink;

class IncrementalTips : public qui::ZembraStyleTips {
 public:
  explicit IncrementalTips(qui::ZembraStyleTipsObserver* observer);

  void set_save_space(int64_t bytes);
  int64_t save_space() const { return save_space_; }
  // The message drawn: string 15601, the figure, string 15602.
  std::u16string Message() const;
  QWidget* link() const;

  // A byte count in steps of 1024: divided while at least 1024, at most
  // five times, then a blank and the unit (B, KB, MB, GB, TB, PB); one
  // decimal when divided and under 100 ("1023 B", "1.5 KB", "200 KB").
  static std::u16string FormatSize(int64_t bytes);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int64_t save_space_ = 0;
  IncrementalTipsLink* link_ = nullptr;
};

// The handler's view of the tip: keeps the open tip, and forgets it when it
// closes.
class IncrementalTipsWindows : public IncrementalTipsView,
                               public qui::ZembraStyleTipsObserver {
 public:
  static IncrementalTipsWindows* GetInstance();

  // IncrementalTipsView.
  void ShowTip(int64_t upload) override;
  void DeleteTipForTesting() override;
  // ZembraStyleTipsObserver.
  void OnTipsClosed(qui::ZembraStyleTips* tip) override;

  IncrementalTips* tip() const { return tip_.data(); }

 private:
  QPointer<IncrementalTips> tip_;  // owned by its window
};
