#pragma once

// A catalog store that fails on purpose: it hands every call to a real
// store, except that the chosen call of one operation (and, when sticky,
// every later one) throws CatalogError with the chosen code before the real
// store sees it, as a store does whose disk fills up or goes away. Tests use
// it to see what each front end says then and that nothing committed is lost.

#include <mirel/catalog.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace catalog_test {

namespace cat = korvane::mirel::catalog;

struct StoreFault {
  std::string operation;  // "AddTrack", "RemoveTrack", "ReadBlocks", "ReadAllBlocks", "ListTracks", ...
  int call = 1;           // the first failing call of that operation, counted from 1
  cat::CatalogErrc code = cat::CatalogErrc::kIo;
  bool sticky = true;     // every later call fails too (a full disk stays full)
};

// "OPERATION:CALL:io" or "OPERATION:CALL:full", with ":once" after it for a
// fault that does not stay; false for anything else.
inline bool ParseStoreFault(std::string const& text, StoreFault* fault) {
  std::size_t const first = text.find(':');
  std::size_t const second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  StoreFault parsed;
  parsed.operation = text.substr(0, first);
  parsed.call = std::atoi(text.substr(first + 1, second - first - 1).c_str());
  std::string code = text.substr(second + 1);
  if (code.size() > 5 && code.compare(code.size() - 5, 5, ":once") == 0) {
    parsed.sticky = false;
    code.erase(code.size() - 5);
  }
  if (code == "io") {
    parsed.code = cat::CatalogErrc::kIo;
  } else if (code == "full") {
    parsed.code = cat::CatalogErrc::kFull;
  } else {
    return false;
  }
  if (parsed.operation.empty() || parsed.call < 1) return false;
  *fault = parsed;
  return true;
}

class FaultyStore : public cat::CatalogStore {
 public:
  FaultyStore(std::unique_ptr<cat::CatalogStore> inner, StoreFault fault)
      : inner_(std::move(inner)), fault_(std::move(fault)) {}

  // Calls of the faulty operation so far, the failed ones included.
  int Calls() const { return calls_.load(); }

  std::string const& Location() const override { return inner_->Location(); }
  std::string CatalogId() override { return Pass("CatalogId"), inner_->CatalogId(); }
  bool Writable() const override { return inner_->Writable(); }
  std::vector<cat::TrackInfo> ListTracks() override { return Pass("ListTracks"), inner_->ListTracks(); }
  cat::TrackInfo ReadTrack(std::int64_t id) override { return Pass("ReadTrack"), inner_->ReadTrack(id); }
  std::uint64_t Generation() override { return Pass("Generation"), inner_->Generation(); }
  cat::AddedTrack AddTrack(cat::NewTrack const& track, bool replace) override {
    return Pass("AddTrack"), inner_->AddTrack(track, replace);
  }
  cat::RemovedTrack RemoveTrack(std::string const& name) override {
    return Pass("RemoveTrack"), inner_->RemoveTrack(name);
  }
  void UpdateSourceFile(std::int64_t id, cat::SourceFile const& file) override {
    Pass("UpdateSourceFile"), inner_->UpdateSourceFile(id, file);
  }
  cat::BlockWords ReadBlocks(std::int64_t id, std::int64_t first, std::int64_t count) override {
    return Pass("ReadBlocks"), inner_->ReadBlocks(id, first, count);
  }
  cat::BlockWords ReadAllBlocks(std::int64_t id) override {
    return Pass("ReadAllBlocks"), inner_->ReadAllBlocks(id);
  }
  std::int64_t StoredBytes() override { return Pass("StoredBytes"), inner_->StoredBytes(); }
  std::string IndexFilePath() const override { return inner_->IndexFilePath(); }

 private:
  // Throws when this call is to fail.
  void Pass(char const* operation) {
    if (fault_.operation != operation) return;
    int const call = ++calls_;
    if (call == fault_.call || (fault_.sticky && call > fault_.call))
      throw cat::CatalogError(fault_.code, inner_->Location() + ": " + operation +
                                               " failed on purpose (call " + std::to_string(call) + ")");
  }

  std::unique_ptr<cat::CatalogStore> inner_;
  StoreFault fault_;
  std::atomic<int> calls_{0};
};

}  // namespace catalog_test
