// The search index's own structures: the key lists (by slot and sub-key)
// and the pair lists of a segment against a scan of its blocks, through
// building, merging and the index file.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "IndexFile.h"
#include "IndexSegment.h"
#include "catalog_files.h"

namespace {

namespace cat = korvane::mirel::catalog;
using catalog_test::ScratchDir;

// Words from a pool of `distinct` values, so that keys repeat within and
// across tracks as in music that repeats itself.
cat::BlockWords MadeUpWords(std::size_t count, std::uint32_t seed, std::uint64_t distinct) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> pool(distinct);
  for (std::uint64_t& word : pool) word = random();
  cat::BlockWords words(count);
  for (std::uint64_t& word : words) word = pool[random() % distinct];
  return words;
}

using PairLists = std::map<std::pair<int, std::uint32_t>, std::vector<std::uint32_t>>;

// The pair lists by a scan of every block of the tracks, numbered one track
// after the other.
PairLists ScannedPairs(std::vector<cat::BlockWords const*> const& tracks) {
  PairLists lists;
  std::uint32_t start = 0;
  for (cat::BlockWords const* words : tracks) {
    for (std::size_t b = 0; b + cat::kPairGap < words->size(); ++b)
      for (int kind = 0; kind < cat::kPairKinds; ++kind)
        lists[{kind, cat::PairKey((*words)[b], (*words)[b + cat::kPairGap], kind)}].push_back(
            start + std::uint32_t(b));
    start += std::uint32_t(words->size());
  }
  return lists;
}

void ExpectPairs(cat::IndexSegment const& segment, PairLists const& expected,
                 std::string const& when) {
  std::size_t entries = 0;
  for (auto const& [key, blocks] : expected) {
    cat::PostingList const list = segment.PairPostings(key.first, key.second);
    ASSERT_EQ(std::vector<std::uint32_t>(list.begin(), list.end()), blocks)
        << when << ": kind " << key.first << " key " << key.second;
    entries += blocks.size();
  }
  std::size_t indexed = 0;
  for (int kind = 0; kind < cat::kPairKinds; ++kind) indexed += segment.Pairs()[kind].EntryCount();
  EXPECT_EQ(indexed, entries) << when;
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t const key = random();
    int const kind = i % cat::kPairKinds;
    if (!expected.count({kind, key})) {
      EXPECT_EQ(segment.PairPostings(kind, key).size, 0u) << when;
    }
  }
}

// Key lists by (slot, sub-key), by a scan of every block of the tracks.
using KeyLists = std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>>;

KeyLists ScannedKeys(std::vector<cat::BlockWords const*> const& tracks) {
  KeyLists lists;
  std::uint32_t block = 0;
  for (cat::BlockWords const* words : tracks)
    for (std::uint64_t word : *words) {
      for (int kind = 0; kind < cat::kKeyKinds; ++kind)
        lists[{cat::KeySlot(word, kind), cat::SubKey(word, kind)}].push_back(block);
      ++block;
    }
  return lists;
}

// Each sub-list holds exactly the ascending blocks of its slot and sub-key,
// looked up one at a time and all of a slot at once, and the slots hold no
// other postings.
void ExpectKeyLists(cat::IndexSegment const& segment, KeyLists const& expected,
                    std::string const& when) {
  cat::SlotTable const& table = segment.Slots();
  std::uint64_t postings = 0;
  std::map<std::uint32_t, std::uint64_t> bySlot;
  for (auto const& [key, blocks] : expected) {
    cat::SlotTable::Range const slot = table.Slot(key.first);
    cat::PostingList const one = segment.ListOf(table.Sub(key.first, slot, key.second));
    ASSERT_EQ(std::vector<std::uint32_t>(one.begin(), one.end()), blocks)
        << when << ": slot " << key.first << " sub-key " << key.second;
    cat::PostingList const fromAll = segment.ListOf(table.Subs(key.first, slot)[key.second]);
    ASSERT_EQ(std::vector<std::uint32_t>(fromAll.begin(), fromAll.end()), blocks)
        << when << ": slot " << key.first << " sub-key " << key.second << ", all sub-lists";
    postings += blocks.size();
    bySlot[key.first] += blocks.size();
  }
  EXPECT_EQ(segment.PostingCount(), postings) << when;
  for (std::uint32_t slot = 0; slot < cat::kKeySlots; slot += 61) {
    auto const found = bySlot.find(slot);
    EXPECT_EQ(segment.Postings(slot).size, found == bySlot.end() ? 0u : found->second)
        << when << ": slot " << slot;
  }
}

struct Case {
  char const* what;
  std::vector<std::size_t> lengths;
  std::uint64_t distinct;
  bool sparse;  // the built segment keeps the sub-slot of each posting
};

// Pair lists hold exactly the blocks b with b + 2 in the same track; tracks
// of 1 and 2 blocks have none. A large segment's directory has 16 bits or
// more (rests of 16 bits), a small one's fewer (longer rests). The key lists
// hold every block under its slot and sub-key, in a small segment that keeps
// the sub-slot of each posting as in one with a table of every slot.
TEST(CatalogIndex, PairListsAreTheBlocksOfEachPairKey) {
  std::vector<Case> const cases = {
      {"short tracks", {1, 2, 3, 1, 4, 2, 300}, 40, true},
      {"one track", {5000}, 100000, true},
      {"a large segment", {200000, 2, 150000}, 50000, false},
  };
  ScratchDir dir;
  for (Case const& test : cases) {
    std::vector<cat::BlockWords> words;
    for (std::size_t t = 0; t < test.lengths.size(); ++t)
      words.push_back(MadeUpWords(test.lengths[t], std::uint32_t(t + 1), test.distinct));
    std::vector<cat::IndexInput> inputs;
    std::vector<cat::BlockWords const*> all;
    for (std::size_t t = 0; t < words.size(); ++t) {
      inputs.push_back(cat::IndexInput{std::int64_t(t + 1), &words[t]});
      all.push_back(&words[t]);
    }
    auto const built = cat::IndexSegment::Build(inputs);
    ExpectPairs(*built, ScannedPairs(all), std::string(test.what) + ", built");
    ExpectKeyLists(*built, ScannedKeys(all), std::string(test.what) + ", built");
    EXPECT_EQ(built->Slots().IsSparse(), test.sparse) << test.what;

    // Merged with the first track left out and a second segment after it.
    auto const later = cat::IndexSegment::Build({cat::IndexInput{99, &words.back()}});
    auto keep = [](std::int64_t id) { return id != 1; };
    auto const merged = cat::IndexSegment::Merge({built.get(), later.get()}, keep);
    std::vector<cat::BlockWords const*> kept(all.begin() + 1, all.end());
    kept.push_back(&words.back());
    ExpectPairs(*merged, ScannedPairs(kept), std::string(test.what) + ", merged");
    ExpectKeyLists(*merged, ScannedKeys(kept), std::string(test.what) + ", merged");

    // Written and mapped again, as two segments of one file.
    std::string const path = dir.File("pairs.index");
    std::vector<cat::SegmentMerge> merges;
    merges.emplace_back(std::vector<cat::IndexSegment const*>{built.get()}, keep);
    merges.emplace_back(std::vector<cat::IndexSegment const*>{later.get()},
                        [](std::int64_t) { return true; });
    cat::WriteIndexFile(path, "pairs", 77, merges);
    cat::IndexFileContents const file = cat::MapIndexFile(path, "pairs");
    ASSERT_EQ(file.segments.size(), 2u) << test.what;
    EXPECT_EQ(file.generation, 77u);
    std::vector<cat::BlockWords const*> first(all.begin() + 1, all.end());
    ExpectPairs(*file.segments[0], ScannedPairs(first), std::string(test.what) + ", from the file");
    ExpectPairs(*file.segments[1], ScannedPairs({&words.back()}),
                std::string(test.what) + ", second segment of the file");
    ExpectKeyLists(*file.segments[0], ScannedKeys(first), std::string(test.what) + ", from the file");
    ExpectKeyLists(*file.segments[1], ScannedKeys({&words.back()}),
                   std::string(test.what) + ", second segment of the file");
    EXPECT_TRUE(cat::MapIndexFile(path, "another").segments.empty());

    // A third segment after the file's own, the two before untouched.
    std::vector<cat::SegmentMerge> more;
    more.emplace_back(std::vector<cat::IndexSegment const*>{built.get()},
                      [](std::int64_t id) { return id == 1; });
    ASSERT_TRUE(cat::AppendIndexFile(path, file, 2, 78, more));
    EXPECT_FALSE(cat::AppendIndexFile(path, file, 2, 79, more)) << "the file is no longer the one mapped";
    cat::IndexFileContents const grown = cat::MapIndexFile(path, "pairs");
    ASSERT_EQ(grown.segments.size(), 3u) << test.what;
    EXPECT_EQ(grown.generation, 78u);
    ExpectPairs(*grown.segments[1], ScannedPairs({&words.back()}),
                std::string(test.what) + ", before the appended segment");
    ExpectPairs(*grown.segments[2], ScannedPairs({all.front()}),
                std::string(test.what) + ", appended");
    ExpectKeyLists(*grown.segments[2], ScannedKeys({all.front()}),
                   std::string(test.what) + ", appended");
    EXPECT_EQ(grown.deadBytes, 0u) << test.what;

    // The last two replaced by their merge, the first untouched; the
    // replaced bytes stay in the file unnamed.
    std::vector<cat::SegmentMerge> tail;
    tail.emplace_back(
        std::vector<cat::IndexSegment const*>{grown.segments[1].get(), grown.segments[2].get()},
        [](std::int64_t) { return true; });
    ASSERT_TRUE(cat::AppendIndexFile(path, grown, 1, 79, tail));
    cat::IndexFileContents const merged2 = cat::MapIndexFile(path, "pairs");
    ASSERT_EQ(merged2.segments.size(), 2u) << test.what;
    EXPECT_EQ(merged2.generation, 79u);
    EXPECT_GT(merged2.deadBytes, 0u) << test.what;
    ExpectPairs(*merged2.segments[0], ScannedPairs(first), std::string(test.what) + ", kept");
    ExpectPairs(*merged2.segments[1], ScannedPairs({&words.back(), all.front()}),
                std::string(test.what) + ", merged tail");
    ExpectKeyLists(*merged2.segments[1], ScannedKeys({&words.back(), all.front()}),
                   std::string(test.what) + ", merged tail");
  }
}

}  // namespace

namespace {

// The three layouts of a slot table give the same sub-lists: a start per
// sub-slot (a large segment's), the sub-key of every posting and the
// sub-slot of every posting (a small one's), here over the first slots of
// kind 0, with a damaged start clamped to its slot's list.
TEST(CatalogIndex, EveryLayoutOfTheSlotsGivesTheSameSubLists) {
  constexpr std::uint32_t kSlots = 6;
  std::mt19937 random(11);
  // Per slot, ascending sub-keys: runs of some of the 256 values.
  std::vector<std::uint32_t> starts(cat::kKeySlots + 1, 0);
  std::vector<std::uint8_t> subKeys;
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    std::uint32_t const count = slot == 2 ? 0 : 1 + random() % 300;
    std::vector<std::uint8_t> keys(count);
    for (std::uint8_t& key : keys) key = static_cast<std::uint8_t>(slot == 4 ? 255 : random() % 256);
    std::sort(keys.begin(), keys.end());
    subKeys.insert(subKeys.end(), keys.begin(), keys.end());
    starts[slot + 1] = starts[slot] + count;
  }
  for (std::uint32_t slot = kSlots; slot < cat::kKeySlots; ++slot) starts[slot + 1] = starts[slot];
  std::vector<std::uint32_t> subStarts(std::size_t(kSlots) * cat::kSubKeyValues + 1);
  std::vector<std::uint32_t> subSlots(subKeys.size());
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    std::uint32_t const count = starts[slot + 1] - starts[slot];
    cat::SubStartsOf(starts[slot], subKeys.data() + starts[slot], count,
                     subStarts.data() + std::size_t(slot) * cat::kSubKeyValues);
    cat::SubSlotsOf(slot, subKeys.data() + starts[slot], count, subSlots.data() + starts[slot]);
  }
  subStarts.back() = starts[kSlots];
  std::vector<std::uint32_t> damaged = subStarts;
  damaged[3 * cat::kSubKeyValues + 7] = starts[kSlots] + 1000;  // past every list

  struct Layout {
    char const* what;
    cat::SlotTable table;
  };
  std::vector<Layout> const layouts = {
      {"a sub-key a posting", cat::SlotTable::Dense(starts.data(), subKeys.data(), nullptr)},
      {"a start a sub-slot", cat::SlotTable::Dense(starts.data(), nullptr, subStarts.data())},
      {"a sub-slot a posting", cat::SlotTable::Sparse(subSlots.data(), std::uint32_t(subSlots.size()))},
  };
  for (Layout const& layout : layouts) {
    EXPECT_EQ(layout.table.PostingCount(), subKeys.size()) << layout.what;
    for (std::uint32_t slot = 0; slot < kSlots + 2; ++slot) {
      cat::SlotTable::Range const list = layout.table.Slot(slot);
      std::uint32_t const begin = slot < kSlots ? starts[slot] : starts[kSlots];
      std::uint32_t const end = slot < kSlots ? starts[slot + 1] : starts[kSlots];
      ASSERT_EQ(list.size(), end - begin) << layout.what << ", slot " << slot;
      auto const all = layout.table.Subs(slot, list);
      for (std::uint32_t key = 0; key < std::uint32_t(cat::kSubKeyValues); ++key) {
        auto const first = std::lower_bound(subKeys.begin() + begin, subKeys.begin() + end, key);
        auto const last = std::upper_bound(subKeys.begin() + begin, subKeys.begin() + end, key);
        std::uint32_t const size = std::uint32_t(last - first);
        cat::SlotTable::Range const sub = layout.table.Sub(slot, list, key);
        ASSERT_EQ(sub.size(), size) << layout.what << ", slot " << slot << ", sub-key " << key;
        ASSERT_EQ(all[key].size(), size) << layout.what << ", slot " << slot << ", sub-key " << key;
        if (size > 0) {
          EXPECT_EQ(sub.begin, std::uint32_t(first - subKeys.begin())) << layout.what;
          EXPECT_EQ(all[key].begin, sub.begin) << layout.what;
        }
      }
    }
  }
  cat::SlotTable const hurt = cat::SlotTable::Dense(starts.data(), nullptr, damaged.data());
  for (std::uint32_t key = 0; key < std::uint32_t(cat::kSubKeyValues); ++key) {
    cat::SlotTable::Range const list = hurt.Slot(3);
    cat::SlotTable::Range const sub = hurt.Sub(3, list, key);
    EXPECT_TRUE(sub.begin >= list.begin && sub.end <= list.end && sub.begin <= sub.end) << key;
  }
}

}  // namespace
