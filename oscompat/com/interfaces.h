/*
 * Fixes the binary contract between a host and the extensions it loads: pure virtual classes, the
 * identifiers used to ask for them, and the plain structures passed through their calls. A client
 * holds an object through one interface and reaches its others with QueryInterface, each
 * successful query adding a reference that Release must give back. Selected files travel from a
 * data object as a global memory block inside a storage medium, whose holder must release it after
 * use.
 */
#pragma once
// The COM interfaces the shell extensions implement and their hosts call, as abstract classes
// with their methods in Windows' order, and their interface identifiers.
#include "oscompat/com/guid.h"
#include "oscompat/com/hresult.h"
#include "oscompat/com/types.h"
#include "oscompat/com/hglobal.h"

namespace oscompat::com {

inline constexpr IID IID_IUnknown = make_guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = make_guid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = make_guid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDataObject = make_guid("{0000010E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellExtInit = make_guid("{000214E8-0000-0000-C000-000000000046}");
inline constexpr IID IID_IContextMenu = make_guid("{000214E4-0000-0000-C000-000000000046}");
inline constexpr IID IID_ICopyHookW = make_guid("{000214FC-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellIconOverlayIdentifier = make_guid("{0C6C4200-C589-11D0-999A-00C04FD655E1}");
// The proxy of automation interfaces, which a type library names for its dual interfaces.
inline constexpr CLSID CLSID_PSOAInterface = make_guid("{00020424-0000-0000-C000-000000000046}");

// Method order decides the vtable slots, so methods here and in derived interfaces must not be
// reordered. The destructor is protected and non-virtual: a virtual one would take slots and shift
// the methods of every derived interface.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects end through Release
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  // Nonzero takes a lock and zero drops one, so calls must pair; class_factory counts them in its
  // module, which reports S_FALSE to an unload query while a lock remains.
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Type information and late binding are not offered here: the dual interfaces of the
// extensions have no methods.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;
class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};

// Data transfer, for the file-drop format only.
inline constexpr CLIPFORMAT CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  void* ptd = nullptr;
  DWORD dwAspect = 0;
  LONG lindex = -1;
  DWORD tymed = TYMED_NULL;
};

// A null pUnkForRelease means that the holder of the medium frees the block itself; otherwise that
// object is responsible for it.
struct STGMEDIUM {
  DWORD tymed = TYMED_NULL;
  HGLOBAL hGlobal = nullptr;
  IUnknown* pUnkForRelease = nullptr;
};

// ReleaseStgMedium: frees the medium's memory, or hands it back to its owner.
inline void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    // The block is left alone here because its owner disposes of it; freeing it as well could
    // release it twice. The reset below leaves a second call on the same medium nothing to
    // release.
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL) {
    global_free(medium->hGlobal);
  }
  *medium = STGMEDIUM{};
}

struct IEnumFORMATETC;
struct IAdviseSink;
struct IEnumSTATDATA;
class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** advise) = 0;

 protected:
  ~IDataObject() = default;
};

// Icon overlays.
inline constexpr DWORD ISIOI_ICONFILE = 1;
inline constexpr DWORD ISIOI_ICONINDEX = 2;

class IShellIconOverlayIdentifier : public IUnknown {
 public:
  // S_OK means the overlay applies and S_FALSE that it does not; both pass SUCCEEDED, so compare
  // with S_OK.
  virtual HRESULT IsMemberOf(LPCWSTR path, DWORD attributes) = 0;
  virtual HRESULT GetOverlayInfo(LPWSTR icon_file, int size, int* index, DWORD* flags) = 0;
  virtual HRESULT GetPriority(int* priority) = 0;

 protected:
  ~IShellIconOverlayIdentifier() = default;
};

class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY program_key) = 0;

 protected:
  ~IShellExtInit() = default;
};

// Context menus.
using HMENU = struct menu_object*;
using HICON = struct picture_object*;
using HBITMAP = struct picture_object*;

inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_DEFAULTONLY = 0x1;
inline constexpr UINT CMF_VERBSONLY = 0x2;
inline constexpr UINT CMF_EXPLORE = 0x4;

inline constexpr UINT GCS_VERBA = 0x0;
inline constexpr UINT GCS_HELPTEXTA = 0x1;
inline constexpr UINT GCS_VALIDATEA = 0x2;
// The bit that separates the wide requests from the narrow ones: GCS_HELPTEXTA is 1, and 1 | 4
// gives GCS_HELPTEXTW, 5.
inline constexpr UINT GCS_UNICODE = 0x4;
inline constexpr UINT GCS_VERBW = 0x4;
inline constexpr UINT GCS_HELPTEXTW = 0x5;
inline constexpr UINT GCS_VALIDATEW = 0x6;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
  DWORD fMask = 0;
  HWND hwnd = nullptr;
  // Check that the bits above the low word are zero before taking this as an offset, and do so
  // before reading it as text. Offsets count from first_id: with first_id 100, item 102 arrives as
  // 2.
  LPCSTR lpVerb = nullptr;  // a text, or the command offset in its low word (MAKEINTRESOURCEA)
  LPCSTR lpParameters = nullptr;
  LPCSTR lpDirectory = nullptr;
  int nShow = 0;
  DWORD dwHotKey = 0;
  void* hIcon = nullptr;
};

class IContextMenu : public IUnknown {
 public:
  // Success carries the highest offset used plus one in its code: offsets 0 to 2 return
  // MAKE_HRESULT(SEVERITY_SUCCESS, 0, 3).
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first_id, UINT last_id, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  // For the wide types, name really points to UTF-16 text despite its CHAR type, and size counts
  // characters, not bytes.
  virtual HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, CHAR* name, UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

// Copy hooks.
inline constexpr UINT FO_MOVE = 1;
inline constexpr UINT FO_COPY = 2;
inline constexpr UINT FO_DELETE = 3;
// These are plain numbers, not flags: FO_DELETE, 3, equals FO_MOVE | FO_COPY, so compare with ==.
inline constexpr UINT FO_RENAME = 4;
inline constexpr UINT IDYES = 6;
inline constexpr UINT IDNO = 7;
inline constexpr UINT IDCANCEL = 2;

class ICopyHookW : public IUnknown {
 public:
  // Returns IDYES, IDNO or IDCANCEL rather than an HRESULT, so SUCCEEDED says nothing about the
  // answer.
  virtual UINT CopyCallback(HWND window, UINT operation, UINT flags, LPCWSTR source, DWORD source_attributes,
                            LPCWSTR destination, DWORD destination_attributes) = 0;

 protected:
  ~ICopyHookW() = default;
};

}  // namespace oscompat::com
