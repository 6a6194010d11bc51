// Class factories over a table of factory templates: each template names a
// class, its CLSID and the routine that creates it.
#pragma once
#include "platform/com/unknown.h"
#include "platform/win32/types.h"

extern const IID IID_IClassFactory;

// Creates the object aggregated by `outer` (may be null); stores the result
// through `hr` and returns null when the object could not be made.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* hr);
// Called with true when the module loads and false when it unloads.
using LPFNInitRoutine = void (*)(bool loading, const CLSID* clsid);

struct CFactoryTemplate {
  const WCHAR* name;
  const CLSID* clsid;
  LPFNNewCOMObject createInstance;
  LPFNInitRoutine initRoutine;
  const void* filterSetup;  // the filter's registration description, or null

  bool IsClassID(REFCLSID id) const { return clsid != nullptr && *clsid == id; }
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The class factory of one template. It counts as a live object of the
// module while it exists.
class CClassFactory : public IClassFactory, public CUnknown {
 public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  const CFactoryTemplate* template_;
};

// DllGetClassObject over a template table: E_POINTER for a null out-pointer,
// CLASS_E_CLASSNOTAVAILABLE for a CLSID not in the table.
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* table, int count, REFCLSID clsid,
                                    REFIID iid, void** object);

// Runs every template's initialisation routine (module load or unload).
void RunTemplateInitRoutines(const CFactoryTemplate* table, int count, bool loading);
