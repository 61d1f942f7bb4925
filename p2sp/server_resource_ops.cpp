// The server operations of a download source: IServerResource2, the pipes'
// client identifiers, redirects and the fixed records URLs and proxy
// settings leave the source in.
#include <algorithm>
#include <cstring>

#include "common/com_utility/com_string.h"
#include "common/com_utility/setter.h"
#include "common/utils/string_convert.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/plugin_services.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/resource_setting.h"
#include "p2sp/server_resource.h"

namespace p2sp {

namespace {

// Copies at most `capacity` bytes of `text` into `field`; the length used.
uint32_t put_text(const std::string& text, char* field, size_t capacity) {
  // A text longer than the field is cut without an error: 300 bytes into a 256-byte field copy 256
  // and return 256. No terminating zero is added, so a reader must go by the returned length.
  const size_t n = std::min(text.size(), capacity);
  std::memcpy(field, text.data(), n);
  return static_cast<uint32_t>(n);
}

// The stored length is capped at the field's size, so a record filled in by a caller with too
// large a length cannot make this read past the field. The bytes are taken by count, so the field
// needs no terminating zero.
std::string get_text(const char* field, uint32_t length, size_t capacity) {
  return std::string(field, std::min<size_t>(length, capacity));
}

HRESULT server_resource_ops_set_text(IStringSetter* setter,
                                     const std::string& text) {
  if (!setter)
    return E_POINTER;
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

// T is deduced from both arguments, so the value must have exactly the type the pointer points to;
// GetScheme casts for that reason.
template <class T>
HRESULT put(T* out, T value) {
  if (!out)
    return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

// Client identifiers ----------------------------------------------------------

client_identifier server_resource::make_client_identifier() {
  // Finds the lowest number not in use, starting at 0: with 0, 1 and 3 taken it gives 2. Numbers
  // are therefore unique only among identifiers currently held, and a released one is handed out
  // again.
  uint32_t n = 0;
  while (std::find(client_numbers.begin(), client_numbers.end(), n) !=
         client_numbers.end())
    ++n;
  // The number is reserved here, so every identifier made has to be given back through
  // release_client_identifier or its number stays taken.
  client_numbers.push_back(n);
  return client_identifier(url_text_, n, static_cast<int32_t>(info_index));
}

void server_resource::release_client_identifier(
    const client_identifier& identifier) {
  // Only the number is compared, not the text or the source index, and a number that is not held
  // is ignored. Release an identifier once only, since its number may meanwhile belong to a newer
  // one.
  auto it = std::find(client_numbers.begin(), client_numbers.end(),
                      identifier.number);
  if (it != client_numbers.end())
    client_numbers.erase(it);
}

// Redirects -------------------------------------------------------------------

void server_resource::set_redirect(const url_parts& target,
                                   const std::vector<std::string>& cookies) {
  // Copied before redirect_url_ changes, so that the domain test compares the target with the
  // address in use up to this hop.
  const url_parts before = current_url();
  const bool same_site = target.domain() == before.domain();
  redirect_url_ = target;
  // The hop is only counted; comparing the count with max_redirects is left to the users of the
  // source.
  ++redirect_count;
  // Cookies add up along hops within one domain: hops bringing 2 and then 1 leave 3. A hop to
  // another domain drops the new ones and also those gathered earlier, leaving 0.
  if (same_site)
    redirect_cookies.insert(redirect_cookies.end(), cookies.begin(),
                            cookies.end());
  else
    redirect_cookies.clear();
  // The source's credentials go only to the server they were given for.
  if (redirect_url_.user.empty() && redirect_url_.password.empty() &&
      get_url_scheme(redirect_url_) == get_url_scheme(url_) &&
      to_lower_ascii(redirect_url_.host) == to_lower_ascii(url_.host) &&
      redirect_url_.port == url_.port) {
    // The comparison is with url_, not with the previous hop, so a chain that leaves the first
    // server and returns to it gets the credentials again. A target naming just a user or just a
    // password keeps what it has.
    redirect_url_.user = url_.user;
    redirect_url_.password = url_.password;
  }
  // The spellings of the path belong to one address, so they are rebuilt for the target; otherwise
  // the pipes would ask the new server for the old path.
  prepare_full_paths(redirect_url_);
}

// Records ---------------------------------------------------------------------

void server_resource::to_url_record(const url_parts& url,
                                    p2sp_url_record* record) {
  // Clearing first leaves zeros behind every cut or short text and makes the early return below
  // yield a record with all lengths 0.
  std::memset(record, 0, sizeof *record);
  if (url.port == 0)
    return;
  record->scheme_length =
      put_text(url.scheme, record->scheme, sizeof record->scheme);
  record->user_length = put_text(url.user, record->user, sizeof record->user);
  record->password_length =
      put_text(url.password, record->password, sizeof record->password);
  record->host_length = put_text(url.host, record->host, sizeof record->host);
  record->port = url.port;
  record->path_length = put_text(url.path, record->path, sizeof record->path);
}

url_parts server_resource::from_url_record(const p2sp_url_record& record) {
  url_parts url;
  // Mirrors to_url_record: port 0 means no URL, so the other fields are not read and a default
  // url_parts comes back.
  if (record.port == 0)
    return url;
  url.scheme =
      get_text(record.scheme, record.scheme_length, sizeof record.scheme);
  url.user = get_text(record.user, record.user_length, sizeof record.user);
  url.password =
      get_text(record.password, record.password_length, sizeof record.password);
  url.host = get_text(record.host, record.host_length, sizeof record.host);
  url.port = record.port;
  url.path = get_text(record.path, record.path_length, sizeof record.path);
  return url;
}

// IServerResource2
// -------------------------------------------------------------

HRESULT server_resource::GetScheme(int32_t* value) {
  return put(value, static_cast<int32_t>(scheme()));
}

HRESULT server_resource::GetClientIdentifier(p2sp_identifier_record* record) {
  if (!record)
    return E_POINTER;
  // Made only after the null check, so a call that fails takes no number.
  const client_identifier made = make_client_identifier();
  std::memset(record, 0, sizeof *record);
  // A text cut here does no harm to the later release, which goes by the number alone.
  record->text_length = put_text(made.text, record->text, sizeof record->text);
  record->source_index = made.source_index;
  record->number = made.number;
  return S_OK;
}

HRESULT server_resource::ReleaseClientIdentifier(
    const p2sp_identifier_record* record) {
  if (!record)
    return E_POINTER;
  release_client_identifier(client_identifier(
      get_text(record->text, record->text_length, sizeof record->text),
      record->number, record->source_index));
  return S_OK;
}

HRESULT server_resource::SetState(int32_t value) {
  // Goes through set_state instead of writing the field, because the source table entry has to
  // follow each change.
  set_state(value);
  return S_OK;
}

HRESULT server_resource::GetState(int32_t* value) {
  return put(value, state);
}

HRESULT server_resource::GetReceivedBytes(uint64_t* bytes) {
  return put(bytes, received_bytes);
}

HRESULT server_resource::SetErrorCode(int32_t code) {
  error_code = code;
  return S_OK;
}

HRESULT server_resource::GetErrorCode(int32_t* code) {
  return put(code, error_code);
}

HRESULT server_resource::AddFailure() {
  ++failure_count;
  return S_OK;
}

HRESULT server_resource::AddReceivedBytes(uint32_t bytes, uint32_t) {
  add_received_bytes(bytes);
  return S_OK;
}

HRESULT server_resource::SetInfoValues(int32_t a, int32_t b) {
  // Without a table the values are dropped and the call still succeeds.
  if (info_set)
    info_set->set_values(info_index, a, b);
  return S_OK;
}

HRESULT server_resource::GetOpenPipes(uint32_t* count) {
  return put(count, open_pipes);
}

HRESULT server_resource::PipeOpened() {
  pipe_opened();
  return S_OK;
}

HRESULT server_resource::PipeClosed() {
  pipe_closed();
  return S_OK;
}

HRESULT server_resource::SetMaxPipes(uint32_t count) {
  max_pipes = count;
  return S_OK;
}

HRESULT server_resource::GetSchemeSetting(int32_t code, proxy_record* proxy) {
  if (!proxy)
    return E_POINTER;
  if (!settings)
    return E_FAIL;
  // The settings fill a local entry first, so the caller's record stays untouched when the lookup
  // fails.
  proxy_entry entry;
  const HRESULT hr = settings->get_proxy(code, &entry);
  if (FAILED(hr))
    return hr;
  std::memset(proxy, 0, sizeof *proxy);
  proxy->type = static_cast<uint32_t>(entry.type);
  proxy->host_length = put_text(entry.host, proxy->host, sizeof proxy->host);
  proxy->port = entry.port;
  proxy->user_length = put_text(entry.user, proxy->user, sizeof proxy->user);
  proxy->password_length =
      put_text(entry.password, proxy->password, sizeof proxy->password);
  return S_OK;
}

HRESULT server_resource::GetCurrentUrl(p2sp_url_record* record) {
  if (!record)
    return E_POINTER;
  to_url_record(current_url(), record);
  return S_OK;
}

HRESULT server_resource::GetUrl(p2sp_url_record* record) {
  if (!record)
    return E_POINTER;
  to_url_record(url_, record);
  return S_OK;
}

HRESULT server_resource::GetReferrerUrl(p2sp_url_record* record) {
  if (!record)
    return E_POINTER;
  to_url_record(referrer_, record);
  return S_OK;
}

HRESULT server_resource::GetRedirectUrl(p2sp_url_record* record) {
  if (!record)
    return E_POINTER;
  to_url_record(redirect_url_, record);
  return S_OK;
}

HRESULT server_resource::GetResponseCount(uint32_t* count) {
  return put(count, response_count);
}

HRESULT server_resource::CountResponse() {
  count_response();
  return S_OK;
}

HRESULT server_resource::SetFileName(uint32_t length, const char* name) {
  // A null name clears the stored one whatever the length says; building a string from a null
  // pointer and a length would be undefined.
  file_name = name ? std::string(name, length) : std::string();
  return S_OK;
}

HRESULT server_resource::GetFileName(IStringSetter* setter) {
  return server_resource_ops_set_text(setter, file_name);
}

HRESULT server_resource::GetUrlFileName(IStringSetter* setter) {
  return server_resource_ops_set_text(setter, url_file_name());
}

HRESULT server_resource::GetEffectiveFileName(IStringSetter* setter) {
  return server_resource_ops_set_text(setter, effective_file_name());
}

HRESULT server_resource::SetRedirect(const p2sp_url_record* record,
                                     const tagSTRING_ARRAY* cookies) {
  if (!record)
    return E_POINTER;
  std::vector<std::string> list;
  // Null cookies mean an empty list, and the redirect still takes place.
  if (cookies) {
    for (uint32_t i = 0; i < cookies->count; ++i) {
      const STRING_ITEM& item = cookies->items[i];
      // An item without text becomes an empty string, so the list keeps the count and order of the
      // array.
      list.push_back(item.text ? std::string(item.text, item.length) : "");
    }
  }
  set_redirect(from_url_record(*record), list);
  return S_OK;
}

HRESULT server_resource::GetRedirectCount(uint32_t* count) {
  return put(count, redirect_count);
}

HRESULT server_resource::GetMaxRedirects(uint32_t* count) {
  return put(count, max_redirects);
}

HRESULT server_resource::GetFileSize(uint64_t* size) {
  return put(size, file_size_);
}

HRESULT server_resource::SetFileSize(uint64_t size) {
  set_file_size(size);
  return S_OK;
}

HRESULT server_resource::SetRangeSupported(int32_t value) {
  // Exactly 1 means yes; other values, such as 2 or -1, count as no.
  range_supported = value == 1;
  return S_OK;
}

HRESULT server_resource::IsRangeSupported() {
  // S_FALSE is also a success code, so callers must compare with S_OK; SUCCEEDED would be true for
  // both answers. The same holds for the other yes-or-no queries here.
  return range_supported ? S_OK : S_FALSE;
}

HRESULT server_resource::IsFileMayExist() {
  return file_may_exist ? S_OK : S_FALSE;
}

HRESULT server_resource::SetFileMayExist(int32_t value) {
  set_file_may_exist(value == 1);
  return S_OK;
}

HRESULT server_resource::IsFileStateKnown() {
  return file_state_known ? S_OK : S_FALSE;
}

HRESULT server_resource::GetInitialFileSize(uint64_t* size) {
  return put(size, initial_file_size);
}

HRESULT server_resource::SetMarkBits(int32_t bits) {
  mark_bits = bits;
  return S_OK;
}

// Asking the owner ------------------------------------------------------------

HRESULT server_resource::sub_task_events(IAsynMessageEvents** events) {
  if (!events)
    return E_POINTER;
  *events = nullptr;
  IAsynMessageEvents* sink = sub_task ? sub_task->sink() : nullptr;
  if (!sink)
    return E_FAIL;
  // A successful QueryInterface adds a reference, which the caller must release.
  return sink->QueryInterface(IAsynMessageEvents::iid,
                              reinterpret_cast<void**>(events));
}

HRESULT server_resource::ask_owner(uint32_t message, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink = sub_task ? sub_task->sink() : nullptr;
  if (!frame || !sink)
    return E_FAIL;
  // The address of the caller's pointer travels as an integer parameter, and the owner writes its
  // answer through it. The message has to be sent, not posted, because the answer is read on the
  // next line.
  frame->SendMessage(sink, message, reinterpret_cast<uintptr_t>(out), 0);
  // The pointer alone decides the result: an owner that does not answer the message leaves it
  // null, which gives E_FAIL.
  return *out ? S_OK : E_FAIL;
}

// The cast drops the pointer's type, so whoever handles message 18 must store an ISpeedLimit
// pointer, and for message 19 below an IDataOutput pointer.
HRESULT server_resource::GetSpeedLimit(ISpeedLimit** limit) {
  return ask_owner(18, reinterpret_cast<void**>(limit));
}

HRESULT server_resource::GetDataOutput(IDataOutput** output) {
  return ask_owner(19, reinterpret_cast<void**>(output));
}

}  // namespace p2sp
