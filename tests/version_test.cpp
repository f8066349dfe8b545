#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace korvane::mirel;

// The library names the version its package is installed as (the CMake
// project's, in mirelConfigVersion.cmake and the .pc files), so that a
// version raised in one place and not the other fails here; the build
// number is a decimal number, as the tool and the Java callers print it.
TEST(Version, IsThePackagesVersionAndTheBuildNumberIsANumber) {
  EXPECT_STREQ(GetVersion(), MIREL_PACKAGE_VERSION);
  std::string const build = GetBuildNumber();
  EXPECT_TRUE(std::regex_match(build, std::regex("[1-9][0-9]*"))) << build;
}

TEST(Version, BuildInfoIsTheTimestampThenTheMathType) {
  ASSERT_NE(MIREL_BUILD_TIMESTAMP, nullptr);
  std::string const timestamp = MIREL_BUILD_TIMESTAMP;
  // The compiler's date and time, such as "Nov 17 2014 10:15:43" or
  // "Nov  7 2014 10:15:43" (the day is padded with a blank).
  EXPECT_TRUE(std::regex_match(
      timestamp, std::regex("[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << timestamp;
  EXPECT_EQ(GetBuildInfo(), timestamp + ", math:double");
}
