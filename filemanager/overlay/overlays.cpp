// QueltOverlays: seven overlay identifiers, one per picture, that answer from the state the
// program reports for a path.
#include <string>

#include "diaglib/diaglog.h"
#include "extensionmodule.h"
#include "oscompat/com/menus.h"
#include "shellexttcpclient.h"

namespace com = oscompat::com;
using com::DWORD;
using com::HRESULT;
using com::LPCWSTR;
using com::LPWSTR;
using com::REFIID;

namespace {

const ExtensionIdentity kIdentity{"overlay", QUELT_FILE_VERSION, true};

constexpr com::GUID kAppId = com::make_guid("{37BEDAF0-CDB6-4214-9B96-94FD0BCB1F11}");
constexpr com::GUID kLibId = com::make_guid("{7362E85A-0B6C-4D7A-B505-03E897803967}");

// One overlay: its class, its key among the file manager's overlay identifiers, its picture
// and when a path gets it. A path with lock state 1 gets it for the sync state `sync_state`;
// one with another lock state for the lock state `lock_state`.
struct Overlay {
  const char* class_name;
  const char* short_name;  // the class name without its leading C
  const char* prog_id;     // version-independent (at most 39 characters)
  const char* versioned_prog_id;
  com::CLSID clsid;
  com::IID iid;  // its own dual interface, without methods
  // Windows takes a limited number of overlay identifiers, in the order of these key names; the
  // leading spaces and the number move them towards the front.
  const char* overlay_key;
  int icon_id;
  // Settles which picture is shown when several identifiers claim the same path: the lower value
  // wins, and 0 is the highest priority.
  int priority;
  int sync_state;
  int lock_state;
};

// In registration order.
const Overlay kOverlays[] = {
    {"CSyncingOverlay", "SyncingOverlay", "CorvaneOverlays.SyncingOverlay", "CorvaneOverlays.SyncingOverlay.1",
     com::make_guid("{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2}"), com::make_guid("{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}"),
     "   02_FW_Syncing", 236, 0, 2, 1},
    {"CCheckedOverlay", "CheckedOverlay", "CorvaneOverlays.CheckedOverlay", "CorvaneOverlays.CheckedOverlay.1",
     com::make_guid("{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}"), com::make_guid("{D0212240-3A8C-429C-AC68-4E37D27CBE1C}"),
     "   01_FW_Checked", 237, 1, 1, 1},
    {"CLockedOverlay", "LockedOverlay", "CorvaneOverlays.LockedOverlay", "CorvaneOverlays.LockedOverlay.1",
     com::make_guid("{24210E3C-D13A-44F5-B840-3E56F8A969ED}"), com::make_guid("{BD50D886-24C9-4E7B-95B3-808DFD8CF8BB}"),
     "   04_FW_Locked", 238, 3, 3, 2},
    // Its ProgID is cut to the 39-character limit; the versioned key is named as it is written.
    {"CSomeoneElseLockedOverlay", "SomeoneElseLockedOverlay", "CorvaneOverlays.SomeoneElseLockedOverla",
     "CorvaneOverlays.SomeoneElseLockedOver.1", com::make_guid("{8D2FD398-621A-4E1C-A613-993D761FF65A}"),
     com::make_guid("{8F2864A6-00CF-44CC-B765-55720B4E30B7}"), "   05_FW_LockedByOther", 239, 2, 3, 3},
    {"COfflineOverlay", "OfflineOverlay", "CorvaneOverlays.OfflineOverlay", "CorvaneOverlays.OfflineOverlay.1",
     com::make_guid("{73747196-C3B6-434C-AF3C-8E1E4B0985CF}"), com::make_guid("{57CD7984-CEB0-43FD-B746-9134FF612E93}"),
     "   06_FW_Offline", 241, 5, 4, 1},
    {"COnlineOverlay", "OnlineOverlay", "CorvaneOverlays.OnlineOverlay", "CorvaneOverlays.OnlineOverlay.1",
     com::make_guid("{9fd8f7a7-2a8a-4c13-888b-20b88bca09c3}"), com::make_guid("{862C0D4C-913D-4292-8352-733FE6B5E012}"),
     "   03_FW_Online", 246, 4, 5, 1},
    {"CErrorOverlay", "ErrorOverlay", "CorvaneOverlays.ErrorOverlay", "CorvaneOverlays.ErrorOverlay.1",
     com::make_guid("{0da668f8-4d2a-4aa4-893f-d90892babdf1}"), com::make_guid("{132570AF-3220-4463-AB82-28B966D66B71}"),
     "   07_FW_Error", 245, 6, 6, 1},
};

// The file manager's overlay icon index: the position of the picture among the library's
// icon groups.
int iconIndex(int icon_id) {
  // Counts the groups from zero: an id that stands third in the table gives 2, whatever its own
  // number is. An id that is not there gives -1.
  int index = 0;
  for (const com::icon_group& g : com::kOverlayIcons) {
    if (g.id == icon_id) return index;
    ++index;
  }
  return -1;
}

ShellExtTcpClient& client() {
  static ShellExtTcpClient c({100, ShellExtTcpClient::RootCache::answer_without_connecting});
  return c;
}

// Whether the program's state of the path gets the overlay.
bool matchesStatus(const std::string& path, int sync_state, int lock_state) {
  // The root is fetched before the status, so a path outside it is turned away without a status
  // request. When the root cannot be had, the path gets no overlay.
  std::string root;
  if (!client().getRootFolder(root)) return false;
  // Byte for byte, without a separator check: an empty root (no task) lets every path through.
  if (!root.empty() && path.compare(0, root.size(), root) != 0) return false;
  int a = 0, b = 0;
  if (!client().getDocumentStatus(path, a, b)) {
    LogLine(3) << "error getDocumentStatus '" << path << "'";
    return false;
  }
  // Here a is the sync state and b the lock state: 2 and 1 give the syncing overlay, 1 and 1 the
  // checked one. With 1 and 2 the sync state is not looked at and the locked overlay matches; 7
  // and 1 match none.
  return b == 1 ? a == sync_state : b == lock_state;
}

// One class stands in for all seven overlays: the table row given at construction decides the
// interface id, the picture, the priority and the states it matches.
class OverlayIdentifier final : public com::dispatch_without_type_info<com::IDispatch>,
                                public com::IShellIconOverlayIdentifier,
                                public com::ref_counted<OverlayIdentifier> {
 public:
  // Keeps a reference, not a copy, so the row must outlive the object; the rows of kOverlays are
  // static and do.
  explicit OverlayIdentifier(const Overlay& overlay) : overlay_(overlay) {}

  // The first id comes from the row, so an object answers for its own dual interface and not for
  // those of the other overlays.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return com::query_table(riid, object,
                            {com::as<com::IDispatch>(overlay_.iid, this), com::as<com::IDispatch>(com::IID_IDispatch, this),
                             com::as<com::IShellIconOverlayIdentifier>(com::IID_IShellIconOverlayIdentifier, this)});
  }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }

  // S_OK puts the overlay on the file, S_FALSE does not. The handlers log the class name and fall
  // through to S_FALSE, so a failure leaves the file without this picture and no exception reaches
  // the file manager. A null path is treated as an empty one.
  HRESULT IsMemberOf(LPCWSTR path, DWORD) override {
    try {
      const std::string utf8 = toUtf8(path ? std::u16string(path) : std::u16string());
      return matchesStatus(utf8, overlay_.sync_state, overlay_.lock_state) ? com::S_OK : com::S_FALSE;
    } catch (const std::exception& e) {
      LogLine(3) << "Exception in " << overlay_.class_name << "::IsMemberOf : " << e.what();
    } catch (const char* text) {
      LogLine(3) << "Exception in " << overlay_.class_name << "::IsMemberOf : " << text;
    } catch (const std::string& text) {
      LogLine(3) << "Exception in " << overlay_.class_name << "::IsMemberOf : " << text;
    } catch (...) {
      LogLine(3) << "Exception in " << overlay_.class_name << "::IsMemberOf";
    }
    return com::S_FALSE;
  }

  HRESULT GetOverlayInfo(LPWSTR icon_file, int size, int* index, DWORD* flags) override {
    if (!icon_file || !index || !flags) return com::E_POINTER;
    // Refused before the arithmetic below: with size 0 the unsigned size - 1 would wrap to the
    // largest value and no longer bound the copy.
    if (size <= 0) return com::E_INVALIDARG;
    // The module's own path, cut to the buffer with its zero.
    const std::u16string path = fromUtf8(extensionModulePath());
    // The size counts UTF-16 units including the zero: with size 10 a longer path gives 9 units
    // and the zero at index 9, with size 1 the zero alone.
    std::size_t n = path.size() < static_cast<std::size_t>(size) - 1 ? path.size() : static_cast<std::size_t>(size) - 1;
    path.copy(icon_file, n);
    icon_file[n] = 0;
    *index = iconIndex(overlay_.icon_id);
    *flags = com::ISIOI_ICONFILE | com::ISIOI_ICONINDEX;
    return com::S_OK;
  }

  HRESULT GetPriority(int* priority) override {
    if (!priority) return com::E_POINTER;
    *priority = overlay_.priority;
    return com::S_OK;
  }

 private:
  const Overlay& overlay_;
};

// The class table takes plain function pointers that have no room for a row number, so the number
// is a template argument and each row gets a function of its own.
template <std::size_t I>
HRESULT createOverlay(REFIID riid, void** object) {
  return com::create_object<OverlayIdentifier>(riid, object, kOverlays[I]);
}

const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'QueltOverlays'
    'QueltOverlays.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// Writes the registration of one class: both ProgIDs, the class key and, under HKLM, the overlay
// key through which the file manager finds the class. Texts from the row go between single quotes
// unescaped, so they must not contain one; the quotes also hold the leading spaces of overlay_key.
std::string classScript(const Overlay& o, bool with_app_id) {
  const std::string clsid = com::to_string(o.clsid);
  const std::string description = std::string(o.short_name) + " Class";
  const std::string v1 = o.versioned_prog_id, p = o.prog_id;
  return "HKCR\n{\n"
         "  '" + v1 + "' = s '" + description + "'\n  {\n    CLSID = s '" + clsid + "'\n  }\n"
         "  '" + p + "' = s '" + description + "'\n  {\n    CLSID = s '" + clsid + "'\n    CurVer = s '" + v1 + "'\n  }\n"
         "  NoRemove CLSID\n  {\n"
         "    ForceRemove '" + clsid + "' = s '" + description + "'\n    {\n"
         "      ProgID = s '" + v1 + "'\n"
         "      VersionIndependentProgID = s '" + p + "'\n"
         "      ForceRemove Programmable\n"
         "      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Apartment'\n      }\n"
         "      TypeLib = s '" + com::to_string(kLibId) + "'\n" +
         (with_app_id ? "      val AppID = s '%APPID%'\n" : "") +
         "    }\n  }\n}\n"
         "HKLM\n{\n  NoRemove SOFTWARE\n  {\n  NoRemove Microsoft\n  {\n  NoRemove Windows\n  {\n"
         "  NoRemove CurrentVersion\n  {\n  NoRemove Explorer\n  {\n  NoRemove ShellIconOverlayIdentifiers\n  {\n"
         "    ForceRemove '" + o.overlay_key + "' = s '" + clsid + "'\n"
         "  }\n  }\n  }\n  }\n  }\n  }\n}\n";
}

const com::server_module& server() {
  static const com::server_module module = [] {
    com::server_module m;
    m.appid = kAppId;
    m.appid_script = kAppIdScript;
    // Runs parallel to kOverlays: position i must create row i. A new row needs a new entry here,
    // because the loop goes by the length of kOverlays and would read past the end of this array.
    HRESULT (*const creators[])(REFIID, void**) = {createOverlay<0>, createOverlay<1>, createOverlay<2>, createOverlay<3>,
                                                   createOverlay<4>, createOverlay<5>, createOverlay<6>};
    for (std::size_t i = 0; i < std::size(kOverlays); ++i) {
      // Only the syncing class names the APPID in its class key.
      m.classes.push_back({kOverlays[i].clsid, creators[i], classScript(kOverlays[i], i == 0)});
    }
    // The same id that classScript writes as TypeLib into each class key.
    m.typelib.libid = kLibId;
    m.typelib.name = "CorvaneOverlaysLib";
    m.typelib.help = "QueltOverlays 1.0 Type Library";
    // Each row's dual interface is listed under "I" and the short name, so the first becomes
    // ISyncingOverlay.
    for (const Overlay& o : kOverlays) m.typelib.interfaces.push_back({o.iid, std::string("I") + o.short_name, true});
    return m;
  }();
  return module;
}

}  // namespace

QUELT_EXTENSION_LIBRARY(kIdentity, server)
