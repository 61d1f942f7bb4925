// The text form of a locale string pack, shared by the plugins' loader and
// the client's: one "<decimal id>=<text>" line per string, in UTF-8; in a
// text "\n", "\t" and "\\" stand for a line feed, a tab and a backslash.
// Lines that do not start with a number and '=' are ignored; a later line
// for the same id replaces an earlier one. See docs/host.md.
//
// Thread-safety: no state; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

std::map<uint32_t, std::u16string> parse_string_pack(std::string_view text);
