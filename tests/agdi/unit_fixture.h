// The driver's parts in process: a fresh state, and a module folder whose
// Tarvex/ZuConfig.xml names the build's device database.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace agdi_test {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A file of that text below the test's folder; its path.
  std::string file(const std::string& name, const std::string& text);
  std::string dir_;
};

}  // namespace agdi_test
