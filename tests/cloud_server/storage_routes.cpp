// The test cloud's storage service: the token endpoint, instant upload by
// content hash, file ids, chunk heads and uploads, commits, batches of small
// files, block lists and downloads, over storage_store; and control routes that
// seed content and read stored objects back.
//
// Replies are the JSON envelope {"code","msg","data"} with status 200, the
// code telling the outcome (storage_store's codes); block lists are binary.
// The application key and signing secret of the token request come from
// service.ini beside the program (kinds 2 and 3), the file the client reads.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/config/service_ini.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/byte_range.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/multipart.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"
#include "tests/cloud_server/server_state.h"
#include "tests/cloud_server/storage_store.h"

namespace cloud {

namespace {

using json = nlohmann::json;

// One day is 86,400,000 ms, the unit now_ms gives, so token() can add it straight to the current
// time for expireTime.
constexpr int64_t kTokenLifeMs = 24LL * 3600 * 1000;
// 1,048,576 blocks, which at 4 MiB each is 4 TiB. The routes compare the 64-bit number with this
// limit before casting it to uint32_t, so the cast cannot cut off high bits.
constexpr uint32_t kMostBlocks = 1u << 20;

// The state behind all the storage routes. It holds route_env by reference, so the route_env
// passed to add_storage_routes must outlive every handler and hook made there.
struct storage_env {
  explicit storage_env(route_env& e) : env(e), store(e.data_dir) {}
  route_env& env;
  storage_store store;
};

// A missing parameter and an empty one look the same to callers. Where presence itself matters, as
// with "source" in download(), find_param is asked directly.
std::string storage_param(const param_list& q, std::string_view key) {
  const std::string* v = find_param(q, key);
  return v ? *v : std::string();
}

// Milliseconds since 1970 by the test cloud's clock (real time plus the
// offset a test set).
int64_t now_ms(const storage_env& e) {
  // state.now() counts seconds, while the store and the replies work in milliseconds.
  return e.env.state.now() * 1000;
}

// The dump is compact and leaves valid UTF-8 unescaped. Names come from requests and may hold
// invalid UTF-8, on which the default error handler throws; replace writes U+FFFD instead.
void storage_reply_json(response& resp, const json& body, int status = 200) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The outcome travels in code while the HTTP status stays 200, so clients must read the body.
// Routes whose data is a list pass an empty array with their own refusals to keep its type.
void envelope(response& resp, int code, json data = json::object()) {
  storage_reply_json(resp, json{{"code", code},
                                {"msg", code == 0 ? "ok" : "refused"},
                                {"data", std::move(data)}});
}

// Two sources count: tokens the store issued through token() and still holds live at the current
// time, and "storage_token" credentials of the server state. The second is consulted only when the
// first fails.
bool token_ok(const storage_env& e, const std::string& token) {
  return e.store.token_live(token, now_ms(e)) ||
         e.env.state.check_credential("storage_token", token).has_value();
}

// Negative numbers are refused before the cast, which would turn -1 into 18446744073709551615.
std::optional<uint64_t> unsigned_param(const param_list& q,
                                       std::string_view key) {
  auto v = decimal(storage_param(q, key));
  if (!v || *v < 0)
    return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// The shared description of a stored object for instant_upload, commit and batch. The digests are
// held as raw bytes and written as lowercase hex. A change here alters all three replies, though
// commit() adjusts two members afterwards.
json file_object(const storage_object& o) {
  return json{{"chunkNumber", o.number},
              {"createTime", o.create_ms},
              {"id", o.id},
              {"size", o.size},
              {"status", 1},
              {"type", o.ext},
              {"name", o.name},
              {"ext", {{"zembra", {{"gcid", to_hex_lower(o.gcid)}}}}},
              {"md5", to_hex_lower(o.md5)}};
}

// ---- routes

void token(storage_env& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  const std::string key = platform::service_ini_value("app_keys", "kind2", "");
  const std::string secret =
      platform::service_ini_value("app_keys", "kind3", "");
  const std::string time = storage_param(q, "timestamp");
  // The signature is the MD5 hex of key, timestamp text and secret, joined in that order. The
  // empty-key test comes first because an unconfigured key would otherwise equal a missing appKey.
  if (key.empty() || storage_param(q, "appKey") != key || !decimal(time) ||
      storage_param(q, "signature") != md5_hex(key + time + secret))
    return envelope(resp, storage_store::kBadSignature);
  // The clock is read once, so expireTime minus createTime is exactly kTokenLifeMs.
  const int64_t now = now_ms(e);
  const std::string t = e.store.issue_token(now, kTokenLifeMs);
  envelope(resp, 0,
           json{{"token", t},
                {"expireTime", now + kTokenLifeMs},
                {"createTime", now},
                {"currentTime", now}});
}

void instant_upload(storage_env& e, const request& req, response& resp) {
  // The token and the list of wanted contents both come from the form body here, not from the
  // query.
  const param_list form = parse_params(req.body);
  if (!token_ok(e, storage_param(form, "token")))
    return envelope(resp, storage_store::kBadToken, json::array());
  const json asked = read_json_text(storage_param(form, "json"));
  if (!asked.is_array())
    return envelope(resp, storage_store::kBadRequest, json::array());
  json found = json::array();
  // An entry may yield no object, one or several, and unusable entries are passed over without an
  // error. Callers must therefore match results by gcid and md5, not by position.
  for (const json& c : asked) {
    // json::value throws when called on anything but an object, so other elements are skipped
    // first.
    if (!c.is_object())
      continue;
    auto gcid = from_hex(c.value("gcid", std::string()));
    auto md5 = from_hex(c.value("md5", std::string()));
    if (!gcid || !md5)
      continue;
    for (const storage_object& o : e.store.find(*gcid, *md5))
      found.push_back(file_object(o));
  }
  envelope(resp, 0, std::move(found));
}

void file_id(storage_env& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  if (!token_ok(e, storage_param(q, "token")))
    return envelope(resp, storage_store::kBadToken);
  // Rounding up gives the block count: for 4194305 bytes, (4194305 + 4194303) / 4194304 = 2, so
  // number must be 2. A size of 0 gives 0 blocks.
  auto size = unsigned_param(q, "size");
  auto number = unsigned_param(q, "number");
  // The number of blocks must fit the size: full 4 MiB blocks and a last
  // one that may be shorter.
  if (!size || !number || *number > kMostBlocks ||
      *number != (*size + kBlockSize - 1) / kBlockSize)
    return envelope(resp, storage_store::kBadRequest);
  const int64_t now = now_ms(e);
  const std::string id = e.store.create_object(
      *size, static_cast<uint32_t>(*number), storage_param(q, "ext"), now);
  // The numbers are sent as JSON strings here, unlike in file_object, where they are JSON numbers.
  envelope(resp, 0,
           json{{"chunkNumber", std::to_string(*number)},
                {"createTime", std::to_string(now)},
                {"id", id},
                {"size", std::to_string(*size)},
                {"status", "0"}});
}

void chunk_head(storage_env& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  if (!token_ok(e, storage_param(q, "token")))
    return envelope(resp, storage_store::kBadToken);
  auto sequence = unsigned_param(q, "sequence");
  auto gcid = from_hex(storage_param(q, "gcid"));
  auto md5 = from_hex(storage_param(q, "md5"));
  // The gcid must decode to 20 bytes, that is 40 hex digits. Testing the optional before its size
  // matters, since reading an empty one is undefined. Malformed parameters get kNotHeld, not
  // kBadRequest.
  if (!sequence || *sequence > kMostBlocks || !gcid || gcid->size() != 20 ||
      !md5)
    return envelope(resp, storage_store::kNotHeld);
  envelope(resp,
           e.store.attach_held(storage_param(q, "fileId"),
                               static_cast<uint32_t>(*sequence), *gcid, *md5));
}

// The multipart parts of a request, or false (the reply then set).
bool parts_of(const request& req,
              std::vector<multipart_part>& parts,
              response& resp) {
  // After false the caller must return at once, because the refusal is already in resp. The
  // parser's error text is not passed on to the client.
  std::string boundary;
  const std::string* type = req.header_value("Content-Type");
  std::string error;
  if (!type || !multipart_boundary(*type, boundary) ||
      !parse_multipart(req.body, boundary, parts, &error)) {
    envelope(resp, storage_store::kBadRequest);
    return false;
  }
  return true;
}

void chunk_upload(storage_env& e, const request& req, response& resp) {
  std::vector<multipart_part> parts;
  if (!parts_of(req, parts, resp))
    return;
  std::string token, id, sequence_text;
  // Points into parts, so parts must not change while file is in use. When a field is repeated the
  // last one wins, and a "file" part without a file name is ignored.
  const multipart_part* file = nullptr;
  for (const multipart_part& p : parts) {
    if (p.name == "token")
      token = p.data;
    else if (p.name == "fileId")
      id = p.data;
    else if (p.name == "sequence")
      sequence_text = p.data;
    else if (p.name == "file" && p.has_filename)
      file = &p;
  }
  // The token is itself a part of the body, so the multipart parsing has to come before this
  // check.
  if (!token_ok(e, token))
    return envelope(resp, storage_store::kBadToken);
  // Block sequences start at 1, the same numbering block_list() sends.
  auto sequence = decimal(sequence_text);
  if (!file || !sequence || *sequence < 1 || *sequence > kMostBlocks)
    return envelope(resp, storage_store::kBadChunk);
  envelope(resp,
           e.store.put_chunk(id, static_cast<uint32_t>(*sequence), file->data));
}

void commit(storage_env& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  if (!token_ok(e, storage_param(q, "token")))
    return envelope(resp, storage_store::kBadToken);
  // Filled by the store and used only when the returned code is 0.
  storage_object o;
  const int code = e.store.commit(storage_param(q, "fileId"), o);
  if (code != 0)
    return envelope(resp, code);
  json data = file_object(o);
  // This reply differs from the other object descriptions: it has no name, and type is the number
  // 0 in place of the extension.
  data.erase("name");
  data["type"] = 0;
  envelope(resp, 0, std::move(data));
}

void batch(storage_env& e, const request& req, response& resp) {
  if (!token_ok(e, storage_param(req.query_params, "token")))
    return envelope(resp, storage_store::kBadToken, json::array());
  std::vector<multipart_part> parts;
  if (!parts_of(req, parts, resp))
    return;
  // The files are stored in order and saved together; a file that cannot
  // be stored fails the batch, and those before it stay stored.
  std::vector<std::pair<std::string, std::string_view>> files;
  for (const multipart_part& p : parts) {
    // A prefix test: "file", "file0" and "file12" match, "myfile" does not. The stored name is the
    // percent-decoded file name. The content is only a view into parts, which must stay unchanged
    // until put_batch returns.
    if (p.name.rfind("file", 0) == 0 && p.has_filename)
      files.emplace_back(percent_decode(p.filename), p.data);
  }
  std::vector<storage_object> objects;
  if (files.empty() || !e.store.put_batch(files, now_ms(e), objects))
    return envelope(resp, storage_store::kBadRequest, json::array());
  json stored = json::array();
  for (const storage_object& o : objects)
    stored.push_back(file_object(o));
  envelope(resp, 0, std::move(stored));
}

// htons puts the high byte first in memory on any host, so 0x0102 becomes the bytes 01 02. The
// explicit length keeps zero bytes, at which a C string would end.
std::string u16be(uint16_t v) {
  v = htons(v);
  return std::string(reinterpret_cast<const char*>(&v), 2);
}

std::string u32be(uint32_t v) {
  v = htonl(v);
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// The reply is a 2-byte code, a 4-byte count, then for each block its number, the length 20 and
// its digest. Two blocks take 2 + 4 + 2 * 28 = 62 bytes. A refusal is the 2-byte code alone.
void block_list(storage_env& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  resp.set_header("Content-Type", "application/octet-stream");
  if (!token_ok(e, storage_param(q, "token"))) {
    resp.body = u16be(storage_store::kBadToken);
    return;
  }
  auto gcid = from_hex(storage_param(q, "gcid"));
  auto blocks = gcid ? e.store.block_list(*gcid) : std::nullopt;
  if (!blocks) {
    resp.body = u16be(storage_store::kNoObject);
    return;
  }
  std::string body = u16be(0) + u32be(static_cast<uint32_t>(blocks->size()));
  for (size_t i = 0; i < blocks->size(); ++i)
    body += u32be(static_cast<uint32_t>(i + 1)) + u32be(20) + (*blocks)[i];
  resp.body = std::move(body);
}

// One byte range of a single object's download, as /dl/ serves files: 206
// with its Content-Range, 416 past the end, the whole object otherwise (no
// Range, or one this server does not take).
void serve_one_range(const request& req, response& resp) {
  // The object is a run of block files, so its size is the sum of the slices and the range is
  // resolved against that total.
  uint64_t size = 0;
  for (const file_slice& s : resp.files)
    size += s.length;
  resp.set_header("Accept-Ranges", "bytes");
  resp.file_offset = 0;
  byte_range range;
  switch (resolve_range(req.header_value("Range"), size, range)) {
    case range_outcome::whole:
      return;
    case range_outcome::unsatisfiable:
      // No file content goes with a 416, so the slices are dropped and file_offset, set to 0
      // above, goes to -1.
      resp.files.clear();
      resp.file_offset = -1;
      resp.status = 416;
      resp.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    case range_outcome::partial:
      break;
  }
  // The full list is set aside so that resp.files can be rebuilt with just the pieces inside the
  // range.
  std::vector<file_slice> whole = std::move(resp.files);
  resp.files.clear();
  uint64_t at = 0;  // where the current file starts in the object
  // range.last is inclusive, hence the + 1. For bytes 4194300-4194309 over 4 MiB files, the first
  // gives offset 4194300, length 4, and the second offset 0, length 6. Offsets count from the
  // start of each file, so every slice passed in must begin at its file's start.
  for (const file_slice& s : whole) {
    const uint64_t end = at + s.length;
    const uint64_t from = std::max(at, range.first);
    const uint64_t to = std::min(end, range.last + 1);
    if (from < to)
      add_file_part(resp, s.path, from - at, to - from);
    at = end;
  }
  resp.status = 206;
  resp.file_offset = static_cast<int64_t>(range.first);
  resp.set_header("Content-Range", "bytes " + std::to_string(range.first) +
                                       "-" + std::to_string(range.last) + "/" +
                                       std::to_string(size));
}

// Downloads: one committed object by its file id (or by its content id in
// hex when "source" is given), or several ids joined by "|" as one body of
// records: the 32-character id, the length as 8 bytes big-endian, 26 zero
// bytes, the content. The "acl" signs the ids and the timestamp.
void download(storage_env& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  // Kept exactly as received, bars included, because the acl hash covers this whole text followed
  // by the timestamp, "uid", "acl" and the secret.
  const std::string ids = storage_param(q, "fileIds");
  const std::string secret =
      platform::service_ini_value("app_keys", "kind3", "");
  if (!token_ok(e, storage_param(q, "token")) ||
      storage_param(q, "acl") != md5_hex(ids + storage_param(q, "timestamp") +
                                         "uid" + "acl" + secret)) {
    resp.status = 403;
    resp.body = "forbidden\n";
    return;
  }
  resp.set_header("Content-Type", "application/octet-stream");
  if (ids.find('|') == std::string::npos) {
    std::string id = ids;
    // Only the presence of "source" counts; its value is not read. A content id that is not found
    // falls through to the same 404 as an unknown file id.
    if (find_param(q, "source")) {
      auto gcid = from_hex(ids);
      auto found = gcid ? e.store.find_by_gcid(*gcid) : std::nullopt;
      id = found ? found->id : std::string();
    }
    auto files = e.store.content_files(id);
    if (!files) {
      resp.status = 404;
      resp.body = "no such file\n";
      return;
    }
    for (const std::string& path : *files) {
      // Earlier blocks may already be queued when one fails, so the list is cleared and the 500
      // carries only its text.
      if (!add_file(resp, path)) {
        resp.files.clear();
        resp.status = 500;
        resp.body = "a block cannot be read\n";
        return;
      }
    }
    serve_one_range(req, resp);
    return;
  }
  size_t at = 0;
  // The last piece sets at to ids.size() + 1, which ends the loop. Two 32-character ids make 65
  // characters: at goes 0, 33, 66. A trailing bar yields one more, empty piece, which the length
  // test drops.
  while (at <= ids.size()) {
    size_t end = ids.find('|', at);
    if (end == std::string::npos)
      end = ids.size();
    const std::string id = ids.substr(at, end - at);
    at = end + 1;
    auto o = e.store.object(id);
    // Collected apart from resp.body so that a read failing midway leaves no partial record. A
    // skipped id leaves no trace in the reply, so readers must go by the id in each record.
    std::string content;
    if (id.size() != 32 || !o || !o->committed ||
        !e.store.read_content(
            id, [&](std::string_view piece) { content.append(piece); }))
      continue;
    // The length goes out as high half then low half, so 5 bytes give 00 00 00 00 00 00 00 05.
    // With the id and the zero bytes, each record has 32 + 8 + 26 = 66 bytes before its content.
    resp.body += id + u32be(static_cast<uint32_t>(content.size() >> 32)) +
                 u32be(static_cast<uint32_t>(content.size())) +
                 std::string(26, '\0') + content;
  }
}

// ---- control

void object_info(storage_env& e, const request& req, response& resp) {
  // Uncommitted objects are reported too, with committed telling them apart. Unlike the client
  // routes, failures on the control routes show in the HTTP status.
  auto o = e.store.object(storage_param(req.query_params, "id"));
  if (!o)
    return storage_reply_json(resp, json{{"error", "no such object"}}, 404);
  storage_reply_json(resp, json{{"id", o->id},
                                {"size", o->size},
                                {"number", o->number},
                                {"committed", o->committed},
                                {"gcid", to_hex_lower(o->gcid)},
                                {"md5", to_hex_lower(o->md5)},
                                {"name", o->name},
                                {"ext", o->ext}});
}

void object_content(storage_env& e, const request& req, response& resp) {
  // The id takes precedence; gcid is looked at only when id is missing or empty.
  std::string id = storage_param(req.query_params, "id");
  // Or by content id, as the cloud tree names a file's content.
  if (id.empty()) {
    auto gcid = from_hex(storage_param(req.query_params, "gcid"));
    auto o = gcid ? e.store.find_by_gcid(*gcid) : std::nullopt;
    if (o)
      id = o->id;
  }
  auto files = e.store.content_files(id);
  if (!files)
    return storage_reply_json(resp, json{{"error", "no such committed object"}},
                              404);
  for (const std::string& path : *files) {
    if (!add_file(resp, path)) {
      resp.files.clear();
      return storage_reply_json(resp, json{{"error", "a block cannot be read"}},
                                500);
    }
  }
  resp.set_header("Content-Type", "application/octet-stream");
}

// Content too large for memory arrives in a file and is read a block at a
// time.
void seed(storage_env& e, const request& req, response& resp) {
  const std::string name = storage_param(req.query_params, "name");
  // The body is in memory when body_file is empty and in that file otherwise, so both forms must
  // stay handled.
  auto o = req.body_file.empty()
               ? e.store.put_whole(name, req.body, now_ms(e))
               : e.store.put_whole_file(name, req.body_file, now_ms(e));
  if (!o)
    return storage_reply_json(resp, json{{"error", "cannot store the content"}},
                              500);
  storage_reply_json(resp, json{{"id", o->id},
                                {"gcid", to_hex_lower(o->gcid)},
                                {"md5", to_hex_lower(o->md5)}});
}

}  // namespace

void add_storage_routes(router& routes, router& control, route_env& env) {
  // Each handler and hook below captures this pointer by value, so the store lives as long as the
  // last of them.
  auto e = std::make_shared<storage_env>(env);
  std::string error;
  // A failed open is reported but does not stop the setup; the routes are still added.
  if (!e->store.open(&error))
    std::fprintf(stderr,
                 "cloud_server: stored content kept in memory only: %s\n",
                 error.c_str());
  env.on_reset.push_back([e] { e->store.reset(); });
  // These hooks give the holder of route_env content lookups and the same token test the routes
  // use, without access to the store itself.
  env.storage_id_of = [e](std::string_view gcid) {
    return e->store.id_of_gcid(gcid);
  };
  env.storage_ids_of = [e](const std::vector<std::string_view>& gcids) {
    return e->store.ids_of_gcids(gcids);
  };
  env.storage_token_live = [e](std::string_view token) {
    return token_ok(*e, std::string(token));
  };
  // Adapts a plain function to the router's handler form. The function pointer and the shared
  // pointer are copied into the handler, so nothing refers to this call's locals.
  auto bind = [e](void (*f)(storage_env&, const request&, response&)) {
    return [e, f](const request& req, response& resp) { f(*e, req, resp); };
  };
  routes.add("GET", "/rest/1.1/token", bind(token));
  routes.add("POST", "/rest/1.2/file/head", bind(instant_upload));
  // An upload in blocks starts with GET here, which creates the id, then offers or sends each
  // block through the chunk routes, and ends with POST on the same path, which commits it.
  routes.add("GET", "/rest/1.0/file/transaction", bind(file_id));
  routes.add("POST", "/rest/1.0/file/transaction", bind(commit));
  routes.add("GET", "/rest/1.1/file/chunk/head", bind(chunk_head));
  routes.add("POST", "/rest/1.0/file/chunk", bind(chunk_upload));
  routes.add("POST", "/rest/2.2/file", bind(batch));
  routes.add("GET", "/blocklist", bind(block_list));
  routes.add("GET", "/rest/1.0/file", bind(download));
  control.add("GET", "/ctl/storage/object", bind(object_info));
  control.add("GET", "/ctl/storage/content", bind(object_content));
  // body_use::file is what lets a large body reach seed() as body_file.
  control.add("POST", "/ctl/storage/put", bind(seed), body_use::file);
}

}  // namespace cloud
