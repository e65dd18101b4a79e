#pragma once
// A fault of the platform double that answers every request of the route with `status` from now
// on, without running the route, so the platform changes nothing.
#include <string>

#include "fakeplatform.h"

namespace faulttest {

inline fakeplatform::fault refusing(const std::string& path, int status) {
  fakeplatform::fault f;
  f.path = path;
  f.status = status;
  f.refuse = true;
  f.times = -1;
  return f;
}

}  // namespace faulttest
