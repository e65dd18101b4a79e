/*
 * Packs an outcome into one signed 32-bit number whose top bit marks failure, so a sign test
 * separates good results from bad. Below that bit sit a facility and a 16-bit code, which the
 * helpers assemble, wrap or extract. The helpers and constants are constexpr and keep no state.
 */
#pragma once
// HRESULT with the Windows values the extensions and their hosts exchange.
#include <cstdint>

namespace oscompat::com {

using HRESULT = std::int32_t;

inline constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr std::uint32_t SEVERITY_SUCCESS = 0;
inline constexpr std::uint32_t SEVERITY_ERROR = 1;
inline constexpr std::uint32_t FACILITY_WIN32 = 7;
// Only the code is masked: severity must be 0 or 1, and a facility too wide for its field would
// spill into the severity bit.
inline constexpr HRESULT MAKE_HRESULT(std::uint32_t severity, std::uint32_t facility, std::uint32_t code) {
  return hresult((severity << 31) | (facility << 16) | (code & 0xFFFF));
}
// Zero and values already negative pass through, so success stays S_OK and an HRESULT is not
// wrapped twice. Error 5 becomes 0x80070005, which equals E_ACCESSDENIED.
inline constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
  return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : hresult((error & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
inline constexpr std::uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFF; }

inline constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it; a caller that must tell it from S_OK has to compare the
// value.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_ABORT = hresult(0x80004004);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
inline constexpr HRESULT SELFREG_E_TYPELIB = hresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
inline constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = hresult(0x8002801C);
inline constexpr HRESULT DV_E_FORMATETC = hresult(0x80040064);
inline constexpr HRESULT DV_E_TYMED = hresult(0x80040069);
inline constexpr HRESULT DV_E_DVASPECT = hresult(0x8004006B);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = hresult(0x80040003);
inline constexpr HRESULT E_HANDLE = hresult(0x80070006);

}  // namespace oscompat::com
