/*
 * Holds the process-wide table of types and carries out creation and attribute access by looking
 * up functions stored in it. Creation finds a type by its name, while attribute access starts from
 * the type object that the instance itself reports. Either way the stored factory, constructor,
 * reader or writer does the work, and a missing one becomes an exception. A type can therefore be
 * registered and hand out attribute handles early, but it must be described before instances are
 * made or attributes are read.
 */
#include "kiv/TypeRegistry.h"

namespace Kiv {

void Type::descriptionIs(String8 nameSpace, String8 base, TypeKind kind) {
  nameSpace_ = std::move(nameSpace);
  base_ = std::move(base);
  kind_ = kind;
}

// Looked up by name on each call rather than cached, so a handle made before the description finds
// it later, and growth of the attribute vector cannot leave it with a stale pointer.
AttributeInfo const* AttributeHandle::info() const { return type_->attribute(name_); }

Ptr<Entity> Type::newEntity(Name const& name, Dir* directory) const {
  if (!entityFactory_) throw OperationNotSupportedException("type " + name_ + " makes no entities");
  return entityFactory_(name, directory);
}

void Type::constructorIs(std::vector<String8> argumentNames, Constructor constructor) {
  constructorArguments_ = std::move(argumentNames);
  constructor_ = std::move(constructor);
}

Ptr<PtrInterface> Type::newInstance(std::vector<String8> const& arguments) const {
  if (!constructor_) throw OperationNotSupportedException("type " + name_ + " has no constructor");
  // The count is checked here so that a constructor can index its arguments up to the declared
  // number. With arguments a and b declared and one given, the text reads "takes 2 arguments (a,
  // b), 1 given".
  if (arguments.size() != constructorArguments_.size()) {
    String8 expected;
    for (auto const& a : constructorArguments_) expected += (expected.empty() ? "" : ", ") + a;
    throwRangeException(name_ + " takes " + std::to_string(constructorArguments_.size()) + " argument" +
                        (constructorArguments_.size() == 1 ? "" : "s") + " (" + expected + "), " +
                        std::to_string(arguments.size()) + " given");
  }
  return constructor_(arguments);
}

AttributeHandle const* Type::attributeHandle(String8 const& name) {
  // Indexing creates an empty slot for a new name, filled just below. The handle is made even if
  // no such attribute is described, and it refers to this Type, which must stay at its address.
  auto& handle = handles_[name];
  if (!handle) handle = std::make_unique<AttributeHandle>(*this, name);
  return handle.get();
}

Type& Type::enumeratorIs(String8 name, long long value) {
  for (auto& e : enumerators_) {
    if (e.name == name) {
      e.value = value;
      return *this;
    }
  }
  enumerators_.push_back(Enumerator{std::move(name), value});
  return *this;
}

Enumerator const* Type::enumerator(String8 const& name) const {
  for (auto const& e : enumerators_)
    if (e.name == name) return &e;
  return nullptr;
}

// Numbers need not be unique: if A and B both have 1, the one added first is returned.
Enumerator const* Type::enumerator(long long value) const {
  for (auto const& e : enumerators_)
    if (e.value == value) return &e;
  return nullptr;
}

// A name described again replaces the whole entry at its old position. Appending may reallocate
// the vector, so an AttributeInfo pointer obtained earlier must not be kept across this call.
Type& Type::attributeIs(AttributeInfo info) {
  for (auto& a : attributes_) {
    if (a.name == info.name) {
      a = std::move(info);
      return *this;
    }
  }
  attributes_.push_back(std::move(info));
  return *this;
}

AttributeInfo const* Type::attribute(String8 const& name) const {
  for (auto const& a : attributes_)
    if (a.name == name) return &a;
  return nullptr;
}

AttributeInfo const* Type::attribute(AttributeId id) const {
  // Id 0 is the default of an undescribed id and never matches, so such attributes are reachable
  // by name only.
  for (auto const& a : attributes_)
    if (a.id == id && id != 0) return &a;
  return nullptr;
}

Type* TypeRegistry::typeIs(String8 const& name) {
  auto [it, inserted] = types_.try_emplace(name);
  // Only a first registration creates the Type and extends the order; later calls return the same
  // pointer, which stays valid as the map grows.
  if (inserted) {
    it->second = std::make_unique<Type>(name);
    order_.push_back(name);
  }
  return it->second.get();
}

Type const* TypeRegistry::type(String8 const& name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second.get();
}

TypeRegistry& typeRegistry() {
  static TypeRegistry registry;
  return registry;
}

namespace {

Type const& registered(String8 const& typeName) {
  Type const* type = typeRegistry().type(typeName);
  if (!type) throwRangeException("unknown type " + typeName);
  return *type;
}

}  // namespace

Ptr<Entity> newEntity(String8 const& typeName, Name const& name, Dir* directory) {
  return registered(typeName).newEntity(name, directory);
}

Ptr<PtrInterface> newInstance(String8 const& typeName, std::vector<String8> const& arguments) {
  return registered(typeName).newInstance(arguments);
}

namespace {

Type const& typeOf(PtrInterface const& object) {
  Type const* type = object.fwkType();
  if (!type) throw OperationNotSupportedException("object has no framework type");
  return *type;
}

AttributeInfo const& find(PtrInterface const& object, AttributeInfo const* info, String8 const& what) {
  if (!info) throw OperationNotSupportedException("no attribute " + what + " in " + typeOf(object).name());
  return *info;
}

String8 read(PtrInterface const& object, AttributeInfo const& info, String8 const& argument) {
  if (!info.read) throw OperationNotSupportedException("attribute " + info.name + " cannot be read");
  return info.read(object, argument);
}

}  // namespace

String8 attributeRead(PtrInterface const& object, String8 const& attribute, String8 const& argument) {
  return read(object, find(object, typeOf(object).attribute(attribute), attribute), argument);
}

String8 attributeRead(PtrInterface const& object, AttributeId id, String8 const& argument) {
  return read(object, find(object, typeOf(object).attribute(id), std::to_string(id)), argument);
}

String8 attributeRead(PtrInterface const& object, AttributeHandle const& handle, String8 const& argument) {
  // Types are compared by address, so a handle of a base type is refused on an object that reports
  // a derived type.
  if (&typeOf(object) != &handle.type()) {
    throw OperationNotSupportedException("attribute " + handle.name() + " of " + handle.type().name() +
                                         " read on a " + typeOf(object).name());
  }
  return read(object, find(object, handle.info(), handle.name()), argument);
}

void attributeWrite(PtrInterface const& object, String8 const& attribute, String8 const&) {
  // Called only for its exception: an unknown attribute is reported as such before the refusal
  // that applies to every known one.
  find(object, typeOf(object).attribute(attribute), attribute);
  throwRangeException(kConstInstanceText);
}

void attributeWrite(PtrInterface& object, String8 const& attribute, String8 const& value) {
  auto const& info = find(object, typeOf(object).attribute(attribute), attribute);
  if (!info.settable || !info.write) {
    throw OperationNotSupportedException("operation not supported: setting " + info.name);
  }
  info.write(object, value);
}

// Leaves read and write empty and settable false, so the attribute is listed but attributeRead and
// attributeWrite refuse it.
AttributeInfo describedAttribute(String8 name, AttributeId id, String8 type, String8 argument) {
  return AttributeInfo{std::move(name), id, std::move(type), std::move(argument)};
}

}  // namespace Kiv
