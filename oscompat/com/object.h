#pragma once
// The server side of COM objects: a module's object and lock counts (DllCanUnloadNow), a
// reference-counted object base, QueryInterface over a table, a class factory and IDispatch
// without type information.
#include <atomic>
#include <initializer_list>
#include <new>

#include "oscompat/com/interfaces.h"

namespace oscompat::com {

// What a server library holds alive: its objects (class factories included) and the locks
// its clients took with IClassFactory::LockServer.
class module_counts {
 public:
  void object_created() { objects_.fetch_add(1, std::memory_order_relaxed); }
  void object_destroyed() { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
  void unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  long objects() const { return objects_.load(std::memory_order_acquire); }
  long locks() const { return locks_.load(std::memory_order_acquire); }
  // DllCanUnloadNow.
  HRESULT can_unload_now() const { return objects() == 0 && locks() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// The counts of the library being built. Every library keeps its symbols to itself, so each
// has its own.
inline module_counts& this_module() {
  static module_counts counts;
  return counts;
}

// One interface an object answers: its identifier and the object seen as it.
struct interface_entry {
  const IID* iid;
  void* pointer;      // the object as that interface
  IUnknown* unknown;  // the same, for the reference count
};

// The entry of `iid`, answered by the object seen as Interface.
template <class Interface, class Object>
interface_entry as(const IID& iid, Object* object) {
  Interface* i = static_cast<Interface*>(object);
  return {&iid, i, i};
}

// QueryInterface over a table; IUnknown is answered by the first entry's object, so it is the
// same pointer whichever interface it is asked through.
inline HRESULT query_table(REFIID riid, void** object, std::initializer_list<interface_entry> table) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const interface_entry& e : table) {
    if (*e.iid == riid) {
      e.unknown->AddRef();
      *object = e.pointer;
      return S_OK;
    }
  }
  if (riid == IID_IUnknown && table.size() > 0) {
    table.begin()->unknown->AddRef();
    *object = table.begin()->unknown;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The reference count of an object: it starts at 0, counts the object in its module while it
// lives, and deletes it at the last Release.
template <class Derived>
class ref_counted {
 public:
  ref_counted() { this_module().object_created(); }
  ~ref_counted() { this_module().object_destroyed(); }
  ref_counted(const ref_counted&) = delete;
  ref_counted& operator=(const ref_counted&) = delete;

 protected:
  ULONG add_ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG release() {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

// Makes an object and asks it for an interface; the object goes again when it has none.
template <class Object, class... Args>
HRESULT create_object(REFIID riid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Object* object = new (std::nothrow) Object(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  object->AddRef();
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

// IDispatch of an interface without methods.
template <class Base>
class dispatch_without_type_info : public Base {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~dispatch_without_type_info() = default;
};

// The class factory of one class: `create` makes an instance and asks it for an interface.
class class_factory final : public IClassFactory, public ref_counted<class_factory> {
 public:
  using creator = HRESULT (*)(REFIID, void**);
  explicit class_factory(creator create) : create_(create) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(riid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      this_module().lock();
    } else {
      this_module().unlock();
    }
    return S_OK;
  }

 private:
  creator create_;
};

}  // namespace oscompat::com
