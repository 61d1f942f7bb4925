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
// Thread-safety: GetInstance from any thread; everything else on UI.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "client/qui/views/styled_frames.h"

class QWidget;
class OutsideChainView;

class OutsideChainHandler : public qui::ZembraStyleViewObserver {
 public:
  static OutsideChainHandler* GetInstance();

  // Raises the path's window, or opens one and asks for the link.
  void ShowOutsideChain(QWidget* parent, const std::u16string& path);
  void CreateLink(OutsideChainView* view,
                  const std::u16string& path,
                  bool has_parent);
  void CloseLink(OutsideChainView* view);
  // The engine's answers (the sink's values).
  void OnCreateLinkResult(int32_t error,
                          const std::u16string& link,
                          const std::u16string& share_key,
                          int32_t status,
                          const std::u16string& message);
  void OnCloseLinkResult(int32_t result);
  void OnViewClosed(OutsideChainView* view);

  // ZembraStyleViewObserver: the window is closing.
  void OnViewDone(qui::ZembraStyleView* view) override;

  OutsideChainView* ViewOf(const std::u16string& path) const;
  const std::u16string& creating() const { return creating_; }
  const std::u16string& closing() const { return closing_; }
  size_t view_count() const { return views_.size(); }

  // Tests: closes the windows and forgets the instance.
  static void DeleteForTesting();

  OutsideChainHandler();
  ~OutsideChainHandler() override;

 private:
  std::map<std::u16string, OutsideChainView*> views_;
  std::u16string creating_;
  std::u16string closing_;
};
