/*
 * Models one download source: where it points, what it sends, how many pipes it has open and how
 * it is faring. The dispatcher asks for a quota and creates pipes through the COM methods, which
 * lead to create_pipe and release_pipe; these keep the pipe count, drive the state through
 * set_state and pass the pipe on to the pipe manager. The state in turn decides the next quota,
 * and changes are mirrored in the source table when one is attached. The header maps and the
 * referer flag have locks of their own; the state, counters and other texts are changed here
 * without one.
 */
#include "p2sp/server_resource.h"

#include <algorithm>
#include <cstring>

#include "common/com_utility/com_string.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/setting.h"
#include "common/utils/string_convert.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/server_pipe_link.h"
#include "p2sp/server_pipe_manager.h"

namespace p2sp {

namespace {

// Shared by all sources; while it is null, create_pipe makes nothing.
server_pipe_factory s_pipe_factory = nullptr;

uint32_t server_resource_read_number(const char* section,
                                     const char* key,
                                     uint32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetNumber(section, key, fallback) : fallback;
}

// Used for the URL text that serves as the store's key, so two URLs differing just in trailing
// blanks count as one source.
std::string trim_trailing_blanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

// Bytes up to 0x20 and 0x7F become %XX: a request line never carries them.
std::string escape_controls(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned on purpose: with a signed char, bytes from 0x80 up would be negative, pass the <=
  // 0x20 test and be escaped, and the shift below would give a bad index.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) {
      out += '%';
      // High half first: a tab, 0x09, becomes %09 and a blank, 0x20, becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The length is passed along, so texts with zero bytes in them arrive whole.
HRESULT set_text(IStringSetter* setter, const std::string& text) {
  if (!setter)
    return E_POINTER;
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

std::string item_text(const STRING_ITEM& item) {
  return item.text ? std::string(item.text, item.length) : std::string();
}

}  // namespace

void set_server_pipe_factory(server_pipe_factory factory) {
  s_pipe_factory = factory;
}

server_pipe_factory get_server_pipe_factory() {
  return s_pipe_factory;
}

// ---------------------------------------------------------------------------
// p2sp_resource

void p2sp_resource::byte_totals(uint64_t* received, uint64_t* other) {
  if (received)
    *received = received_bytes;
  if (other)
    *other = other_bytes;
}

// Moves the source to `wanted`, with a stop on the way to 2: until it has once gone from 1 to 2, a
// request for 2 from another state ends in 1. From 0, the first set_state(2) gives 1 and the
// second gives 2; after that, going from 3 to 2 takes one call.
void p2sp_resource::set_state(const int32_t& wanted) {
  if (wanted == state)
    return;
  int32_t next = wanted;
  if (!reached_downloading && next == 2 && state != 1) {
    next = 1;
  } else {
    if (next == 2 && state == 1)
      reached_downloading = true;
    // Going back to 0 starts afresh: failures are forgotten and the stop at 1 applies again.
    // Asking for 0 while already in 0 returned above and clears nothing.
    if (next == 0) {
      failure_count = 0;
      reached_downloading = false;
    }
  }
  if (next == state)
    return;
  state = next;
  // Reports the state actually taken, which may be 1 when 2 was asked for.
  if (info_set)
    info_set->set_entry_state(info_index, state);
}

// ---------------------------------------------------------------------------
// server_resource

server_resource::server_resource(const url_parts& url,
                                 const url_parts& referrer,
                                 bool is_origin,
                                 int32_t speed_hint,
                                 int32_t source_class,
                                 uint8_t special_mode_value,
                                 int32_t attribute_a,
                                 uint64_t initial_size)
    : CUnknownMultiThread("ServerResource"),
      special_mode(special_mode_value),
      initial_file_size(initial_size),
      max_redirects(
          server_resource_read_number("resource", "max_redirect_times", 5)),
      url_(url),
      referrer_(referrer),
      is_origin_(is_origin),
      speed_hint_(speed_hint),
      attribute_a_(attribute_a),
      url_text_(trim_trailing_blanks(url.to_display_string_without_user())),
      source_class_(source_class) {}

server_resource::~server_resource() = default;

// The out pointer is nulled before the search, so a failed query leaves null behind. IUnknown is
// answered through the IServerResource2 base each time, which keeps the object's COM identity
// stable.
HRESULT server_resource::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid == IHttpResource::iid) {
    // The HTTP interface is offered for types 1 and 4 only; other types get E_NOINTERFACE.
    const uint32_t kind = type();
    if (kind == 1 || kind == 4)
      *object = static_cast<IHttpResource*>(this);
  } else if (riid == IResource::iid || riid == IResource2::iid) {
    *object = static_cast<IResource2*>(this);
  } else if (riid == IServerResource2::iid || riid == IID_IServerResource ||
             riid == IUnknown::iid) {
    *object = static_cast<IServerResource2*>(this);
  }
  if (!*object)
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Port 0 in redirect_url_ means that no redirect is stored; the given URL then applies.
url_parts server_resource::current_url() const {
  return redirect_url_.port != 0 ? redirect_url_ : url_;
}

std::string server_resource::host_name_text() {
  return current_url().host;
}

// Pipes -----------------------------------------------------------------------

server_pipe_link* server_resource::create_pipe() {
  const int code = scheme();
  if (code != 0 && code != 3)
    return nullptr;
  if (!s_pipe_factory)
    return nullptr;
  server_pipe_link* pipe = s_pipe_factory(sub_task, this);
  if (!pipe)
    return nullptr;
  // State and count are brought up to date before the manager is told, because add_pipe calls the
  // pipe's listener. A fresh source goes to 1 here and to 2 when bytes arrive.
  set_state(2);
  pipe_opened();
  if (!range_supported)
    pipe->set_use_range(false);
  if (pipe_manager)
    pipe_manager->add_pipe(pipe);
  return pipe;
}

// The count and state are settled first, so the listener told by remove_pipe sees the source as it
// is without this pipe. The pipe must not be used afterwards.
int server_resource::release_pipe(server_pipe_link* pipe) {
  pipe_closed();
  return pipe_manager ? pipe_manager->remove_pipe(pipe, 0) : 0;
}

// How many pipes the source will take now. Once it is in state 2 with a known size, each failure
// costs one pipe: a limit of 5 with 2 failures gives 3, and 5 or more failures give 0. Before
// that, a single pipe is allowed.
uint32_t server_resource::pipe_quota() {
  if (state == 4)
    return 0;
  if (state == 2 && file_size_ != 0)
    return failure_count < max_pipes ? max_pipes - failure_count : 0;
  return 1;
}

void server_resource::pipe_opened() {
  ++open_pipes;
  if (info_set)
    info_set->record_pipes(info_index, open_pipes);
}

// Counts a pipe out; the state changes only when the last one is gone. From 2, the source becomes
// idle (3) while its failures are below the limit, otherwise discarded (4). From 1, where it has
// not got going, a single failure discards it: with a limit of 5 and 1 failure, state 2 leads to 3
// but state 1 leads to 4.
void server_resource::pipe_closed() {
  // An extra close at zero must not wrap the unsigned count.
  if (open_pipes > 0) {
    --open_pipes;
    if (info_set)
      info_set->record_pipes(info_index, open_pipes);
  }
  if (open_pipes != 0)
    return;
  if (state == 2)
    set_state(failure_count < max_pipes ? 3 : 4);
  else if (state == 1)
    set_state(failure_count > 0 ? 4 : 3);
}

void server_resource::add_received_bytes(uint32_t bytes) {
  if (bytes != 0) {
    // Arriving bytes take the source from 1, where create_pipe left it, to 2, which opens the
    // larger quota.
    if (state != 2)
      set_state(2);
    received_bytes += bytes;
  }
  // Reached for zero bytes as well, so the table also gets calls that add nothing.
  if (info_set)
    info_set->add_bytes(info_index, bytes, 0);
}

// Acts on the manager's whole set, so pipes of other sources sharing the manager lose their
// sockets too.
void server_resource::detach_pipe_sockets() {
  if (pipe_manager)
    pipe_manager->detach_sockets();
}

// Path forms -----------------------------------------------------------------

void server_resource::prepare_full_paths(const url_parts& target) {
  // Cleared before the scheme check, so a target of another scheme leaves the list empty instead
  // of holding an earlier target's paths.
  full_paths_.clear();
  const int code = get_url_scheme(target);
  if (code != 0 && code != 3)
    return;
  std::string p = trim_trailing_blanks(target.path);
  if (p.empty())
    p = "/";
  const std::string u = url_unescape(p);
  // Eight spellings of one path in a fixed order, from escaped forms of the text as given to
  // re-encoded forms of its unescaped text. Equal spellings are not merged, so the list has eight
  // entries even for plain ASCII. The unescaped forms may hold blanks, which escape_controls turns
  // back into %20.
  for (const std::string& form :
       {url_escape_auto(p), url_escape(p), p, u, url_escape_utf8(u),
        text_to_utf8(u), url_escape_ansi(u), text_to_ansi(u)})
    full_paths_.push_back(escape_controls(form));
}

// File names ------------------------------------------------------------------

std::string server_resource::url_file_name() {
  // Built from the URL as given, so a redirect does not change it, unlike effective_file_name.
  return file_name_from_url(url_.to_string());
}

std::string server_resource::effective_file_name() {
  // A name set explicitly beats whatever the URL suggests.
  if (!file_name.empty())
    return file_name;
  std::string name = file_name_from_url(current_url().to_string());
  const int code = scheme();
  // "index.html" is what a URL without a file name may yield, so the content type may replace the
  // ending: with ".zip" the name becomes "index.zip". The type text has to bring its own dot.
  if ((code == 0 || code == 3) && name == "index.html" &&
      !content_file_type.empty())
    name = "index" + content_file_type;
  return name;
}

void server_resource::set_file_size(uint64_t size) {
  file_size_ = size;
  // Set for size 0 too, so a known state does not imply a known size.
  file_state_known = true;
}

void server_resource::set_file_may_exist(bool value) {
  file_may_exist = value;
  file_state_known = true;
}

void server_resource::set_system_cookie(const std::string& cookie) {
  system_cookie = cookie;
  // An empty cookie also counts as fetched.
  system_cookie_fetched = true;
}

// Headers and the referer flag
// -------------------------------------------------

void server_resource::extra_header_list(
    std::vector<std::pair<std::string, std::string>>* out) {
  // The list comes out sorted by lower-case name, while each pair keeps the spelling it was added
  // with.
  mutex_scoped_lock guard(header_lock_);
  out->clear();
  for (const auto& [key, entry] : extra_headers_)
    out->push_back(entry);
}

void server_resource::record_sent_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  mutex_scoped_lock guard(header_lock_);
  // Merges into what was sent before: a repeated name takes the new value, and names missing from
  // this request keep their old one.
  for (const auto& [name, value] : headers)
    sent_headers_[to_lower_ascii(name)] = {name, value};
}

void server_resource::set_send_referer(bool value) {
  mutex_scoped_lock guard(flag_lock_);
  send_referer_ = value;
}

bool server_resource::send_referer() {
  mutex_scoped_lock guard(flag_lock_);
  return send_referer_;
}

// IResource -------------------------------------------------------------------

HRESULT server_resource::CreatePipe(IDataPipe** pipe) {
  if (!pipe)
    return E_POINTER;
  *pipe = nullptr;
  server_pipe_link* made = create_pipe();
  IDataPipe* face = made ? made->data_pipe() : nullptr;
  if (!face)
    return E_FAIL;
  // This reference belongs to the caller and is separate from the pipe's place in the manager's
  // set.
  face->AddRef();
  *pipe = face;
  return S_OK;
}

// Maps the interface pointer back to its pipe through the manager. A pipe the manager does not
// hold is ignored and still answers S_OK, so a second release does no harm.
HRESULT server_resource::ReleasePipe(IDataPipe* pipe) {
  if (pipe && pipe_manager) {
    if (server_pipe_link* link = pipe_manager->find(pipe))
      release_pipe(link);
  }
  return S_OK;
}

HRESULT server_resource::GetPipeQuota(uint32_t* quota) {
  if (!quota)
    return E_POINTER;
  *quota = pipe_quota();
  return S_OK;
}

HRESULT server_resource::GetType(uint32_t* value) {
  if (!value)
    return E_POINTER;
  *value = type();
  return S_OK;
}

HRESULT server_resource::GetTag(int32_t* value) {
  if (!value)
    return E_POINTER;
  *value = tag_;
  return S_OK;
}

HRESULT server_resource::GetHostName(IStringSetter* setter) {
  // set_text accepts a null setter, so the check can follow. The setter's own failure is not
  // passed on here, whereas GetMethod, GetBody and GetReferrer return it.
  set_text(setter, host_name());
  return setter ? S_OK : E_POINTER;
}

HRESULT server_resource::GetUrl(IStringSetter* setter) {
  set_text(setter, url_text_);
  return setter ? S_OK : E_POINTER;
}

// S_FALSE is a success code too: callers must compare with S_OK, as SUCCEEDED is true for both
// answers.
HRESULT server_resource::IsOrigin() {
  return is_origin_ ? S_OK : S_FALSE;
}

HRESULT server_resource::IsMarked() {
  return is_marked() ? S_OK : S_FALSE;
}

HRESULT server_resource::GetSpeedHint(int32_t* speed) {
  if (!speed)
    return E_POINTER;
  *speed = speed_hint_;
  return S_OK;
}

HRESULT server_resource::GetAttributeA(int32_t* value) {
  if (!value)
    return E_POINTER;
  *value = attribute_a_;
  return S_OK;
}

HRESULT server_resource::GetAttributeB(int32_t* value) {
  if (!value)
    return E_POINTER;
  *value = attribute_b_;
  return S_OK;
}

HRESULT server_resource::GetSourceClass(int32_t* value) {
  if (!value)
    return E_POINTER;
  *value = source_class_;
  return S_OK;
}

HRESULT server_resource::Invalidate() {
  invalidate();
  return S_OK;
}

HRESULT server_resource::IsInvalid() {
  return is_invalid() ? S_OK : S_FALSE;
}

HRESULT server_resource::QueryReserved() {
  return S_FALSE;
}

HRESULT server_resource::CountErrorBlock(uint32_t* count) {
  // Called even when the caller passes no place for the result.
  const uint32_t now = count_error_block();
  if (count)
    *count = now;
  return S_OK;
}

HRESULT server_resource::GetByteTotals(uint64_t* received, uint64_t* other) {
  byte_totals(received, other);
  return S_OK;
}

// IResource2 ------------------------------------------------------------------

HRESULT server_resource::SetLevel(uint8_t value) {
  level_ = value;
  return S_OK;
}

HRESULT server_resource::GetLevel(uint8_t* value) {
  if (!value)
    return E_POINTER;
  *value = level_;
  return S_OK;
}

HRESULT server_resource::SetUsePriority(uint8_t value) {
  use_priority_ = value;
  return S_OK;
}

HRESULT server_resource::GetUsePriority(uint8_t* value) {
  if (!value)
    return E_POINTER;
  *value = use_priority_;
  return S_OK;
}

// IHttpResource ---------------------------------------------------------------

HRESULT server_resource::AddHeader(uint32_t name_length,
                                   const char* name,
                                   uint32_t value_length,
                                   const char* value) {
  if (name_length == 0 || !name)
    return E_FAIL;
  const std::string written(name, name_length);
  const std::string text =
      value_length && value ? std::string(value, value_length) : "";
  mutex_scoped_lock guard(header_lock_);
  // Keyed by lower-case name, so adding "Range" and then "range" leaves one entry with the second
  // spelling and value. An empty value is stored, not treated as a removal.
  extra_headers_[to_lower_ascii(written)] = {written, text};
  return S_OK;
}

HRESULT server_resource::AddHeaders(const tagSTRING_ARRAY* names,
                                    const tagSTRING_ARRAY* values) {
  if (!names || !values)
    return E_POINTER;
  // Surplus names or values are dropped: 3 names with 2 values add 2 headers.
  const uint32_t count = std::min(names->count, values->count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = item_text(names->items[i]);
    const std::string value = item_text(values->items[i]);
    // The result is ignored, so an item without a name is skipped and the rest still go in.
    AddHeader(static_cast<uint32_t>(name.size()), name.data(),
              static_cast<uint32_t>(value.size()), value.data());
  }
  return S_OK;
}

HRESULT server_resource::GetHeader(uint32_t name_length,
                                   const char* name,
                                   IStringSetter* setter) {
  if (name_length == 0 || !name)
    return E_FAIL;
  const std::string key = to_lower_ascii(std::string(name, name_length));
  std::string value;
  {
    // The lock covers just the lookup; the caller's setter runs after it is released and may call
    // back into the header methods.
    mutex_scoped_lock guard(header_lock_);
    auto extra = extra_headers_.find(key);
    // A header added by the caller wins over the one recorded from a sent request.
    if (extra != extra_headers_.end()) {
      value = extra->second.second;
    } else {
      auto sent = sent_headers_.find(key);
      if (sent != sent_headers_.end())
        value = sent->second.second;
    }
  }
  // An unknown header gives an empty text and S_OK, so the caller cannot tell it from an empty
  // value.
  set_text(setter, value);
  return setter ? S_OK : E_POINTER;
}

HRESULT server_resource::GetHeaders(const tagSTRING_ARRAY* names,
                                    IStringArraySetter* setter) {
  if (!names || !setter)
    return E_POINTER;
  std::vector<std::string> values;
  for (uint32_t i = 0; i < names->count; ++i) {
    const std::string name = item_text(names->items[i]);
    std::string value;
    if (!name.empty()) {
      CStringSetter one(value);
      GetHeader(static_cast<uint32_t>(name.size()), name.data(), &one);
    }
    // One value per name, empty where nothing was found, so the answers line up with the names by
    // index.
    values.push_back(value);
  }
  STRING_ARRAY_EX array(values, false);
  return setter->Set(array.array());
}

HRESULT server_resource::SetMethod(uint32_t length, const char* text) {
  if (length == 0 || !text)
    return E_FAIL;
  // Compared and stored in upper case: "get" is accepted as "GET", while "HEAD" fails and leaves
  // the current method as it was.
  const std::string upper = to_upper_ascii(std::string(text, length));
  if (upper != "GET" && upper != "POST")
    return E_FAIL;
  method = upper;
  return S_OK;
}

HRESULT server_resource::GetMethod(IStringSetter* setter) {
  return set_text(setter, method);
}

HRESULT server_resource::SetBody(uint32_t length, const uint8_t* bytes) {
  // An empty body is accepted but changes nothing; a body set earlier stays.
  if (length == 0 || !bytes)
    return S_OK;
  body_.assign(reinterpret_cast<const char*>(bytes), length);
  return S_OK;
}

HRESULT server_resource::GetBody(IStringSetter* setter) {
  return set_text(setter, body_);
}

HRESULT server_resource::GetReferrer(IStringSetter* setter) {
  return set_text(setter, referrer_.to_string());
}

}  // namespace p2sp
