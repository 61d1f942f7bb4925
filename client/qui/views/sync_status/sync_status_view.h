// SyncStatusView: the engine's status JSON drawn as a few lines of text and
// icons (remaining time, files to fetch, indexing, changes, uploads,
// downloads, files that cannot be synced), or in panel-only mode the one
// line "sync_status_panel". The browser window places it in its status
// bubble; its owner (the bubble's box) hears of a mouse release over it.
//
//   auto* view = new SyncStatusView(box);
//   view->SetStatus(json_text);          // a JSON object; anything else: empty
//   view->SetLineCount(3);               // the preferred height's lines
//   box->SetContentView(view);
//
// The lines are computed by Layout() (a pure function of the status and the
// mode, tested without a display) and painted as laid out.
//
// Thread-safety: the UI thread.
#pragma once

#include <QColor>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class WizardBoxOwner;

class SyncStatusView : public QWidget {
 public:
  static constexpr int kWidth = 250;
  static constexpr int kLineStep = 22;
  static constexpr int kLineHeight = 21;
  static constexpr int kMaxPieceWidth = 260;

  // One piece of a line: a text in a colour, or an icon (image id).
  struct Piece {
    std::u16string text;
    QRgb color = 0;
    int image = 0;  // non-zero: an icon, no text
  };
  using Line = std::vector<Piece>;

  explicit SyncStatusView(WizardBoxOwner* owner);
  ~SyncStatusView() override;

  // The status JSON text; anything but a JSON object draws nothing.
  void SetStatus(const std::u16string& json);
  void SetPanelOnly(bool panel_only);
  void SetLineCount(int lines);
  bool panel_only() const { return panel_only_; }

  // The lines the status gives, in drawing order.
  std::vector<Line> Layout() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Status;
  WizardBoxOwner* owner_;
  std::unique_ptr<Status> status_;  // the parsed JSON
  bool panel_only_ = false;
  int line_count_ = 1;
};
