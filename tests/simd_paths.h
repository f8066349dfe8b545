#pragma once

// Runs a test on each SIMD path of the engine: a parameterised fixture whose
// parameter is the path, set for the test and restored after it, skipped
// where the processor cannot run it.
//
//   class MyTest : public SimdPathTest {};
//   TEST_P(MyTest, Something) { ... }
//   INSTANTIATE_SIMD_PATHS(MyTest);

#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <string>

class SimdPathTest : public ::testing::TestWithParam<korvane::mirel::SimdPath> {
 protected:
  void SetUp() override {
    using korvane::mirel::GetSupportedSimdPath;
    if (static_cast<int>(GetParam()) > static_cast<int>(GetSupportedSimdPath()))
      GTEST_SKIP() << "this processor has no " << korvane::mirel::GetSimdPathName(GetParam());
    previous_ = korvane::mirel::GetSimdPath();
    ASSERT_EQ(korvane::mirel::SetSimdPath(GetParam()), GetParam());
  }
  void TearDown() override { korvane::mirel::SetSimdPath(previous_); }

 private:
  korvane::mirel::SimdPath previous_ = korvane::mirel::SimdPath::kBaseline;
};

inline std::string SimdPathParamName(
    ::testing::TestParamInfo<korvane::mirel::SimdPath> const& info) {
  return korvane::mirel::GetSimdPathName(info.param);
}

#define INSTANTIATE_SIMD_PATHS(Fixture)                                                     \
  INSTANTIATE_TEST_SUITE_P(EverySimdPath, Fixture,                                          \
                           ::testing::Values(korvane::mirel::SimdPath::kBaseline,           \
                                             korvane::mirel::SimdPath::kAvx2,               \
                                             korvane::mirel::SimdPath::kAvx512),            \
                           SimdPathParamName)
