#include <mirel/mirel.h>

#include <gtest/gtest.h>

using namespace korvane::mirel;

TEST(DataObject, DefaultsReportUnsupported) {
  DataObject object;
  EXPECT_EQ(object.Retain(), -1);
  EXPECT_EQ(object.Release(), -1);
  EXPECT_EQ(object.GetRetainCount(), -1);
  EXPECT_EQ(object.Render(nullptr, 0, nullptr, 10, 0), 0);
  DataType type{};
  type.kind = 7;
  EXPECT_EQ(object.GetDataType(&type, 0), -1);
  EXPECT_EQ(type.kind, 7);
}
