// The client's value model: the typed values preferences, the old settings
// format and the JSON files are made of.
//
// A Value is null, a boolean, a 32-bit integer, a real, a UTF-8 string, a
// binary blob, a dictionary (members by name, in byte order of the names) or
// a list. The type numbers are the ones messages show:
//
//   0 null  1 boolean  2 integer  3 real  4 string  5 binary  6 dictionary
//   7 list
//
// Dictionaries and lists own their members. Dictionary operations take a
// dotted path ("setting.proxy_type": member "proxy_type" of member
// "setting"); the *WithoutPathExpansion forms take a member name as it is.
//
//   auto root = Value::CreateDictionary();
//   root->SetPath("setting.lan_sync.enabled", Value::CreateBoolean(true));
//   const Value* v = nullptr;
//   bool on = false;
//   if (root->GetPath("setting.lan_sync.enabled", &v)) v->GetAsBoolean(&on);
//
// Thread-safety: a plain value type; one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Value {
 public:
  enum Type {
    TYPE_NULL = 0,
    TYPE_BOOLEAN = 1,
    TYPE_INTEGER = 2,
    TYPE_DOUBLE = 3,
    TYPE_STRING = 4,
    TYPE_BINARY = 5,
    TYPE_DICTIONARY = 6,
    TYPE_LIST = 7,
  };
  using Dict = std::map<std::string, std::unique_ptr<Value>>;
  using List = std::vector<std::unique_ptr<Value>>;

  static std::unique_ptr<Value> CreateNull();
  static std::unique_ptr<Value> CreateBoolean(bool v);
  static std::unique_ptr<Value> CreateInteger(int v);
  static std::unique_ptr<Value> CreateDouble(double v);
  static std::unique_ptr<Value> CreateString(std::string_view v);
  static std::unique_ptr<Value> CreateBinary(std::string bytes);
  static std::unique_ptr<Value> CreateDictionary();
  static std::unique_ptr<Value> CreateList();

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  Type GetType() const { return type_; }
  bool IsType(Type t) const { return type_ == t; }

  // The value as the asked type; false (out untouched) for another type. An
  // integer also reads as a real.
  bool GetAsBoolean(bool* out) const;
  bool GetAsInteger(int* out) const;
  bool GetAsDouble(double* out) const;
  bool GetAsString(std::string* out) const;
  const std::string& binary() const { return string_; }

  std::unique_ptr<Value> DeepCopy() const;
  // Deep equality (types and every member alike).
  bool Equals(const Value* other) const;
  static bool Equals(const Value* a, const Value* b);

  // Dictionary. Each answers false / null on a value that is not one.
  const Dict& dict() const { return dict_; }
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Stores under the dotted path; a member on the way that is not a
  // dictionary is replaced by one.
  void SetPath(std::string_view path, std::unique_ptr<Value> v);
  void SetWithoutPathExpansion(std::string_view name, std::unique_ptr<Value> v);
  bool GetPath(std::string_view path, const Value** out) const;
  bool GetMutablePath(std::string_view path, Value** out);
  bool GetWithoutPathExpansion(std::string_view name, const Value** out) const;
  bool GetMutableWithoutPathExpansion(std::string_view name, Value** out);
  // The member's text, when it is a string.
  bool GetStringPath(std::string_view path, std::string* out) const;
  // Removes the value at the dotted path; false when nothing was there.
  bool RemovePath(std::string_view path);
  bool RemoveWithoutPathExpansion(std::string_view name);
  // A deep copy without empty dictionaries and lists (at any depth; a
  // dictionary whose members are all dropped is dropped too).
  std::unique_ptr<Value> DeepCopyWithoutEmptyChildren() const;

  // List.
  const List& list() const { return list_; }
  void Append(std::unique_ptr<Value> v);
  const Value* Get(size_t index) const;

 private:
  explicit Value(Type t) : type_(t) {}

  Type type_;
  bool bool_ = false;
  int int_ = 0;
  double double_ = 0;
  std::string string_;  // string text or binary bytes
  Dict dict_;
  List list_;
};
