/*
 * Finds extension classes by listing the subkeys of fixed registry keys and parsing each subkey's
 * default value as a CLSID, and wraps a list of paths in a COM data object to hand to them. The
 * look-ups only gather ids; creating the classes is left to the caller. No result is kept here, so
 * each call asks the registry anew.
 */
#include "shellhost.h"

#include "oscompat/codepages.h"
#include "oscompat/com/object.h"
#include "oscompat/registry.h"

namespace shellhost {
namespace reg = oscompat::registry;

namespace {

constexpr const char* kOverlayKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

// The CLSIDs in the default values of a key's subkeys.
std::vector<com::CLSID> handlers_under(reg::hive h, const std::string& key) {
  std::vector<std::string> names;
  std::vector<com::CLSID> out;
  reg::enum_subkeys(h, key, &names);
  for (const auto& n : names) {
    std::string text;
    com::CLSID clsid;
    // Subkeys whose value cannot be read or is no GUID are passed over, so one bad registration
    // does not hide the others.
    if (reg::get_string(h, key + "\\" + n, "", &text) == reg::ERROR_SUCCESS && com::parse_guid(text, clsid)) {
      out.push_back(clsid);
    }
  }
  return out;
}

// The selection as a reference-counted object: its paths are fixed at construction, it offers
// CF_HDROP in global memory and nothing else, and it refuses writes, enumeration and change
// notices.
class drop_data_object final : public com::IDataObject, public com::ref_counted<drop_data_object> {
 public:
  explicit drop_data_object(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}

  com::HRESULT QueryInterface(com::REFIID riid, void** object) override {
    return com::query_table(riid, object, {com::as<com::IDataObject>(com::IID_IDataObject, this)});
  }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }

  com::HRESULT GetData(com::FORMATETC* format, com::STGMEDIUM* medium) override {
    if (!format || !medium) return com::E_INVALIDARG;
    if (com::HRESULT hr = QueryGetData(format); hr != com::S_OK) return hr;
    medium->tymed = com::TYMED_HGLOBAL;
    // Each call builds a new block. With pUnkForRelease null it belongs to the receiver, who frees
    // it with the medium.
    medium->hGlobal = com::make_hdrop(paths_);
    medium->pUnkForRelease = nullptr;
    return medium->hGlobal ? com::S_OK : com::E_OUTOFMEMORY;
  }
  com::HRESULT GetDataHere(com::FORMATETC*, com::STGMEDIUM*) override { return com::E_NOTIMPL; }
  com::HRESULT QueryGetData(com::FORMATETC* format) override {
    if (!format || format->cfFormat != com::CF_HDROP) return com::DV_E_FORMATETC;
    // tymed is a set of bits: a caller that accepts global memory or a stream passes, one that
    // accepts a stream alone does not.
    if (!(format->tymed & com::TYMED_HGLOBAL)) return com::DV_E_TYMED;
    if (format->dwAspect != com::DVASPECT_CONTENT) return com::DV_E_DVASPECT;
    return com::S_OK;
  }
  com::HRESULT GetCanonicalFormatEtc(com::FORMATETC*, com::FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return com::E_NOTIMPL;
  }
  com::HRESULT SetData(com::FORMATETC*, com::STGMEDIUM*, com::BOOL) override { return com::E_NOTIMPL; }
  com::HRESULT EnumFormatEtc(com::DWORD, com::IEnumFORMATETC**) override { return com::E_NOTIMPL; }
  com::HRESULT DAdvise(com::FORMATETC*, com::DWORD, com::IAdviseSink*, com::DWORD*) override {
    return com::OLE_E_ADVISENOTSUPPORTED;
  }
  com::HRESULT DUnadvise(com::DWORD) override { return com::OLE_E_ADVISENOTSUPPORTED; }
  com::HRESULT EnumDAdvise(com::IEnumSTATDATA**) override { return com::OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::vector<std::u16string> paths_;
};

}  // namespace

// Reads the subkeys itself instead of through handlers_under() because the subkey's name is
// returned along with the CLSID.
std::vector<overlay_identifier> overlay_identifiers() {
  std::vector<std::string> names;
  std::vector<overlay_identifier> out;
  reg::enum_subkeys(reg::hive::local_machine, kOverlayKey, &names);
  for (const auto& n : names) {
    std::string text;
    overlay_identifier id;
    if (reg::get_string(reg::hive::local_machine, std::string(kOverlayKey) + "\\" + n, "", &text) ==
            reg::ERROR_SUCCESS &&
        com::parse_guid(text, id.clsid)) {
      id.key = n;
      out.push_back(id);
    }
  }
  return out;
}

std::vector<com::CLSID> context_menu_handlers() {
  return handlers_under(reg::hive::classes_root, "AllFileSystemObjects\\ShellEx\\ContextMenuHandlers");
}

std::vector<com::CLSID> copy_hook_handlers() {
  return handlers_under(reg::hive::classes_root, "Directory\\ShellEx\\CopyHookHandlers");
}

com::com_ptr<com::IDataObject> make_drop_data_object(const std::vector<std::string>& utf8_paths) {
  std::vector<std::u16string> wide;
  for (const auto& p : utf8_paths) wide.push_back(oscompat::utf8_to_utf16(p));
  com::com_ptr<com::IDataObject> object;
  // The status is dropped, so the returned pointer is the caller's only sign of failure;
  // context_menu tests it before use.
  com::create_object<drop_data_object>(com::IID_IDataObject, object.out(), std::move(wide));
  return object;
}

}  // namespace shellhost
