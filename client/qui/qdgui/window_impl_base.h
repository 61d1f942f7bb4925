// The base of the client's XML-described windows: a frameless top-level
// window whose controls come from a layout file of the skin
// (layout_reader.h; the dialect is in docs/selective_sync_window.md).
//
//   class MyWindow : public WindowImplBase {
//     std::string GetSkinFile() override { return "my_window.xml"; }
//     void InitWindow() override { ok_ = FindControl("ok"); }
//     void Notify(const std::string& type, QWidget* sender) override;
//   };
//   auto* w = new MyWindow(listener);
//   w->CreateWindowContent();
//   w->show();
//
// Buttons report "click" notifications with themselves as sender (their
// object name is the layout's "name"). The window hit-tests presses that no
// control takes: the layout's caption drags it, its size box resizes it.
// Esc closes it with result 1; Enter does nothing. The window deletes
// itself once closed, after telling its closed-listener.
//
// Thread-safety: the UI thread.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <string>

#include "client/qui/qdgui/layout_reader.h"

class WindowImplBase;

// Told when a window has closed, just before it deletes itself.
class WindowClosedListener {
 public:
  virtual void OnWindowClosed(WindowImplBase* window) = 0;

 protected:
  virtual ~WindowClosedListener() = default;
};

// A layout button drawn and handled as any button, under its own class
// name, so that a window's caption hit test leaves it to the button.
class FadeButtonUI : public QPushButton {
 public:
  explicit FadeButtonUI(QWidget* parent);
};

class WindowImplBase : public QWidget {
 public:
  enum class Hit {
    kClient,
    kCaption,
    kLeft,
    kRight,
    kTop,
    kTopLeft,
    kTopRight,
    kBottom,
    kBottomLeft,
    kBottomRight,
  };

  explicit WindowImplBase(WindowClosedListener* listener = nullptr);
  ~WindowImplBase() override;

  // Loads the layout named by PrepareSkin and builds the controls, then
  // InitWindow. With no layout the window stays empty.
  void CreateWindowContent();
  // Closes the window with `result`.
  void Close(int result);
  int result() const { return result_; }

  // The layout control named `name` (exact), or null.
  QWidget* FindControl(const std::string& name) const;
  // The layout class of a control: "ButtonUI", "FadeButtonUI", "LabelUI",
  // "TextUI", "ContainerUI", "ControlUI"; empty for other widgets.
  static std::string ControlClass(const QWidget* control);

  // Makes sure the skin is readable and answers the layout's name; empty
  // when the skin archive cannot be read.
  std::string PrepareSkin();
  // Whether the last press's position lies inside the rectangle (edges
  // included), in the window's coordinates.
  bool IsCursorInRect(int left, int top, int right, int bottom) const;

  // The hit test of a point in the window's coordinates; `control_class` is
  // the layout class of the control under the point.
  static Hit HitTest(const QPoint& point,
                     const QSize& size,
                     const QRect& size_box,
                     const QRect& caption,
                     const std::string& control_class,
                     bool maximized);

  // What the layout set: caption (left, top, right margin, bottom), size
  // box (left, top, right, bottom widths), round corners.
  const QRect& caption() const { return caption_; }
  const QRect& size_box() const { return size_box_; }
  QSize round_corner() const { return round_corner_; }
  bool layout_loaded() const { return layout_loaded_; }
  // How many presses started a window move or resize.
  int system_moves() const { return system_moves_; }

 protected:
  virtual std::string GetSkinFile() = 0;
  virtual void InitWindow() {}
  // A control of the window's own kind for a layout class name; the base
  // makes FadeButtonUI for "FadeButton".
  virtual QWidget* CreateControl(const std::string& class_name,
                                 QWidget* parent);
  virtual void Notify(const std::string& type, QWidget* sender) {
    (void)type;
    (void)sender;
  }
  // A piece of the window from another layout file of the skin (a list's
  // row): a new widget under `parent`, sized by the file's root "size",
  // holding the root's controls (their buttons notify this window). The
  // file is parsed into `cache` once, later calls reuse it. Null when the
  // file cannot be read.
  QWidget* BuildSkinFile(const std::string& file,
                         LayoutNode* cache,
                         QWidget* parent);
  // Esc closes with result 1 and answers true; other keys answer false.
  virtual bool ResponseDefaultKeyEvent(int key);
  // The window has closed: tells the closed-listener. The window is deleted
  // right after (deferred).
  virtual void OnFinalMessage();

  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Build(const LayoutNode& node, QWidget* parent);
  void BuildChildren(const LayoutNode& node, QWidget* parent);

  WindowClosedListener* listener_;
  int result_ = 0;
  bool final_ = false;
  bool layout_loaded_ = false;
  QRect caption_;
  QRect size_box_;
  QSize round_corner_;
  uint32_t background_ = 0xFFFFFFFFu;
  // The window's 1-pixel border ("bordercolor"); 0: none.
  uint32_t border_ = 0;
  QPoint last_press_{-1, -1};
  int system_moves_ = 0;
};
