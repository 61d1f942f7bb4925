// The raise operations of the engine object: one per event of IPlexaEvents
// that the engine raises (slots 47, 50 and 51 have none).
//
// Each raise returns at once when no sink is advised, before it makes a
// text or a copy. Otherwise it works over the raiser's snapshot of the sink
// list (CEventsRaiser): texts become BSTRs for the call (empty texts too, so
// a sink never meets a null or borrowed text) and are freed after the last
// sink; where ownership passes to the sink (the upload list, the search
// results, the membership block) every sink receives a copy of its own, so
// two sinks never free one block. A BSTR that cannot be allocated ends the
// raise with std::bad_alloc, before any sink of that raise is called.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/content_manager/journal_paths.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/plexa_messages.h"
#include "engine/push/push_feed_records.h"
#include "interfaces/plexa_banners.h"
#include "platform/text/utf.h"

namespace engine {

using namespace facade;

namespace {

// Fixed size of the membership block. Fire_OnAccountDetails reads exactly this many bytes through
// its pointer, so a caller that passes one must supply at least 100 readable bytes.
constexpr size_t kMembershipBytes = 100;
// The most char16_t units a transfer entry takes from a path. The terminator goes in behind them,
// at index 299 at the latest, so the path field needs room for 300 units.
constexpr size_t kTransferPathChars = 299;

// A BSTR of `text` for the length of one raise.
class event_text {
 public:
  // Copies exactly text.size() units and lets SysAllocStringLen add the terminator, so the view
  // itself need not be terminated.
  explicit event_text(std::u16string_view text)
      : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    // An empty text still gives a non-null BSTR of length 0, so null here can only mean that the
    // allocation failed.
    if (!text_)
      throw std::bad_alloc();
  }
  // A copy would hold the same BSTR, and both destructors would free it.
  event_text(const event_text&) = delete;
  event_text& operator=(const event_text&) = delete;
  // The object lives in the scope of one raise's lambda, so the BSTR is released when that scope
  // ends, also when an exception leaves it.
  ~event_text() { SysFreeString(text_); }
  // Lends the BSTR without giving it away. A sink that wants the text after its call has to make
  // its own copy.
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// The C-heap list block of transfer entries, freed after the raise.
class transfer_block {
 public:
  // Builds the C layout from the engine's vector. If the allocation throws, the destructor does
  // not run, and there is nothing yet to free.
  explicit transfer_block(const std::vector<transfer_result>& files) {
    list_.count = static_cast<uint32_t>(files.size());
    // Asks for at least one entry because calloc of zero elements may return null, which the next
    // check would take for a failure. The zero fill also leaves no stray bytes behind a short
    // path.
    list_.entries = static_cast<transfer_result_entry*>(std::calloc(
        files.empty() ? 1 : files.size(), sizeof(transfer_result_entry)));
    if (!list_.entries)
      throw std::bad_alloc();
    for (size_t i = 0; i < files.size(); ++i) {
      const std::u16string& p = files[i].path;
      // Longer paths are cut without notice: 320 units become 299, with the terminator at index
      // 299. A 6-unit path such as /a.txt is copied whole and ends at index 6.
      const size_t n = std::min(p.size(), kTransferPathChars);
      std::memcpy(list_.entries[i].path, p.data(), n * sizeof(char16_t));
      list_.entries[i].path[n] = 0;
      list_.entries[i].value = files[i].value;
    }
  }
  // The block has a single owner, and a copy would free the entries a second time.
  transfer_block(const transfer_block&) = delete;
  transfer_block& operator=(const transfer_block&) = delete;
  ~transfer_block() { std::free(list_.entries); }
  // The same list goes to each sink of the raise, so a sink must neither free it nor keep pointers
  // into it.
  transfer_result_list* get() { return &list_; }

 private:
  transfer_result_list list_{0, nullptr};
};

}  // namespace

namespace facade {

// Packs the list into one malloc block: header, then the pointer array, then all characters. The
// receiver can therefore release everything with a single free of the returned pointer, and the
// inner pointers must never be freed on their own.
plexa_text_list* new_text_list_block(const std::vector<std::u16string>& texts) {
  // Sized before anything is written. For texts of 8, 0 and 2 units, the characters need 9 + 1 + 3
  // = 13 units, or 26 bytes, on top of the header and three pointers.
  size_t bytes = sizeof(plexa_text_list) + texts.size() * sizeof(char16_t*);
  for (const std::u16string& t : texts)
    bytes += (t.size() + 1) * sizeof(char16_t);
  char* block = static_cast<char*>(std::malloc(bytes));
  if (!block)
    throw std::bad_alloc();
  auto* list = reinterpret_cast<plexa_text_list*>(block);
  // The pointers come before the characters because they need the stricter alignment, while
  // char16_t data can start right after any pointer.
  auto** slots = reinterpret_cast<const char16_t**>(block + sizeof(*list));
  auto* chars = reinterpret_cast<char16_t*>(slots + texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(chars, texts[i].data(), texts[i].size() * sizeof(char16_t));
    // Written for empty texts too, so their slot points at a lone terminator and is never null.
    chars[texts[i].size()] = 0;
    slots[i] = chars;
    // Moves past the text and its terminator, the same step that the size loop above counted. The
    // two must stay in agreement or the writes leave the block.
    chars += texts[i].size() + 1;
  }
  list->count = static_cast<uint32_t>(texts.size());
  // With no texts this points just past the header, so a reader has to go by count and not test
  // the pointer for null.
  list->texts = slots;
  return list;
}

}  // namespace facade

// The pattern for the raises below: the lambda refers to the arguments by reference, so it is only
// valid while this call is running, and the BSTR it makes is shared by all sinks that Fire calls.
void CPlexa::Fire_OnLoginStatusChanged(int32_t state,
                                       std::u16string_view text,
                                       int32_t zero,
                                       int32_t detail) {
  raise([&] {
    event_text t(text);
    Fire(&IPlexaEvents::OnLoginStatusChanged, state, t.get(), zero, detail);
  });
}

void CPlexa::Fire_OnSyncStatusChanged(int32_t value,
                                      int32_t sync_state,
                                      std::u16string_view text) {
  raise([&] {
    event_text t(text);
    Fire(&IPlexaEvents::OnSyncStatusChanged, value, sync_state, t.get());
  });
}

void CPlexa::Fire_OnNetDiskStatusChanged(int64_t used_bytes,
                                         int64_t total_bytes) {
  raise([&] {
    Fire(&IPlexaEvents::OnNetDiskStatusChanged, used_bytes, total_bytes);
  });
}

// All three texts are allocated before Fire is reached. If the third fails, unwinding frees the
// first two and no sink has been called.
void CPlexa::Fire_OnUserDirectoryTreeChanged(int32_t kind,
                                             int32_t zero,
                                             std::u16string_view title,
                                             std::u16string_view message,
                                             std::u16string_view path) {
  raise([&] {
    event_text t(title), m(message), p(path);
    Fire(&IPlexaEvents::OnUserDirectoryTreeChanged, kind, zero, t.get(),
         m.get(), p.get());
  });
}

// The three narrow strings go out as a byte count followed by a pointer, with no BSTR and no copy.
// A view need not be terminated, so a sink must read by the count, and only during the call.
void CPlexa::Fire_OnGetWebLoginUrl(int32_t result,
                                   std::string_view session_key,
                                   int64_t user_id,
                                   std::string_view authcode,
                                   std::string_view login_name) {
  raise([&] {
    Fire(&IPlexaEvents::OnGetWebLoginUrl, result,
         static_cast<uint32_t>(session_key.size()), session_key.data(), user_id,
         static_cast<uint32_t>(authcode.size()), authcode.data(),
         static_cast<uint32_t>(login_name.size()), login_name.data());
  });
}

void CPlexa::Fire_OnUpdateInfoChanged(int32_t value,
                                      std::u16string_view text,
                                      std::u16string_view json,
                                      int32_t second,
                                      int32_t third) {
  raise([&] {
    event_text t(text), j(json);
    Fire(&IPlexaEvents::OnUpdateInfoChanged, value, t.get(), j.get(), second,
         third);
  });
}

// Unlike the upload list of Fire_OnUploadCloudFiles, this block stays with the raise: the sinks
// share it and it is freed after the last of them.
void CPlexa::Fire_OnFileUploadCompleted(
    const std::vector<transfer_result>& files) {
  raise([&] {
    transfer_block block(files);
    Fire(&IPlexaEvents::OnFileUploadCompleted, block.get());
  });
}

void CPlexa::Fire_OnFileDownloadCompleted(
    const std::vector<transfer_result>& files) {
  raise([&] {
    transfer_block block(files);
    Fire(&IPlexaEvents::OnFileDownloadCompleted, block.get());
  });
}

void CPlexa::Fire_OnIconChanged(std::u16string_view local_path) {
  raise([&] {
    event_text t(local_path);
    Fire(&IPlexaEvents::OnIconChanged, t.get());
  });
}

void CPlexa::Fire_OnRegisterAccountResult(int32_t result,
                                          std::u16string_view text) {
  raise([&] {
    event_text t(text);
    Fire(&IPlexaEvents::OnRegisterAccountResult, result, t.get());
  });
}

void CPlexa::Fire_OnDBCorrupt() {
  raise([&] { Fire(&IPlexaEvents::OnDBCorrupt); });
}

void CPlexa::Fire_OnInvalidFileIgnored(std::u16string_view path) {
  raise([&] {
    event_text t(path);
    Fire(&IPlexaEvents::OnInvalidFileIgnored, t.get());
  });
}

// Hands the caller's pointer on as it is, null included. Nothing is copied here, so the tree must
// stay valid until the raise returns, and the sinks all see the same one.
void CPlexa::Fire_OnGetSelSyncList(sel_sync_list* list) {
  raise([&] { Fire(&IPlexaEvents::OnGetSelSyncList, list); });
}

void CPlexa::Fire_OnSetSelSync(int32_t result) {
  raise([&] { Fire(&IPlexaEvents::OnSetSelSync, result); });
}

void CPlexa::Fire_OnIsSelSync(int32_t one) {
  raise([&] { Fire(&IPlexaEvents::OnIsSelSync, one); });
}

void CPlexa::Fire_OnRebuildSharingIcon(std::u16string_view path) {
  raise([&] {
    event_text t(path);
    Fire(&IPlexaEvents::OnRebuildSharingIcon, t.get());
  });
}

void CPlexa::Fire_OnTips(std::u16string_view title,
                         std::u16string_view message,
                         int32_t display_ms,
                         int32_t kind,
                         int32_t zero) {
  raise([&] {
    event_text t(title), m(message);
    Fire(&IPlexaEvents::OnTips, t.get(), m.get(), display_ms, kind, zero);
  });
}

// The slot takes two numbers, but the first is fixed at 0: a raise with 9 arrives as (0, 9).
void CPlexa::Fire_OnRequestOpenWeb(int32_t value) {
  raise([&] { Fire(&IPlexaEvents::OnRequestOpenWeb, int32_t{0}, value); });
}

void CPlexa::Fire_OnQuitAfterTaskStopOk(int32_t timed_out) {
  raise([&] { Fire(&IPlexaEvents::OnQuitAfterTaskStopOk, timed_out); });
}

void CPlexa::Fire_OnShareList(int32_t result, shared_folder_list* list) {
  raise([&] { Fire(&IPlexaEvents::OnShareList, result, list); });
}

void CPlexa::Fire_OnShareAccept(int32_t result) {
  raise([&] { Fire(&IPlexaEvents::OnShareAccept, result); });
}

void CPlexa::Fire_OnShareInvite(int32_t result, share_invite_result* reply) {
  raise([&] { Fire(&IPlexaEvents::OnShareInvite, result, reply); });
}

void CPlexa::Fire_OnClickShareDir(std::u16string_view path, int32_t code) {
  raise([&] {
    event_text t(path);
    Fire(&IPlexaEvents::OnClickShareDir, t.get(), code);
  });
}

void CPlexa::Fire_OnSendPhoneCode(int32_t result) {
  raise([&] { Fire(&IPlexaEvents::OnSendPhoneCode, result); });
}

// Mixes two kinds of ownership: the three texts are shared and freed here, while the membership
// block is given away to each sink.
void CPlexa::Fire_OnAccountDetails(int32_t result,
                                   std::u16string_view email,
                                   std::u16string_view phone,
                                   int64_t user_id,
                                   int32_t email_state,
                                   int32_t phone_state,
                                   const uint8_t* membership,
                                   std::u16string_view nickname) {
  raise([&] {
    event_text e(email), p(phone), n(nickname);
    // Uses ForEachSink instead of Fire because the block differs from sink to sink, whereas Fire
    // is given one set of arguments for all.
    ForEachSink([&](IPlexaEvents* sink) {
      uint8_t* copy = nullptr;
      // A null membership is passed on as null and nothing is allocated, so a sink must test the
      // pointer before reading it.
      if (membership) {
        copy = static_cast<uint8_t*>(std::malloc(kMembershipBytes));
        if (!copy)
          throw std::bad_alloc();
        std::memcpy(copy, membership, kMembershipBytes);
      }
      // From this call on the copy belongs to the sink, and nothing here frees it. It comes from
      // malloc, so the sink releases it with free.
      sink->OnAccountDetails(result, e.get(), p.get(), user_id, email_state,
                             phone_state, copy, n.get());
    });
  });
}

void CPlexa::Fire_OnSendPhoneSMSResult(int32_t result,
                                       std::u16string_view text) {
  raise([&] {
    event_text t(text);
    Fire(&IPlexaEvents::OnSendPhoneSMSResult, result, t.get());
  });
}

void CPlexa::Fire_OnCreateShareFolderInternalResult(
    int32_t one,
    int32_t result,
    std::u16string_view link,
    int64_t share_id,
    std::u16string_view folder,
    std::u16string_view creator) {
  raise([&] {
    event_text l(link), f(folder), c(creator);
    Fire(&IPlexaEvents::OnCreateShareFolderInternalResult, one, result, l.get(),
         share_id, f.get(), c.get());
  });
}

void CPlexa::Fire_OnCreateShareSingleFileExternalResult(
    int32_t one,
    int32_t result,
    std::u16string_view link,
    std::u16string_view link_key,
    int32_t status,
    std::u16string_view message) {
  raise([&] {
    event_text l(link), k(link_key), m(message);
    Fire(&IPlexaEvents::OnCreateShareSingleFileExternalResult, one, result,
         l.get(), k.get(), status, m.get());
  });
}

void CPlexa::Fire_OnCloseShareSingleFileExternalResult(int32_t first,
                                                       int32_t second) {
  raise([&] {
    Fire(&IPlexaEvents::OnCloseShareSingleFileExternalResult, first, second);
  });
}

void CPlexa::Fire_OnGetOperatrionHistory() {
  raise([&] { Fire(&IPlexaEvents::OnGetOperatrionHistory); });
}

void CPlexa::Fire_OnSendMergeInfo(merge_account_list* accounts) {
  raise([&] { Fire(&IPlexaEvents::OnSendMergeInfo, accounts); });
}

void CPlexa::Fire_OnMergeAccountResult(int32_t result, int64_t user_id) {
  raise([&] { Fire(&IPlexaEvents::OnMergeAccountResult, result, user_id); });
}

void CPlexa::Fire_OnSendAccountActive(int32_t first, int32_t second) {
  raise([&] { Fire(&IPlexaEvents::OnSendAccountActive, first, second); });
}

void CPlexa::Fire_OnGetCaptchaResult(captcha_reply* reply) {
  raise([&] { Fire(&IPlexaEvents::OnGetCaptchaResult, reply); });
}

void CPlexa::Fire_Reserved37(int32_t value) {
  raise([&] { Fire(&IPlexaEvents::Reserved37, value); });
}

void CPlexa::Fire_OnDirResynced(int32_t zero) {
  raise([&] { Fire(&IPlexaEvents::OnDirResynced, zero); });
}

void CPlexa::Fire_OnDeleteCloudFiles(int32_t result) {
  raise([&] { Fire(&IPlexaEvents::OnDeleteCloudFiles, result); });
}

void CPlexa::Fire_OnRenameCloudFile(int32_t result) {
  raise([&] { Fire(&IPlexaEvents::OnRenameCloudFile, result); });
}

// The slot's second argument is always null here. The cast gives it the type void*, where a bare
// nullptr would have the type std::nullptr_t.
void CPlexa::Fire_OnCopyCloudFiles(int32_t result) {
  raise([&] {
    Fire(&IPlexaEvents::OnCopyCloudFiles, result, static_cast<void*>(nullptr));
  });
}

void CPlexa::Fire_OnMoveCloudFiles(int32_t result) {
  raise([&] {
    Fire(&IPlexaEvents::OnMoveCloudFiles, result, static_cast<void*>(nullptr));
  });
}

// Passes an untyped pointer through without looking at it or taking ownership.
void CPlexa::Fire_Reserved43(void* pointer) {
  raise([&] { Fire(&IPlexaEvents::Reserved43, pointer); });
}

// Lends the list instead of giving it away: the view points into the caller's strings and into a
// local vector, both of which must outlive Fire. A sink must not free it or keep it.
void CPlexa::Fire_OnCacheCloudFiles(const std::vector<std::u16string>& files,
                                    int32_t zero) {
  raise([&] {
    std::vector<const char16_t*> texts;
    for (const std::u16string& f : files)
      texts.push_back(f.c_str());
    // Made after the loop, since a push_back may move the vector's storage and leave an earlier
    // data() pointer dangling.
    plexa_text_list view{static_cast<uint32_t>(texts.size()), texts.data()};
    Fire(&IPlexaEvents::OnCacheCloudFiles, &view, zero);
  });
}

// Ownership passes to the sink, so the packed block is built anew for each one, in contrast to the
// borrowed view of Fire_OnCacheCloudFiles.
void CPlexa::Fire_OnUploadCloudFiles(const std::vector<std::u16string>& paths) {
  raise([&] {
    ForEachSink([&](IPlexaEvents* sink) {
      sink->OnUploadCloudFiles(new_text_list_block(paths));
    });
  });
}

// Sinks get a local path where the server path maps into the sync folder, and otherwise the server
// path itself in UTF-16. So /新建/a arrives below the local root, while /../etc arrives unchanged,
// and a sink cannot assume that the text is a local path.
void CPlexa::Fire_OnAddCloudDir(std::string_view server_path_utf8,
                                int32_t result) {
  raise([&] {
    const std::u16string wide = platform::utf8_to_utf16(server_path_utf8);
    local_path local;
    const std::u16string text =
        server_to_local_path(server_path(wide), &local) ? local.str() : wide;
    ForEachSink([&](IPlexaEvents* sink) {
      // Made inside the loop, so each sink gets a BSTR of its own that is freed when its call
      // returns.
      event_text t(text);
      sink->OnAddCloudDir(t.get(), result);
    });
  });
}

// Takes a function instead of a list so that the copying is left until a sink is there to receive
// the result. It is called once per sink, and each call must return a separate block.
void CPlexa::Fire_OnSearchFile(
    const std::function<search_result_list*()>& make_copy,
    int32_t result) {
  raise([&] {
    ForEachSink([&](IPlexaEvents* sink) {
      // An empty function stands for "no list" and gives each sink null. Calling it without this
      // test would throw std::bad_function_call.
      sink->OnSearchFile(make_copy ? make_copy() : nullptr, result);
    });
  });
}

void CPlexa::Fire_OnNotifySelectSync() {
  raise([&] { Fire(&IPlexaEvents::OnNotifySelectSync); });
}

void CPlexa::Fire_OnOperationItems(operation_item_list* items, int32_t flag) {
  raise([&] { Fire(&IPlexaEvents::OnOperationItems, items, flag); });
}

void CPlexa::Fire_OnPushActivityRecords(activity_record_set* set) {
  raise([&] { Fire(&IPlexaEvents::OnPushActivityRecords, set); });
}

void CPlexa::Fire_NotifyHaveActivitiesUpdate() {
  raise([&] { Fire(&IPlexaEvents::NotifyHaveActivitiesUpdate); });
}

void CPlexa::Fire_OnAdjustAccountInfo(merge_account_list* accounts,
                                      int32_t first,
                                      int32_t second,
                                      int32_t third,
                                      int32_t fourth) {
  raise([&] {
    Fire(&IPlexaEvents::OnAdjustAccountInfo, accounts, first, second, third,
         fourth);
  });
}

void CPlexa::Fire_OnAdjustAccountResult(int32_t result,
                                        int64_t user_id,
                                        int32_t value) {
  raise([&] {
    Fire(&IPlexaEvents::OnAdjustAccountResult, result, user_id, value);
  });
}

// Keeps null and empty apart: a null set reaches the sinks as null, a set without items as a list
// with count 0. The entries hold pointers into the strings of the set, so the set must not change
// during the raise.
void CPlexa::Fire_OnGetBannerInfo(banner_set* banners) {
  // The interface's layout over the engine's records, which outlive the
  // event.
  std::vector<banner_entry> entries;
  if (banners) {
    entries.reserve(banners->items.size());
    for (const engine::banner_item& b : banners->items) {
      banner_entry e{};
      e.id = b.id;
      e.stoped_at = b.stoped_at;
      // The order of this table is what a sink sees: position i here becomes sizes[i] and data[i]
      // there, for example index 3 for the image URL. Reordering it changes the interface without
      // any compile error.
      const std::string* fields[kBannerFieldCount] = {
          &b.h5_url,    &b.name,       &b.position,
          &b.image_url, &b.image_data, &b.image_format};
      for (uint32_t i = 0; i < kBannerFieldCount; ++i) {
        // Sizes are in bytes without the terminator. A field may contain zero bytes, so a sink
        // should go by the size and not search for the end.
        e.sizes[i] = static_cast<uint32_t>(fields[i]->size());
        e.data[i] = fields[i]->data();
      }
      entries.push_back(e);
    }
  }
  // The data pointer is taken only now, when no further push_back can move the entries. Both list
  // and entries live until the raise below has returned.
  banner_list list{static_cast<uint32_t>(entries.size()), entries.data()};
  raise([&] {
    Fire(&IPlexaEvents::OnGetBannerInfo, banners ? &list : nullptr);
  });
}

// Only the path is copied. The image bytes are lent together with their length, so a sink that
// needs them later must copy them during the call.
void CPlexa::Fire_OnGetThumbnail(std::u16string_view path,
                                 int32_t type,
                                 const uint8_t* data,
                                 int32_t length) {
  raise([&] {
    event_text t(path);
    Fire(&IPlexaEvents::OnGetThumbnail, t.get(), type, data, length);
  });
}

void CPlexa::Fire_OnConvertToleveldb(int32_t progress) {
  raise([&] { Fire(&IPlexaEvents::OnConvertToleveldb, progress); });
}

}  // namespace engine
