#include <mirel/core/MemoryPage.h>

#include <climits>
#include <cstdlib>
#include <new>

#include <mirel/core/TraceCounter.h>

namespace korvane::mirel {

namespace {

constexpr char const kSourceName[] = "MemoryPage";
constexpr int kAllocateLine = 35;
constexpr int kReleaseLine = 72;

// A page's allocation is the header plus a non-negative int of data bytes;
// that sum must fit the size argument of AllocateMemory.
static_assert(sizeof(MemoryPage) <= static_cast<unsigned int>(UINT_MAX) - INT_MAX,
              "a page header plus the largest page must fit in an unsigned int");

template <class T>
T LoadField(T const& field) {
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

template <class T>
void StoreField(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

unsigned char* DataArea(MemoryPage* page) {
  return reinterpret_cast<unsigned char*>(page) + sizeof(MemoryPage);
}

std::int32_t FreeSpace(MemoryPage const& page) {
  return LoadField(page.size) - LoadField(page.used);
}

// Puts a fresh, empty page of `pageSize` data bytes in front of `list`;
// false (list unchanged) when the memory cannot be had.
bool PushPage(MemoryPage*& list, int pageSize) {
  unsigned int const bytes =
      static_cast<unsigned int>(sizeof(MemoryPage)) + static_cast<unsigned int>(pageSize);
  void* memory = AllocateMemory(bytes, kSourceName, kAllocateLine);
  if (memory == nullptr) return false;
  auto* page = new (memory) MemoryPage();
  StoreField(page->size, pageSize);
  StoreField(page->next, list);
  StoreField(page->number, AtomicAdd(&GlbTraceMemoryPageCounter, 1));
  list = page;
  return true;
}

}  // namespace

MemoryPage::MemoryPage() : magic{0xEF, 0xBE, 0xAD, 0xDE} {
  StoreField(next, static_cast<MemoryPage*>(nullptr));
  StoreField(reserved, 0);
  StoreField(used, 0);
  StoreField(size, 0);
  StoreField(number, 0);
}

void* AllocateMemory(unsigned int size, char const*, int) {
  AtomicAdd(&GlbTraceMemoryAllocCounter, static_cast<std::int32_t>(size / 1024));
  return std::calloc(size, 1);
}

int ReleaseMemory(void* memory, char const*, int) {
  if (memory == nullptr) return 0;
  std::free(memory);
  return 1;
}

// A negative count would lower `used` and a negative page size cannot be
// allocated, so both are refused before anything changes.
void* AllocateMemoryPage(MemoryPage*& list, int count, int pageSize) {
  if (count < 0 || pageSize < 0) return nullptr;
  if (list == nullptr || FreeSpace(*list) < count) {
    if (!PushPage(list, pageSize)) return nullptr;
  }
  // A request larger than a whole page does not fit even a fresh one, which
  // stays in the list all the same.
  if (FreeSpace(*list) < count) return nullptr;
  std::int32_t const offset = __atomic_fetch_add(&list->used, count, __ATOMIC_SEQ_CST);
  return DataArea(list) + offset;
}

void ReleaseMemoryList(MemoryPage*& list) {
  while (list != nullptr) {
    MemoryPage* head = list;
    list = LoadField(head->next);
    ReleaseMemory(head, kSourceName, kReleaseLine);
    AtomicAdd(&GlbTraceMemoryPageCounter, -1);
  }
}

}  // namespace korvane::mirel
