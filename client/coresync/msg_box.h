// The client's one entry for short notices. Every notice (engine tips, the
// photo import's end, the selective-sync notices, new notifications) is a
// MsgBoxMessage handed to MsgBox::ShowMsg on UI; the box turns it into a
// start of the notification program (kind 1), a tray balloon or a corner
// bubble (kind 2), keeps balloons and bubbles in a queue of at most 50, and
// runs the notice's action when the user clicks it.
//
//   MsgBoxMessage m;                      // kind 2: a tip
//   m.caption = u"title"; m._text = u"text"; m.code = 8;
//   MsgBox::GetInstance()->ShowMsg(m);    // a corner bubble
//
// Some tips are commands in disguise: a title ending in the action suffix
// (kActionSuffix, at least one character before it) or "st_count" runs its
// action and shows nothing.
//
// Thread-safety: the UI thread only; other threads post ShowMsg there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/coresync/msg_box_message.h"

class MsgBox;

// A notice's corner bubble as the box sees it. The kit's message window
// stands behind it, made by the maker the app installs
// (InstallNoticeBubbles); until then a bubble is "not joined": logged, and
// nothing shows.
class NoticeBubbleReceiver {
 public:
  virtual void OnNoticeBubbleClicked() = 0;
  // The bubble closed (by the user, its time or Close).
  virtual void OnNoticeBubbleClosed() = 0;

 protected:
  virtual ~NoticeBubbleReceiver() = default;
};

class NoticeBubble {
 public:
  // An open bubble closes without telling its receiver.
  virtual ~NoticeBubble() = default;
  // Closes an open bubble, telling its receiver.
  virtual void Close() = 0;
};

// Shows a bubble in the screen's corner (`flag` 1: with the product's
// mark); `receiver` outlives it or deletes it first.
using NoticeBubbleMaker = std::unique_ptr<NoticeBubble> (*)(
    const std::u16string& title,
    const std::u16string& text,
    int flag,
    NoticeBubbleReceiver* receiver);
// `maker` makes the bubbles from now on (null: not joined again).
void InstallNoticeBubbles(NoticeBubbleMaker maker);

// What the box asks of the file browser when a notice is clicked (the
// running client's browser by default; tests install a recording one).
class MsgBoxBrowser {
 public:
  virtual ~MsgBoxBrowser() = default;
  // The sync folder in the system file manager when the user chose it:
  // true; else false.
  virtual bool OpenSystemExplorerOrFinder();
  // The browser at `path`'s folder; `select` selects the item.
  virtual void NavigateToLocalPath(const std::u16string& path, bool select);
  // The browser opened with `paths` selected.
  virtual void SelectLocalPaths(const std::vector<std::u16string>& paths);
  // The browser window for the default profile.
  virtual void Open();
  // The signed web page of the file `path` (its folder and name).
  virtual void OpenCloudFileWebPage(const std::u16string& path);
  // The cloud path of a local path of the sync folder; empty outside it.
  virtual std::u16string LocalPathToServerPath(const std::u16string& path);
  // The public-link window of a cloud path (no parent window).
  virtual void ShowOutsideChain(const std::u16string& server_path);
  // The share invitations asked for (a click on a code-8 bubble).
  virtual void RequestShareList();
};

// One queued notice.
class MsgItem {
 public:
  virtual ~MsgItem() = default;
  virtual bool Show() = 0;
  virtual void Hide() = 0;

  std::u16string title;
  std::u16string _text;
  bool shown = false;
  int duration = 0;  // milliseconds; -1 for bubbles
  int kind = 2;      // 1 notifier, 2 tray tip, 3 bubble
  std::u16string url;
  std::vector<std::u16string> paths;
  int code = 0;
  int sub_code = 0;
  bool open_url = false;
  bool url_signed = false;
  bool open_first_path = false;
  bool select_first_path = false;

 protected:
  MsgBox* box_ = nullptr;
  friend class MsgBox;
};

class MsgBox {
 public:
  static constexpr size_t kMaxQueue = 50;
  static constexpr int kTrayTipMs = 5000;
  static constexpr int64_t kBubbleBusyMs = 5000;
  static constexpr char16_t kActionSuffix[] =
      u"9254E336-7415-4e3c-B2A8-C9A8809C4C36";

  static MsgBox* GetInstance();

  void ShowMsg(const MsgBoxMessage& message);

  // What the strategy shows next (see docs/notices_and_shares.md).
  void DoNextStep();

  // Click and close of the shown notices (the tray window and the bubble
  // call these through their receivers).
  void OnTrayTipClicked(MsgItem* item);
  void OnBubbleClicked(MsgItem* item);
  void OnBubbleClosed(MsgItem* item);

  // The program folder of the notification program (empty: the client's).
  static void SetNotifierFolder(const std::string& folder);

  const std::vector<std::unique_ptr<MsgItem>>& queue() const {
    return queue_;
  }
  MsgItem* current_tip() const { return current_tip_; }
  MsgItem* current_bubble() const { return current_bubble_; }
  bool tip_busy() const { return tip_busy_; }
  bool bubble_busy() const { return bubble_busy_; }

  // Tests: the browser the clicks reach (null: the running client's).
  static void SetBrowserForTesting(MsgBoxBrowser* browser);
  static MsgBoxBrowser* Browser();
  // Tests: forgets the instance, closing what it shows.
  static void DeleteForTesting();

  MsgBox();
  ~MsgBox();

 private:
  bool RunAction(const MsgBoxMessage& message);
  // False when the tip is dropped; `never_shown` for a tip that is
  // queued as shown.
  bool ApplyCode(MsgBoxMessage* message, bool* never_shown);
  void Insert(std::unique_ptr<MsgItem> item);
  void ShowBubble(MsgItem* item);

  std::vector<std::unique_ptr<MsgItem>> queue_;  // newest first
  MsgItem* current_tip_ = nullptr;
  MsgItem* current_bubble_ = nullptr;
  bool tip_busy_ = false;
  bool bubble_busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Hands `m` to the message box and names it in the shell's step record
// ("MsgBox::Show(kind, caption, text, time, code, minor, detail, [paths])").
void ShowNotice(const MsgBoxMessage& m);
