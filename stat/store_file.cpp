/*
 * Keeps statistics records in a text file between runs and hands them back once.
 * append_to_store_file turns a batch into lines with store_lines and rewrites the file with its
 * old text in front; take_store_file reads the text through parse_store_lines and then deletes the
 * file. Both return true when there is nothing to add or to take.
 */
#include "stat/store_file.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"

namespace stat_service {

namespace {

using json = nlohmann::json;

}  // namespace

std::string store_file_path(const std::string& folder,
                            const std::string& program_path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string name = program_path.substr(program_path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A dot at index 0 stays, or ".hidden" would leave no name.
  if (dot != std::string::npos && dot > 0)
    name.resize(dot);
  if (name.empty())
    name = "zembra";
  return folder + name + ".st.dat";
}

std::string store_lines(const stat_batch& batch) {
  std::string out;
  for (const stat_record& r : batch) {
    json line = {{"userid", r.userid},
                 {"event", r.event},
                 {"properties", r.properties},
                 {"time", r.time}};
    // dump escapes line breaks inside strings, which keeps one record on one line; without the
    // replace handler it would throw on bytes that are not UTF-8.
    out += line.dump(-1, ' ', false, json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

stat_batch parse_store_lines(const std::string& text, size_t* skipped) {
  stat_batch out;
  size_t bad = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.empty())
      continue;
    const json value = read_json(line);
    const auto text_member = [&](const char* key, std::string* field) {
      auto it = value.find(key);
      if (it == value.end() || !it->is_string())
        return false;
      *field = it->get<std::string>();
      return true;
    };
    stat_record r;
    // The order matters: members are looked up only once the value is known to be an object, and
    // [] on a const object needs the key to be there.
    if (!value.is_object() || !text_member("userid", &r.userid) ||
        !text_member("event", &r.event) ||
        !text_member("properties", &r.properties) || r.event.empty() ||
        !value.contains("time") || !value["time"].is_number_integer()) {
      ++bad;
      continue;
    }
    r.time = value["time"].get<int64_t>();
    out.push_back(std::move(r));
  }
  if (skipped)
    *skipped = bad;
  return out;
}

bool append_to_store_file(const std::string& path, const stat_batch& batch) {
  if (batch.empty())
    return true;
  std::string text;
  // An existing file that cannot be read must not be replaced, or its records would be lost.
  if (::access(path.c_str(), F_OK) == 0 &&
      !platform::read_whole_file(path, &text)) {
    ZLOG_ERROR("stat: the store file cannot be read; nothing added: " + path);
    return false;
  }
  // Otherwise the first new record would join an unfinished last line, and both could be lost.
  if (!text.empty() && text.back() != '\n')
    text += '\n';
  text += store_lines(batch);
  if (!platform::write_file_atomic(path, text, 0600)) {
    ZLOG_ERROR("stat: the store file could not be written: " + path);
    return false;
  }
  return true;
}

bool take_store_file(const std::string& path, stat_batch* out) {
  out->clear();
  if (::access(path.c_str(), F_OK) != 0)
    return true;
  std::string text;
  if (!platform::read_whole_file(path, &text)) {
    ZLOG_ERROR("stat: the store file cannot be read; it stays: " + path);
    return false;
  }
  size_t skipped = 0;
  *out = parse_store_lines(text, &skipped);
  if (skipped)
    ZLOG_WARNING("stat: " + std::to_string(skipped) +
                 " damaged lines of the store file skipped");
  ::unlink(path.c_str());
  return true;
}

}  // namespace stat_service
