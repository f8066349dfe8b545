/*
 * Exercises two allocators: one hands out single zero-filled blocks, the other carves runs of
 * bytes out of pages kept in a linked list. The list head is passed by reference, so a call that
 * makes a page puts it in front and moves the caller's head. The page and kibibyte counters
 * outlive a single test, so each expectation is relative to a value read beforehand. Page tests
 * share the fixture's head, which has to stay valid or null until teardown.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane::mirel;

namespace {

// Owns one page list and frees it whatever the test did.
class MemoryPageTest : public ::testing::Test {
 protected:
  // A null head is accepted here, which matters for tests that have already released the list
  // themselves.
  void TearDown() override { ReleaseMemoryList(list); }

  // A page's bytes begin directly behind its header, so the first run handed out has exactly this
  // address.
  static unsigned char* DataOf(MemoryPage* page) {
    return reinterpret_cast<unsigned char*>(page) + sizeof(MemoryPage);
  }
  int PageCount() const {
    int n = 0;
    for (MemoryPage* page = list; page != nullptr; page = page->next) ++n;
    return n;
  }

  MemoryPage* list = nullptr;
};

}  // namespace

TEST(MemoryPage, HeaderStartsEmptyAndMarked) {
  MemoryPage page;
  unsigned char const magic[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  EXPECT_EQ(std::memcmp(page.magic, magic, 4), 0);
  EXPECT_EQ(page.next, nullptr);
  EXPECT_EQ(page.reserved, 0);
  EXPECT_EQ(page.used, 0);
  EXPECT_EQ(page.size, 0);
  EXPECT_EQ(page.number, 0);
}

// Each request adds its size divided by 1024, rounded down: 1023 adds 0, 1024 adds 1 and 4096 adds
// 4, giving start + 5.
TEST(AllocateMemory, CountsWholeKibibytesAndZeroFills) {
  int const start = GetTraceMemoryAllocCounter();
  void* small = AllocateMemory(1023, "memory_page_test", __LINE__);
  EXPECT_EQ(GetTraceMemoryAllocCounter(), start);
  void* kibibyte = AllocateMemory(1024, "memory_page_test", __LINE__);
  EXPECT_EQ(GetTraceMemoryAllocCounter(), start + 1);
  void* four = AllocateMemory(4096, "memory_page_test", __LINE__);
  EXPECT_EQ(GetTraceMemoryAllocCounter(), start + 5);
  ASSERT_NE(four, nullptr);
  unsigned char const zeros[4096] = {};
  EXPECT_EQ(std::memcmp(four, zeros, sizeof zeros), 0);

  EXPECT_EQ(ReleaseMemory(small, "memory_page_test", __LINE__), 1);
  EXPECT_EQ(ReleaseMemory(kibibyte, "memory_page_test", __LINE__), 1);
  EXPECT_EQ(ReleaseMemory(four, "memory_page_test", __LINE__), 1);
  // Releasing null is allowed and answers 0, where a freed block answers 1.
  EXPECT_EQ(ReleaseMemory(nullptr, "memory_page_test", __LINE__), 0);
  EXPECT_EQ(GetTraceMemoryAllocCounter(), start + 5);  // never lowered
}

TEST_F(MemoryPageTest, FirstRequestMakesAPage) {
  int const pages = GetTraceMemoryPageCounter();
  unsigned char* run = static_cast<unsigned char*>(AllocateMemoryPage(list, 100, 4096));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(run, DataOf(list));
  EXPECT_EQ(list->size, 4096);
  EXPECT_EQ(list->used, 100);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(list->reserved, 0);
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages + 1);
  // A page takes as its number the counter's value after it has been counted.
  EXPECT_EQ(list->number, GetTraceMemoryPageCounter());
  unsigned char const magic[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  EXPECT_EQ(std::memcmp(list->magic, magic, 4), 0);
  unsigned char const zeros[4096] = {};
  EXPECT_EQ(std::memcmp(DataOf(list), zeros, sizeof zeros), 0);
}

TEST_F(MemoryPageTest, RunsFollowEachOtherUnaligned) {
  auto* first = static_cast<unsigned char*>(AllocateMemoryPage(list, 3, 64));
  auto* second = static_cast<unsigned char*>(AllocateMemoryPage(list, 5, 64));
  auto* third = static_cast<unsigned char*>(AllocateMemoryPage(list, 0, 64));
  EXPECT_EQ(second, first + 3);
  EXPECT_EQ(third, first + 8);  // a request of 0 answers the next free byte
  EXPECT_EQ(list->used, 8);
  EXPECT_EQ(PageCount(), 1);
}

TEST_F(MemoryPageTest, ExactFitStaysOnThePage) {
  auto* all = static_cast<unsigned char*>(AllocateMemoryPage(list, 4096, 4096));
  EXPECT_EQ(all, DataOf(list));
  // On a full page, zero bytes still fit, so the answer is the address one past the data. It must
  // not be dereferenced.
  EXPECT_EQ(AllocateMemoryPage(list, 0, 4096), all + 4096);
  EXPECT_EQ(PageCount(), 1);
  // One byte more than the page holds forces a new head, while the full page stays behind it in
  // the list.
  void* next = AllocateMemoryPage(list, 1, 4096);
  EXPECT_EQ(next, DataOf(list));
  EXPECT_EQ(PageCount(), 2);
}

TEST_F(MemoryPageTest, RequestThatDoesNotFitStartsANewPage) {
  AllocateMemoryPage(list, 100, 4096);
  MemoryPage* first = list;
  int const pages = GetTraceMemoryPageCounter();
  void* run = AllocateMemoryPage(list, 4000, 4096);  // 3996 bytes are left
  ASSERT_NE(list, first);
  EXPECT_EQ(run, DataOf(list));
  EXPECT_EQ(list->next, first);
  EXPECT_EQ(list->used, 4000);
  // The old page keeps its 3996 unused bytes; the request is not split across pages.
  EXPECT_EQ(first->used, 100);
  EXPECT_EQ(list->number, pages + 1);
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages + 1);
}

TEST_F(MemoryPageTest, RequestLargerThanAPageLeavesAnEmptyPage) {
  AllocateMemoryPage(list, 100, 4096);
  MemoryPage* first = list;
  // The new page is linked in before the size is found too large, so a null result does not mean
  // the list is unchanged.
  EXPECT_EQ(AllocateMemoryPage(list, 5000, 4096), nullptr);
  ASSERT_NE(list, first);
  EXPECT_EQ(list->next, first);
  EXPECT_EQ(list->used, 0);
  EXPECT_EQ(list->size, 4096);
  EXPECT_EQ(AllocateMemoryPage(list, 5000, 4096), nullptr);  // and another each time
  EXPECT_EQ(PageCount(), 3);
}

TEST_F(MemoryPageTest, ZeroBytesOnAnEmptyListMakesAPage) {
  void* run = AllocateMemoryPage(list, 0, 128);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(run, DataOf(list));
  EXPECT_EQ(list->used, 0);
}

TEST_F(MemoryPageTest, NegativeSizesAreRefused) {
  AllocateMemoryPage(list, 10, 64);
  MemoryPage* head = list;
  int const pages = GetTraceMemoryPageCounter();
  int const kibibytes = GetTraceMemoryAllocCounter();
  EXPECT_EQ(AllocateMemoryPage(list, -1, 64), nullptr);
  // Ten bytes would fit in the 54 left on the head page, yet the negative page size alone gets the
  // call refused.
  EXPECT_EQ(AllocateMemoryPage(list, 10, -1), nullptr);
  EXPECT_EQ(AllocateMemoryPage(list, 100, -4096), nullptr);
  EXPECT_EQ(list, head);
  EXPECT_EQ(list->used, 10);
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages);
  EXPECT_EQ(GetTraceMemoryAllocCounter(), kibibytes);

  // With no page to begin with, a refused request must not create one either.
  MemoryPage* empty = nullptr;
  EXPECT_EQ(AllocateMemoryPage(empty, -5, 64), nullptr);
  EXPECT_EQ(empty, nullptr);
}

TEST_F(MemoryPageTest, ReleaseFreesEveryPage) {
  int const pages = GetTraceMemoryPageCounter();
  // Each request fills its 64-byte page completely, so three calls make three pages.
  for (int i = 0; i < 3; ++i) AllocateMemoryPage(list, 64, 64);
  ASSERT_EQ(PageCount(), 3);
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages + 3);
  ReleaseMemoryList(list);
  EXPECT_EQ(list, nullptr);
  // Releasing pages lowers this counter again, unlike the kibibyte counter.
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages);
  ReleaseMemoryList(list);  // an empty list: nothing happens
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages);
}
