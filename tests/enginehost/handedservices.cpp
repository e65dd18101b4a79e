// Linked into the test binaries built on the engine host: their cases start with the services
// the program's composition root hands, as the program does, whether or not they make a host.
#include <gtest/gtest.h>

#include "enginehost.h"

namespace {
class HandedServices final : public ::testing::Environment {
 public:
  void SetUp() override { enginehost::hand_program_services(); }
};

::testing::Environment* const kHanded = ::testing::AddGlobalTestEnvironment(new HandedServices);
}  // namespace
