#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <climits>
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

// Every failure the library returns, by its named constant: a wrong
// constant or a wrong text shows up alike.
TEST(ResultText, EveryCodeTheLibraryReturns) {
  TextCase const cases[] = {
      {kInvalidParameterValue784, "invalid parameter value, code 784"},
      {kInvalidParameterValue794, "invalid parameter value, code 794"},
      {kInvalidParameterValue806, "invalid parameter value, code 806"},
      {kInvalidParameterName485, "invalid parameter name, code 485"},
      {kInvalidParameterName490, "invalid parameter name, code 490"},
      {kInvalidStreamInput523, "invalid stream input, code 523"},
      {kInvalidStreamInput548, "invalid stream input, code 548"},
      {kInvalidStreamOutput477, "invalid stream output, code 477"},
      {kInvalidStreamOutput479, "invalid stream output, code 479"},
      {kInvalidObjectValue303, "invalid object value, code 303"},
      {kInvalidObjectValue306, "invalid object value, code 306"},
      {kInvalidObjectName170, "invalid object name, code 170"},
      {kInvalidObjectName212, "invalid object name, code 212"},
      {kInvalidObjectHandle167, "invalid object handle, code 167"},
      {kInvalidObjectHandle209, "invalid object handle, code 209"},
      {kInvalidObjectHandle311, "invalid object handle, code 311"},
      {kInvalidObjectState285, "invalid object state, code 285"},
      {kInvalidObjectState514, "invalid object state, code 514"},
      {kInvalidObjectType158, "invalid object type, code 158"},
      {kInvalidObjectType217, "invalid object type, code 217"},
      {kInvalidObjectType259, "invalid object type, code 259"},
      {kInvalidObjectType322, "invalid object type, code 322"},
      {kInvalidIndexRange869, "invalid index range, code 869"},
      {kInvalidDataSampleBuffer822, "invalid data sample buffer, code 822"},
      {kInvalidDataSampleType765, "invalid data sample type, code 765"},
      {kInvalidMemoryRange529, "invalid memory range, code 529"},
      {kInvalidMemoryPointer872, "invalid memory pointer, code 872"},
      {kInvalidMemoryHandle851, "invalid memory handle, code 851"},
      {kVoidStreamPointer458, "void stream pointer, code 458"},
      {kVoidStreamPointer510, "void stream pointer, code 510"},
      {kVoidStreamInput520, "void stream input, code 520"},
      {kVoidObjectPointer157, "void object pointer, code 157"},
      {kVoidObjectPointer396, "void object pointer, code 396"},
      {kVoidObjectHandle127, "void object handle, code 127"},
      {kVoidMemoryPointer295, "void memory pointer, code 295"},
      {kVoidMemoryPointer776, "void memory pointer, code 776"},
      {kFailedOpenStreamInput503, "failed to open  stream input, code 503"},
      {kFailedOpenStreamOutput450, "failed to open  stream output, code 450"},
      {kFailedAllocateMemoryBuffer540, "failed to allocate  memory buffer, code 540"},
  };
  ExpectTexts(cases, std::size(cases));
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
