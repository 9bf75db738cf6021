// The type registry and reflection: creation by type name, reading and
// setting attributes as text, and the refusals.
#include <gtest/gtest.h>

#include "kiv/Entity.h"
#include "kiv/Strep.h"
#include "kiv/TypeRegistry.h"

namespace {

using Kiv::String8;

// The entity behind most of these tests. fwkType() leads from an object to its type description,
// where reads and writes by attribute name or number find the functions to call.
class Gadget : public Kiv::Entity {
 public:
  explicit Gadget(Kiv::Name name) : Entity(std::move(name)) {}
  Kiv::Type const* fwkType() const override;
  U32 serial() const { return 820; }
  double speed() const { return speed_; }
  void speedIs(double speed) { speed_ = speed; }

 private:
  double speed_ = 12.5;
};

// Describes the type once, on the first call, and returns the same pointer afterwards. Tests that
// create a Gadget by its name call this first, because the registry knows the name only after the
// description has run.
Kiv::Type const* gadgetType() {
  static Kiv::Type const* const type = [] {
    Kiv::Type* t = Kiv::typeRegistry().typeIs("KivTest::Gadget");
    t->descriptionIs("KivTest", "Kiv::Entity", Kiv::TypeKind::entity);
    t->attributeIs(
        Kiv::readOnlyAttribute<Gadget>("serial", 256, "U32", [](Gadget const& g) { return g.serial(); }));
    t->attributeIs(Kiv::settableAttribute<Gadget>(
        "speed", 257, "double", [](Gadget const& g) { return g.speed(); },
        [](Gadget& g, String8 const& text) {
          double v = 0;
          // Parsing finishes before speedIs is called, so a text with junk at its end throws while
          // the old speed is still in place.
          Kiv::parseWhole(text,
                          [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readDouble(pos, end, &v); });
          g.speedIs(v);
        }));
    // The argument arrives as text and the reader works out the result from it: "3" gives 30.
    t->attributeIs(Kiv::argumentAttribute<Gadget>(
        "gain", 258, "U8", "U32",
        [](Gadget const&, String8 const& arg) { return static_cast<U8>(std::stoi(arg) * 10); }));
    // Known by name and number but given no function to read or set it, so both directions are
    // refused.
    t->attributeIs(Kiv::describedAttribute("doReset", 259, "operation"));
    // Gadget has no use for the directory, so the factory drops it; KivTest::Placed below is the
    // type that checks it is passed on.
    t->entityFactoryIs(
        [](Kiv::Name const& name, Kiv::Dir*) { return Kiv::Ptr<Kiv::Entity>(Kiv::make<Gadget>(name)); });
    return t;
  }();
  return type;
}

Kiv::Type const* Gadget::fwkType() const { return gadgetType(); }

// Has no fwkType() of its own, so an attribute read on it finds no description and is refused.
class Untyped : public Kiv::PtrInterface {};

TEST(TypeRegistry, CreatesByNameReadsAndSets) {
  gadgetType();
  auto object = Kiv::newEntity("KivTest::Gadget", "g1");
  auto gadget = Kiv::dynamicCast<Gadget>(object);
  ASSERT_TRUE(gadget);
  EXPECT_EQ(gadget->name(), Kiv::Name("g1"));
  EXPECT_EQ(gadget->fwkType()->nameSpace(), "KivTest");

  EXPECT_EQ(Kiv::attributeRead(*gadget, "serial"), "820");
  EXPECT_EQ(Kiv::attributeRead(*gadget, 257), "12.5");
  EXPECT_EQ(Kiv::attributeRead(*gadget, "gain", "3"), "30");  // a byte reads as a number

  // Fifteen digits go in and twelve come out as text. The object keeps the full value, as the last
  // check of this test shows, so only the text form is rounded.
  Kiv::attributeWrite(*gadget, "speed", "0.333333333333333");
  EXPECT_EQ(Kiv::attributeRead(*gadget, "speed"), "0.333333333333");
  // The 7 is readable, but the rest is junk, so the whole write fails and the speed set above
  // remains.
  EXPECT_THROW(Kiv::attributeWrite(*gadget, "speed", "7 rpm"), Kiv::RangeException);
  EXPECT_DOUBLE_EQ(gadget->speed(), 0.333333333333333);
}

TEST(TypeRegistry, Refusals) {
  gadgetType();
  auto gadget = Kiv::make<Gadget>("g2");
  // The same object seen through a const reference: speed can be set on the gadget itself, so only
  // the constness can cause the refusal below.
  Kiv::PtrInterface const& readOnlyView = *gadget;
  Untyped untyped;
  EXPECT_THROW(Kiv::attributeWrite(*gadget, "serial", "1"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeWrite(*gadget, "doReset", "1"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(*gadget, "doReset"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(*gadget, "missing"), Kiv::OperationNotSupportedException);
  // The type is spelled out because a bare 0 could also convert to a null pointer and be taken for
  // a name.
  EXPECT_THROW(Kiv::attributeRead(*gadget, Kiv::AttributeId{0}), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(untyped, "serial"), Kiv::OperationNotSupportedException);
  try {
    Kiv::attributeWrite(readOnlyView, "speed", "1");
    FAIL() << "a const view was modified";
  } catch (Kiv::RangeException const& e) {
    // The text is compared because junk in a value throws the same exception type, and the type
    // alone would not tell the two apart.
    EXPECT_STREQ(e.what(), "attempting to modify a const instance");
  }
  EXPECT_EQ(gadget->speed(), 12.5);

  // Registers the name and nothing more. A known type that cannot be built gives
  // OperationNotSupportedException, while a name that was not registered gives RangeException.
  Kiv::typeRegistry().typeIs("KivTest::NoFactory");
  EXPECT_THROW(Kiv::newEntity("KivTest::NoFactory", "x"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::newInstance("KivTest::NoFactory", {"x"}), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::newEntity("KivTest::Unknown", "x"), Kiv::RangeException);
  EXPECT_THROW(Kiv::newInstance("KivTest::Unknown", {}), Kiv::RangeException);
}

// An object type built from its constructor arguments, and an enumeration.
class Widget : public Kiv::PtrInterface {
 public:
  Widget(String8 label, double size) : label_(std::move(label)), size_(size) {}
  Kiv::Type const* fwkType() const override;
  String8 const& label() const { return label_; }
  double size() const { return size_; }

 private:
  String8 label_;
  double size_;
};

// Describes a type that is built from texts and not through an entity factory. The names passed to
// constructorIs set the number and order of the arguments and reappear in the message about a
// wrong count.
Kiv::Type* widgetType() {
  static Kiv::Type* const type = [] {
    Kiv::Type* t = Kiv::typeRegistry().typeIs("KivTest::Widget");
    t->constructorIs({"label", "size"}, [](std::vector<String8> const& args) {
      // args[1] relies on newInstance having refused a shorter list before this function runs.
      double size = 0;
      Kiv::parseWhole(args[1],
                      [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readDouble(pos, end, &size); });
      return Kiv::Ptr<Kiv::PtrInterface>(Kiv::make<Widget>(args[0], size));
    });
    return t;
  }();
  return type;
}

Kiv::Type const* Widget::fwkType() const { return widgetType(); }

// Goes through both entry points: the type's own newEntity with a directory, then the free
// function without one. The second must hand over null, which shows because seen still holds the
// first directory.
TEST(TypeRegistry, NewEntityHandsTheDirectoryToTheFactory) {
  Kiv::Dir* seen = nullptr;
  auto* type = Kiv::typeRegistry().typeIs("KivTest::Placed");
  type->entityFactoryIs([&](Kiv::Name const& name, Kiv::Dir* dir) {
    seen = dir;
    return Kiv::Ptr<Kiv::Entity>(Kiv::make<Gadget>(name));
  });
  auto const dir = Kiv::make<Kiv::Dir>("status");
  auto const made = type->newEntity("p1", dir.ptr());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name(), Kiv::Name("p1"));
  EXPECT_EQ(seen, dir.ptr());
  Kiv::newEntity("KivTest::Placed", "p2");
  EXPECT_EQ(seen, nullptr);
}

TEST(TypeRegistry, ConstructsFromArgumentsInOrder) {
  widgetType();
  auto const widget = Kiv::dynamicCast<Widget>(Kiv::newInstance("KivTest::Widget", {"knob", "2.5"}));
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->label(), "knob");
  EXPECT_EQ(widget->size(), 2.5);
  EXPECT_EQ(widgetType()->constructorArguments(), (std::vector<String8>{"label", "size"}));
  try {
    Kiv::newInstance("KivTest::Widget", {"knob"});
    FAIL() << "one argument too few was taken";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "KivTest::Widget takes 2 arguments (label, size), 1 given");
  }
  // The count is right this time, so the refusal comes from reading "big" as a number inside the
  // constructor function.
  EXPECT_THROW(Kiv::newInstance("KivTest::Widget", {"knob", "big"}), Kiv::RangeException);
  // Constructor arguments do not make a type an entity type: without an entity factory this way of
  // creating stays closed.
  EXPECT_THROW(widgetType()->newEntity("w", nullptr), Kiv::OperationNotSupportedException);
}

// A handle may be taken before the attribute is described. It knows its name and type at once,
// info() is null until attributeIs fills it in, and the pointer stays good, so code can keep it
// from early on.
TEST(TypeRegistry, AttributeHandlesComeBeforeTheirDescription) {
  auto* type = Kiv::typeRegistry().typeIs("KivTest::Late");
  auto const* early = type->attributeHandle("serial");
  EXPECT_EQ(early->name(), "serial");
  EXPECT_EQ(&early->type(), type);
  EXPECT_EQ(early->info(), nullptr);
  type->attributeIs(
      Kiv::readOnlyAttribute<Gadget>("serial", 300, "U32", [](Gadget const& g) { return g.serial(); }));
  EXPECT_EQ(type->attributeHandle("serial"), early);  // the same slot, looked up again
  ASSERT_NE(early->info(), nullptr);
  EXPECT_EQ(early->info()->id, 300U);

  auto const gadget = Kiv::make<Gadget>("g3");  // a Gadget's type is not KivTest::Late
  // Both types have an attribute called serial, so the refusal shows that a handle is tied to its
  // type and not just to a name.
  EXPECT_THROW(Kiv::attributeRead(*gadget, *early), Kiv::OperationNotSupportedException);
  auto const* speed = Kiv::typeRegistry().typeIs("KivTest::Gadget")->attributeHandle("speed");
  EXPECT_EQ(Kiv::attributeRead(*gadget, *speed), "12.5");
}

TEST(TypeRegistry, EnumeratorsKeepTheirOrder) {
  auto* type = Kiv::typeRegistry().typeIs("KivTest::Colour");
  // Numbers may have gaps: blue is 4 although it stands third. The calls can be chained because
  // enumeratorIs gives the type back.
  type->enumeratorIs("red", 0).enumeratorIs("green", 1).enumeratorIs("blue", 4);
  type->enumeratorIs("green", 2);  // a name given again takes the new number, keeps its place
  ASSERT_EQ(type->enumerators().size(), 3U);
  EXPECT_EQ(type->enumerators()[1].name, "green");
  EXPECT_EQ(type->enumerators()[1].value, 2);
  EXPECT_EQ(type->enumerator("blue")->value, 4);
  // Lookup works in both directions, from a name to its number and from a number to its name.
  EXPECT_EQ(type->enumerator(0)->name, "red");
  EXPECT_EQ(type->enumerator("violet"), nullptr);
  // 3 falls in the gap between green at 2 and blue at 4. A failed lookup gives null and does not
  // throw, so callers have to test the result.
  EXPECT_EQ(type->enumerator(3), nullptr);
}

}  // namespace
