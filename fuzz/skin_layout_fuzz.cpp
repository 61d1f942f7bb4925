// The layout reader of the XML-described windows on any bytes: a read
// either fails with a reason and an empty tree, or answers a <Window> root
// whose elements all belong to the dialect, within the depth and count
// limits; the numeric attributes parse or are refused.
#include <string>

#include "client/qui/qdgui/layout_reader.h"
#include "fuzz/fuzz_input.h"

namespace {

size_t Check(const LayoutNode& node, int depth) {
  FUZZ_CHECK(depth <= kMaxLayoutDepth);
  FUZZ_CHECK(IsLayoutElement(node.element));
  int v[4];
  uint32_t color;
  ParseInts(node.Get("pos"), 4, v);
  ParseInts(node.Get("size"), 2, v);
  ParseColor(node.Get("bkcolor"), &color);
  size_t count = 1;
  for (const LayoutNode& child : node.children)
    count += Check(child, depth + 1);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LayoutNode root;
  std::string error;
  if (!ReadLayout(data, size, &root, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(root.element.empty() && root.children.empty());
    return 0;
  }
  FUZZ_CHECK(Check(root, 1) <= kMaxLayoutNodes);
  return 0;
}
