/*
 * Turns the engine's callbacks into lines of text that can be listed, counted and waited for. Each
 * callback passes its name and arguments to note, while record builds a line, stores it in lines_
 * if the filter lets it through, wakes the waiters and hands it to on_line. Some callbacks also
 * ask the optional status object for readable lines, which tell prints. lock_ guards lines_ and
 * line_bytes_, and added_ signals new lines, so one thread can wait for what another records.
 */
#include "tools/plexa_host/host_event_sink.h"

#include <chrono>
#include <cstdlib>

#include "platform/alloc/allocator.h"
#include "platform/text/utf.h"
#include "tools/plexa_host/status_lines.h"

namespace tools {

// Answers a copy, so the caller can walk through it while other threads go on recording.
std::vector<std::string> host_event_sink::lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

// Taken before an action is started, the count serves as `from` for a wait that should ignore
// earlier lines.
size_t host_event_sink::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_.size();
}

// The array's own heap block plus line_bytes_, the sum record keeps of the strings that have a
// heap block of their own.
size_t host_event_sink::kept_bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return line_bytes_ + platform::heap_bytes_of(lines_.data());
}

// rfind with position 0 can match only at the start, so this is a prefix test that does not search
// the rest of the line. An empty prefix matches the first line looked at.
std::string host_event_sink::wait_for(const std::string& prefix,
                                      size_t from,
                                      int timeout_ms) const {
  return wait_for_line(
      [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, from,
      timeout_ms);
}

// Answers the first match at index `from` or later, or an empty string once the time is up.
// `match` runs with lock_ held: it must not call lines(), count() or another method that takes the
// lock, or the thread would block itself.
std::string host_event_sink::wait_for_line(
    const std::function<bool(const std::string&)>& match,
    size_t from,
    int timeout_ms) const {
  // One fixed end for the whole wait, so lines that wake it without matching do not prolong it.
  // The steady clock is not moved by changes of the system time.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> hold(lock_);
  // Kept across wake-ups, so each line is tested once even when many arrive.
  size_t next = from;
  for (;;) {
    for (; next < lines_.size(); ++next)
      if (match(lines_[next]))
        return lines_[next];
    // A timeout counts only when no line is left untested. One may have been added just as the
    // time ran out, and then the loop looks at it before giving up.
    if (added_.wait_until(hold, end) == std::cv_status::timeout &&
        next == lines_.size())
      return {};
  }
}

// Empty `args` still give the brackets, as in "OnDBCorrupt()". The line is put together before the
// lock is taken, which keeps the locked part short.
void host_event_sink::record(const char* name, const std::string& args) {
  // One event, one line: the engine's texts end their lines with breaks.
  std::string line = std::string(name) + "(";
  // A line break in the text becomes the two characters backslash and n, a carriage return
  // backslash and r, unless keep_breaks_ asks for the text as it is.
  for (char c : args) {
    if (c == '\n' && !keep_breaks_)
      line += "\\n";
    else if (c == '\r' && !keep_breaks_)
      line += "\\r";
    else
      line += c;
  }
  line += ")";
  // Without a filter every line is stored. A line the filter turns down is not stored and wakes
  // nobody, but on_line still hears it below.
  if (!keep || keep(line)) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
      // Measured on the stored copy, whose capacity may differ from that of `line`. A string no
      // larger than an empty one's capacity lives inside the array's element, which kept_bytes
      // already counts with the array; adding it here would count it twice.
      const std::string& kept = lines_.back();
      if (kept.capacity() > std::string().capacity())  // not in the string
        line_bytes_ += platform::heap_bytes_of(kept.data());
    }
    // After the inner block has released the lock, so a woken waiter can take it straight away.
    added_.notify_all();
  }
  // Also outside the lock, so on_line may itself call lines() or count(). The price is that two
  // threads recording together can be heard in another order than they are stored.
  heard(line);
}

// Lines for the reader, apart from the recorded ones: they go to print and are not added to
// lines_. Without a print function they are dropped.
void host_event_sink::tell(const std::vector<std::string>& lines) {
  if (!print)
    return;
  for (const std::string& line : lines)
    print(line);
}

void host_event_sink::heard(const std::string& line) {
  if (on_line)
    on_line(line);
}

// A null string is shown as "<null>" to tell it from an empty one. The length comes from
// SysStringLen, so a zero character inside the text does not cut it short.
std::string host_event_sink::text_of(BSTR b) {
  if (!b)
    return "<null>";
  return platform::utf16_to_utf8(std::u16string(b, SysStringLen(b)));
}

// Gives "null" for no list, "[]" for a list without entries and otherwise the paths with ", "
// between them. A count above 0 with a null entries pointer also gives "[]".
std::string host_event_sink::paths_of(const transfer_result_list* list) {
  if (!list)
    return "null";
  std::string out = "[";
  for (uint32_t i = 0; i < list->count && list->entries; ++i) {
    const char16_t* p = list->entries[i].path;
    // The path is a fixed array that may be filled to its last character, so the search for the
    // terminator stops at the array's size.
    size_t n = 0;
    while (n < std::size(list->entries[i].path) && p[n])
      ++n;
    out += (i ? ", " : "") + platform::utf16_to_utf8(std::u16string(p, n));
  }
  return out + "]";
}

// Each entry reads id<parent name selected: entry 7 under 3 named docs with selected 1 becomes
// "7<3 docs 1". The name is taken by its stored length, not up to a terminator.
std::string host_event_sink::tree_of(const sel_sync_list* list) {
  if (!list)
    return "null";
  std::string out = "[";
  for (uint32_t i = 0; i < list->count; ++i) {
    const sel_sync_entry& item = list->entries[i];
    out += (i ? ", " : "") + std::to_string(item.id) + "<" +
           std::to_string(item.parent_id) + " " +
           platform::utf16_to_utf8(
               std::u16string(item.name, item.name_length)) +
           " " + std::to_string(item.selected);
  }
  return out + "]";
}

// The pattern of the callbacks with status lines: the raw event is noted first, then the readable
// form is printed if a status object is set. Only `state` goes into the readable form.
HRESULT host_event_sink::OnLoginStatusChanged(int32_t state,
                                              BSTR text,
                                              int32_t zero,
                                              int32_t detail) {
  note("OnLoginStatusChanged", state, text, zero, detail);
  if (status)
    tell(status->login_status(state));
  return S_OK;
}

HRESULT host_event_sink::OnSyncStatusChanged(int32_t value,
                                             int32_t sync_state,
                                             BSTR text) {
  note("OnSyncStatusChanged", value, sync_state, text);
  if (status)
    tell(status->sync_status(value, sync_state));
  return S_OK;
}

HRESULT host_event_sink::OnNetDiskStatusChanged(int64_t used_bytes,
                                                int64_t total_bytes) {
  note("OnNetDiskStatusChanged", used_bytes, total_bytes);
  if (status)
    tell(status->disk_status(used_bytes, total_bytes));
  return S_OK;
}

// notice takes the path before the message, the reverse of the order here. The title appears only
// in the noted event, and a null path or message reaches notice as "<null>".
HRESULT host_event_sink::OnUserDirectoryTreeChanged(int32_t kind,
                                                    int32_t zero,
                                                    BSTR title,
                                                    BSTR message,
                                                    BSTR path) {
  note("OnUserDirectoryTreeChanged", kind, zero, title, message, path);
  if (status)
    tell(status->notice(kind, zero, text_of(path), text_of(message)));
  return S_OK;
}

// The session key and the authorization code open the account's web pages:
// they are not written anywhere a line may end up.
HRESULT host_event_sink::OnGetWebLoginUrl(int32_t result,
                                          uint32_t,
                                          const char*,
                                          int64_t user_id,
                                          uint32_t,
                                          const char*,
                                          uint32_t login_name_length,
                                          const char* login_name) {
  // The name comes with a length and is copied by it, with no need for a terminator; a null name
  // is noted as empty text. The unnamed parameters are the ones left out.
  return note(
      "OnGetWebLoginUrl", result, user_id,
      login_name ? std::string(login_name, login_name_length) : std::string());
}

// Only the JSON goes to the status object, and a null one arrives there as the text "<null>", so
// status_object has to cope with text that is not JSON.
HRESULT host_event_sink::OnUpdateInfoChanged(int32_t value,
                                             BSTR text,
                                             BSTR json,
                                             int32_t second,
                                             int32_t third) {
  note("OnUpdateInfoChanged", value, text, json, second, third);
  if (status)
    tell(status->status_object(text_of(json)));
  return S_OK;
}

// With nothing to do after noting, the result of note is the answer to the engine; callbacks that
// go on to print, call back or free answer S_OK themselves.
HRESULT host_event_sink::OnFileUploadCompleted(transfer_result_list* list) {
  return note("OnFileUploadCompleted", paths_of(list));
}

HRESULT host_event_sink::OnFileDownloadCompleted(transfer_result_list* list) {
  return note("OnFileDownloadCompleted", paths_of(list));
}

HRESULT host_event_sink::OnIconChanged(BSTR local_path) {
  return note("OnIconChanged", local_path);
}

HRESULT host_event_sink::OnRegisterAccountResult(int32_t result, BSTR text) {
  return note("OnRegisterAccountResult", result, text);
}

// The handler is optional and runs on the engine's calling thread, after the event has been noted
// and before the engine gets its answer.
HRESULT host_event_sink::OnDBCorrupt() {
  note("OnDBCorrupt");
  if (on_db_corrupt)
    on_db_corrupt();
  return S_OK;
}

HRESULT host_event_sink::OnInvalidFileIgnored(BSTR path) {
  note("OnInvalidFileIgnored", path);
  if (status)
    tell(status->invalid_file(text_of(path)));
  return S_OK;
}

// The tree is turned into text during the call, so the noted event does not depend on the list
// afterwards.
HRESULT host_event_sink::OnGetSelSyncList(sel_sync_list* list) {
  return note("OnGetSelSyncList", tree_of(list));
}

HRESULT host_event_sink::OnSetSelSync(int32_t result) {
  return note("OnSetSelSync", result);
}

HRESULT host_event_sink::OnIsSelSync(int32_t one) {
  return note("OnIsSelSync", one);
}

HRESULT host_event_sink::OnRebuildSharingIcon(BSTR path) {
  return note("OnRebuildSharingIcon", path);
}

HRESULT host_event_sink::OnTips(BSTR title,
                                BSTR message,
                                int32_t display_ms,
                                int32_t kind,
                                int32_t zero) {
  return note("OnTips", title, message, display_ms, kind, zero);
}

HRESULT host_event_sink::OnRequestOpenWeb(int32_t zero, int32_t value) {
  return note("OnRequestOpenWeb", zero, value);
}

HRESULT host_event_sink::OnQuitAfterTaskStopOk(int32_t timed_out) {
  return note("OnQuitAfterTaskStopOk", timed_out);
}

HRESULT host_event_sink::OnShareList(int32_t result, shared_folder_list* list) {
  return note("OnShareList", result, list);
}

HRESULT host_event_sink::OnShareAccept(int32_t result) {
  return note("OnShareAccept", result);
}

HRESULT host_event_sink::OnShareInvite(int32_t result,
                                       share_invite_result* reply) {
  return note("OnShareInvite", result, reply);
}

HRESULT host_event_sink::OnClickShareDir(BSTR path, int32_t code) {
  return note("OnClickShareDir", path, code);
}

HRESULT host_event_sink::OnSendPhoneCode(int32_t result) {
  return note("OnSendPhoneCode", result);
}

HRESULT host_event_sink::OnAccountDetails(int32_t result,
                                          BSTR email,
                                          BSTR phone,
                                          int64_t user_id,
                                          int32_t email_state,
                                          int32_t phone_state,
                                          uint8_t* membership,
                                          BSTR nickname) {
  note("OnAccountDetails", result, email, phone, user_id, email_state,
       phone_state, membership, nickname);
  // The block passes to this sink with the call, so it must come from malloc and the caller must
  // not use it again. It is freed after note, which is given the pointer; a null is harmless to
  // free.
  std::free(membership);
  return S_OK;
}

HRESULT host_event_sink::OnSendPhoneSMSResult(int32_t result, BSTR text) {
  return note("OnSendPhoneSMSResult", result, text);
}

HRESULT host_event_sink::OnCreateShareFolderInternalResult(int32_t one,
                                                           int32_t result,
                                                           BSTR link,
                                                           int64_t share_id,
                                                           BSTR folder,
                                                           BSTR creator) {
  return note("OnCreateShareFolderInternalResult", one, result, link, share_id,
              folder, creator);
}

// The parameter `status` hides the member of that name in this method: here it is the number the
// engine sends, not the object that makes status lines.
HRESULT host_event_sink::OnCreateShareSingleFileExternalResult(int32_t one,
                                                               int32_t result,
                                                               BSTR link,
                                                               BSTR link_key,
                                                               int32_t status,
                                                               BSTR message) {
  return note("OnCreateShareSingleFileExternalResult", one, result, link,
              link_key, status, message);
}

HRESULT host_event_sink::OnCloseShareSingleFileExternalResult(int32_t first,
                                                              int32_t second) {
  return note("OnCloseShareSingleFileExternalResult", first, second);
}

HRESULT host_event_sink::OnGetOperatrionHistory() {
  return note("OnGetOperatrionHistory");
}

HRESULT host_event_sink::OnSendMergeInfo(merge_account_list* accounts) {
  return note("OnSendMergeInfo", accounts);
}

HRESULT host_event_sink::OnMergeAccountResult(int32_t result, int64_t user_id) {
  return note("OnMergeAccountResult", result, user_id);
}

HRESULT host_event_sink::OnSendAccountActive(int32_t first, int32_t second) {
  return note("OnSendAccountActive", first, second);
}

HRESULT host_event_sink::OnGetCaptchaResult(captcha_reply* reply) {
  return note("OnGetCaptchaResult", reply);
}

HRESULT host_event_sink::Reserved37(int32_t value) {
  return note("Reserved37", value);
}

HRESULT host_event_sink::OnDirResynced(int32_t zero) {
  return note("OnDirResynced", zero);
}

HRESULT host_event_sink::OnDeleteCloudFiles(int32_t result) {
  return note("OnDeleteCloudFiles", result);
}

HRESULT host_event_sink::OnRenameCloudFile(int32_t result) {
  return note("OnRenameCloudFile", result);
}

HRESULT host_event_sink::OnCopyCloudFiles(int32_t result, void* null) {
  return note("OnCopyCloudFiles", result, null);
}

HRESULT host_event_sink::OnMoveCloudFiles(int32_t result, void* null) {
  return note("OnMoveCloudFiles", result, null);
}

HRESULT host_event_sink::Reserved43(void* pointer) {
  return note("Reserved43", pointer);
}

HRESULT host_event_sink::OnCacheCloudFiles(plexa_text_list* files,
                                           int32_t zero) {
  return note("OnCacheCloudFiles", files, zero);
}

// Takes over `paths` and frees it with a single call. The texts are therefore copied into one
// string first, such as "[a, b]"; a null entry becomes empty text between the commas.
HRESULT host_event_sink::OnUploadCloudFiles(plexa_text_list* paths) {
  std::string texts = "[";
  for (uint32_t i = 0; paths && i < paths->count; ++i)
    texts += (i ? ", " : "") +
             platform::utf16_to_utf8(paths->texts[i] ? paths->texts[i] : u"");
  // A null list skips the loop and is noted as "null", which keeps it apart from an empty list,
  // "[]".
  note("OnUploadCloudFiles", paths ? texts + "]" : std::string("null"));
  std::free(paths);
  return S_OK;
}

HRESULT host_event_sink::OnAddCloudDir(BSTR local_path, int32_t result) {
  return note("OnAddCloudDir", local_path, result);
}

HRESULT host_event_sink::Reserved47(int32_t first, int32_t second) {
  return note("Reserved47", first, second);
}

// The list comes before the result here, unlike in OnShareList, and the arguments are noted in
// that order.
HRESULT host_event_sink::OnSearchFile(search_result_list* results,
                                      int32_t result) {
  return note("OnSearchFile", results, result);
}

HRESULT host_event_sink::OnNotifySelectSync() {
  return note("OnNotifySelectSync");
}

HRESULT host_event_sink::Reserved50(int32_t value) {
  return note("Reserved50", value);
}

HRESULT host_event_sink::Reserved51(int32_t value) {
  return note("Reserved51", value);
}

HRESULT host_event_sink::OnOperationItems(operation_item_list* items,
                                          int32_t flag) {
  return note("OnOperationItems", items, flag);
}

HRESULT host_event_sink::OnPushActivityRecords(activity_record_set* set) {
  return note("OnPushActivityRecords", set);
}

HRESULT host_event_sink::NotifyHaveActivitiesUpdate() {
  return note("NotifyHaveActivitiesUpdate");
}

HRESULT host_event_sink::OnAdjustAccountInfo(merge_account_list* accounts,
                                             int32_t first,
                                             int32_t second,
                                             int32_t third,
                                             int32_t fourth) {
  return note("OnAdjustAccountInfo", accounts, first, second, third, fourth);
}

HRESULT host_event_sink::OnAdjustAccountResult(int32_t result,
                                               int64_t user_id,
                                               int32_t value) {
  return note("OnAdjustAccountResult", result, user_id, value);
}

HRESULT host_event_sink::OnGetBannerInfo(banner_list* banners) {
  return note("OnGetBannerInfo", banners);
}

// The bytes are const and are not freed here: they stay the caller's, unlike the blocks of
// OnAccountDetails and OnUploadCloudFiles.
HRESULT host_event_sink::OnGetThumbnail(BSTR path,
                                        int32_t type,
                                        const uint8_t* data,
                                        int32_t length) {
  return note("OnGetThumbnail", path, type, data, length);
}

HRESULT host_event_sink::OnConvertToleveldb(int32_t progress) {
  return note("OnConvertToleveldb", progress);
}

}  // namespace tools
