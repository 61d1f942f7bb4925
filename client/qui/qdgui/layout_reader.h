// The layout files of the XML-described windows: a small dialect of our own
// (docs/selective_sync_window.md), read from the skin into a tree of nodes
// that WindowImplBase turns into controls.
//
//   LayoutNode root;
//   std::string error;
//   if (!ReadLayout(bytes.data(), bytes.size(), &root, &error)) ...
//
// The reader refuses what it does not know rather than guess: an element
// outside the dialect, a file above kMaxLayoutBytes, nesting deeper than
// kMaxLayoutDepth, more than kMaxLayoutNodes elements, text outside
// attributes, or a root other than <Window>. Attribute values stay text;
// ParseRect and friends read the numeric ones.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr size_t kMaxLayoutBytes = 256u << 10;
inline constexpr int kMaxLayoutDepth = 16;
inline constexpr size_t kMaxLayoutNodes = 1000;

struct LayoutNode {
  std::string element;  // as written in the file
  std::map<std::string, std::string> attributes;
  std::vector<LayoutNode> children;

  // The attribute's value, or `fallback` when it is absent.
  std::string Get(const std::string& name,
                  const std::string& fallback = "") const;
};

// Whether `element` belongs to the dialect (compared without regard to
// case, as the layouts are).
bool IsLayoutElement(const std::string& element);

bool ReadLayout(const uint8_t* data,
                size_t size,
                LayoutNode* root,
                std::string* error);

// "a,b,c,d" → four integers; false unless there are exactly `count` of them.
bool ParseInts(const std::string& text, int count, int* out);
// "#AARRGGBB" or "#RRGGBB" → 0xAARRGGBB (opaque for six digits).
bool ParseColor(const std::string& text, uint32_t* out);
