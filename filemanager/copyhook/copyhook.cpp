// QueltCopyHook: asks the program before the file manager moves a folder.
#include <string>

#include "diaglib/diaglog.h"
#include "extensionmodule.h"
#include "shellexttcpclient.h"

namespace com = oscompat::com;
using com::HRESULT;
using com::REFIID;
using com::UINT;

namespace {

const ExtensionIdentity kIdentity{"copyHook", QUELT_FILE_VERSION, false};

constexpr com::GUID kAppId = com::make_guid("{1E454C62-05C9-4AA7-B435-07F1CF4E41C5}");
constexpr com::GUID kLibId = com::make_guid("{F01466EB-498B-4F73-96DA-E1EF5DB3EFD8}");
// The scripts below spell this id and the library id out as text, so a change to either has to be
// made in both scripts as well.
constexpr com::CLSID kClsid = com::make_guid("{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}");
constexpr com::IID IID_ICVCopyHook = com::make_guid("{ECFA6099-896F-4CDD-AD66-B39E340D374F}");

constexpr int kInfo = 1;

ShellExtTcpClient& client() {
  // Built when the first move is asked about, then shared by the hook objects of this library.
  static ShellExtTcpClient c({100, ShellExtTcpClient::RootCache::answer_without_connecting});
  return c;
}

// Serves the file manager as a copy hook and automation callers as a dispatch object without type
// information; one reference count covers both faces.
class CCVCopyHook final : public com::ICopyHookW,
                          public com::dispatch_without_type_info<com::IDispatch>,
                          public com::ref_counted<CCVCopyHook> {
 public:
  // The hook's own interface id and plain IDispatch are answered with the same dispatch face, as
  // the class adds no methods of its own to it.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return com::query_table(riid, object,
                            {com::as<com::ICopyHookW>(com::IID_ICopyHookW, this),
                             com::as<com::IDispatch>(IID_ICVCopyHook, this),
                             com::as<com::IDispatch>(com::IID_IDispatch, this)});
  }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }

  // The file manager goes on with the folder on IDYES and leaves it alone on IDNO. Only a move is
  // put to the program: moving C:\Sync\A to D:\A calls isMoveVetoed with both paths, and true
  // gives IDNO, while copying the same folder gives IDYES without a question.
  UINT CopyCallback(com::HWND, UINT operation, UINT, com::LPCWSTR source, com::DWORD, com::LPCWSTR destination,
                    com::DWORD) override {
    // No exception may cross the COM boundary into the file manager, so the logging and the
    // conversions sit inside the block along with the request.
    try {
      LogLine(kInfo) << "CopyCallback";
      if (source) {
        LogLine(kInfo) << "src  : " << std::u16string(source);
      } else {
        LogLine(kInfo) << "src  : NULL";
      }
      if (destination) {
        LogLine(kInfo) << "dest : " << std::u16string(destination);
      } else {
        LogLine(kInfo) << "dest : NULL";
      }
      // A null pointer is replaced by an empty string before the conversion, because a string
      // cannot be built from null; the program may thus be asked with an empty path.
      const std::string from = toUtf8(source ? source : u"");
      const std::string to = toUtf8(destination ? destination : u"");
      if (operation == com::FO_MOVE) {
        LogLine(kInfo) << "FO_MOVE";
        if (client().isMoveVetoed(from, to)) {
          LogLine(kInfo) << "CopyCallback NO";
          return com::IDNO;
        }
      } else {
        LogLine(kInfo) << "not fo_move";
      }
      LogLine(kInfo) << "CopyCallback YES";
      return com::IDYES;
    } catch (...) {
      // As when the program cannot be reached: the operation goes on.
      return com::IDYES;
    }
  }
};

HRESULT create(REFIID riid, void** object) { return com::create_object<CCVCopyHook>(riid, object); }

// Run first: the ProgIDs, the class key, the handler key and the approval.
const char* kAppIdScript = R"(
HKCR
{
  'CorvaneCopyHook.CVCopyHook.1' = s 'CVCopyHook Class'
  {
    CLSID = s '{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}'
  }
  'CorvaneCopyHook.CVCopyHook' = s 'CVCopyHook Class'
  {
    CLSID = s '{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}'
    CurVer = s 'CorvaneCopyHook.CVCopyHook.1'
  }
  NoRemove CLSID
  {
    ForceRemove '{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}' = s 'CVCopyHook Class'
    {
      ProgID = s 'CorvaneCopyHook.CVCopyHook.1'
      VersionIndependentProgID = s 'CorvaneCopyHook.CVCopyHook'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{F01466EB-498B-4F73-96DA-E1EF5DB3EFD8}'
    }
  }
  Directory
  {
    ShellEx
    {
      CopyHookHandlers
      {
        CVCopyHook = s '{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}'
      }
    }
  }
}
HKLM
{
  NoRemove Software
  {
    NoRemove Microsoft
    {
      NoRemove Windows
      {
        NoRemove CurrentVersion
        {
          NoRemove 'Shell Extensions'
          {
            NoRemove Approved
            {
              val '{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}' = s 'My Hook'
            }
          }
        }
      }
    }
  }
}
)";

// Run second: its class key replaces the one above whole.
const char* kClassScript = R"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove '{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}' = s 'CVCopyHook Class'
    {
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '{F01466EB-498B-4F73-96DA-E1EF5DB3EFD8}'
      Version = s '1.0'
    }
  }
}
)";

// Ties the class id to its creator and its script; the description is built on the first call and
// the same object is returned afterwards. The type library is listed under the id that both
// scripts write as TypeLib.
const com::server_module& server() {
  static const com::server_module module{
      kAppId, kAppIdScript, {{kClsid, create, kClassScript}},
      {kLibId, 1, 0, "CorvaneCopyHookLib", "", {{IID_ICVCopyHook, "ICVCopyHook", true}}}};
  return module;
}

}  // namespace

// The macro is given server as a function, not its result, so the static inside it is what keeps
// the description single.
QUELT_EXTENSION_LIBRARY(kIdentity, server)
