#pragma once
// The program's name and version, as the banner and the user agent show them.
namespace quelt {
inline constexpr const char* kProgramName = "QueltDadaz";
inline constexpr const char* kProgramVersion = "0.1.0";
// The release the platform and the per-user settings know the program by.
inline constexpr int kReleaseMajor = 2;
inline constexpr int kReleaseMinor = 2;
inline constexpr int kReleasePatch = 1;
// The same with its build number, as the banner, the user agent and the dump names write it.
inline constexpr const char* kReleaseText = "2.2.1.0";
}  // namespace quelt
