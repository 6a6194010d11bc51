/*
 * Checks reference counting, identity and aggregation of CUnknown objects, and the task memory
 * functions. Destruction is observed through a flag set by the test object's destructor and
 * through the module's object count, compared with its value at the start of the test. A new
 * object has no reference: the first successful query or NonDelegatingAddRef gives it one, and the
 * release that returns 0 deletes it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_com_objects.h"

namespace {

constexpr IID kUnsupported = {0x5A1E00FF, 0x0000, 0x4000,
                              {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}};

TEST(CUnknown, CountsReferencesAndDeletesItselfAtZero) {
  const int32_t before = ModuleObjectCount();
  bool destroyed = false;
  auto* object = new CTestValue(nullptr, 7, &destroyed);
  EXPECT_EQ(ModuleObjectCount(), before + 1);

  ITestValue* value = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)),
            S_OK);
  EXPECT_EQ(value->Value(), 7);
  // The query above took the first reference, so this one makes two.
  EXPECT_EQ(value->AddRef(), 2u);
  EXPECT_EQ(value->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(value->Release(), 0u);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ModuleObjectCount(), before);
}

TEST(CUnknown, StandAloneObjectAnswersThroughItsOwnIUnknown) {
  bool destroyed = false;
  auto* object = new CTestValue(nullptr, 3, &destroyed);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Without an outer object, the owner is the object's own IUnknown.
  EXPECT_EQ(unknown, object->GetOwner());

  ITestValue* value = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
  EXPECT_EQ(value->Value(), 3);

  // Starts non-null to show that a refused query clears the output.
  void* none = &destroyed;
  EXPECT_EQ(unknown->QueryInterface(kUnsupported, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unknown->QueryInterface(IID_ITestValue, nullptr), E_POINTER);

  // The reference in unknown remains, so the object must survive this release.
  value->Release();
  EXPECT_FALSE(destroyed);
  unknown->Release();
  EXPECT_TRUE(destroyed);
}

TEST(CUnknown, AggregatedInnerDelegatesIdentityAndCountsToOuter) {
  const int32_t before = ModuleObjectCount();
  bool innerDestroyed = false;
  auto* outer = new COuter(&innerDestroyed);
  // The outer object and the inner one it creates count separately.
  EXPECT_EQ(ModuleObjectCount(), before + 2);

  IUnknown* outerUnknown = nullptr;
  ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IUnknown,
                                               reinterpret_cast<void**>(&outerUnknown)),
            S_OK);
  ITestValue* value = nullptr;
  ASSERT_EQ(outerUnknown->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
  EXPECT_EQ(value->Value(), 42);

  // The inner object's interface reports the outer object's identity.
  IUnknown* identity = nullptr;
  ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // COM compares objects by their IUnknown pointer, so both interfaces must lead to the same one.
  EXPECT_EQ(identity, outerUnknown);
  identity->Release();

  // References taken through the inner interface keep the outer alive.
  outerUnknown->Release();
  EXPECT_FALSE(innerDestroyed);
  EXPECT_EQ(value->Value(), 42);
  // This was the last reference on the outer object. Its destructor releases the inner one, which
  // sets the flag.
  value->Release();
  EXPECT_TRUE(innerDestroyed);
  EXPECT_EQ(ModuleObjectCount(), before);
}

// A destructor that takes and drops a reference must not delete twice.
class CSelfReferencingInDestructor : public CUnknown {
 public:
  CSelfReferencingInDestructor() : CUnknown(u"Self", nullptr) {}
  ~CSelfReferencingInDestructor() override {
    // The count has already dropped to zero when the destructor runs. If it still stood there,
    // this pair would raise it to one, bring it back to zero and start a second delete.
    GetOwner()->AddRef();
    GetOwner()->Release();
  }
};

TEST(CUnknown, ReferenceTakenDuringDestructionDoesNotDeleteAgain) {
  const int32_t before = ModuleObjectCount();
  auto* object = new CSelfReferencingInDestructor;
  object->NonDelegatingAddRef();
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  EXPECT_EQ(ModuleObjectCount(), before);
}

TEST(CoTaskMem, AllocatesWritableBlocksAndFreesNull) {
  // A request for zero bytes still yields a block that has to be freed.
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  auto* block = static_cast<char*>(CoTaskMemAlloc(112));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 112);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

}  // namespace
