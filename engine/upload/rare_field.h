// Fields of an upload record that most records never fill: the blocks a task
// still has to read (only a task, or a record copied back from a failed one,
// lists any) and the storage service's file id (set once the content is
// stored or a multipart upload is opened). A first sync holds a record per
// waiting file, so each of these keeps one pointer in the record and its
// value on the heap only once it is written:
//
//   rare_block_list to_read;       // empty, nothing allocated
//   to_read.push_back(block);      // the list is made now
//   rare_string id;
//   id = "F1";
//   const std::string& s = id;     // "" while never set
//
// Copies are deep; a moved-from field is empty. Reading a field that was
// never written allocates nothing.
//
// Value types; no locking (the record's owner serialises access).
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/upload/block_base.h"

namespace engine {

class rare_string {
 public:
  rare_string() = default;
  rare_string(const rare_string& other) { *this = other; }
  rare_string(rare_string&&) noexcept = default;
  rare_string& operator=(const rare_string& other) {
    if (this != &other)
      assign(other.str());
    return *this;
  }
  rare_string& operator=(rare_string&&) noexcept = default;
  rare_string& operator=(std::string_view value) { return assign(value); }
  rare_string& operator=(const std::string& value) {
    return assign(std::string_view(value));
  }
  rare_string& operator=(const char* value) {
    return assign(std::string_view(value));
  }

  const std::string& str() const { return value_ ? *value_ : empty_value(); }
  operator const std::string&() const { return str(); }  // NOLINT: a value
  bool empty() const { return !value_ || value_->empty(); }
  size_t size() const { return value_ ? value_->size() : 0; }

  friend bool operator==(const rare_string& a, std::string_view b) {
    return std::string_view(a.str()) == b;
  }
  friend bool operator==(const rare_string& a, const rare_string& b) {
    return a.str() == b.str();
  }
  friend std::string operator+(std::string_view a, const rare_string& b) {
    return std::string(a) + b.str();
  }
  friend std::string operator+(const rare_string& a, std::string_view b) {
    return a.str() + std::string(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const rare_string& s) {
    return out << s.str();
  }

 private:
  static const std::string& empty_value() {
    static const std::string kEmpty;
    return kEmpty;
  }
  rare_string& assign(std::string_view value) {
    if (value.empty() && !value_)
      return *this;
    if (value_)
      value_->assign(value.data(), value.size());
    else
      value_ = std::make_unique<std::string>(value);
    return *this;
  }

  std::unique_ptr<std::string> value_;
};

class rare_block_list {
 public:
  using list = std::list<block_base>;
  using iterator = list::iterator;
  using const_iterator = list::const_iterator;

  rare_block_list() = default;
  rare_block_list(const rare_block_list& other) { *this = other; }
  rare_block_list(rare_block_list&&) noexcept = default;
  rare_block_list& operator=(const rare_block_list& other) {
    if (this == &other)
      return *this;
    if (other.empty())
      blocks_.reset();
    else
      blocks_ = std::make_unique<list>(*other.blocks_);
    return *this;
  }
  rare_block_list& operator=(rare_block_list&&) noexcept = default;

  const list& get() const { return blocks_ ? *blocks_ : empty_list(); }
  operator const list&() const { return get(); }  // NOLINT: a value

  bool empty() const { return !blocks_ || blocks_->empty(); }
  size_t size() const { return blocks_ ? blocks_->size() : 0; }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  iterator begin() { return edit().begin(); }
  iterator end() { return edit().end(); }
  const block_base& front() const { return blocks_->front(); }
  const block_base& back() const { return blocks_->back(); }
  block_base& front() { return blocks_->front(); }
  block_base& back() { return blocks_->back(); }

  void push_back(const block_base& b) { edit().push_back(b); }
  void push_front(const block_base& b) { edit().push_front(b); }
  void pop_front() { blocks_->pop_front(); }
  template <typename It>
  void assign(It first, It last) {
    if (first == last) {
      blocks_.reset();
      return;
    }
    edit().assign(first, last);
  }
  iterator erase(const_iterator first, const_iterator last) {
    return edit().erase(first, last);
  }
  void clear() { blocks_.reset(); }

 private:
  static const list& empty_list() {
    static const list kEmpty;
    return kEmpty;
  }
  list& edit() {
    if (!blocks_)
      blocks_ = std::make_unique<list>();
    return *blocks_;
  }

  std::unique_ptr<list> blocks_;
};

}  // namespace engine
