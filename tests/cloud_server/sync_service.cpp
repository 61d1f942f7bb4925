#include "tests/cloud_server/sync_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/account_store.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"
#include "tests/cloud_server/server_state.h"
#include "tests/cloud_server/sync_frame.h"

namespace cloud {

namespace {

using json = nlohmann::json;

constexpr uint16_t kOk = 0;
constexpr uint16_t kMalformed = 1;
constexpr uint16_t kServerError = 500;
constexpr uint16_t kNoSession = 10301;
constexpr uint16_t kBadToken = 10302;
constexpr uint16_t kPathNotFound = 10723;
// A commit that names a version of a file the tree no longer holds, or
// replaces a file without naming the version it replaces.
constexpr uint16_t kPathConflict = 14301;
// A commit of a file whose content the storage service does not hold whole
// (no committed object with that content id).
constexpr uint16_t kContentNotStored = 14302;
// A commit into a namespace (shared folder) the account does not hold.
constexpr uint16_t kNamespaceNotHeld = 14303;
// The changes one update reply carries at most; the client asks on from the
// version the reply reached.
constexpr size_t kUpdatePageChanges = 2000;
constexpr int64_t kSessionLife = 86400;
constexpr int64_t kAuthcodeLife = 300;
constexpr int64_t kAccessTokenLife = 7200;
const char kUrlBase[] = "http://127.0.0.1:5630/gcid2?";

// Big-endian fields of a request body; `ok` turns false at the first field
// that is not all there, and every later read answers empty.
class body_reader {
 public:
  explicit body_reader(std::string_view body) : b_(body) {}
  uint64_t number(size_t width) {
    if (!ok || b_.size() - at_ < width) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
      v = (v << 8) | static_cast<unsigned char>(b_[at_ + i]);
    at_ += width;
    return v;
  }
  uint8_t u8() { return static_cast<uint8_t>(number(1)); }
  uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  uint64_t u64() { return number(8); }
  std::string str() {
    const uint64_t n = number(4);
    if (!ok || b_.size() - at_ < n) {
      ok = false;
      return {};
    }
    std::string s(b_.substr(at_, n));
    at_ += n;
    return s;
  }
  bool ok = true;

 private:
  std::string_view b_;
  size_t at_ = 0;
};

class body_writer {
 public:
  body_writer& number(uint64_t v, size_t width) {
    for (size_t i = width; i > 0; --i)
      out.push_back(static_cast<char>((v >> (8 * (i - 1))) & 0xFF));
    return *this;
  }
  body_writer& u8(uint64_t v) { return number(v, 1); }
  body_writer& u16(uint64_t v) { return number(v, 2); }
  body_writer& u32(uint64_t v) { return number(v, 4); }
  body_writer& u64(uint64_t v) { return number(v, 8); }
  body_writer& str(std::string_view s) {
    u32(s.size());
    out.append(s);
    return *this;
  }
  std::string out;
};

std::string status_only(uint16_t status) {
  return body_writer().u16(status).out;
}

// `path` equals `top` or lies below it, ASCII case ignored.
bool inside(const std::string& path, const std::string& top) {
  const std::string p = ascii_fold(path), t = ascii_fold(top);
  if (t == "/")
    return true;
  return p == t || (p.size() > t.size() && p.compare(0, t.size(), t) == 0 &&
                    p[t.size()] == '/');
}

// The part of `path` below `top` ("/" for `top` itself).
std::string below(const std::string& path, const std::string& top) {
  if (top == "/" || top.empty())
    return path;
  return path.size() == top.size() ? "/" : path.substr(top.size());
}

std::string name_of(const std::string& path) {
  return "/" + path.substr(path.rfind('/') + 1);
}

}  // namespace

void login_answers::set(uint64_t user, login_answer answer) {
  std::lock_guard hold(lock_);
  answers_[user] = std::move(answer);
}

std::optional<login_answer> login_answers::take(uint64_t user) {
  std::lock_guard hold(lock_);
  auto it = answers_.find(user);
  if (it == answers_.end())
    return std::nullopt;
  login_answer answer = std::move(it->second);
  answers_.erase(it);
  return answer;
}

void login_answers::clear() {
  std::lock_guard hold(lock_);
  answers_.clear();
}

login_answers& login_answers_of(route_env& env) {
  if (!env.login_answer_store) {
    env.login_answer_store = std::make_shared<login_answers>();
    std::shared_ptr<login_answers> answers = env.login_answer_store;
    env.on_reset.push_back([answers] { answers->clear(); });
  }
  return *env.login_answer_store;
}

sync_service::sync_service(route_env& env) : env_(env) {
  login_answers_of(env_);
}

void sync_service::reset() {
  std::lock_guard hold(lock_);
  imports_.clear();
}

std::string sync_service::answer(const sync_frame& in, uint64_t* account) {
  *account = 0;
  server_state& state = env_.state;
  account_store& tree = *env_.store;
  body_reader r(in.body);

  // The user of a live session, when the header names that user or nobody.
  auto session_user = [&](const std::string& session) {
    std::optional<uint64_t> user = state.check_credential("session", session);
    if (user && in.account_id != 0 && in.account_id != *user)
      user.reset();
    if (user)
      *account = *user;
    return user;
  };
  // A live session of the header's account, for commands that carry none.
  auto header_user = [&]() -> std::optional<uint64_t> {
    if (in.account_id == 0 ||
        !state.has_live_credential("session", in.account_id))
      return std::nullopt;
    *account = in.account_id;
    return in.account_id;
  };
  auto info_of = [&](uint64_t user) {
    for (account_info& a : state.accounts()) {
      if (a.user_id == user)
        return a;
    }
    return account_info{};
  };
  auto account_block = [&](body_writer& w, uint64_t user,
                           const std::string& session) {
    const account_info a = info_of(user);
    w.u64(user).str(session).u32(0).u64(a.total_space);
    w.u64(tree.used_space(user)).str(a.name);
  };
  // Status 0 and the account block, with `session` or a new one.
  auto signed_in = [&](uint64_t user, std::string session = {}) {
    if (session.empty()) {
      session = random_raw(16);
      // A session the server could not keep is no sign-in.
      if (state.issue_credential("session", user, kSessionLife, session)
              .empty())
        return status_only(kServerError);
    }
    *account = user;
    body_writer w;
    w.u16(kOk);
    account_block(w, user, session);
    return w.out;
  };
  auto space = [&](body_writer& w, uint64_t user) {
    w.u64(info_of(user).total_space).u64(tree.used_space(user));
  };

  switch (in.number) {
    case 17: {  // log-in by token
      const std::string token = r.str();
      r.u32();
      r.str();
      if (!r.ok)
        return status_only(kMalformed);
      auto user = state.check_credential("access_token", token);
      if (!user)
        return status_only(kBadToken);
      if (std::optional<login_answer> asked =
              login_answers_of(env_).take(*user)) {
        // The asked status with the account block (and a session, which
        // opening the service or the merge needs), the offered accounts,
        // the final value and the LAN key.
        const std::string session = random_raw(16);
        if (state.issue_credential("session", *user, kSessionLife, session)
                .empty())
          return status_only(kServerError);
        *account = *user;
        body_writer w;
        w.u16(asked->status);
        account_block(w, *user, session);
        if (asked->status == 10233) {
          w.u32(static_cast<uint32_t>(asked->offers.size()));
          for (const login_offer& o : asked->offers)
            w.u64(o.id).u32(o.kind).str(o.texts[0]).str(o.texts[1]).str(
                o.texts[2]);
        }
        w.u64(asked->value).str(state.lan_key(*user));
        return w.out;
      }
      // The final value, then the account's LAN key.
      return signed_in(*user) +
             body_writer().u64(0).str(state.lan_key(*user)).out;
    }
    case 18: {  // active site
      r.u64();
      if (!r.ok)
        return status_only(kMalformed);
      auto user = header_user();
      if (!user)
        return status_only(kNoSession);
      return signed_in(*user);
    }
    case 19: {  // merge (16 bytes) or adjust
      if (in.body.size() == 16) {
        const uint64_t first = r.u64();
        r.u64();
        auto user = header_user();
        if (!user || *user != first)
          return status_only(kNoSession);
        return signed_in(*user);
      }
      const uint64_t target = r.u64();
      const std::string token = r.str();
      const std::string session = r.str();
      r.u8();
      r.u32();
      if (!r.ok)
        return status_only(kMalformed);
      auto by_token = state.check_credential("access_token", token);
      auto user = session_user(session);
      if (!by_token || !user || *by_token != target || *user != target)
        return status_only(kNoSession);
      return signed_in(*user, session);
    }
    case 4: {  // authorisation code
      const std::string session = r.str();
      if (!r.ok)
        return status_only(kMalformed);
      auto user = session_user(session);
      if (!user)
        return status_only(kNoSession);
      const std::string code = random_raw(16);
      if (state.issue_credential("authcode", *user, kAuthcodeLife, code)
              .empty())
        return status_only(kServerError);
      return body_writer().u16(kOk).str(code).out;
    }
    case 5: {  // ping
      const std::string session = r.str();
      for (uint32_t n = r.u32(); r.ok && n > 0; --n) {
        r.u64();
        r.u32();
      }
      if (!r.ok)
        return status_only(kMalformed);
      auto user = session_user(session);
      if (!user)
        return status_only(kNoSession);
      body_writer list;
      uint32_t count = 1;
      list.u64(0).u32(tree.namespace_version(*user, 0).value_or(0)).u16(0);
      list.str("/");
      for (const shared_folder& f : tree.shared_folders(*user)) {
        const bool accepted = f.state == "accepted";
        list.u64(f.nsid)
            .u32(tree.namespace_version(*user, f.nsid).value_or(0))
            .u16(accepted ? 3 : 1)
            .str(f.path);
        ++count;
      }
      body_writer w;
      w.u16(kOk).u32(0);  // address 0.0.0.0
      space(w, *user);
      // Activated as the account details say: an address or a number.
      const account_info a = info_of(*user);
      w.u32(a.email.empty() ? 0 : 1).u32(a.phone.empty() ? 0 : 1);
      w.u32(0).u32(count);  // no VIP change
      return w.out + list.out;
    }
    case 6: {  // update
      const std::string session = r.str();
      r.u32();
      struct wanted {
        uint64_t nsid;
        uint32_t from;
        uint32_t to;  // the last version of the page asked for
        uint8_t flag;
      };
      std::vector<wanted> asked;
      for (uint32_t n = r.u32(); r.ok && n > 0; --n) {
        wanted w;
        w.nsid = r.u64();
        w.from = r.u32();
        w.to = r.u32();
        r.str();
        w.flag = r.u8();
        if (r.ok)
          asked.push_back(w);
      }
      if (!r.ok)
        return status_only(kMalformed);
      auto user = session_user(session);
      if (!user)
        return status_only(kNoSession);
      body_writer records;
      uint32_t count = 0;
      for (const wanted& a : asked) {
        // One page: the changes of the versions after `from` up to `to`, at
        // most kUpdatePageChanges of them (ending on a version boundary),
        // and the version reached, which the client asks on from until it
        // is the latest. A large tree comes in several replies, none
        // beyond what a client takes in one frame. (A request without a
        // window asks up to the latest.)
        auto page =
            tree.changes_page(*user, a.nsid, a.from, a.to, kUpdatePageChanges);
        if (!page)
          continue;  // a namespace the user does not see
        ++count;
        records.u64(a.nsid)
            .u32(static_cast<uint32_t>(page->reached))
            .u32(static_cast<uint32_t>(page->latest))
            .u8(a.flag);
        records.u32(static_cast<uint32_t>(page->changes.size()));
        // The files' storage ids asked together, in the page's order.
        std::vector<std::string_view> gcids;
        for (const tree_change& c : page->changes) {
          if (!c.is_dir)
            gcids.push_back(c.gcid);
        }
        std::vector<std::string> ids;
        if (env_.storage_ids_of) {
          ids = env_.storage_ids_of(gcids);
        } else if (env_.storage_id_of) {
          for (std::string_view gcid : gcids)
            ids.push_back(env_.storage_id_of(gcid));
        }
        size_t file = 0;
        for (const tree_change& c : page->changes) {
          records.u8(c.deleted ? 2 : 1).u8(c.is_dir).str(c.path).str(c.gcid);
          const std::string* id =
              !c.is_dir && file < ids.size() ? &ids[file] : nullptr;
          if (!c.is_dir)
            ++file;
          records.u64(c.size).u8(0).u64(c.mtime).str(
              id ? std::string_view(*id) : std::string_view());
        }
      }
      body_writer w;
      w.u16(kOk);
      space(w, *user);
      w.u32(1).str(kUrlBase).u32(count);
      return w.out + records.out;
    }
    case 13: {  // tree
      const std::string text = r.str();
      std::string path = r.str();
      const uint8_t mode = r.u8();
      if (!r.ok)
        return status_only(kMalformed);
      auto user = session_user(text);
      if (!user)
        user = header_user();
      if (!user)
        return status_only(kNoSession);
      if (path.empty())
        path = "/";
      if (!account_store::valid_path(path) || !tree.exists(*user, path))
        return status_only(kPathNotFound);
      body_writer w;
      w.u16(kOk).u8(mode);
      const bool full = mode == 0 || mode == 2;
      const bool light = mode == 1 || mode == 5;
      if (!full && !light)
        return w.out;
      if (full)
        w.u32(1).str(kUrlBase);
      // Where each namespace the user sees is mounted.
      std::map<uint64_t, std::string> mounts = {{0, ""}};
      for (const shared_folder& f : tree.shared_folders(*user)) {
        if (f.state == "accepted")
          mounts[f.nsid] = f.path;
      }
      std::vector<tree_entry> entries;
      for (tree_entry& e : tree.list(*user)) {
        if (inside(e.path, path) && mounts.count(e.nsid))
          entries.push_back(std::move(e));
      }
      if (mode == 2) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const tree_entry& e) {
                                       return ascii_fold(e.path) !=
                                              ascii_fold(path);
                                     }),
                      entries.end());
      }
      auto full_entry = [](body_writer& g, const std::string& name,
                           const tree_entry& e) {
        g.str(name).u64(e.mtime).u8(e.is_dir).str(e.gcid).u64(e.size);
        g.u8(0).str("");
      };
      if (full) {
        // One group per namespace, names relative to where it is mounted.
        std::map<uint64_t, std::vector<const tree_entry*>> groups;
        if (path == "/")
          groups[0];
        for (const tree_entry& e : entries)
          groups[e.nsid].push_back(&e);
        w.u32(groups.size());
        for (const auto& [nsid, members] : groups) {
          const std::string& mount = mounts[nsid];
          const bool root_listing = nsid == 0 && path == "/";
          w.u64(nsid).str(mount).u32(members.size() + (root_listing ? 1 : 0));
          if (root_listing)
            full_entry(w, "/", tree_entry{"/", true, 0, 0, "", 0});
          for (const tree_entry* e : members)
            full_entry(w, below(e->path, mount), *e);
        }
        return w.out;
      }
      // Light: every folder at or below the path with its sub-folders.
      std::vector<std::string> folders = {path};
      for (const tree_entry& e : entries) {
        if (e.is_dir && ascii_fold(e.path) != ascii_fold(path))
          folders.push_back(e.path);
      }
      w.u32(folders.size());
      for (const std::string& folder : folders) {
        body_writer g;
        uint32_t n = 0;
        for (const tree_entry& e : entries) {
          const std::string parent = e.path.substr(0, e.path.rfind('/'));
          if (e.is_dir &&
              ascii_fold(parent.empty() ? "/" : parent) == ascii_fold(folder)) {
            g.str(name_of(e.path)).u64(e.mtime);
            ++n;
          }
        }
        w.u64(0).str(folder).u32(n);
        w.out += g.out;
      }
      return w.out;
    }
    case 7: {  // commit
      auto refused = [&](uint16_t status) {
        return body_writer().u16(status).u64(0).u64(0).u32(0).u32(0).out;
      };
      const std::string session = r.str();
      r.str();
      struct item {
        std::string path;
        uint8_t op;
        bool is_dir;
        std::string old_hash;  // the version the client's change replaces
        std::string hash;
        uint64_t size;
        uint64_t mtime;
        uint64_t nsid;
        std::string import_text;
      };
      std::vector<item> items;
      for (uint32_t n = r.u32(); r.ok && n > 0; --n) {
        item i;
        i.path = r.str();
        i.op = r.u8();
        i.is_dir = r.u8() != 0;
        r.str();  // local name
        i.old_hash = r.str();
        r.str();  // extension
        i.hash = r.str();
        i.size = r.u64();
        i.mtime = r.u64();
        i.nsid = r.u64();
        r.u32();
        r.u8();
        i.import_text = r.str();
        r.str();
        if (r.ok)
          items.push_back(std::move(i));
      }
      if (!r.ok)
        return refused(kMalformed);
      auto user = session_user(session);
      if (!user)
        return refused(kNoSession);
      body_writer results;
      std::set<uint64_t> touched;
      auto raw_id = [](const std::string& text) {
        if (text.size() == 40) {
          if (auto raw = from_hex(text))
            return *raw;
        }
        return text;
      };
      // An empty file's id is written several ways (none, twenty 0xFF).
      auto same_content = [](const tree_entry& held, const std::string& id) {
        if (held.size == 0)
          return id.empty() || id == std::string(20, '\xFF') || id == held.gcid;
        return id == held.gcid;
      };
      // Whether the storage service holds each item's content whole: a
      // committed object with that content id (an empty file has none to
      // hold). Asked before the tree is held: the storage service may wait
      // for the database while it holds its own lock.
      std::vector<bool> content_held;
      content_held.reserve(items.size());
      for (const item& i : items) {
        content_held.push_back(i.is_dir || i.op != 1 || i.size == 0 ||
                               (env_.storage_id_of &&
                                !env_.storage_id_of(raw_id(i.hash)).empty()));
      }
      // The items change the tree in one transaction, other requests
      // waiting meanwhile; nothing but the tree is asked while it is held.
      std::optional<account_store::batch> together(std::in_place, tree);
      // The file each path holds as the commit found it (paths are told
      // apart without letter case, as the tree keys them), to tell whether
      // a change replaces the version its client last saw.
      std::vector<std::string> paths;
      paths.reserve(items.size());
      for (const item& i : items)
        paths.push_back(i.path);
      const std::map<std::string, tree_entry> held =
          tree.files_at(*user, paths);
      for (size_t k = 0; k < items.size(); ++k) {
        const item& i = items[k];
        const std::string gcid = raw_id(i.hash);
        const std::string old_gcid = raw_id(i.old_hash);
        int result = kPathNotFound;
        const auto now = held.find(ascii_fold(i.path));
        // Another client changed the file since, or made it while this
        // client did not know it (the change names no version): the change
        // would lose that version, so the client is told instead. Bringing
        // the content held already loses nothing.
        if (i.nsid != 0 && !tree.namespace_version(*user, i.nsid)) {
          result = kNamespaceNotHeld;
        } else if (!i.is_dir && now != held.end() &&
                   (old_gcid.empty() || !same_content(now->second, old_gcid)) &&
                   (i.op != 1 || !same_content(now->second, gcid))) {
          result = kPathConflict;
        } else if (!content_held[k]) {
          result = kContentNotStored;
        } else if (i.op == 1) {
          result = tree.commit_entry(*user, i.path, i.is_dir, i.size,
                                     static_cast<int64_t>(i.mtime), gcid);
        } else if (i.op == 2 && i.is_dir && tree.holds_below(*user, i.path)) {
          // The folder holds items the client has not removed before it in
          // this request (nor earlier): items it may never have seen, which
          // its removal would take along.
          result = kPathConflict;
        } else if (i.op == 2) {
          result = tree.remove(*user, {i.path});
        }
        if (result == 0 && !i.import_text.empty()) {
          std::lock_guard hold(lock_);
          import_state& s = imports_[*user];
          s.hashes.insert(i.hash);
          ++s.version;
        }
        touched.insert(i.nsid);
        results.str(i.path).u16(static_cast<uint16_t>(result));
      }
      together.reset();
      body_writer pairs;
      uint32_t pair_count = 0;
      for (uint64_t nsid : touched) {
        if (auto v = tree.namespace_version(*user, nsid)) {
          pairs.u64(nsid).u32(*v);
          ++pair_count;
        }
      }
      body_writer w;
      w.u16(kOk);
      space(w, *user);
      w.u32(items.size());
      return w.out + results.out + body_writer().u32(pair_count).out +
             pairs.out;
    }
    case 14: {  // photo import
      const std::string session = r.str();
      const uint32_t version = r.u32();
      if (!r.ok)
        return status_only(kMalformed);
      auto user = session_user(session);
      if (!user)
        return status_only(kNoSession);
      std::lock_guard hold(lock_);
      const import_state& s = imports_[*user];
      body_writer w;
      w.u16(kOk).u32(s.version).str(s.folder);
      if (version == s.version) {
        w.u32(0);
      } else {
        w.u32(s.hashes.size());
        for (const std::string& h : s.hashes)
          w.str(h);
      }
      return w.out;
    }
    case 15: {  // set config: the import folder
      const std::string session = r.str();
      const std::string folder = r.str();
      if (!r.ok)
        return status_only(kMalformed);
      auto user = session_user(session);
      if (!user)
        return status_only(kNoSession);
      std::lock_guard hold(lock_);
      imports_[*user].folder = folder;
      return status_only(kOk);
    }
    default:
      return status_only(kMalformed);
  }
}

namespace {

// Reads a log-in answer; false with the reason on a bad field.
bool read_login_answer(const json& j,
                       uint64_t* user,
                       login_answer* answer,
                       std::string* why) {
  if (!j.is_object() || !j.contains("user_id") ||
      !j["user_id"].is_number_unsigned() || !j.contains("status") ||
      !j["status"].is_number_unsigned()) {
    *why = "a log-in answer needs \"user_id\" and \"status\"";
    return false;
  }
  *user = j["user_id"].get<uint64_t>();
  const uint64_t status = j["status"].get<uint64_t>();
  if (status != 10232 && status != 10233) {
    *why = "status must be 10232 or 10233";
    return false;
  }
  answer->status = static_cast<uint16_t>(status);
  if (j.contains("value")) {
    if (!j["value"].is_number_unsigned()) {
      *why = "\"value\" must be a count";
      return false;
    }
    answer->value = j["value"].get<uint64_t>();
  }
  if (!j.contains("accounts"))
    return true;
  if (!j["accounts"].is_array()) {
    *why = "\"accounts\" must be a list";
    return false;
  }
  for (const json& a : j["accounts"]) {
    login_offer offer;
    if (!a.is_object() || !a.contains("id") || !a["id"].is_number_unsigned() ||
        !a.contains("kind") || !a["kind"].is_number_unsigned() ||
        a["kind"].get<uint64_t>() > 0xFFFFFFFFu) {
      *why = "an account needs \"id\" and \"kind\"";
      return false;
    }
    offer.id = a["id"].get<uint64_t>();
    offer.kind = static_cast<uint32_t>(a["kind"].get<uint64_t>());
    if (a.contains("texts")) {
      const json& texts = a["texts"];
      if (!texts.is_array() || texts.size() > 3) {
        *why = "\"texts\" must be a list of at most 3 strings";
        return false;
      }
      for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].is_string()) {
          *why = "\"texts\" must be a list of at most 3 strings";
          return false;
        }
        offer.texts[i] = texts[i].get<std::string>();
      }
    }
    answer->offers.push_back(std::move(offer));
  }
  return true;
}

}  // namespace

void add_sync_control_routes(router& control, route_env& env) {
  login_answers_of(env);
  control.add(
      "POST", "/ctl/login_answer", [&env](const request& req, response& resp) {
        const json body = read_json_text(req.body);
        resp.set_header("Content-Type", "application/json");
        uint64_t user = 0;
        login_answer answer;
        std::string why;
        if (!read_login_answer(body, &user, &answer, &why)) {
          resp.status = 400;
          resp.body = json{{"error", why}}.dump();
          return;
        }
        bool known = false;
        for (const account_info& a : env.state.accounts())
          known = known || a.user_id == user;
        if (!known) {
          resp.status = 400;
          resp.body = json{{"error", "no such account"}}.dump();
          return;
        }
        login_answers_of(env).set(user, std::move(answer));
        resp.body = "{}";
      });
  control.add(
      "POST", "/ctl/access_token", [&env](const request& req, response& resp) {
        const json body = read_json_text(req.body);
        resp.set_header("Content-Type", "application/json");
        std::string token;
        if (body.is_object() && body.contains("user_id") &&
            body["user_id"].is_number_unsigned())
          token = env.state.issue_credential("access_token",
                                             body["user_id"].get<uint64_t>(),
                                             kAccessTokenLife);
        if (token.empty()) {
          resp.status = 400;
          resp.body = json{{"error", "no such account"}}.dump();
          return;
        }
        resp.body = json{{"token", token}}.dump();
      });
}

}  // namespace cloud
