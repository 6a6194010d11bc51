/*
 * Looks up a class by CLSID in a table of templates and hands out a factory that makes its
 * objects. GetClassObjectFromTemplates wraps the matching entry in a CClassFactory, and
 * CreateInstance then calls that entry's creation routine. Both hold a temporary reference while
 * they ask the new object for the requested interface. The factory keeps a pointer into the table,
 * so the table must outlive it.
 */
#include "platform/com/factory.h"

#include <new>

const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate)
    : CUnknown(u"Class factory", nullptr), template_(factoryTemplate) {}

HRESULT CClassFactory::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // An aggregated object can only be handed out as its non-delegating IUnknown.
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  // A template may lack a creation routine; it is still found by its CLSID, but creation fails
  // here.
  if (template_->createInstance == nullptr) return E_UNEXPECTED;

  HRESULT hr = S_OK;
  CUnknown* created = nullptr;
  try {
    created = template_->createInstance(outer, &hr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A null object with a success code still has to fail, so it is reported as E_OUTOFMEMORY.
  if (created == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been taken yet, so the object is deleted directly and not released.
    delete created;
    return hr;
  }
  // The temporary reference deletes the object if the interface is refused.
  created->NonDelegatingAddRef();
  hr = created->NonDelegatingQueryInterface(iid, object);
  created->NonDelegatingRelease();
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  ModuleLockServer(lock != FALSE);
  return S_OK;
}

HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* table, int count, REFCLSID clsid,
                                    REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; table != nullptr && i < count; ++i) {
    if (!table[i].IsClassID(clsid)) continue;
    auto* factory = new (std::nothrow) CClassFactory(&table[i]);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // The count goes 0 to 1 here, to 2 when the query succeeds, and back to 1 for the caller; a
    // failed query drops it to 0 and deletes the factory.
    factory->NonDelegatingAddRef();
    const HRESULT hr = factory->NonDelegatingQueryInterface(iid, object);
    factory->NonDelegatingRelease();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

void RunTemplateInitRoutines(const CFactoryTemplate* table, int count, bool loading) {
  for (int i = 0; table != nullptr && i < count; ++i) {
    if (table[i].initRoutine != nullptr) table[i].initRoutine(loading, table[i].clsid);
  }
}
