// The type registry and reflection.
//
// Every framework type registers its name at load (typeIs); the module's init
// function then describes it: namespace, base, attributes (name, id, type,
// argument, settable) and factory. Reflection reads any attribute as text by
// name or id, and sets the settable ones. Through a read-only view every set
// is refused with "attempting to modify a const instance"; an attribute
// without a set operation refuses with OperationNotSupportedException.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/Ptr.h"
#include "kiv/String8.h"
#include "kiv/Types.h"

namespace Kiv {

enum class TypeKind { value, object, entity };

struct AttributeInfo {
  AttributeInfo() = default;
  AttributeInfo(String8 name_, AttributeId id_, String8 type_, String8 argument_ = {})
      : name(std::move(name_)), id(id_), type(std::move(type_)), argument(std::move(argument_)) {}
  String8 name;
  AttributeId id = 0;
  String8 type;
  String8 argument;  // the argument's type; empty for a plain attribute
  bool settable = false;
  bool collection = false;
  bool operation = false;
  std::function<String8(PtrInterface const&, String8 const& argument)> read;
  std::function<void(PtrInterface&, String8 const& value)> write;
};

class Type {
 public:
  using Factory = std::function<Ptr<PtrInterface>(Name const&)>;
  explicit Type(String8 name) : name_(std::move(name)) {}

  String8 const& name() const { return name_; }
  String8 const& nameSpace() const { return nameSpace_; }
  String8 const& base() const { return base_; }
  TypeKind kind() const { return kind_; }
  void descriptionIs(String8 nameSpace, String8 base, TypeKind kind);

  void factoryIs(Factory factory) { factory_ = std::move(factory); }
  bool hasFactory() const { return static_cast<bool>(factory_); }
  Ptr<PtrInterface> newInstance(Name const& name) const;

  Type& attributeIs(AttributeInfo info);
  AttributeInfo const* attribute(String8 const& name) const;
  AttributeInfo const* attribute(AttributeId id) const;
  std::vector<AttributeInfo> const& attributes() const { return attributes_; }

 private:
  String8 name_;
  String8 nameSpace_;
  String8 base_;
  TypeKind kind_ = TypeKind::object;
  Factory factory_;
  std::vector<AttributeInfo> attributes_;
};

class TypeRegistry {
 public:
  // Registers the name (once) and returns its type object.
  Type* typeIs(String8 const& name);
  Type const* type(String8 const& name) const;
  std::vector<String8> const& names() const { return order_; }  // in registration order

 private:
  std::map<String8, std::unique_ptr<Type>> types_;
  std::vector<String8> order_;
};

TypeRegistry& typeRegistry();

// Creation by type name; throws RangeException for an unknown name or a type
// without a factory.
Ptr<PtrInterface> newInstance(String8 const& typeName, Name const& name);

String8 attributeRead(PtrInterface const& object, String8 const& attribute, String8 const& argument = {});
String8 attributeRead(PtrInterface const& object, AttributeId id, String8 const& argument = {});
void attributeWrite(PtrInterface const& object, String8 const& attribute, String8 const& value);
void attributeWrite(PtrInterface& object, String8 const& attribute, String8 const& value);

// The text of a value for reflection: numbers with 12 significant digits,
// bytes as numbers, pointers as the name of the object or "null".
template <class V>
String8 toText(V const& value) {
  if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    std::ostringstream s;
    s.precision(12);
    s << value;
    return s.str();
  }
}

// Attribute descriptions built from a getter (and a setter taking the text).
template <class C, class Getter>
AttributeInfo readOnlyAttribute(String8 name, AttributeId id, String8 type, Getter getter) {
  AttributeInfo info{std::move(name), id, std::move(type)};
  info.read = [getter](PtrInterface const& o, String8 const&) {
    return toText(getter(dynamic_cast<C const&>(o)));
  };
  return info;
}

template <class C, class Getter>
AttributeInfo argumentAttribute(String8 name, AttributeId id, String8 type, String8 argument, Getter getter) {
  AttributeInfo info{std::move(name), id, std::move(type), std::move(argument)};
  info.read = [getter](PtrInterface const& o, String8 const& arg) {
    return toText(getter(dynamic_cast<C const&>(o), arg));
  };
  return info;
}

template <class C, class Getter, class Setter>
AttributeInfo settableAttribute(String8 name, AttributeId id, String8 type, Getter getter, Setter setter) {
  AttributeInfo info = readOnlyAttribute<C>(std::move(name), id, std::move(type), getter);
  info.settable = true;
  info.write = [setter](PtrInterface& o, String8 const& text) { setter(dynamic_cast<C&>(o), text); };
  return info;
}

// An operation or a nested attribute listed for reflection without a text form.
AttributeInfo describedAttribute(String8 name, AttributeId id, String8 type, String8 argument = {});

}  // namespace Kiv
