/*
 * Answers host lookups from a map that is rebuilt from the hosts file when its modification time
 * changes. lookup() compares that time with the one it kept and, on a difference, clears the table
 * and calls load(), which cuts the bytes into lines and passes each non-empty one to parse_line().
 * load() only adds entries and leaves the stamp alone, so clearing and stamping stay with
 * lookup().
 */
#include "framework/dns/hosts_file.h"

#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "common/utils/net_convert.h"
#include "framework/dns/dns_config.h"

namespace framework {

namespace {

constexpr size_t kLineBuffer = 1024;  // a line keeps its first 1023 bytes

bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_name(const std::string& token) {
  for (unsigned char c : token) {
    if (!is_name_char(c))
      return false;
  }
  return true;
}

}  // namespace

std::string hosts_file::hosts_path() {
  std::string path = dns_config::hosts_path();
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::string();
  return path;
}

void hosts_file::load() {
  std::string path = hosts_path();
  if (path.empty())
    return;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return;
  std::string line;
  auto end_line = [&] {
    // Text after a zero byte is not part of the line.
    size_t zero = line.find('\0');
    if (zero != std::string::npos)
      line.resize(zero);
    if (!line.empty())
      parse_line(line);
    line.clear();
  };
  int c = std::fgetc(f);
  while (c != EOF) {
    if (c == '\n') {
      end_line();
      c = std::fgetc(f);
    } else if (c == '\r') {
      end_line();
      // A CR followed by CR or LF ends the line together with it; any other
      // byte starts the next line.
      c = std::fgetc(f);
      if (c == '\r' || c == '\n')
        c = std::fgetc(f);
    } else {
      if (line.size() < kLineBuffer - 1)
        line.push_back(static_cast<char>(c));
      c = std::fgetc(f);
    }
  }
  end_line();
  std::fclose(f);
}

void hosts_file::parse_line(const std::string& text) {
  std::string line = text.substr(0, text.find('#'));
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
      ++i;
    if (i > start)
      tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.empty() || string_to_ipv4(tokens[0]) == INADDR_NONE)
    return;
  for (size_t t = 1; t < tokens.size(); ++t) {
    if (is_name(tokens[t]))
      table_.emplace(tokens[t], tokens[0]);  // an existing entry stays
  }
}

bool hosts_file::lookup(const std::string& host, std::string& address) {
  std::string path = hosts_path();
  // Stays true when there is no file: the table is then emptied and load() adds nothing, so names
  // of a deleted file no longer resolve.
  bool changed = true;
  if (!path.empty()) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // stat() failed just after hosts_path() had found the file: keep the table as it is.
      changed = false;
    } else {
      uint64_t stamp = uint64_t(st.st_mtim.tv_sec) * 1000000000u +
                       uint64_t(st.st_mtim.tv_nsec);
      changed = stamp != stamp_;
      stamp_ = stamp;
    }
  }
  if (changed) {
    table_.clear();
    load();
  }
  auto it = table_.find(host);
  if (it == table_.end())
    return false;
  address = it->second;
  return true;
}

}  // namespace framework
