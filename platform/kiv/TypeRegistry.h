// The type registry and reflection: every framework type registers its name
// at load (typeIs) and the module's init function then describes it, so that
// the host creates the plug-in's objects by type name and reads or sets any
// attribute as text, by name or id.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

#include "kiv/Entity.h"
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

class Type;

// One enumerator of an enumeration type: its name and its number.
struct Enumerator {
  String8 name;
  long long value = 0;
};

// A named attribute slot of a type, looked up before or after the attribute
// is described; its address stays the same for the life of the process.
class AttributeHandle {
 public:
  AttributeHandle(Type const& type, String8 name) : type_(&type), name_(std::move(name)) {}
  String8 const& name() const { return name_; }
  Type const& type() const { return *type_; }
  // The description, or null while the type's init function has not given it.
  AttributeInfo const* info() const;

 private:
  Type const* type_;
  String8 name_;
};

// A type's description: the namespace, base, attributes (name, id, type,
// argument, settable), the enumerators of an enumeration, and how instances
// are made. An entity type makes entities with newEntity(name, directory); an
// object or value type is constructed from its constructor arguments, given
// as text in the order it declares them. A module may look attribute handles
// up by name before its init function has described the attributes. Through
// a read-only view every set is refused with "attempting to modify a const
// instance"; an attribute without a set operation refuses with
// OperationNotSupportedException.
class Type {
 public:
  // Makes an entity of this type named `name`; `directory` is where the host
  // places it (null: nowhere in particular).
  using EntityFactory = std::function<Ptr<Entity>(Name const& name, Dir* directory)>;
  // Makes an instance from the constructor arguments' texts, one per
  // argument, in the order of constructorArguments().
  using Constructor = std::function<Ptr<PtrInterface>(std::vector<String8> const& arguments)>;

  explicit Type(String8 name) : name_(std::move(name)) {}

  String8 const& name() const { return name_; }
  String8 const& nameSpace() const { return nameSpace_; }
  String8 const& base() const { return base_; }
  TypeKind kind() const { return kind_; }
  void descriptionIs(String8 nameSpace, String8 base, TypeKind kind);

  void entityFactoryIs(EntityFactory factory) { entityFactory_ = std::move(factory); }
  bool hasEntityFactory() const { return static_cast<bool>(entityFactory_); }
  // Throws OperationNotSupportedException for a type that makes no entities.
  Ptr<Entity> newEntity(Name const& name, Dir* directory) const;

  void constructorIs(std::vector<String8> argumentNames, Constructor constructor);
  bool hasConstructor() const { return static_cast<bool>(constructor_); }
  std::vector<String8> const& constructorArguments() const { return constructorArguments_; }
  // Throws OperationNotSupportedException for a type without a constructor,
  // RangeException for the wrong number of arguments; a constructor refuses
  // an argument it cannot read with RangeException.
  Ptr<PtrInterface> newInstance(std::vector<String8> const& arguments) const;

  Type& attributeIs(AttributeInfo info);
  AttributeInfo const* attribute(String8 const& name) const;
  AttributeInfo const* attribute(AttributeId id) const;
  std::vector<AttributeInfo> const& attributes() const { return attributes_; }
  // The handle of the attribute slot `name`, made on first look-up.
  AttributeHandle const* attributeHandle(String8 const& name);

  // Enumerators, in the order given; a name given again takes the new number.
  Type& enumeratorIs(String8 name, long long value);
  std::vector<Enumerator> const& enumerators() const { return enumerators_; }
  Enumerator const* enumerator(String8 const& name) const;
  Enumerator const* enumerator(long long value) const;

 private:
  String8 name_;
  String8 nameSpace_;
  String8 base_;
  TypeKind kind_ = TypeKind::object;
  EntityFactory entityFactory_;
  std::vector<String8> constructorArguments_;
  Constructor constructor_;
  std::vector<AttributeInfo> attributes_;
  std::map<String8, std::unique_ptr<AttributeHandle>> handles_;
  std::vector<Enumerator> enumerators_;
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

// Creation by type name; throws RangeException for an unknown name, and as
// Type::newEntity and Type::newInstance do.
Ptr<Entity> newEntity(String8 const& typeName, Name const& name, Dir* directory = nullptr);
Ptr<PtrInterface> newInstance(String8 const& typeName, std::vector<String8> const& arguments);

String8 attributeRead(PtrInterface const& object, String8 const& attribute, String8 const& argument = {});
String8 attributeRead(PtrInterface const& object, AttributeId id, String8 const& argument = {});
String8 attributeRead(PtrInterface const& object, AttributeHandle const& handle,
                      String8 const& argument = {});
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
