#pragma once
// A test suite that starts the headless platform (GL context and model
// system) once for all its cases and shuts it down after them.
#include <gtest/gtest.h>

#include "runtime/model_system.h"
#include "platform/platform.h"

template <int kWidth = 640, int kHeight = 480>
class HeadlessModelSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::SetHeadless(1);
    plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
    plat::SetScreenMode(kWidth, kHeight, 32, 60);
    ready_ = plat::PlatformInit() == 0;
  }
  static void TearDownTestSuite() {
    if (ready_) plat::PlatformShutdown();
  }
  static inline bool ready_ = false;
};
