#pragma once
// The system clock of a test that drives an output by hand: it stands
// wherever the test sets it.

#include "platform/core/scheduler.h"

namespace testing_support {

struct VirtualSystem : plat::ClockSource {
  plat::Nanos t = 0;
  plat::Nanos now() const override { return t; }
};

}  // namespace testing_support
