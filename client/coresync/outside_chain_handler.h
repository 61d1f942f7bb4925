// The public links of single cloud files: one window per cloud path, the
// engine's link creation and cancellation (one of each in flight at a
// time, named by its path), and the engine's answers routed to the window
// of that path.
//
//   OutsideChainHandler::GetInstance()->ShowOutsideChain(nullptr, u"/a.txt");
//   // the engine's answer, from the sink:
//   OutsideChainHandler::GetInstance()->OnCreateLinkResult(0, link, key, 2,
//                                                          u"");
//
// The window itself (OutsideChainView) lives with the windows: the handler
// drives it through OutsideChainWindow and makes it with the maker the app
// installs (InstallOutsideChainWindows); until then ShowOutsideChain is
// "not joined": logged, and no window opens.
//
// Thread-safety: GetInstance from any thread; everything else on UI.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class QWidget;
class OutsideChainHandler;

// One path's public-link window as its handler sees it; the window tells
// the handler of its own closing (OnViewClosed).
class OutsideChainWindow {
 public:
  virtual void SetFilePath(const std::u16string& path) = 0;
  virtual void SetLink(const std::u16string& link) = 0;
  virtual void SetShareKey(const std::u16string& key) = 0;
  // The states of the window's table (0 made ... 6 cancelling failed).
  virtual void SetState(int state, const std::u16string& message) = 0;
  virtual const std::u16string& file_name() const = 0;
  virtual bool has_parent() const = 0;
  virtual const std::u16string& share_key() const = 0;
  // Shown the first time; `to_front` also brings it to the front.
  virtual void Open(bool to_front) = 0;
  // Shown again and brought to the front.
  virtual void Raise() = 0;
  // Closed without telling the handler (the handler is going).
  virtual void CloseWindow() = 0;

 protected:
  virtual ~OutsideChainWindow() = default;
};

// Makes the window of a path (owned by its window, which deletes itself
// when closed); `parent` may be null.
using OutsideChainWindowMaker = OutsideChainWindow* (*)(
    QWidget* parent, OutsideChainHandler* handler);
// `maker` makes the windows from now on (null: not joined again).
void InstallOutsideChainWindows(OutsideChainWindowMaker maker);

class OutsideChainHandler {
 public:
  static OutsideChainHandler* GetInstance();

  // Raises the path's window, or opens one and asks for the link.
  void ShowOutsideChain(QWidget* parent, const std::u16string& path);
  void CreateLink(OutsideChainWindow* view,
                  const std::u16string& path,
                  bool has_parent);
  void CloseLink(OutsideChainWindow* view);
  // The engine's answers (the sink's values).
  void OnCreateLinkResult(int32_t error,
                          const std::u16string& link,
                          const std::u16string& share_key,
                          int32_t status,
                          const std::u16string& message);
  void OnCloseLinkResult(int32_t result);
  // The window is closing.
  void OnViewClosed(OutsideChainWindow* view);

  OutsideChainWindow* ViewOf(const std::u16string& path) const;
  const std::u16string& creating() const { return creating_; }
  const std::u16string& closing() const { return closing_; }
  size_t view_count() const { return views_.size(); }

  // Tests: closes the windows and forgets the instance.
  static void DeleteForTesting();

  OutsideChainHandler();
  ~OutsideChainHandler();

 private:
  std::map<std::u16string, OutsideChainWindow*> views_;
  std::u16string creating_;
  std::u16string closing_;
};
