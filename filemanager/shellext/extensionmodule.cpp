/*
 * Builds the log and dump names of one extension library from its identity and hands them to the
 * logger and the crash filter when the library is loaded. Detaching releases both through one
 * call.
 */
#include "extensionmodule.h"

#include "diaglib/crashdump.h"
#include "diaglib/diaglog.h"

std::string extensionLoggerName(const ExtensionIdentity& id) {
  return std::string(id.short_name) + " " + id.version + " " + diaglib::build_processor();
}

std::string extensionLogPath(const ExtensionIdentity& id) {
  return std::string("QueltDadaz/Logs/") + id.short_name + ".log";
}

std::string extensionDumpTemplate(const ExtensionIdentity& id) {
  return std::string("QueltDadaz/Dumps/[") + id.short_name + "][" + id.version + "][" +
         diaglib::build_processor() + "][" + kDumpTimeToken + "].dmp";
}

void attachExtension(const ExtensionIdentity& id) {
  DiagLogger::instance()->configure(extensionLoggerName(id), basePathProvider(extensionLogPath(id)), 1000000,
                                    500000);
  if (id.crash_dumps) installCrashFilter(basePathProvider(extensionDumpTemplate(id)));
}

void detachExtension(const ExtensionIdentity&) {
  // Nothing of the library may stay reachable or allocated once it is unmapped.
  releaseDiagnostics();
}

std::string extensionModulePath() {
  // The function's own address lies in the library it was linked into, so the lookup names that
  // library and not the host program.
  static const std::string path = oscompat::com::module_path_of(reinterpret_cast<const void*>(&extensionModulePath));
  return path;
}
