/*
 * Runs one storage download from address to final report. A start builds an address signed with
 * token, timestamp and acl, chooses the folder and file names, then creates either an IP2sp task
 * or a small-file task and holds it in task_. While the transfer lives, LAN searches and a
 * block-id request may feed it through callbacks that are cancelled before the task lets go of
 * them. The end of a transfer arrives as an event, stops the search for a single file and is
 * passed to the manager. Since an ending transfer may still write its state file, the side files
 * are removed after task_ is released.
 */
#include "engine/download/storage_download_task.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/io_dl_task_mgr.h"
#include "engine/download/tiny_task.h"
#include "engine/lan/lan_request_key.h"
#include "engine/web/app_key_store.h"
#include "engine/web/thumbnail_handler.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"
#include "platform/error/win32_error.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// tiny_file_download composes this same path itself and takes only the query from the address, so
// the two spellings must stay equal.
constexpr char kFilePath[] = "/rest/1.0/file";
constexpr char kBatchName[] = "batch_tiny_test";
// The queue's code of a download that failed for want of disk space.
constexpr int32_t kDiskFullCode = 10003;

// Reads little-endian whatever the host's byte order, and needs no alignment: the bytes 01 02
// followed by six zeros give 0x0201, which is 513.
uint64_t read_u64(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | at[i];
  return v;
}

// Widens byte by byte without decoding, so it is right for ASCII only.
std::u16string wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Splits at either kind of slash: "a/b.txt" gives "b.txt", a path without a slash comes back
// whole, and one ending in a slash gives an empty name.
std::u16string last_component(const std::u16string& path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

// An empty folder adds no slash, so the name stays relative instead of becoming a path from the
// root.
std::u16string join(const local_path& folder, const std::u16string& name) {
  std::u16string out = folder.str();
  if (!out.empty() && out.back() != u'/')
    out += u'/';
  return out + name;
}

// The error_code form does not throw; a path that cannot be examined counts as absent.
bool exists(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::exists(platform::utf16_to_utf8(path), ec);
}

// "https://" and the TLS port when the storage requests go over TLS.
bool finish_address(std::string text, url_parts* out) {
  if (!parse_url(text, out))
    return false;
  // Done after parsing, so the TLS port replaces one the host text may have named.
  if (credentials_use_tls()) {
    out->scheme = "https://";
    out->port = frame_client::https_port_setting();
  }
  return true;
}

// The LAN address goes to another machine's block server, which speaks
// plain HTTP, and carries neither the session nor the token: only the
// engine's use-HTTPS flag switches it to TLS, not the storage requests'
// choice.
bool finish_lan_address(std::string text, url_parts* out) {
  if (!parse_url(text, out))
    return false;
  if (frame_client::use_https_port()) {
    out->scheme = "https://";
    out->port = frame_client::https_port_setting();
  }
  return true;
}

}  // namespace

// The parts are joined without separators: ids "12" and timestamp 34 digest "1234uidacl" followed
// by the key. Ids and timestamp must be exactly those put in the address, or the digest no longer
// matches the request.
std::string download_acl(const std::string& file_ids, uint64_t timestamp) {
  const std::string d = dll_factory::md5_digest_of(
      file_ids + std::to_string(timestamp) + "uid" + "acl" + get_app_key(3));
  return hex_encode_lower(d.data(), d.size());
}

// A cancelled callback drops the results here. The task gives up its own reference to this object
// during the call, so nothing of it may be touched afterwards.
void lan_search_callback::deliver(std::unique_ptr<lan_search_results> r) {
  if (task_)
    task_->on_lan_search_result(std::move(r));
}

void block_list_callback::deliver(const std::vector<std::string>& hashes) {
  if (task_)
    task_->on_block_list(hashes);
}

storage_download_task::storage_download_task(io_dl_task_mgr* manager,
                                             io_dl_task_links* links)
    : manager_(manager), links_(links) {}

// The callbacks and the timer hold plain pointers to this object, so they are cut off before it
// goes away.
storage_download_task::~storage_download_task() {
  stop_lan_search();
  cancel_block_list();
  drop_task();
}

void storage_download_task::AddRef() {
  refs_.fetch_add(1, std::memory_order_relaxed);
}

// The count starts at 1 for the creator. The acquire-release order makes what other holders wrote
// before their release visible to the one that deletes.
void storage_download_task::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

// On failure the output string is left as it was.
bool storage_download_task::make_address(const std::string& query,
                                         std::string* out) const {
  url_parts u;
  if (!finish_address("http://" + links_->download_host() + query, &u))
    return false;
  *out = u.to_string();
  return true;
}

bool storage_download_task::build_download_url(const std::string& file_ids,
                                               bool with_source,
                                               std::string* out) {
  std::string token;
  // No waiting on the frame thread: without a token the start fails and
  // the queue tries again later.
  if (!links_->get_token(token) || token.empty())
    return false;
  // Read once, because the same value must appear in the timestamp parameter and inside the acl
  // digest.
  const uint64_t time = thumbnail_timestamp();
  query_builder q(kFilePath);
  q.add("?token=", token)
      .add("&fileIds=", file_ids)
      .add("&timestamp=", std::to_string(time))
      .add("&acl=", download_acl(file_ids, time));
  if (with_source)
    q.add("&source=", get_app_key(2));
  // Percentage with two guards: started 8 and count 2 give 100 * 6 / 8 = 75. A count above started
  // would wrap the unsigned subtraction, so that case reports 1.0; with both at zero the divisor 1
  // avoids a division by zero and the result is 0.
  const uint64_t started = manager_ ? manager_->started() : 0;
  const uint64_t table = manager_ ? manager_->count() : 0;
  const double progress = started < table ? 1.0
                                          : 100.0 * double(started - table) /
                                                double(started ? started : 1);
  q.add("&user=", std::to_string(links_->account().user_id))
      .add("&speed=", std::to_string(double(total_download_speed()) / 1024))
      .add("&progress=", std::to_string(progress));
  return q.ok() && make_address(q.text(), out);
}

bool storage_download_task::build_batch_url(const batch_tiny_dl_item& batch,
                                            std::string* out) {
  std::string token;
  if (!links_->get_token(token) || token.empty())
    return false;
  // One request names the whole batch: ids "a" and "b" become "a|b", and the acl is computed over
  // that joined text, not over each id.
  std::string ids;
  for (const auto& [id, file] : batch.files) {
    if (!ids.empty())
      ids += '|';
    ids += id;
  }
  const uint64_t time = thumbnail_timestamp();
  query_builder q(kFilePath);
  q.add("?token=", token)
      .add("&fileIds=", ids)
      .add("&timestamp=", std::to_string(time))
      .add("&acl=", download_acl(ids, time));
  return q.ok() && make_address(q.text(), out);
}

bool storage_download_task::build_lan_url(
    const std::string& base,
    const std::map<std::string, std::string>& query,
    url_parts* out) {
  // The map hands out its keys sorted, so the result is stable: cid=7, fn=x and userid=5 give
  // "cid=7&userid=5&v=pc15". on_lan_search_result later looks for "&userid", which a key sorted
  // before it provides.
  std::string params;
  for (const auto& [key, value] : query) {
    // The session never leaves the machine; the file name and the cookie
    // values are not the peer's business.
    if (key == "fn" || key == "DJANGO_UID" || key == "DJANGO_ACL" ||
        key == "sessionid")
      continue;
    if (!params.empty())
      params += '&';
    params += key + "=" + escape_form_value(value);
  }
  return finish_lan_address(base + params + "&v=pc15", out);
}

// Read from info, so it means something only after start() has filled that in.
local_path storage_download_task::partial_path() const {
  return local_path(join(info.folder, info.data_name));
}

void storage_download_task::drop_task() {
  cancel_block_list();
  if (task_) {
    task_->Release();
    task_ = nullptr;
  }
  // The flag pairs each Advise with one Unadvise, and lets a later start subscribe again.
  if (advised_) {
    if (IP2sp* s = links_->p2sp())
      s->Unadvise(this);
    advised_ = false;
  }
  if (discard_on_release_) {
    discard_on_release_ = false;
    remove_side_files();
  }
}

bool storage_download_task::start(const dl_task_params& request) {
  if (task_) {
    // An earlier transfer is still held. As long as no file named by its gcid lies in the folder,
    // it simply continues; otherwise it is let go of, its files are deleted and the code below
    // starts afresh. params_ and task_path_ still describe the earlier attempt here.
    if (!exists(join(info.folder, wide(params_.gcid)))) {
      if (!resume(request))
        return false;
      start_lan_search();
      return true;
    }
    drop_task();
    if (IP2sp* s = links_->p2sp())
      s->DeleteDownloadFiles(task_path_.str());
  }
  if (request.server_url.empty() || request.gcid.empty() ||
      request.query.empty())
    return false;
  // Kept before the steps that can fail; the LAN search, the block-id request and
  // remove_side_files read this copy later.
  params_ = request;
  IP2sp* service = links_->p2sp();
  // A start that fails further down stays subscribed, and the flag keeps the retry from
  // subscribing a second time.
  if (service && !advised_) {
    service->Advise(this);
    advised_ = true;
  }
  // Without a file id the content is asked for by its gcid, and the address then also carries the
  // source parameter.
  const bool by_gcid = request.file_id.empty();
  const std::string ids = by_gcid ? request.gcid : request.file_id;
  std::string address;
  if (!build_download_url(ids, by_gcid, &address))
    return false;
  // Built before any transfer exists, so that an unusable LAN address fails the start without
  // leaving a task behind.
  url_parts lan;
  if (!request.lan_base_url.empty() &&
      !build_lan_url(request.lan_base_url, request.query, &lan))
    return false;
  info = dl_task_info();
  parse_url(address, &info.download_url);
  info.lan_url = lan;
  info.item_text = request.item_text;
  info.gcid = request.gcid;
  info.file_size = request.file_size;
  info.nsid = request.nsid;
  const bool to_cache = dl_data_in_block_cache(
      request.target_path, request.to_cache, request.file_size);
  // Cached data is named by content. Otherwise it lands beside the target: target "/sync/a/b.txt"
  // with relative path "/a/b.txt" gives folder "/sync/a", data name "b.txt.qd" and state name
  // "b.txt.cfg".
  if (to_cache) {
    info.folder = links_->block_cache_folder();
    info.data_name = wide(request.gcid) + u".qd";
    info.cfg_name = wide(request.gcid) + u".cfg";
  } else {
    std::u16string dir = request.target_path.str();
    const size_t cut = dir.find_last_of(u"/\\");
    dir = cut == std::u16string::npos ? std::u16string() : dir.substr(0, cut);
    info.folder = local_path(dir);
    info.file_name = last_component(request.relative_path.str());
    info.data_name = info.file_name + u".qd";
    info.cfg_name = info.file_name + u".cfg";
  }
  info.folder_copy = info.folder;
  info.relative_path = request.relative_path;
  info.query = request.query;
  info.target_path = request.target_path;
  info.to_cache = request.to_cache;
  info.file_id = request.file_id;
  {
    std::error_code ec;
    std::filesystem::create_directories(
        platform::utf16_to_utf8(info.folder.str()), ec);
  }
  // In the cache the transfer writes under the bare gcid, the name the check at the top of start()
  // looks for; elsewhere it writes to the ".qd" name, so the user's file is not touched by a
  // partial download.
  const std::u16string name =
      to_cache ? wide(request.gcid) : info.file_name + u".qd";
  task_path_ = local_path(join(info.folder, name));
  const std::u16string cookie = wide(kDownloadCookie);
  if (request.file_size >= kDirectDownloadSize) {
    if (!service)
      return false;
    IP2spTask* t = nullptr;
    // Data of an earlier attempt is continued only if the service accepts it for this gcid and
    // size.
    if (service->CheckResumeData(task_path_.str(), request.gcid,
                                 request.file_size) == 0)
      service->CreateTaskForFile(address, std::string(), cookie,
                                 info.folder.str(), name, request.gcid,
                                 request.file_size, &t);
    // Reached when the old data was refused or continuing it gave no task. The leftovers go first,
    // so the new task does not meet them.
    if (!t) {
      service->DeleteDownloadFiles(task_path_.str());
      if (service->CreateTask(address, std::string(), cookie, info.folder.str(),
                              name, request.gcid, request.file_size, &t) < 0 ||
          !t)
        return false;
    }
    task_ = t;
    // Asked only once task_ is set, since on_block_list ignores ids without a task. A file of
    // exactly 4 MiB does not ask, one byte more does.
    if (request.file_size > kBlockIdsAbove)
      ask_block_list();
  } else {
    if (!DownloadTaskFactory::GetInstance()->CreateTask(
            request.server_url, address, request.gcid, request.file_size,
            kDownloadCookie, this, &task_))
      return false;
    // The manager looks for the data in the same folder.
    static_cast<CTinyTask*>(task_)->set_cache_folder(info.folder);
    if (manager_)
      static_cast<CTinyTask*>(task_)->set_connections(manager_->connections());
  }
  // The proxy is looked up for the download host and set before resume() starts the transfer.
  frame_client::proxy_info proxy;
  frame_client::get_proxy_info_for(links_->download_host(), &proxy);
  if (proxy.type != frame_client::proxy_type_none) {
    proxy_record record{};
    proxy.to_proxy_record(&record);
    task_->SetProxy(0, reinterpret_cast<const uint8_t*>(&record));
    task_->SetProxy(3, reinterpret_cast<const uint8_t*>(&record));
  }
  task_->SetOption(1);
  // A failed start leaves task_ in place, so the next start() goes through the resume branch at
  // the top.
  if (!resume(request))
    return false;
  start_lan_search();
  return true;
}

// The LAN address is built here only as a check; info.lan_url keeps the one start() stored.
bool storage_download_task::resume(const dl_task_params& request) {
  if (!request.lan_base_url.empty()) {
    url_parts lan;
    if (!build_lan_url(request.lan_base_url, request.query, &lan))
      return false;
  }
  return task_ && task_->Start() == 0;
}

bool storage_download_task::start_batch(batch_tiny_dl_item* batch) {
  drop_task();
  batch_ = batch;
  std::string address;
  if (!build_batch_url(*batch, &address))
    return false;
  // drop_task() above has cleared advised_, so subscribing without a test cannot double up. Data
  // of an earlier batch under the fixed name is deleted before the new one begins.
  if (IP2sp* s = links_->p2sp()) {
    s->Advise(this);
    advised_ = true;
    s->DeleteDownloadFiles(
        join(links_->block_cache_folder(), u"batch_tiny_test"));
  }
  const std::string base =
      "http://" + links_->download_host() + kFilePath + "?";
  // The reply holds each file with a record head: that bounds its length.
  if (!DownloadTaskFactory::GetInstance()->CreateTask(
          base, address, std::string(), batch->request_length(),
          kDownloadCookie, this, &task_))
    return false;
  if (manager_)
    static_cast<CTinyTask*>(task_)->set_connections(manager_->connections());
  return task_->Start() == 0;
}

// True means nothing runs any more, which includes having no task at all; false means the transfer
// was still running when Stop() returned.
bool storage_download_task::stop() {
  stop_lan_search();
  if (!task_ || !task_->IsRunning())
    return true;
  task_->Stop();
  return !task_->IsRunning();
}

void storage_download_task::release_task() {
  drop_task();
}

void storage_download_task::discard() {
  // The transfer object saves its state file when it is let go of: the
  // side files go after that, or they would come back.
  if (task_) {
    discard_on_release_ = true;
    return;
  }
  remove_side_files();
}

void storage_download_task::remove_side_files() {
  // A small file's partial file goes with its stop; a batch keeps nothing.
  if (task_path_.empty() || params_.file_size < kDirectDownloadSize)
    return;
  if (IP2sp* s = links_->p2sp())
    s->DeleteDownloadFiles(task_path_.str());
  // The signature folder's name is the task path plus ".sig", as in "b.txt.qd.sig". A folder that
  // does not exist is no error for remove_all.
  std::error_code ec;
  std::filesystem::remove_all(
      platform::utf16_to_utf8(task_path_.str()) + ".sig", ec);
}

void storage_download_task::query_progress(uint64_t* received,
                                           uint32_t* speed) {
  *received = 0;
  *speed = 0;
  if (!task_)
    return;
  // The service fills a plain byte record; the received count is picked out at its offset. If the
  // call fails, the zero set above stands.
  uint8_t record[kP2spTaskInfoSize] = {};
  if (task_->GetTaskInfo(record) == 0)
    *received = read_u64(record + kP2spTaskInfoReceived);
  uint32_t second = 0;
  task_->GetSpeed(speed, &second);
}

uint64_t storage_download_task::lan_bytes() const {
  if (!task_)
    return 0;
  // Each source is looked up by the exact address text given to AddResource, which is why
  // lan_urls_ keeps those strings. A source the task no longer knows adds nothing.
  uint64_t sum = 0;
  for (const std::string& address : lan_urls_) {
    uint8_t record[kP2spResourceInfoSize] = {};
    if (task_->GetResourceInfo(address, record) == 0)
      sum += read_u64(record + kP2spResourceReceived);
  }
  return sum;
}

void storage_download_task::set_lan_enabled(bool enabled) {
  // The search stops before the sources are cleared, so a late answer cannot add one back.
  // Repeating the current setting does nothing.
  if (!enabled && lan_state_ != kLanStopped) {
    stop_lan_search();
    if (task_)
      task_->ClearPeerResources();
    lan_urls_.clear();
  } else if (enabled && lan_state_ == kLanStopped) {
    start_lan_search();
  }
}

int32_t storage_download_task::on_task_event(IP2spTask*, int32_t) {
  return 0;
}

int32_t storage_download_task::on_task_state(IP2spTask* task, int32_t state) {
  if (!task || task != task_)
    return 0;
  // Events about a transfer other than the current one were turned away above, so an earlier task
  // cannot end this one.
  int32_t error = 0;
  task->GetErrorCode(&error);
  if (state == kP2spStopped || state == kP2spSucceeded ||
      state == kP2spFailed) {
    // A full disk ends the attempt for good: what it wrote goes, so that
    // the space is the user's again, and the queue waits for room.
    if (state == kP2spFailed &&
        (error == kDiskFullCode || error == platform::kErrorDiskFull)) {
      // Two codes can mean a full disk; both become one, so the manager has a single value to
      // test.
      error = kDiskFullCode;
      // At once, for the room; and again once the transfer object is let
      // go of, which saves its state file last.
      remove_side_files();
      discard_on_release_ = true;
    }
    stop_lan_search();
    // The block signatures the service wrote beside a file in the sync
    // folder serve nobody once the download ended (a stopped one keeps
    // them with its state file).
    if (state != kP2spStopped && !info.to_cache &&
        !dl_data_in_block_cache(info.target_path, info.to_cache,
                                info.file_size)) {
      std::error_code ec;
      std::filesystem::remove_all(
          platform::utf16_to_utf8(task_path_.str()) + ".sig", ec);
    }
    // The manager may release this object while handling the report. With one reference left, the
    // count goes 1, 2, 1 and reaches 0 only at the Release() below, after the call has returned.
    AddRef();
    manager_->notify_download_complete(this, state,
                                       state == kP2spSucceeded ? 0 : error);
    Release();
  }
  return 0;
}

void storage_download_task::on_tiny_download_done(int32_t result,
                                                  int32_t code) {
  // Small files end here instead of in on_task_state; result and code go on unchanged, under the
  // same extra reference.
  stop_lan_search();
  AddRef();
  manager_->notify_download_complete(this, result, code);
  Release();
}

void storage_download_task::on_tiny_batch_done(void* data,
                                               uint32_t length,
                                               int32_t result,
                                               int32_t code) {
  // The reply buffer is passed on with its length and is not freed here.
  AddRef();
  manager_->notify_batch_dl_complete(this, data, length, result, code);
  Release();
}

void storage_download_task::start_lan_search() {
  // The size must exceed the limit: a file of exactly 16 MiB is not searched for, and params_ must
  // already be those of the running transfer.
  if (!links_->lan_active() || params_.file_size <= kLanSearchAbove || !task_)
    return;
  // An answer to the previous search may still be under way; cancelled, it finds no task and is
  // dropped.
  if (lan_callback_)
    lan_callback_->cancel();
  lan_callback_ = std::make_shared<lan_search_callback>(this);
  links_->search_lan(params_.gcid, params_.nsid, lan_callback_, kLanSearchMs);
  lan_state_ = kLanSearching;
}

void storage_download_task::stop_lan_search() {
  // Cancelling comes before the reset because the LAN side shares the callback and may keep it
  // alive longer than this task does.
  if (lan_callback_) {
    lan_callback_->cancel();
    lan_callback_.reset();
  }
  if (lan_state_ != kLanStopped)
    kill_timer(this, kLanTimer);
  lan_state_ = kLanStopped;
}

void storage_download_task::ask_block_list() {
  cancel_block_list();
  block_list_ = std::make_shared<block_list_callback>(this);
  links_->fetch_block_list(params_.gcid, block_list_);
}

void storage_download_task::cancel_block_list() {
  if (block_list_) {
    block_list_->cancel();
    block_list_.reset();
  }
}

void storage_download_task::on_block_list(
    const std::vector<std::string>& hashes) {
  // The request is answered, so a later cancel_block_list() has nothing left to cancel.
  block_list_.reset();
  // Without the service's ids the finished file is still checked whole.
  if (task_ && !hashes.empty())
    task_->SetBlockHashes(hashes);
}

bool storage_download_task::add_lan_source(const std::string& address) {
  return task_ && task_->AddResource(address, 1) == 0;
}

void storage_download_task::on_lan_search_result(
    std::unique_ptr<lan_search_results> results) {
  // Removed first, so that at most one repeat is pending when the timer is set again below.
  kill_timer(this, kLanTimer);
  for (const auto& entry : *results) {
    const lan_search_record& r = entry.second;
    lan_state_ = kLanAnswered;
    if (r.status == 1 || r.status == 2)
      continue;
    url_parts peer = info.lan_url;
    // The namespace goes in before the user id: with nsid 9, "gcid=x&userid=5" becomes
    // "gcid=x&nsid=9&userid=5". It must be in place before signing, because the signature is made
    // over the path as it then stands.
    const size_t at = peer.path.find("&userid");
    if (at == std::string::npos)
      continue;
    lan_urls_.clear();
    peer.host = r.peer_address;
    peer.port = r.peer_port;
    peer.path.insert(at, "&nsid=" + std::to_string(info.nsid));
    // The peer's block server answers only a request signed under the
    // account's key: without one there is nothing to ask it.
    if (!sign_lan_path(&peer.path, links_->account().lan_key))
      continue;
    const std::string address = peer.to_string();
    if (add_lan_source(address))
      lan_urls_.push_back(address);
  }
  // The pause is counted from this answer, not from the start of the search, so a slow search does
  // not overlap the next one.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kLanRepeatMs,
                                                       kLanTimer, false);
  if (lan_callback_) {
    lan_callback_->cancel();
    lan_callback_.reset();
  }
}

HRESULT storage_download_task::on_timer(uintptr_t id) {
  // Of the three states only kLanAnswered passes: a running search is not doubled, and a stopped
  // one is not revived by a late timer.
  if (id == kLanTimer && lan_state_ != kLanSearching &&
      lan_state_ != kLanStopped)
    start_lan_search();
  return S_OK;
}

}  // namespace engine
