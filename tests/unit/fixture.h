#pragma once
// A headless run of the platform: a virtual clock, no view, errors collected.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/output.h"
#include "platform/core/platform.h"
#include "platform/core/virtual_loop.h"

namespace testing_support {

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : platform_(options()) {}

  // Renders the output up to the virtual clock's present.
  void renderToNow() { output_.renderUntilTime(loop_.now()); }

  plat::Platform::Options options() {
    plat::Platform::Options o;
    o.loop = &loop_;
    o.audio = &engine_;
    o.resourceDir = QV_RESOURCE_DIR;
    o.workingDir = ::testing::TempDir();
    o.errorSink = [this](std::string_view line) { errors_.emplace_back(line); };
    return o;
  }

  plat::VirtualLoop loop_;
  plat::audio::MixerEngine engine_{44100};
  plat::audio::OfflineOutput output_{engine_.mixer()};
  std::vector<std::string> errors_;
  plat::Platform platform_;
};

}  // namespace testing_support
