/*
 * Checks that tests run with a QCoreApplication and pins kProgramName.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "runtime/version.h"

TEST(Core, ApplicationObjectExists) {
  EXPECT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_STREQ(quelt::kProgramName, "QueltDadaz");
}
