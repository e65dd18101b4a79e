#pragma once
// The program's name and version, as the banner and the user agent show them.
namespace quelt {
inline constexpr const char* kProgramName = "QueltDadaz";
inline constexpr const char* kProgramVersion = "0.1.0";
}  // namespace quelt
