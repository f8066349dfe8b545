/*
 * Loads one hash file and prints its header fields, as text or as one JSON object. Run checks the
 * arguments, loads the file, has ReadHeader copy the fields into a plain Header and passes that to
 * one of two printers, so neither printer touches the library's buffer. Usage errors come before
 * the load, and standard output is finished before the exit code is returned.
 */
#include <cstdio>

#include "../common/Files.h"
#include "../common/HashFile.h"
#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "../results/Json.h"
#include "../output/Records.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Shows the header of a hash file (as written by 'mirel fingerprint -o'): format,\n"
    "block size, blocks, duration, time stamp of block 0 (microseconds), channel,\n"
    "program, source and content type. The file is loaded through the library, so a\n"
    "damaged or truncated file is reported as such.\n";

char const kExitStatus[] =
    "Exit status: 0 shown, 2 bad command line, 3 the file is missing, unreadable or\n"
    "not a valid hash file.\n";

// Plain values copied out of the buffer, with the format already turned into text. The numbers
// have no defaults, so a field added here must also be set in ReadHeader before a printer reads
// it.
struct Header {
  std::string format;
  int blockSize;
  int blocks;
  long long duration;   // microseconds
  long long timeStamp;  // microseconds, of block 0
  long long channel;
  long long program;
  long long source;
  int contentType;
};

// Every buffer the tool loads is an audio hash, and so a hash buffer.
Header ReadHeader(mirel::DataBuffer* buffer) {
  // The cast gives null for a buffer of another type and for a null pointer alike, so both end as
  // an internal error instead of a null dereference. The buffer is only borrowed and stays with
  // the handle in Run.
  auto* record = dynamic_cast<mirel::HashBuffer*>(buffer);
  if (!record) throw ToolError(kExitInternal, "the library returned a buffer that is no hash buffer");
  Header header;
  header.format = FormatTag(static_cast<unsigned>(record->GetDataType(nullptr, 0)));
  header.blockSize = record->GetBlockSize();
  header.blocks = record->GetBlockCount();
  header.duration = record->GetDuration(-1);
  header.timeStamp = record->GetTimeStamp(0);
  header.channel = record->GetChannel();
  header.program = record->GetProgram();
  header.source = record->GetSource();
  header.contentType = record->GetContentType();
  return header;
}

void PrintText(std::string const& path, Header const& h) {
  std::printf("file: %s\n", EscapeText(path).c_str());
  std::printf("format: %s\n", h.format.c_str());
  std::printf("block size: %d bytes\n", h.blockSize);
  std::printf("blocks: %d\n", h.blocks);
  // Dividing by 1e6 makes this a floating-point division that keeps the fraction: 1500000
  // microseconds become 1.5 seconds.
  std::printf("duration: %s s\n", Seconds(h.duration / 1e6).c_str());
  std::printf("time stamp: %lld us (%s s)\n", h.timeStamp, Seconds(h.timeStamp / 1e6).c_str());
  std::printf("channel: %lld\n", h.channel);
  std::printf("program: %lld\n", h.program);
  std::printf("source: %lld\n", h.source);
  std::printf("content type: %d\n", h.contentType);
}

void PrintJson(std::string const& path, Header const& h) {
  Json json;
  AddFileName(json, "file", path);
  json["format"] = h.format;
  json["block_size"] = h.blockSize;
  json["blocks"] = h.blocks;
  json["duration"] = JsonDecimal(h.duration / 1e6, 6);
  // Stays a whole number of microseconds, with the unit in the key, while duration is given in
  // seconds.
  json["time_stamp_us"] = h.timeStamp;
  json["channel"] = h.channel;
  json["program"] = h.program;
  json["source"] = h.source;
  json["content_type"] = h.contentType;
  std::printf("%s\n", JsonText(json).c_str());
}

class InfoCommand : public Command {
 public:
  InfoCommand()
      : Command({"info",
                 "FILE",
                 "show the header of a hash file",
                 {"[options] FILE"},
                 kAbout,
                 kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_, "print one JSON object");
    AddHelpOption(app);
    TakeArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("info needs one hash file; see 'mirel info --help'");
    std::string const& path = Arguments()[0];
    // Without this check "-" would go to LoadHashFile like any other path.
    if (path == "-") FailUsage("info reads a hash file by name, not standard input");
    BufferHandle buffer = LoadHashFile(path);
    Header header = ReadHeader(buffer.get());
    if (json_) {
      PrintJson(path, header);
    } else {
      PrintText(path, header);
    }
    FinishStandardOutput();
    return kExitOk;
  }

 private:
  bool json_ = false;
};

// The class is in an unnamed namespace, so other files cannot name it; this object is what ties it
// to the tool.
CommandRegistration<InfoCommand> const kRegistration(30);

}  // namespace

}  // namespace mirel_tool
