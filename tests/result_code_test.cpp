#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <set>
#include <string>

using namespace korvane::mirel;

namespace {

struct TextCase {
  int code;
  char const* text;
};

void ExpectTexts(TextCase const* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(ResultText(cases[i].code), cases[i].text)
        << "code 0x" << std::hex << static_cast<unsigned int>(cases[i].code);
  }
}

constexpr int Code(unsigned int bits) { return static_cast<int>(bits); }

}  // namespace

// Every failure the library returns has a named constant.
int const kNamedFailures[] = {
    kInvalidParameterValue784, kInvalidParameterValue794, kInvalidParameterValue806,
    kInvalidParameterName485,  kInvalidParameterName490,  kInvalidStreamHeader901,
    kInvalidStreamHeader902,   kInvalidStreamHeader903,   kInvalidStreamInput523,
    kInvalidStreamInput548,    kInvalidStreamOutput477,   kInvalidStreamOutput479,
    kInvalidObjectValue303,    kInvalidObjectValue306,    kInvalidObjectName170,
    kInvalidObjectName212,     kInvalidObjectHandle167,   kInvalidObjectHandle209,
    kInvalidObjectHandle311,   kInvalidObjectState285,    kInvalidObjectState514,
    kInvalidObjectType158,     kInvalidObjectType217,     kInvalidObjectType259,
    kInvalidObjectType322,     kInvalidIndexRange869,     kInvalidDataSampleBuffer822,
    kInvalidDataSampleType765, kInvalidMemoryRange529,    kInvalidMemoryPointer872,
    kInvalidMemoryHandle851,   kVoidStreamPointer458,     kVoidStreamPointer510,
    kVoidStreamInput520,       kVoidObjectPointer157,     kVoidObjectPointer396,
    kVoidObjectPointer904,     kVoidObjectHandle127,      kVoidMemoryPointer295,
    kVoidMemoryPointer776,     kFailedOpenStreamInput503, kFailedOpenStreamOutput450,
    kFailedAllocateMemoryBuffer540,
};

// A code tells where it arose: each named failure carries a detail number
// of its own, its text names that number, and so no two texts are alike.
// Each text also names what failed in words (it does not start with the
// number), so a message built from it reads as a reason.
TEST(ResultText, EachNamedFailureHasATextOfItsOwn) {
  std::set<unsigned int> details;
  std::set<std::string> texts;
  for (int code : kNamedFailures) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << static_cast<unsigned int>(code));
    EXPECT_LT(code, -1);
    unsigned int const detail = static_cast<unsigned int>(code) & 0xFFFFFu;
    EXPECT_TRUE(details.insert(detail).second) << "detail " << std::dec << detail << " twice";
    std::string const text = ResultText(code);
    std::string const tail = ", code " + std::to_string(detail);
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(text[0]))) << text;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
}

TEST(ResultText, SuccessesAndPlainFailure) {
  TextCase const cases[] = {
      {170, "result 170"},
      {1, "result 1"},
      {INT_MAX, "result 2147483647"},
      {0, "success"},
      {-1, "aborted process result, code 1048575"},
  };
  ExpectTexts(cases, std::size(cases));
}

// Pieces are joined exactly as they are: class words without blanks,
// subject and attribute words with a leading blank, the failed-to verbs
// with a trailing one.
TEST(ResultText, PiecesAndTheirBlanks) {
  TextCase const cases[] = {
      {Code(0x80000000u), ""},                       // class without a word, nothing else
      {Code(0x90000005u), ", code 5"},               // the detail alone
      {Code(0x96D00000u), " object type"},           // no class word, no detail
      {Code(0xC3400001u), "invalid, code 1"},        // subject and attribute without words
      {Code(0xC6700000u), "invalid object handle"},  // detail 0 adds nothing
      {Code(0xAF300002u), "timeout or stale process size, code 2"},
      {Code(0xB5900003u), "truncated thread header, code 3"},
      {Code(0xDF000000u), "void process"},
      {Code(0xF8F00000u), "aborted index result"},
      {Code(0xE1100006u), "failed to process  parameter value, code 6"},
      {Code(0xE6000007u), "failed to create  object, code 7"},
      {Code(0xE3000008u), "failed to create , code 8"},  // subject without a word
      {Code(0xE2B001F7u), "failed to open  stream input, code 503"},
      {Code(0xCFFFFFFFu), "invalid process result, code 1048575"},
      {Code(0xC0E00001u), "invalid, code 1"},  // subject 0 and attribute 0xE have no word
  };
  ExpectTexts(cases, std::size(cases));
}

TEST(ResultText, FactoryGetInfoGivesTheSameText) {
  EXPECT_EQ(GlbBaseFactory.GetInfo(kInvalidObjectHandle167, nullptr),
            "invalid object handle, code 167");
  EXPECT_EQ(GlbBaseFactory.GetInfo(170, nullptr), "result 170");
}
