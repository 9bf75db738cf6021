// The type registry and reflection: creation by type name, reading and
// setting attributes as text, and the refusals.
#include <gtest/gtest.h>

#include "kiv/Entity.h"
#include "kiv/Strep.h"
#include "kiv/TypeRegistry.h"

namespace {

using Kiv::String8;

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
          Kiv::parseWhole(text,
                          [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readDouble(pos, end, &v); });
          g.speedIs(v);
        }));
    t->attributeIs(Kiv::argumentAttribute<Gadget>(
        "gain", 258, "U8", "U32",
        [](Gadget const&, String8 const& arg) { return static_cast<U8>(std::stoi(arg) * 10); }));
    t->attributeIs(Kiv::describedAttribute("doReset", 259, "operation"));
    t->factoryIs([](Kiv::Name const& name) { return Kiv::Ptr<Kiv::PtrInterface>(Kiv::make<Gadget>(name)); });
    return t;
  }();
  return type;
}

Kiv::Type const* Gadget::fwkType() const { return gadgetType(); }

class Untyped : public Kiv::PtrInterface {};

TEST(TypeRegistry, CreatesByNameReadsAndSets) {
  gadgetType();
  auto object = Kiv::newInstance("KivTest::Gadget", "g1");
  auto gadget = Kiv::dynamicCast<Gadget>(object);
  ASSERT_TRUE(gadget);
  EXPECT_EQ(gadget->name(), Kiv::Name("g1"));
  EXPECT_EQ(gadget->fwkType()->nameSpace(), "KivTest");

  EXPECT_EQ(Kiv::attributeRead(*gadget, "serial"), "820");
  EXPECT_EQ(Kiv::attributeRead(*gadget, 257), "12.5");
  EXPECT_EQ(Kiv::attributeRead(*gadget, "gain", "3"), "30");  // a byte reads as a number

  Kiv::attributeWrite(*gadget, "speed", "0.333333333333333");
  EXPECT_EQ(Kiv::attributeRead(*gadget, "speed"), "0.333333333333");
  EXPECT_THROW(Kiv::attributeWrite(*gadget, "speed", "7 rpm"), Kiv::RangeException);
  EXPECT_DOUBLE_EQ(gadget->speed(), 0.333333333333333);
}

TEST(TypeRegistry, Refusals) {
  gadgetType();
  auto gadget = Kiv::make<Gadget>("g2");
  Kiv::PtrInterface const& readOnlyView = *gadget;
  Untyped untyped;
  EXPECT_THROW(Kiv::attributeWrite(*gadget, "serial", "1"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeWrite(*gadget, "doReset", "1"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(*gadget, "doReset"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(*gadget, "missing"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(*gadget, Kiv::AttributeId{0}), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeRead(untyped, "serial"), Kiv::OperationNotSupportedException);
  try {
    Kiv::attributeWrite(readOnlyView, "speed", "1");
    FAIL() << "a const view was modified";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "attempting to modify a const instance");
  }
  EXPECT_EQ(gadget->speed(), 12.5);

  Kiv::typeRegistry().typeIs("KivTest::NoFactory");
  EXPECT_THROW(Kiv::newInstance("KivTest::NoFactory", "x"), Kiv::RangeException);
  EXPECT_THROW(Kiv::newInstance("KivTest::Unknown", "x"), Kiv::RangeException);
}

}  // namespace
