// Folder sharing between accounts: the invitations other users sent this
// account (the list window, accept and refuse, one request in flight at a
// time, a 60-second retry of failed ones) and the invitations this account
// sends into one of its folders (the invite window).
//
//   ShareFileHandler::GetInstance()->RequestShareList();   // a notice click
//   // the sink, on UI:
//   ShareFileHandler::GetInstance()->OnShareList(0, std::move(records));
//
// Item states: 1 pending (a row waits for the user), 2 queued (action
// chosen, another request in flight), 3 sending, 5 failed (waits for the
// retry timer). Actions: 201 accept, 202 refuse.
//
// The windows (the list, the invite window, the error window and the
// message boxes) live with the windows: the handler drives them through
// ShareListWindow and ShareInviteWindow and makes them with what the app
// installs (InstallShareWindows); until then each is "not joined": logged,
// and nothing opens.
//
// Thread-safety: GetInstance from any thread; everything else on UI.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/timer.h"

class ShareFileHandler;

// One invitation as the engine's share list delivers it.
struct ShareRecord {
  std::u16string server_path;
  int64_t share_id = 0;
  std::u16string inviter_name;
  int32_t create_time = 0;  // seconds since 1970 (UTC)
  int32_t invite_count = 0;
};

struct ShareItem {
  ShareRecord record;
  uint8_t state = 1;
  uint8_t action = 0;
};

class ShareInviteDelegate {
 public:
  // 1 sent, 2 an account that is neither an address nor a number (or
  // none), 0 more than 100 accounts.
  virtual int InviteShare(const std::u16string& folder,
                          const std::u16string& message,
                          const std::u16string& accounts) = 0;

 protected:
  virtual ~ShareInviteDelegate() = default;
};

class ShareListDelegate {
 public:
  virtual void OnAcceptClicked(int64_t share_id) = 0;
  virtual void OnRefuseClicked(int64_t share_id) = 0;
  virtual void OnAcceptAllClicked() = 0;
  virtual void OnRefuseAllClicked() = 0;

 protected:
  virtual ~ShareListDelegate() = default;
};

// The invitations' list window as the handler sees it (owned by its
// window, which tells the handler when it closes: OnListClosed).
class ShareListWindow {
 public:
  // A row; false when the id has one.
  virtual bool AddItem(int64_t share_id,
                       const std::u16string& name,
                       const std::u16string& message,
                       int state,
                       int index) = 0;
  virtual bool RemoveItem(int64_t share_id) = 0;
  virtual bool SetItemState(int64_t share_id, int state) = 0;
  virtual int row_count() const = 0;
  // Centred on the work area, shown and brought to the front.
  virtual void ShowCentred() = 0;
  virtual void CloseWindow() = 0;

 protected:
  virtual ~ShareListWindow() = default;
};

// The invite window of one folder as the handler sees it (owned by its
// window, which tells the handler when it closes: OnInviteClosed).
class ShareInviteWindow {
 public:
  // 1 sent, 0 failed.
  virtual void SetResultState(int result) = 0;
  virtual void Centre() = 0;
  // Shown and brought to the front.
  virtual void Raise() = 0;
  virtual void CloseWindow() = 0;

 protected:
  virtual ~ShareInviteWindow() = default;
};

// What the app installs for the handler's windows.
struct ShareWindows {
  ShareListWindow* (*make_list)(ShareFileHandler* handler) = nullptr;
  ShareInviteWindow* (*make_invite)(const std::u16string& folder,
                                    ShareFileHandler* handler) = nullptr;
  // The error window with `text`, modal.
  void (*show_error)(const std::u16string& text) = nullptr;
  // A message box over `over` (null: no owner) in the box's `style`;
  // `handler` (or nobody when null) hears its closing as
  // OnMessageBoxClosed(tag, result).
  void (*show_box)(ShareInviteWindow* over,
                   const std::u16string& text,
                   const std::u16string& title,
                   int style,
                   ShareFileHandler* handler,
                   int tag) = nullptr;
};
// `windows` answer from now on (empty: not joined again).
void InstallShareWindows(const ShareWindows& windows);

class ShareFileHandler : public ShareInviteDelegate,
                         public ShareListDelegate {
 public:
  static constexpr int kAccept = 201;
  static constexpr int kRefuse = 202;
  static constexpr uint64_t kRetryMs = 60 * 1000;
  static constexpr uint64_t kDeleteMs = 2 * 1000;
  // The list asked again after an error: at most this many times, the
  // pauses doubling from the first.
  static constexpr int kListRetries = 3;
  static constexpr uint64_t kFirstListRetryMs = 2 * 1000;

  static ShareFileHandler* GetInstance();

  void RequestShareList();
  // The engine's answers (the sink's copies).
  void OnShareList(int32_t error, std::unique_ptr<std::vector<ShareRecord>> list);
  void OnShareAccept(int32_t code);
  void OnShareInvite(int32_t code);
  void OnClickShareDir(const std::u16string& path, int32_t code);
  // The shared folder's icon: a path of the sync folder is checked and
  // recorded (nothing is written into the sync folder).
  static void RebuildSharingIcon(const std::u16string& path);

  // ShareInviteDelegate.
  int InviteShare(const std::u16string& folder,
                  const std::u16string& message,
                  const std::u16string& accounts) override;
  // ShareListDelegate.
  void OnAcceptClicked(int64_t share_id) override;
  void OnRefuseClicked(int64_t share_id) override;
  void OnAcceptAllClicked() override;
  void OnRefuseAllClicked() override;
  // The windows' closing.
  void OnListClosed(ShareListWindow* window);
  void OnInviteClosed(ShareInviteWindow* window);
  // A box of the handler closed with `result`.
  void OnMessageBoxClosed(int tag, int result);

  // The row text of an invitation at `now` (seconds since 1970).
  static std::u16string RowMessage(const ShareRecord& record, int64_t now);
  // The folder icon requests accepted so far (the last one).
  static std::u16string LastSharingIconForTesting();

  const std::map<int64_t, ShareItem>& items() const { return items_; }
  int64_t pending_share_id() const { return pending_share_id_; }
  ShareListWindow* list_panel() const { return list_panel_; }
  ShareInviteWindow* file_panel() const { return file_panel_; }
  bool retry_running() const { return retry_timer_.is_running(); }
  int list_retries() const { return list_retries_; }

  // Tests: closes the windows and forgets the instance.
  static void DeleteForTesting();

  ShareFileHandler();
  ~ShareFileHandler();

 private:
  void FillMessageList(std::vector<ShareRecord>* list);
  bool SendShareAction(int64_t share_id, int action);
  void SetShareItem(int result);
  bool SetItemStatus(int64_t share_id, int status);
  void TimerDelListItem();
  void RetryFailedItems();
  void CloseListIfEmpty(bool only_if_empty);
  int64_t FindFirstQueued() const;
  void ShowErrorWindow(int text_id);
  void ShowBox(ShareInviteWindow* over,
               int text_id,
               int title_id,
               int style,
               ShareFileHandler* handler,
               int tag);
  void PostInvite(const std::u16string& folder,
                  const std::u16string& message,
                  const std::vector<std::string>& accounts);

  ShareInviteWindow* file_panel_ = nullptr;
  ShareListWindow* list_panel_ = nullptr;
  std::map<int64_t, ShareItem> items_;
  int64_t pending_share_id_ = 0;
  platform::repeating_timer retry_timer_;
  std::deque<int64_t> delete_queue_;
  platform::one_shot_timer delete_timer_;
  platform::one_shot_timer list_retry_timer_;
  int list_retries_ = 0;
};
