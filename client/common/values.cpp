/*
 * Builds, walks, compares and copies trees of typed values. A node's type_ is fixed at creation
 * and decides which storage field counts; the others keep their defaults. Path operations peel off
 * one segment at a time with SplitFirst, and the const getters borrow the mutable ones, so the
 * lookup rule lives in one place. Null pointers are turned away before they are stored, so members
 * are real values and the recursive methods follow them unchecked.
 */
#include "client/common/values.h"

namespace {

// The first segment of a dotted path and the rest ("" when none).
void SplitFirst(std::string_view path,
                std::string_view* head,
                std::string_view* rest,
                bool* has_rest) {
  // Splits at the first dot only: "a.b.c" gives head "a" and rest "b.c". has_rest is needed
  // because "a." also has an empty rest, yet still names a member below "a".
  const size_t dot = path.find('.');
  *has_rest = dot != std::string_view::npos;
  *head = *has_rest ? path.substr(0, dot) : path;
  *rest = *has_rest ? path.substr(dot + 1) : std::string_view();
}

}  // namespace

Value::~Value() = default;

std::unique_ptr<Value> Value::CreateNull() {
  return std::unique_ptr<Value>(new Value(TYPE_NULL));
}
std::unique_ptr<Value> Value::CreateBoolean(bool v) {
  std::unique_ptr<Value> r(new Value(TYPE_BOOLEAN));
  r->bool_ = v;
  return r;
}
std::unique_ptr<Value> Value::CreateInteger(int v) {
  std::unique_ptr<Value> r(new Value(TYPE_INTEGER));
  r->int_ = v;
  return r;
}
std::unique_ptr<Value> Value::CreateDouble(double v) {
  std::unique_ptr<Value> r(new Value(TYPE_DOUBLE));
  r->double_ = v;
  return r;
}
std::unique_ptr<Value> Value::CreateString(std::string_view v) {
  std::unique_ptr<Value> r(new Value(TYPE_STRING));
  r->string_ = std::string(v);
  return r;
}
std::unique_ptr<Value> Value::CreateBinary(std::string bytes) {
  std::unique_ptr<Value> r(new Value(TYPE_BINARY));
  // Shares string_ with text; only type_ tells them apart, so GetAsString refuses a blob.
  r->string_ = std::move(bytes);
  return r;
}
std::unique_ptr<Value> Value::CreateDictionary() {
  return std::unique_ptr<Value>(new Value(TYPE_DICTIONARY));
}
std::unique_ptr<Value> Value::CreateList() {
  return std::unique_ptr<Value>(new Value(TYPE_LIST));
}

bool Value::GetAsBoolean(bool* out) const {
  if (type_ != TYPE_BOOLEAN)
    return false;
  if (out)
    *out = bool_;
  return true;
}
bool Value::GetAsInteger(int* out) const {
  if (type_ != TYPE_INTEGER)
    return false;
  if (out)
    *out = int_;
  return true;
}
bool Value::GetAsDouble(double* out) const {
  // Widening a 32-bit int to a double is exact, so no digits are lost here. The reverse is not
  // offered: GetAsInteger refuses a real, even 1.0.
  if (type_ == TYPE_INTEGER) {
    if (out)
      *out = int_;
    return true;
  }
  if (type_ != TYPE_DOUBLE)
    return false;
  if (out)
    *out = double_;
  return true;
}
bool Value::GetAsString(std::string* out) const {
  if (type_ != TYPE_STRING)
    return false;
  if (out)
    *out = string_;
  return true;
}

std::unique_ptr<Value> Value::DeepCopy() const {
  // Copies the scalar fields whatever the type, as the unused ones hold defaults. Members are
  // cloned recursively, so the copy shares nothing with the source.
  std::unique_ptr<Value> r(new Value(type_));
  r->bool_ = bool_;
  r->int_ = int_;
  r->double_ = double_;
  r->string_ = string_;
  for (const auto& [name, member] : dict_)
    r->dict_.emplace(name, member->DeepCopy());
  for (const auto& item : list_)
    r->list_.push_back(item->DeepCopy());
  return r;
}

bool Value::Equals(const Value* a, const Value* b) {
  // Two null pointers are equal; a null and a value are not, not even a value of TYPE_NULL.
  if (!a || !b)
    return a == b;
  return a->Equals(b);
}

bool Value::Equals(const Value* other) const {
  // Types are compared first, so integer 1 and real 1.0 differ although GetAsDouble reads both as
  // 1.0.
  if (!other || other->type_ != type_)
    return false;
  switch (type_) {
    case TYPE_NULL:
      return true;
    case TYPE_BOOLEAN:
      return bool_ == other->bool_;
    case TYPE_INTEGER:
      return int_ == other->int_;
    case TYPE_DOUBLE:
      // Plain floating-point comparison: a NaN is unequal even to its own copy, and 0.0 equals
      // -0.0.
      return double_ == other->double_;
    case TYPE_STRING:
    case TYPE_BINARY:
      return string_ == other->string_;
    case TYPE_DICTIONARY: {
      if (dict_.size() != other->dict_.size())
        return false;
      // Both maps are sorted by name and have the same size, so walking them in step pairs equal
      // names, and b cannot pass its end before a does.
      auto a = dict_.begin();
      auto b = other->dict_.begin();
      for (; a != dict_.end(); ++a, ++b) {
        if (a->first != b->first || !a->second->Equals(b->second.get()))
          return false;
      }
      return true;
    }
    case TYPE_LIST: {
      if (list_.size() != other->list_.size())
        return false;
      for (size_t i = 0; i < list_.size(); ++i) {
        if (!list_[i]->Equals(other->list_[i].get()))
          return false;
      }
      return true;
    }
  }
  return false;
}

size_t Value::size() const {
  // Scalars count as size 0, so empty() is true for an integer and for a string that has text.
  return type_ == TYPE_DICTIONARY ? dict_.size()
         : type_ == TYPE_LIST     ? list_.size()
                                  : 0;
}

void Value::SetPath(std::string_view path, std::unique_ptr<Value> v) {
  if (type_ != TYPE_DICTIONARY || !v)
    return;
  std::string_view head, rest;
  bool has_rest = false;
  SplitFirst(path, &head, &rest, &has_rest);
  if (!has_rest) {
    SetWithoutPathExpansion(head, std::move(v));
    return;
  }
  // operator[] adds a null slot for a new name; the next step fills it with a dictionary before
  // anything can read it. A scalar or list found here is destroyed with its contents, so pointers
  // to it obtained earlier dangle.
  std::unique_ptr<Value>& child = dict_[std::string(head)];
  if (!child || !child->IsType(TYPE_DICTIONARY))
    child = CreateDictionary();
  child->SetPath(rest, std::move(v));
}

void Value::SetWithoutPathExpansion(std::string_view name,
                                    std::unique_ptr<Value> v) {
  if (type_ != TYPE_DICTIONARY || !v)
    return;
  // An existing member of that name is destroyed, which ends the life of pointers the getters gave
  // out for it.
  dict_[std::string(name)] = std::move(v);
}

bool Value::GetPath(std::string_view path, const Value** out) const {
  Value* found = nullptr;
  // Casting const away is sound because GetMutablePath changes nothing itself, and the caller gets
  // the result back as a pointer to const.
  if (!const_cast<Value*>(this)->GetMutablePath(path, &found))
    return false;
  if (out)
    *out = found;
  return true;
}

bool Value::GetMutablePath(std::string_view path, Value** out) {
  Value* at = this;
  for (;;) {
    std::string_view head, rest;
    bool has_rest = false;
    SplitFirst(path, &head, &rest, &has_rest);
    Value* child = nullptr;
    // Fails for a missing name and also when `at` is not a dictionary. With "a" holding 1, "a.b"
    // finds the 1 on the first round and stops here on the second. `out` is written only after the
    // last segment is found.
    if (!at->GetMutableWithoutPathExpansion(head, &child))
      return false;
    if (!has_rest) {
      if (out)
        *out = child;
      return true;
    }
    at = child;
    path = rest;
  }
}

bool Value::GetWithoutPathExpansion(std::string_view name,
                                    const Value** out) const {
  Value* found = nullptr;
  if (!const_cast<Value*>(this)->GetMutableWithoutPathExpansion(name, &found))
    return false;
  if (out)
    *out = found;
  return true;
}

bool Value::GetMutableWithoutPathExpansion(std::string_view name, Value** out) {
  if (type_ != TYPE_DICTIONARY)
    return false;
  // The map's default comparison takes only std::string keys, hence the temporary string.
  auto it = dict_.find(std::string(name));
  if (it == dict_.end())
    return false;
  // The dictionary keeps ownership; the pointer is good until the member is replaced or removed.
  if (out)
    *out = it->second.get();
  return true;
}

bool Value::GetStringPath(std::string_view path, std::string* out) const {
  const Value* v = nullptr;
  return GetPath(path, &v) && v->GetAsString(out);
}

bool Value::RemovePath(std::string_view path) {
  std::string_view head, rest;
  bool has_rest = false;
  SplitFirst(path, &head, &rest, &has_rest);
  // Only the last segment is erased. Removing "a.b" leaves "a" in place, even when that makes it
  // an empty dictionary.
  if (!has_rest)
    return RemoveWithoutPathExpansion(head);
  Value* child = nullptr;
  if (!GetMutableWithoutPathExpansion(head, &child))
    return false;
  return child->RemovePath(rest);
}

bool Value::RemoveWithoutPathExpansion(std::string_view name) {
  if (type_ != TYPE_DICTIONARY)
    return false;
  return dict_.erase(std::string(name)) > 0;
}

// Returns null when nothing is left, at the top level too, so callers must check the result.
// Dropped list items close the gap: [[], 5] becomes [5], and the 5 moves from index 1 to index 0.
std::unique_ptr<Value> Value::DeepCopyWithoutEmptyChildren() const {
  if (type_ == TYPE_DICTIONARY) {
    std::unique_ptr<Value> r = CreateDictionary();
    for (const auto& [name, member] : dict_) {
      std::unique_ptr<Value> copy = member->DeepCopyWithoutEmptyChildren();
      if (copy)
        r->dict_.emplace(name, std::move(copy));
    }
    // Tested after the members are pruned, so emptiness travels upward: in {"a": {"b": {}}} b is
    // dropped, then a, then the root.
    return r->dict_.empty() ? nullptr : std::move(r);
  }
  if (type_ == TYPE_LIST) {
    std::unique_ptr<Value> r = CreateList();
    for (const auto& item : list_) {
      std::unique_ptr<Value> copy = item->DeepCopyWithoutEmptyChildren();
      if (copy)
        r->list_.push_back(std::move(copy));
    }
    return r->list_.empty() ? nullptr : std::move(r);
  }
  // Scalars are kept whatever they hold, including null, false and 0.
  return DeepCopy();
}

void Value::Append(std::unique_ptr<Value> v) {
  // On a non-list or a null `v` nothing is stored, and a value passed in is destroyed with the
  // argument.
  if (type_ == TYPE_LIST && v)
    list_.push_back(std::move(v));
}

const Value* Value::Get(size_t index) const {
  return type_ == TYPE_LIST && index < list_.size() ? list_[index].get()
                                                    : nullptr;
}
