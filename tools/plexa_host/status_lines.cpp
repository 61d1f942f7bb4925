#include "tools/plexa_host/status_lines.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/utils/sync_status_words.h"
#include "interfaces/plexa.h"

namespace tools {

namespace {

using json = nlohmann::json;

struct unit {
  double size;
  const char* name;
};

// The unit a figure of `bytes` is best read in.
unit unit_of(int64_t bytes) {
  if (bytes >= 1073741824)
    return {1073741824.0, "GB"};
  if (bytes >= 1048576)
    return {1048576.0, "MB"};
  if (bytes >= 1024)
    return {1024.0, "KB"};
  return {1.0, "bytes"};
}

std::string in_unit(int64_t bytes, const unit& u) {
  if (u.size == 1.0)
    return std::to_string(bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / u.size);
  return text;
}

// "1.5 of 4.0 MB": both figures in the unit of the larger.
std::string part_of_text(int64_t done, int64_t total) {
  const unit u = unit_of(total);
  return in_unit(done, u) + " of " + in_unit(total, u) + " " + u.name;
}

int64_t count_of(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object())
    return 0;
  auto count = it->find("count");
  return count != it->end() && count->is_number_integer()
             ? count->get<int64_t>()
             : 0;
}

std::string text_of(const json& object, const char* key, const char* member) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object())
    return {};
  auto m = it->find(member);
  return m != it->end() && m->is_string() ? m->get<std::string>() : "";
}

std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string files(int64_t n) {
  return counted(n, "file", "files");
}

// Shape of a line: its words without the figures, so that a transfer's
// progress is told apart from a change of what the sync does.
std::string shape_of(const std::string& line) {
  std::string out;
  for (char c : line) {
    if ((c < '0' || c > '9') && c != '.')
      out += c;
  }
  return out;
}

// The words of the sync's trouble are the table shared with the client
// (common/utils/sync_status_words.h), said in English.
bool unreachable_text(const std::string& text, std::string* out) {
  return sync_status_words::unreachable_text(text, sync_status_words::english(),
                                             out);
}

}  // namespace

status_lines::status_lines(
    std::string user,
    std::function<std::vector<transfer_line>()> transfers,
    std::function<uint64_t()> now_ms)
    : user_(std::move(user)),
      now_ms_(std::move(now_ms)),
      transfers_(std::move(transfers)) {}

std::string status_lines::size_text(int64_t bytes) {
  return sync_status_words::size_text(bytes);
}

std::string status_lines::time_text(int64_t seconds) {
  return sync_status_words::time_text(seconds, sync_status_words::english());
}

void status_lines::sync_started() {
  std::lock_guard<std::mutex> hold(lock_);
  sync_started_ = true;
}

void status_lines::stop_asking() {
  std::lock_guard<std::mutex> hold(lock_);
  transfers_ = nullptr;
}

std::vector<std::string> status_lines::login_status(int32_t state) {
  std::lock_guard<std::mutex> hold(lock_);
  if (state == 4) {
    if (signed_in_)
      return {};
    return {"signing in as " + user_};
  }
  if (state == 0) {
    if (signed_in_)
      return {};
    signed_in_ = true;
    std::string line = "signed in as " + user_;
    if (total_ > 0)
      line += " (" + size_text(used_) + " of " + size_text(total_) + " used)";
    last_line_.clear();
    return {line};
  }
  if (!signed_in_)
    return {"sign-in refused (status " + std::to_string(state) + ")"};
  return {"signed out (status " + std::to_string(state) + ")"};
}

std::vector<std::string> status_lines::disk_status(int64_t used,
                                                   int64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  used_ = used;
  total_ = total;
  return {};
}

std::vector<std::string> status_lines::sync_status(int32_t signed_out,
                                                   int32_t state) {
  std::lock_guard<std::mutex> hold(lock_);
  signed_out_ = signed_out;
  state_ = state;
  // Up to date, syncing and blocked are told with the status object that
  // follows; the others need none.
  if (signed_out == 0 && state >= 0 && state <= 2)
    return {};
  return state_line_locked();
}

std::vector<std::string> status_lines::status_object(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  object_ = text;
  std::vector<std::string> out = state_line_locked();
  if (signed_out_ == 0 && (state_ == 1 || state_ == 2))
    file_lines_locked(&out);
  return out;
}

std::string status_lines::not_synced_text(int32_t cause,
                                          const std::string& path) {
  return sync_status_words::not_synced_text(cause, path,
                                            sync_status_words::english());
}

std::vector<std::string> status_lines::invalid_file(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!told_.insert("name " + path).second)
    return {};
  return {"cannot sync " + path + ": the name cannot be used in this folder"};
}

std::vector<std::string> status_lines::notice(int32_t kind,
                                              int32_t code,
                                              const std::string& path,
                                              const std::string& message) {
  std::lock_guard<std::mutex> hold(lock_);
  if (kind == 6)
    return {"the cloud space is full: files wait to be uploaded"};
  // The engine tells an item once while its cause lasts: a cause that ends
  // and comes back is told again.
  if (kind == kPlexaNotSyncedNotice) {
    if (code == kNotSyncedUnreadableFolder || code == kNotSyncedFolderUnlisted)
      unreadable_folders_.insert(path);
    return {sync_status_words::not_synced_text(code, path, message,
                                               sync_status_words::english())};
  }
  // The folder watcher's trouble: which changes are found by comparing the
  // folder again, and the system's limit to raise.
  if (kind == 60)
    return {"some folders are not watched, their changes are found every "
            "minute: raise fs.inotify.max_user_watches"};
  if (kind == 61)
    return {"changes came faster than they were read, the folder is "
            "compared again: raise fs.inotify.max_queued_events"};
  if (kind == 62)
    return {"a folder's watch was lost, it is compared again"};
  if (kind == 63)
    return {"the folder cannot be watched, its changes are found every "
            "minute: raise fs.inotify.max_user_instances"};
  // The disk-full tip (kind 7) names no file of its own: each file that
  // waits for room comes as an item not synced.
  return {};
}

std::string status_lines::folders_text() const {
  return sync_status_words::folders_text(
      static_cast<int64_t>(unreadable_folders_.size()),
      sync_status_words::english());
}

std::vector<std::string> status_lines::state_line_locked() {
  std::string line;
  if (signed_out_ != 0) {
    // Nothing to say before the first sign-in: signing in is under way.
    if (!signed_in_)
      return {};
    // Offline for want of the cloud's answer: said as such.
    if (!unreachable_text(object_, &line))
      line = "signed out or offline";
  } else if (state_ == 3) {
    line = "paused";
  } else if (state_ == 4) {
    line = "stopped: the service halted the sync of this account";
  } else if (state_ == 0) {
    up_to_date_seen_ = true;
    // A folder that could not be read is not in the cloud: not up to date.
    line = unreadable_folders_.empty() ? "up to date" : folders_text();
  } else if ((state_ == 1 || state_ == 2) && unreachable_text(object_, &line)) {
    // Nothing moves while the cloud does not answer: that alone is said.
    moving_since_ms_.reset();
  } else if (state_ == 1 || state_ == 2) {
    const json object = read_json(object_);
    if (!object.is_object())
      return {};
    // Each part of the line: its words and, in parentheses, its figures.
    struct part {
      std::string words;
      std::vector<std::string> details;
    };
    std::vector<part> parts;
    bool transfer = false, moving = false;
    if (object.contains("sync_get_down_list"))
      parts.push_back({"listing the cloud", {}});
    if (const int64_t n = count_of(object, "sync_indexing_file"))
      parts.push_back({"hashing " + files(n), {}});
    if (const int64_t n = count_of(object, "sync_change_count"))
      parts.push_back({counted(n, "change", "changes") + " waiting", {}});
    std::vector<transfer_line> listed;
    const int64_t up = count_of(object, "sync_uploading");
    const int64_t down = count_of(object, "sync_downloading");
    if ((up || down) && transfers_)
      listed = transfers_();
    // One direction: its files, the bytes of those the engine lists, its
    // speed.
    auto direction = [&](const char* verb, const char* key, int64_t n,
                         bool upload) {
      int64_t done = 0, total = 0, k = 0;
      bool sending = false;
      for (const transfer_line& t : listed) {
        if ((t.status >= 7) != upload)
          continue;
        ++k;
        // A byte sent again (a resent chunk) does not count twice.
        done += std::min(t.done, t.total);
        total += t.total;
        // Stored already (8, 13): no byte to send.
        if (t.status != 8 && t.status != 13 && t.done < t.total)
          sending = true;
      }
      const std::string speed = text_of(object, key, "speed");
      // Files whose content the cloud holds already (a moved folder's, a
      // copy's) are only committed: no byte of theirs is on its way.
      if (upload && k > 0 && !sending && speed.empty()) {
        parts.push_back({"committing " + files(n), {}});
        transfer = true;
        return;
      }
      part p{std::string(verb) + " " + files(n), {}};
      if (k > 0) {
        std::string bytes = part_of_text(done, total);
        if (k < n)
          bytes += " in the first " + std::to_string(k);
        p.details.push_back(bytes);
      }
      // Every byte of the listed files is there: what is left is the
      // cloud's answer, which has no speed.
      const bool all_there = k > 0 && k >= n && done >= total;
      if (!speed.empty() && !all_there) {
        p.details.push_back(speed);
        moving = true;
      }
      parts.push_back(std::move(p));
      transfer = true;
    };
    if (up)
      direction("uploading", "sync_uploading", up, true);
    if (down)
      direction("downloading", "sync_downloading", down, false);
    auto time = object.find("sync_time_remaining");
    // While transfers wait for their first bytes the engine guesses the
    // time from a floor speed (hours for a few MB), and its first speeds
    // are those of a transfer getting under way: the time is said once
    // transfers have moved for kEstimateAfterMs.
    const uint64_t now = now_ms_ ? now_ms_() : 0;
    if (!moving)
      moving_since_ms_.reset();
    else if (!moving_since_ms_)
      moving_since_ms_ = now;
    const bool settled =
        moving && now - *moving_since_ms_ >= kEstimateAfterMs;
    // Any estimate (the hashing's, the commits') is the engine's guess from
    // its first rates: it is said once it has stood kEstimateAfterMs.
    const bool estimate = time != object.end() && time->is_object() &&
                          time->contains("time_int64") &&
                          (*time)["time_int64"].is_number();
    if (!estimate)
      estimate_since_ms_.reset();
    else if (!estimate_since_ms_)
      estimate_since_ms_ = now;
    const bool estimate_settled =
        estimate && now - *estimate_since_ms_ >= kEstimateAfterMs;
    if (estimate_settled && (settled || !transfer)) {
      const std::string left =
          "about " + time_text((*time)["time_int64"].get<int64_t>()) + " left";
      // With the last transfer's figures, else a part of its own.
      if (transfer)
        parts.back().details.push_back(left);
      else
        parts.push_back({left, {}});
    }
    if (const int64_t n = count_of(object, "sync_cannot_sync"))
      parts.push_back({files(n) + " cannot be synced", {}});
    if (!unreadable_folders_.empty())
      parts.push_back({folders_text(), {}});
    if (parts.empty()) {
      if (state_ == 2)
        parts.push_back({sync_status_words::blocked_text(
                             object_, sync_status_words::english()),
                         {}});
      // The first scan; later, a syncing state with nothing to say is the
      // engine looking at what it placed itself, and says nothing new.
      else if (sync_started_ && !up_to_date_seen_)
        parts.push_back({"scanning the folder", {}});
      else
        return {};
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      line += (i ? "; " : "") + parts[i].words;
      const auto& d = parts[i].details;
      for (size_t j = 0; j < d.size(); ++j)
        line += (j ? ", " : " (") + d[j];
      if (!d.empty())
        line += ")";
    }
  } else {
    return {};
  }
  if (line == last_line_)
    return {};
  // Figures alone that moved are told at most every kProgressMs; the status
  // events repeat, so the latest figures come out in time.
  const uint64_t now = now_ms_ ? now_ms_() : 0;
  const std::string shape = shape_of(line);
  if (shape == last_shape_ && now - last_line_ms_ < kProgressMs)
    return {};
  last_line_ = line;
  last_shape_ = shape;
  last_line_ms_ = now;
  return {line};
}

void status_lines::file_lines_locked(std::vector<std::string>* out) {
  const json object = read_json(object_);
  if (!object.is_object() || !count_of(object, "sync_cannot_sync") ||
      !transfers_)
    return;
  for (const transfer_line& t : transfers_()) {
    std::string why;
    if (t.status == 12)
      why = "cannot upload " + t.path +
            ": it cannot be read, or the cloud space is full";
    else if (t.status == 5)
      why = "cannot download " + t.path +
            ": a local file of that name is in the way";
    if (!why.empty() && told_.insert(why).second)
      out->push_back(why);
  }
}

}  // namespace tools
