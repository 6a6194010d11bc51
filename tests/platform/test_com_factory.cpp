/*
 * Checks that class factories made from a template table create, refuse and aggregate objects, and
 * that live objects and server locks decide whether the module may unload. The tests that need a
 * factory get it from one helper and release it again before they finish. The object and lock
 * counts are shared by the whole module, so a reference leaked by one test also breaks the unload
 * checks of the tests after it. The record of init calls is shared as well and is cleared before
 * it is counted.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_com_objects.h"
#include "platform/com/factory.h"

namespace {

constexpr CLSID kValueClass = {0x5A1E0100, 0x0000, 0x4000,
                               {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr CLSID kFailingClass = {0x5A1E0101, 0x0000, 0x4000,
                                 {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
constexpr CLSID kUnknownClass = {0x5A1E0102, 0x0000, 0x4000,
                                 {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};

CUnknown* CreateValue(IUnknown* outer, HRESULT* hr) {
  *hr = S_OK;
  return new CTestValue(outer, 5);
}

// Made, but its constructor reports a failure.
CUnknown* CreateFailing(IUnknown* outer, HRESULT* hr) {
  *hr = E_OUTOFMEMORY;
  return new CTestValue(outer, 0);
}

std::vector<std::pair<bool, const CLSID*>> initCalls;
void RecordInit(bool loading, const CLSID* clsid) { initCalls.emplace_back(loading, clsid); }

// Only the first row has an init routine, so one loading pass and one unloading pass over the
// table record two calls, not four.
const CFactoryTemplate kTemplates[] = {
    {u"Value", &kValueClass, CreateValue, RecordInit, nullptr},
    {u"Failing", &kFailingClass, CreateFailing, nullptr, nullptr},
};
constexpr int kTemplateCount = 2;

// The caller owns the returned reference. EXPECT_EQ does not end the test on failure, so callers
// assert that the pointer is not null before they use it.
IClassFactory* FactoryFor(REFCLSID clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(GetClassObjectFromTemplates(kTemplates, kTemplateCount, clsid, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory)),
            S_OK);
  return factory;
}

TEST(ClassFactory, UnknownClassIsNotAvailable) {
  // An arbitrary non-null start value that is never dereferenced; it makes visible that the
  // refused call resets the output to null.
  void* object = &initCalls;
  EXPECT_EQ(GetClassObjectFromTemplates(kTemplates, kTemplateCount, kUnknownClass,
                                        IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The class is a known one here, so the null output pointer is the only reason to refuse.
  EXPECT_EQ(GetClassObjectFromTemplates(kTemplates, kTemplateCount, kValueClass,
                                        IID_IClassFactory, nullptr),
            E_POINTER);
  EXPECT_TRUE(ModuleCanUnload());
}

TEST(ClassFactory, CreatesObjectsOfItsClassAndHoldsTheModule) {
  IClassFactory* factory = FactoryFor(kValueClass);
  ASSERT_NE(factory, nullptr);
  EXPECT_FALSE(ModuleCanUnload());

  ITestValue* value = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)),
            S_OK);
  EXPECT_EQ(value->Value(), 5);
  // The factory goes first, to show that the created object holds the module without it.
  factory->Release();
  EXPECT_FALSE(ModuleCanUnload());  // the object still lives
  value->Release();
  EXPECT_TRUE(ModuleCanUnload());
}

TEST(ClassFactory, ServerLockKeepsTheModuleLoaded) {
  IClassFactory* factory = FactoryFor(kValueClass);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  // No object is left at this point, so the lock alone keeps the module loaded.
  EXPECT_EQ(ModuleObjectCount(), 0);
  EXPECT_FALSE(ModuleCanUnload());
  // Balances LockServer(TRUE). The factory is already gone, so the lock is dropped at the module;
  // left in place, it would keep ModuleCanUnload false for later tests.
  ModuleLockServer(false);
  EXPECT_TRUE(ModuleCanUnload());
}

TEST(ClassFactory, RefusedRequestsLeaveNoObjectBehind) {
  IClassFactory* factory = FactoryFor(kValueClass);
  ASSERT_NE(factory, nullptr);
  // The baseline includes the factory itself. Each later comparison shows that the refused
  // requests left no extra object.
  const int32_t withFactory = ModuleObjectCount();
  // A class id serves as an interface id that CTestValue does not answer to.
  const IID unsupported = kUnknownClass;

  void* object = &initCalls;
  EXPECT_EQ(factory->CreateInstance(nullptr, unsupported, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ModuleObjectCount(), withFactory);

  // An aggregated object is only handed out as its own IUnknown.
  bool outerDestroyed = false;
  auto* outer = new CTestValue(nullptr, 1, &outerDestroyed);
  // A new object has no reference yet. This first one lets the NonDelegatingRelease below delete
  // it.
  outer->NonDelegatingAddRef();
  EXPECT_EQ(factory->CreateInstance(outer->GetOwner(), IID_ITestValue, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, nullptr), E_POINTER);
  outer->NonDelegatingRelease();
  EXPECT_EQ(ModuleObjectCount(), withFactory);
  factory->Release();

  IClassFactory* failing = FactoryFor(kFailingClass);
  ASSERT_NE(failing, nullptr);
  // CreateFailing returns an object along with its error, so the factory has to dispose of it; the
  // unload check at the end would catch a leak.
  EXPECT_EQ(failing->CreateInstance(nullptr, IID_ITestValue, &object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  failing->Release();
  EXPECT_TRUE(ModuleCanUnload());
}

TEST(ClassFactory, AggregatedCreationReturnsTheInnerIUnknown) {
  IClassFactory* factory = FactoryFor(kValueClass);
  ASSERT_NE(factory, nullptr);
  bool outerDestroyed = false;
  auto* outer = new CTestValue(nullptr, 1, &outerDestroyed);
  outer->NonDelegatingAddRef();

  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(outer->GetOwner(), IID_IUnknown,
                                    reinterpret_cast<void**>(&inner)),
            S_OK);
  factory->Release();
  ITestValue* innerValue = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&innerValue)), S_OK);
  EXPECT_EQ(innerValue->Value(), 5);
  // The inner object's interface counts on the outer object.
  EXPECT_EQ(outer->NonDelegatingAddRef(), 3u);
  // The count of 3 is made up of the test's own reference, the one held by innerValue and the one
  // just added. The reference in inner is missing from it because it counts on the inner object
  // alone.
  outer->NonDelegatingRelease();
  innerValue->Release();
  // Drops the inner object's own last reference, so innerValue had to be released before it.
  inner->Release();
  outer->NonDelegatingRelease();
  EXPECT_TRUE(outerDestroyed);
  EXPECT_TRUE(ModuleCanUnload());
}

TEST(ClassFactory, InitRoutinesRunWithTheirClass) {
  initCalls.clear();
  RunTemplateInitRoutines(kTemplates, kTemplateCount, true);
  RunTemplateInitRoutines(kTemplates, kTemplateCount, false);
  ASSERT_EQ(initCalls.size(), 2u);
  EXPECT_TRUE(initCalls[0].first);
  EXPECT_FALSE(initCalls[1].first);
  EXPECT_EQ(*initCalls[0].second, kValueClass);
}

}  // namespace
