/*
 * Answers tag lookups from a map built once out of a fixed array, and tests links for prefixes to
 * skip. The first tag_table built fills the map under a once-flag, and later ones wait for that
 * and then find the two fallback records. A lookup needs a tag_table, so it cannot come before the
 * map is complete, and reads need no lock.
 */
#include "p2sp/tag_table.h"

#include <atomic>
#include <mutex>

namespace p2sp {

namespace {

// The table in its order; a name that comes twice keeps its first record.
const tag_record kTags[] = {
    {"a", 0, "href", "default"},
    {"area", 1, "href", ""},
    {"base", 2, "href", ""},
    {"frame", 3, "src", ""},
    {"iframe", 4, "src", "default"},
    {"meta", 22, "url", ""},
    {"embed", 23, "src", ""},
    {"object", 15, "codebase", ""},
    {"style", 26, "step", ""},
    {"script", 20, "step", ""},
    {"trace", 27, "trace", ""},
    {"param", 13, "trace", ""},
    {"option", 14, "trace", ""},
    {"title", 10, "", "default"},
    {"img", 5, "", ""},
    {"link", 6, "", ""},
    {"form", 7, "", ""},
    {"font", 21, "", ""},
    {"html", 8, "", ""},
    {"head", 9, "", ""},
    {"body", 11, "", ""},
    {"td", 17, "", ""},
    {"tr", 16, "", ""},
    {"th", 18, "", ""},
    {"hr", 19, "", ""},
    {"th", 18, "", ""},
    {"table", 12, "", ""},
    {"!--", 25, "", ""},
    {"/", 24, "", ""},
    {"", 28, "", ""},
};

// std::less<> lets find take a string_view without building a string. Map nodes do not move, so
// records handed out by reference stay valid.
std::map<std::string, tag_record, std::less<>>& tag_map() {
  static std::map<std::string, tag_record, std::less<>> map;
  return map;
}

std::once_flag g_build_once;
std::atomic<bool> g_built{false};

void build_tag_map() {
  auto& map = tag_map();
  // emplace keeps an existing entry, so the second "th" is dropped and 30 rows give 29 records.
  for (const tag_record& r : kTags)
    map.emplace(r.name, r);
  g_built.store(true);
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i]))
      return false;
  }
  return true;
}

}  // namespace

tag_table::tag_table() {
  std::call_once(g_build_once, build_tag_map);
  const auto& map = tag_map();
  // Neither find is checked, so kTags must keep its "" and "/" rows.
  unknown_ = &map.find(std::string_view())->second;
  closing_ = &map.find(std::string_view("/"))->second;
}

const tag_record& tag_table::lookup(std::string_view name) const {
  if (name.empty())
    return *unknown_;
  if (name.front() == '/')
    return *closing_;
  const auto& map = tag_map();
  auto it = map.find(name);
  return it == map.end() ? *unknown_ : it->second;
}

bool tag_table::built() {
  return g_built.load();
}

bool is_skipped_link(std::string_view link) {
  return starts_without_case(link, scanner_text::kJavascriptPrefix) ||
         starts_without_case(link, scanner_text::kMailtoPrefix);
}

content_type_maps& content_types() {
  static content_type_maps maps;
  return maps;
}

}  // namespace p2sp
