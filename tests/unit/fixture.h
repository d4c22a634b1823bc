#pragma once
// A headless run of the platform: a virtual clock, no view, errors collected.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/platform.h"
#include "platform/core/virtual_loop.h"

namespace testing_support {

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : platform_(options()) {}

  plat::Platform::Options options() {
    plat::Platform::Options o;
    o.loop = &loop_;
    o.resourceDir = QV_RESOURCE_DIR;
    o.workingDir = ::testing::TempDir();
    o.errorSink = [this](std::string_view line) { errors_.emplace_back(line); };
    return o;
  }

  plat::VirtualLoop loop_;
  std::vector<std::string> errors_;
  plat::Platform platform_;
};

}  // namespace testing_support
