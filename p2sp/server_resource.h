// A download source: one HTTP or HTTPS server address from which a task
// fetches its file. The task's origin (made with is_origin) and every server
// address added to the task are server_resources. A source keeps its
// addresses (its URL, the referrer, the current redirect target), what its
// requests carry (headers, method, body, cookies, If-Modified-Since), what
// its responses told (size, Last-Modified, content type, file name, whether
// ranges work), its dispatch state and its counters, and it makes the pipes
// to its server when the block dispatcher asks (IResource::CreatePipe).
//
// Dispatch states:
//   0 admitted, no pipe yet      set_state(0) also clears the failures
//   1 connecting                 the first pipe of a source with no data
//   2 downloading                data arrived (SR_DISPATCH_DOWNLOADING)
//   3 idle                       its last pipe ended without ruling it out
//   4 discarded                  invalidate, the last pipe ending after
//                                failures, or a disabled source class
// A source goes to 2 only from 1 until it has downloaded once; after that a
// new pipe takes it straight to 2. Its pipe quota is 0 in state 4, the
// connection limit less the failures while it downloads a file of known
// size, else 1.
//
// Path forms: the HTTP pipe tries the source's path in eight spellings (as
// detected, escaped, as given, unescaped, as UTF-8 escaped and plain, as the
// ANSI code page escaped and plain). Every form has its bytes up to 0x20 and
// 0x7F percent-encoded, so no URL or redirect target can put a line break or
// a blank into a request line.
//
// Redirects: the new target keeps the cookies handed with it only when it
// lies under the same registrable domain; it inherits the user and password
// of the source's URL only when it names none itself and has the same
// scheme, host and port (never across to another server or from https to
// http).
//
// Thread-safety: everything runs on the frame thread except the header maps
// (header_lock_) and the referer flag (flag_lock_), which any holder of the
// source's IHttpResource may use; the reference count is interlocked.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/com_utility/mutex.h"
#include "common/values/url.h"
#include "interfaces/framework.h"
#include "interfaces/peerfetch.h"
#include "p2sp/server_pipe_source.h"

namespace p2sp {

class asyn_message_handler;
class resource_info_set;
class resource_setting;
class server_pipe_link;
class server_pipe_manager;

// The root of every source: the operations the pipes, the store and the
// controller call.
class resource {
 public:
  virtual ~resource() = default;
  virtual server_pipe_link* create_pipe() = 0;
  virtual int release_pipe(server_pipe_link* pipe) = 0;
  virtual uint32_t pipe_quota() = 0;
  virtual uint32_t type() = 0;
  virtual void set_tag(int32_t tag) = 0;
  virtual int32_t tag() = 0;
  virtual std::string host_name() = 0;
  virtual std::string url_text() = 0;
  virtual bool is_origin() = 0;
  virtual bool is_marked() = 0;
  virtual int32_t speed_hint() = 0;
  virtual int32_t attribute_a() = 0;
  virtual int32_t attribute_b() = 0;
  virtual int32_t source_class() = 0;
  virtual void invalidate() = 0;
  virtual bool is_invalid() = 0;
  virtual bool reserved_query() = 0;
  virtual uint32_t count_error_block() = 0;
  virtual void byte_totals(uint64_t* received, uint64_t* other) = 0;
  virtual void set_level(uint8_t level) = 0;
  virtual uint8_t level() = 0;
  virtual void set_use_priority(uint8_t priority) = 0;
  virtual uint8_t use_priority() = 0;
};

// The data every source shares: its dispatch state, counters and its entry
// in the task's source table.
class p2sp_resource : public resource {
 public:
  virtual int scheme() = 0;
  virtual uint64_t file_size() = 0;

  uint32_t count_error_block() override { return ++error_block_count; }
  void byte_totals(uint64_t* received, uint64_t* other) override;
  // See the state notes atop; the table entry follows every change.
  virtual void set_state(const int32_t& state);
  int32_t get_dispatch_state() const { return state; }
  virtual int further_a() { return 0; }
  virtual int further_b() { return 0; }

  uint32_t failure_count = 0;
  bool reached_downloading = false;
  int32_t state = 0;
  uint32_t error_block_count = 0;
  uint32_t info_index = 0;
  std::list<uint32_t> client_numbers;
  int32_t error_code = 0;
  uint64_t received_bytes = 0;
  uint64_t other_bytes = 0;
  resource_info_set* info_set = nullptr;
};

class server_resource : public IHttpResource,
                        public IResource2,
                        public IServerResource2,
                        public p2sp_resource,
                        public CUnknownMultiThread {
 public:
  server_resource(const url_parts& url,
                  const url_parts& referrer,
                  bool is_origin,
                  int32_t speed_hint = -1,
                  int32_t source_class = 0,
                  uint8_t special_mode = 0,
                  int32_t attribute_a = -1,
                  uint64_t initial_file_size = 0);
  ~server_resource() override;

  // IUnknown, one count for every face.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // IResource
  HRESULT CreatePipe(IDataPipe** pipe) override;
  HRESULT ReleasePipe(IDataPipe* pipe) override;
  HRESULT GetPipeQuota(uint32_t* quota) override;
  HRESULT GetType(uint32_t* type) override;
  HRESULT GetTag(int32_t* tag) override;
  HRESULT GetHostName(IStringSetter* setter) override;
  HRESULT GetUrl(IStringSetter* setter) override;
  HRESULT IsOrigin() override;
  HRESULT IsMarked() override;
  HRESULT GetSpeedHint(int32_t* speed) override;
  HRESULT GetAttributeA(int32_t* value) override;
  HRESULT GetAttributeB(int32_t* value) override;
  HRESULT GetSourceClass(int32_t* value) override;
  HRESULT Invalidate() override;
  HRESULT IsInvalid() override;
  HRESULT QueryReserved() override;
  HRESULT CountErrorBlock(uint32_t* count) override;
  HRESULT GetByteTotals(uint64_t* received, uint64_t* other) override;
  // IResource2
  HRESULT SetLevel(uint8_t level) override;
  HRESULT GetLevel(uint8_t* level) override;
  HRESULT SetUsePriority(uint8_t priority) override;
  HRESULT GetUsePriority(uint8_t* priority) override;
  // IHttpResource
  HRESULT AddHeader(uint32_t name_length,
                    const char* name,
                    uint32_t value_length,
                    const char* value) override;
  HRESULT AddHeaders(const tagSTRING_ARRAY* names,
                     const tagSTRING_ARRAY* values) override;
  HRESULT GetHeader(uint32_t name_length,
                    const char* name,
                    IStringSetter* setter) override;
  HRESULT GetHeaders(const tagSTRING_ARRAY* names,
                     IStringArraySetter* setter) override;
  HRESULT SetMethod(uint32_t length, const char* method) override;
  HRESULT GetMethod(IStringSetter* setter) override;
  HRESULT SetBody(uint32_t length, const uint8_t* body) override;
  HRESULT GetBody(IStringSetter* setter) override;
  HRESULT GetReferrer(IStringSetter* setter) override;
  // IServerResource2 (server_resource_ops.cpp)
  HRESULT GetScheme(int32_t* scheme) override;
  HRESULT GetClientIdentifier(p2sp_identifier_record* record) override;
  HRESULT ReleaseClientIdentifier(
      const p2sp_identifier_record* record) override;
  HRESULT SetState(int32_t state) override;
  HRESULT GetState(int32_t* state) override;
  HRESULT GetReceivedBytes(uint64_t* bytes) override;
  HRESULT SetErrorCode(int32_t code) override;
  HRESULT GetErrorCode(int32_t* code) override;
  HRESULT AddFailure() override;
  HRESULT AddReceivedBytes(uint32_t bytes, uint32_t unused) override;
  HRESULT SetInfoValues(int32_t a, int32_t b) override;
  HRESULT GetOpenPipes(uint32_t* count) override;
  HRESULT PipeOpened() override;
  HRESULT PipeClosed() override;
  HRESULT SetMaxPipes(uint32_t count) override;
  HRESULT GetSchemeSetting(int32_t scheme, proxy_record* proxy) override;
  HRESULT GetCurrentUrl(p2sp_url_record* url) override;
  HRESULT GetUrl(p2sp_url_record* url) override;
  HRESULT GetReferrerUrl(p2sp_url_record* url) override;
  HRESULT GetRedirectUrl(p2sp_url_record* url) override;
  HRESULT GetResponseCount(uint32_t* count) override;
  HRESULT CountResponse() override;
  HRESULT SetFileName(uint32_t length, const char* name) override;
  HRESULT GetFileName(IStringSetter* setter) override;
  HRESULT GetUrlFileName(IStringSetter* setter) override;
  HRESULT GetEffectiveFileName(IStringSetter* setter) override;
  HRESULT SetRedirect(const p2sp_url_record* url,
                      const tagSTRING_ARRAY* cookies) override;
  HRESULT GetRedirectCount(uint32_t* count) override;
  HRESULT GetMaxRedirects(uint32_t* count) override;
  HRESULT GetFileSize(uint64_t* size) override;
  HRESULT SetFileSize(uint64_t size) override;
  HRESULT SetRangeSupported(int32_t value) override;
  HRESULT IsRangeSupported() override;
  HRESULT IsFileMayExist() override;
  HRESULT SetFileMayExist(int32_t value) override;
  HRESULT IsFileStateKnown() override;
  HRESULT GetInitialFileSize(uint64_t* size) override;
  HRESULT SetMarkBits(int32_t bits) override;
  HRESULT GetSpeedLimit(ISpeedLimit** limit) override;
  HRESULT GetDataOutput(IDataOutput** output) override;
  HRESULT AddEntry(uint64_t, uint32_t, uint32_t, uint32_t) override {
    return S_OK;
  }

  // The owner's message sink (IAsynMessageEvents), with a reference; E_FAIL
  // without an owner.
  HRESULT sub_task_events(IAsynMessageEvents** events);
  std::string host_name_text();

  // resource / p2sp_resource
  server_pipe_link* create_pipe() override;
  int release_pipe(server_pipe_link* pipe) override;
  uint32_t pipe_quota() override;
  uint32_t type() override { return scheme() == 3 ? 4 : 1; }
  void set_tag(int32_t value) override { tag_ = value; }
  int32_t tag() override { return tag_; }
  std::string host_name() override { return current_url().host; }
  std::string url_text() override { return url_text_; }
  bool is_origin() override { return is_origin_; }
  bool is_marked() override { return (mark_bits & 1) != 0; }
  int32_t speed_hint() override { return speed_hint_; }
  int32_t attribute_a() override { return attribute_a_; }
  int32_t attribute_b() override { return attribute_b_; }
  int32_t source_class() override { return source_class_; }
  void invalidate() override { set_state(4); }
  bool is_invalid() override { return state == 4; }
  bool reserved_query() override { return false; }
  void set_level(uint8_t value) override { level_ = value; }
  uint8_t level() override { return level_; }
  void set_use_priority(uint8_t value) override { use_priority_ = value; }
  uint8_t use_priority() override { return use_priority_; }
  int scheme() override { return get_url_scheme(current_url()); }
  uint64_t file_size() override { return file_size_; }

  // Frame thread.
  void pipe_opened();
  void pipe_closed();
  void add_received_bytes(uint32_t bytes);
  void prepare_full_paths(const url_parts& url);
  const std::vector<std::string>& full_paths() const { return full_paths_; }
  std::string effective_file_name();
  std::string url_file_name();
  void extra_header_list(std::vector<std::pair<std::string, std::string>>* out);
  void record_sent_headers(
      const std::vector<std::pair<std::string, std::string>>& headers);
  void set_send_referer(bool value);
  bool send_referer();
  void detach_pipe_sockets();
  void set_redirect(const url_parts& target,
                    const std::vector<std::string>& cookies);
  client_identifier make_client_identifier();
  void release_client_identifier(const client_identifier& identifier);
  // Cut to the record's fields; the port 0 URL gives an empty record.
  static void to_url_record(const url_parts& url, p2sp_url_record* record);
  static url_parts from_url_record(const p2sp_url_record& record);

  url_parts current_url() const;
  const url_parts& url() const { return url_; }
  const url_parts& referrer() const { return referrer_; }
  const url_parts& redirect_url() const { return redirect_url_; }
  void set_file_size(uint64_t size);
  void set_file_may_exist(bool value);
  void set_range_supported(bool value) { range_supported = value; }
  void set_file_name(const std::string& name) { file_name = name; }
  void set_system_cookie(const std::string& cookie);
  void count_response() { ++response_count; }
  void set_mark_bits(int32_t bits) { mark_bits = bits; }
  void set_max_pipes(uint32_t count) { max_pipes = count; }
  void set_settings(resource_setting* value) { settings = value; }
  uint32_t get_cur_connections() const { return open_pipes; }

  // Fields the pipes, the store and the controller read and write (frame
  // thread).
  uint8_t special_mode;
  uint64_t initial_file_size;
  std::vector<std::string> redirect_cookies;
  uint32_t redirect_count = 0;
  uint32_t response_count = 0;
  bool range_supported = true;
  std::string file_name;
  bool file_may_exist = true;
  bool file_state_known = false;
  resource_setting* settings = nullptr;
  int32_t pipe_value_a = 0;
  int32_t pipe_value_b = 0;
  uint32_t max_redirects;
  std::string last_modified;
  std::string if_modified_since;
  std::string caller_cookie;
  // The task's service cookie (its cookie text), for the service's own
  // download host only.
  std::string task_cookie;
  std::string system_cookie;
  bool system_cookie_fetched = false;
  uint32_t server_address = 0;
  std::string content_file_type;
  std::string content_type;
  int32_t mark_bits = 0;
  std::vector<std::string> response_cookies;
  uint8_t failure_kinds = 0;
  asyn_message_handler* sub_task = nullptr;
  server_pipe_manager* pipe_manager = nullptr;
  uint32_t open_pipes = 0;
  uint32_t max_pipes = 1;
  bool started = false;
  std::string method = "GET";

 private:
  HRESULT ask_owner(uint32_t message, void** out);

  url_parts url_;
  url_parts referrer_;
  bool is_origin_;
  int32_t speed_hint_;
  int32_t attribute_a_;
  uint64_t file_size_ = 0;
  url_parts redirect_url_;
  std::vector<std::string> full_paths_;
  std::string url_text_;
  int32_t source_class_;
  int32_t attribute_b_ = -1;
  int32_t tag_ = 0;
  uint8_t level_ = 255;
  uint8_t use_priority_ = 255;
  mutex flag_lock_;
  bool send_referer_ = true;  // guarded by flag_lock_
  mutex header_lock_;
  // Lower-cased name -> (name as written, value); guarded by header_lock_.
  std::map<std::string, std::pair<std::string, std::string>> extra_headers_;
  std::map<std::string, std::pair<std::string, std::string>> sent_headers_;
  std::string body_;  // a copy of the request body
};

}  // namespace p2sp
