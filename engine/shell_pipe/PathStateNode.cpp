/*
 * Keeps overlay state bytes in a tree and carries changes of a child's aggregate bits up to the
 * root. A set or removal first collects the nodes on the path in a stack, then goes through it
 * from the deepest one: each node adds the delta left from below, folds its counters into its byte
 * and leaves a delta for its parent. Lookups walk down without making nodes.
 */
#include "engine/shell_pipe/PathStateNode.h"

#include <vector>

#include "platform/text/utf.h"

namespace engine {

namespace {

// The components of `path` after the first, as tree keys.
std::vector<std::string> components(std::u16string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  bool first = true;
  // For "/a//b" the pieces are "", a, "" and b: the first is dropped whatever it holds, the other
  // empty one is skipped, and a and b remain.
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos)
      end = path.size();
    if (first)
      first = false;
    else if (end > start)
      out.push_back(platform::utf16_to_utf8(path.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

bool any(const state_counts& counts) {
  for (int32_t n : counts) {
    if (n != 0)
      return true;
  }
  return false;
}

constexpr uint8_t kOwnBits = 0xF9;  // everything but the file and ? marks

}  // namespace

uint8_t fold_state_counters(const state_counts& counts, uint8_t state) {
  for (size_t k = 0; k < counts.size(); ++k) {
    const uint8_t bit = static_cast<uint8_t>(0x08 << k);
    if (counts[k] >= 1)
      state |= bit;
    else
      state &= static_cast<uint8_t>(~bit);
  }
  return state;
}

state_counts state_counter_delta(uint8_t old_state, uint8_t new_state) {
  state_counts delta{};
  for (size_t k = 0; k < delta.size(); ++k) {
    const uint8_t bit = static_cast<uint8_t>(0x08 << k);
    // XOR leaves the changed bits: 0x18 to 0x90 gives 0x88, so delta[0] is -1, delta[4] is 1 and
    // the shared 0x10 counts 0.
    if ((old_state ^ new_state) & bit)
      delta[k] = (old_state & bit) ? -1 : 1;
  }
  return delta;
}

PathStateNode& PathStateNode::child(const std::string& key) {
  if (!folder_)
    folder_ = std::make_unique<folder_part>();
  // std::map does not move its elements on insertion, so the pointers SetPathState stacks up stay
  // valid.
  return folder_->children[key];
}

PathStateNode* PathStateNode::find_child(const std::string& key) {
  if (!folder_)
    return nullptr;
  auto it = folder_->children.find(key);
  return it == folder_->children.end() ? nullptr : &it->second;
}

const state_counts& PathStateNode::counts() const {
  static const state_counts kNone{};
  return folder_ ? folder_->counts : kNone;
}

void PathStateNode::add_counts(const state_counts& delta) {
  // Returning before folder_ is made keeps a file node free of counters.
  if (!any(delta))
    return;
  if (!folder_)
    folder_ = std::make_unique<folder_part>();
  for (size_t k = 0; k < delta.size(); ++k)
    folder_->counts[k] += delta[k];
}

bool PathStateNode::SetPathState(std::u16string_view path, uint8_t s) {
  const std::vector<std::string> parts = components(path);
  if (parts.empty())
    return false;
  std::vector<PathStateNode*> stack{this};
  for (const std::string& key : parts)
    stack.push_back(&stack.back()->child(key));  // new: state 0x01

  state_counts delta{};
  for (size_t i = stack.size(); i-- > 0;) {
    PathStateNode* node = stack[i];
    node->add_counts(delta);
    const uint8_t old_state = node->state;
    // The target: a state with no bit besides 1 and 2 takes its aggregate bits from the counters.
    // Another state is stored unchanged while the counters keep their values for the next fold.
    if (i + 1 == stack.size()) {
      node->state =
          (s & kOwnBits) == 0 ? fold_state_counters(node->counts(), s) : s;
    } else {
      node->state = static_cast<uint8_t>(
          fold_state_counters(node->counts(), node->state) & ~kUntouched);
    }
    // The walk goes on even with a zero delta, since the ancestors must still lose bit 0.
    delta = node->state != old_state
                ? state_counter_delta(old_state, node->state)
                : state_counts{};
  }
  return true;
}

void PathStateNode::RemovePath(std::u16string_view path) {
  const std::vector<std::string> parts = components(path);
  if (parts.empty())
    return;
  std::vector<PathStateNode*> stack{this};
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    PathStateNode* next = stack.back()->find_child(parts[i]);
    if (!next)
      return;
    stack.push_back(next);
  }
  PathStateNode* gone = stack.back()->find_child(parts.back());
  if (!gone)
    return;
  // Taken before the erase, which destroys the node. Going to state 0 subtracts one for each
  // aggregate bit it had.
  state_counts delta = state_counter_delta(gone->state, 0);
  stack.back()->folder_->children.erase(parts.back());
  for (size_t i = stack.size(); i-- > 0;) {
    PathStateNode* node = stack[i];
    node->add_counts(delta);
    const uint8_t old_state = node->state;
    // Bit 0 of the ancestors stays as it is here, unlike in SetPathState.
    node->state = fold_state_counters(node->counts(), node->state);
    delta = node->state != old_state
                ? state_counter_delta(old_state, node->state)
                : state_counts{};
  }
}

uint8_t PathStateNode::GetPathState(std::u16string_view path) {
  if (path.empty())
    return kUntouched;
  PathStateNode* node = this;
  for (const std::string& key : components(path)) {
    node = node->find_child(key);
    if (!node)
      return kUntouched;
  }
  if (node != this && (node->state & kOwnBits) == 0)
    node->state = fold_state_counters(node->counts(), node->state);
  return node->state;
}

size_t PathStateNode::node_count() const {
  size_t n = 1;
  if (folder_) {
    for (const auto& [key, child] : folder_->children)
      n += child.node_count();
  }
  return n;
}

}  // namespace engine
