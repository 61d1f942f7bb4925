// One pass over the text: nlohmann's SAX parser (iterative, no recursion)
// drives a value builder of our own, which counts the depth and checks the
// member names as it goes. The parser's DOM callback is not used: its
// parser scans the whole enclosing array or object at the end of every
// object it reads (looking for a discarded element), so a reply of n empty
// objects cost n² steps. Here every event costs a constant (a member name a
// lookup in its object), so a read is linear in the size of the text.
//
// Past the depth limit, or at a member named twice when that is refused,
// the builder answers false and the parser stops there: no deep value is
// ever built.
#include "common/cmd/json_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

template <class Json>
class limited_builder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;
  using object_t = typename Json::object_t;
  using array_t = typename Json::array_t;

  limited_builder(Json* root, int max_depth, bool unique_keys)
      : root_(root), max_depth_(max_depth), unique_keys_(unique_keys) {}

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(number_integer_t v) { return add(v); }
  bool number_unsigned(number_unsigned_t v) { return add(v); }
  bool number_float(number_float_t v, const string_t&) { return add(v); }
  bool string(string_t& v) { return add(std::move(v)); }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }

  bool key(string_t& name) {
    object_t& object = open_.back()->template get_ref<object_t&>();
    if constexpr (kOrdered) {
      // An ordered object looks a name up by walking its members: a small
      // object is walked, a larger one gets a set of its names (made once,
      // when it reaches kWalkedMembers), so every name costs a bounded
      // amount. A new name is appended.
      std::unordered_set<std::string>& names = names_.back();
      bool seen = false;
      if (object.size() < kWalkedMembers) {
        for (const auto& member : object)
          seen = seen || member.first == name;
      } else {
        if (names.empty())
          for (const auto& member : object)
            names.insert(member.first);
        seen = !names.insert(name).second;
      }
      if (seen) {
        if (unique_keys_)
          return false;
        member_ = &object.operator[](name);  // the later value replaces
        return true;
      }
      object.emplace_back(std::move(name), nullptr);
      member_ = &object.back().second;
    } else {
      auto [it, added] = object.try_emplace(std::move(name));
      if (!added && unique_keys_)
        return false;
      member_ = &it->second;
    }
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  static constexpr bool kOrdered =
      std::is_same_v<Json, nlohmann::ordered_json>;
  static constexpr size_t kWalkedMembers = 16;

  // The value goes where the text puts it: the root, the next element of
  // the open array, or the member whose name came last.
  template <class Value>
  Json* place(Value&& v) {
    if (open_.empty()) {
      *root_ = Json(std::forward<Value>(v));
      return root_;
    }
    Json* parent = open_.back();
    if (parent->is_array()) {
      array_t& array = parent->template get_ref<array_t&>();
      array.emplace_back(std::forward<Value>(v));
      return &array.back();
    }
    *member_ = Json(std::forward<Value>(v));
    return member_;
  }

  template <class Value>
  bool add(Value&& v) {
    place(std::forward<Value>(v));
    return true;
  }

  bool open(typename Json::value_t kind) {
    if (static_cast<int>(open_.size()) >= max_depth_)
      return false;
    open_.push_back(place(kind));
    if constexpr (kOrdered) {
      if (kind == Json::value_t::object)
        names_.emplace_back();
    }
    return true;
  }

  bool close() {
    if constexpr (kOrdered) {
      if (open_.back()->is_object())
        names_.pop_back();
    }
    open_.pop_back();
    return true;
  }

  Json* const root_;
  const int max_depth_;
  const bool unique_keys_;
  // The arrays and objects being read, innermost last. Their addresses stay
  // put: a container is only ever appended to while it is the innermost one.
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  // The names of each open ordered object, innermost last.
  std::vector<std::unordered_set<std::string>> names_;
};

template <class Json>
Json parse_limited(std::string_view text, int max_depth, bool unique_keys) {
  try {
    Json value;
    limited_builder<Json> builder(&value, max_depth, unique_keys);
    if (!Json::sax_parse(text.begin(), text.end(), &builder,
                         Json::input_format_t::json, /*strict=*/true))
      return Json(Json::value_t::discarded);
    return value;
  } catch (...) {
    // Only an allocation failure can get here.
    return Json(Json::value_t::discarded);
  }
}

}  // namespace

nlohmann::json read_json(std::string_view text, int max_depth) {
  return parse_limited<nlohmann::json>(text, max_depth, false);
}

nlohmann::json read_json_unique_keys(std::string_view text, int max_depth) {
  return parse_limited<nlohmann::json>(text, max_depth, true);
}

nlohmann::ordered_json read_ordered_json_unique_keys(std::string_view text,
                                                     int max_depth) {
  return parse_limited<nlohmann::ordered_json>(text, max_depth, true);
}
