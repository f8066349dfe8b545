// Parts of the mirel tool that work without the library: JSON text, the
// command line, atomic output files, PNG writing, audio input, interleaving
// and resampling.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/CommandOptions.h"
#include "cli/Progress.h"
#include "common/ToolError.h"
#include "common/Files.h"
#include "common/MirelNames.h"
#include "common/OrderedWork.h"
#include "common/TextEscape.h"
#include "decode/AudioInput.h"
#include "decode/Interleaver.h"
#include "decode/Resampler.h"
#include "image/FingerprintImage.h"
#include "image/Png.h"
#include "results/Json.h"
#include "common/PendingFile.h"

namespace mirel_tool {
namespace {

// ------------------------------------------------------------------ helpers

HashWords RandomWords(size_t count, unsigned seed) {
  // The standard fixes the output of this generator for a given seed, so a test sees the same
  // words on each run and can draw distinct fingerprints simply by passing distinct seeds.
  std::mt19937_64 random(seed);
  HashWords words(count);
  for (auto& word : words) word = random();
  return words;
}

// A private directory that lives as long as the object and is then deleted with everything in it.
// Pass it by reference, as WriteWav does: a copy would share the path, and the first destructor to
// run would delete the directory under the other.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/mirel-toolkit-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  // Only joins the path; nothing is created, so a test can also ask for the name of a file that
  // must not exist.
  std::string File(std::string const& name) const { return path_ + "/" + name; }
  std::string const& Path() const { return path_; }
  int Entries() const {
    // With -A, names that begin with a dot count too, so a hidden temporary file left behind
    // changes the result. Only the top level is counted: a subdirectory is one entry, whatever it
    // holds.
    std::string command = "ls -A '" + path_ + "' | wc -l";
    std::FILE* pipe = popen(command.c_str(), "r");
    // -1 stands for a count that could not be read. It matches no expected number, so the
    // comparison in the test fails instead of passing by accident.
    int count = -1;
    if (pipe) {
      if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
      pclose(pipe);
    }
    return count;
  }

 private:
  std::string path_;
};

void WriteBytes(std::string const& path, std::string const& bytes) {
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // it. Callers rely on the bytes being in the file on return, for instance when they commit a
  // PendingFile right afterwards.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFileBytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `action` and returns the ToolError it throws (status and message).
template <typename Action>
std::pair<int, std::string> ErrorOf(Action action) {
  try {
    // Only a ToolError is turned into a result. Any other exception passes through and fails the
    // test that called, so an error of the wrong type is not mistaken for an expected one.
    action();
  } catch (ToolError const& error) {
    return {error.Status(), error.what()};
  }
  // No error reads as kExitOk with an empty message, which lets tests of accepted input use the
  // same helper and compare only the status.
  return {kExitOk, ""};
}

// --------------------------------------------------------------------- JSON

TEST(JsonTest, StringsAreEscapedAndAlwaysValidUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Malformed input is replaced byte by byte, not sequence by sequence: the two stray bytes after
  // "bad" give two U+FFFD characters, and the three bytes of the surrogate give three. Well-formed
  // text beyond ASCII passes through unescaped.
  for (Case const& c : std::vector<Case>{
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {"tab\tnl\n\x01", "\"tab\\tnl\\n\\u0001\""},
           {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
           {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},
           {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
       })
    EXPECT_EQ(JsonText(Json(c.text)), c.json) << c.text;
}

TEST(JsonTest, NumbersAndObjects) {
  // 1.3125 is exact in binary and lies halfway between 1.312 and 1.313, so this pins a tie going
  // to the even digit.
  EXPECT_EQ(JsonText(JsonDecimal(1.3125, 3)), "1.312");
  // Rounding leaves a negative zero here; the sign has to go, or the output would read "-0.0".
  EXPECT_EQ(JsonText(JsonDecimal(-0.0001, 3)), "0.0");
  EXPECT_EQ(JsonText(JsonDecimal(-2.5, 1)), "-2.5");
  // JSON has no notation for NaN, so the member stays present with the value null.
  EXPECT_EQ(JsonText(JsonDecimal(std::nan(""), 2)), "null");
  Json object;
  object["name"] = "x";
  object["n"] = 3;
  object["f"] = JsonDecimal(0.5, 2);
  object["ok"] = true;
  object["o"] = Json::object();
  // An indent of -1 puts the whole text on one line, without blanks between members.
  EXPECT_EQ(JsonText(object, -1), "{\"name\":\"x\",\"n\":3,\"f\":0.5,\"ok\":true,\"o\":{}}")
      << "members keep the order in which they were added";
  Json one;
  one["a"] = 1;
  // The text is laid out for its place inside an array one level down: members are indented by
  // four blanks and the closing brace by two, while the opening brace has no indent of its own.
  EXPECT_EQ(JsonArrayMember(one), "{\n    \"a\": 1\n  }");
}

TEST(JsonTest, FileNamesKeepTheirBytes) {
  Json object;
  // A name that is valid UTF-8 goes in as it is, with only JSON's own escaping of the newline, and
  // no extra member is added.
  AddFileName(object, "file", "caf\xc3\xa9\n.wav");
  // A name with a stray byte cannot be a JSON string as it stands, so it passes through two
  // layers. Text escaping turns the byte into \xff and doubles the backslash; JSON then doubles
  // each backslash again, which makes two before xff and four before the dot. The added member
  // "hash_file_escaped" tells a reader to undo the first layer.
  AddFileName(object, "hash_file", "bad\xff\\.mra1");
  EXPECT_EQ(JsonText(object, -1),
            "{\"file\":\"caf\xc3\xa9\\n.wav\",\"hash_file\":\"bad\\\\xff\\\\\\\\.mra1\","
            "\"hash_file_escaped\":true}");
}

// ------------------------------------------------------------------ escapes

TEST(TextEscapeTest, ControlCharactersBackslashesAndStrayBytesAreEscaped) {
  struct Case {
    std::string text;
    std::string escaped;
    // Validity of the input, independent of whether anything gets escaped: U+009B is valid UTF-8
    // and still comes out as \xc2\x9b, because a terminal could act on it.
    bool utf8;
  };
  // Two literals need care. "bom" is a separate literal because its b would otherwise be read as a
  // further hex digit of \xbf, and the text with a NUL is given its length because it would
  // otherwise end before that byte.
  for (Case const& c : std::vector<Case>{
           {"plain name.wav", "plain name.wav", true},
           {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
            true},
           {"\xef\xbb\xbf" "bom", "\xef\xbb\xbf" "bom", true},
           {"a\\b", "a\\\\b", true},
           {"new\nline\ttab\rreturn", "new\\nline\\ttab\\rreturn", true},
           {"esc\x1b[31m red", "esc\\x1b[31m red", true},
           {std::string("nul\0", 4), "nul\\x00", true},
           {"del\x7f", "del\\x7f", true},
           {"c1\xc2\x9b", "c1\\xc2\\x9b", true},  // U+009B, a terminal's CSI
           {"bad\xff\xc3", "bad\\xff\\xc3", false},
           {"cut\xc3", "cut\\xc3", false},
           {"\xed\xa0\x80", "\\xed\\xa0\\x80", false},  // a surrogate
           {"\xc0\xaf", "\\xc0\\xaf", false},           // an overlong '/'
           {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", false},  // above U+10FFFF
       }) {
    EXPECT_EQ(EscapeText(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.escaped;
  }
}

// ------------------------------------------------------------- command line

// A command with one option of every kind, for the parser's sake.
class ProbeCommand : public Command {
 public:
  explicit ProbeCommand(std::string name = "probe")
      : Command({name, "FILE...", "a probe", {"[options] FILE..."}, "About.\n", "Exit.\n"}) {}
  void Declare(CLI::App& app) override {
    app.add_flag("--json", json, "JSON");
    // The type name is what help prints after the option, as in "--output FILE"; it plays no part
    // in parsing.
    AddPathOption(app, "--out-dir", outDir, "directory")->type_name("DIR");
    // The bounds reappear word for word in the error message, "from 1 to 8", and the group becomes
    // a heading of its own in the help text.
    AddWholeNumber(app, "-j,--jobs", jobs, 1, 8, "jobs")->type_name("N")->group("Work");
    AddPathOption(app, "-o,--output", output, "output")->type_name("FILE");
    AddQuietOption(app, quiet);
    // Without this call a command accepts no arguments: BareCommand leaves it out, and "bare x" is
    // then refused as an unexpected argument.
    TakeArguments(app);
  }
  int Run() override { return 0; }

  bool json = false;
  bool quiet = false;
  // The optional members start empty, so a value found after parsing came from the command line
  // and is not a default.
  std::optional<std::string> outDir;
  std::optional<std::string> output;
  std::optional<int> jobs;
};

// A command without arguments or options.
class BareCommand : public Command {
 public:
  explicit BareCommand(std::string name)
      : Command({name, "", "bare", {""}, "", "Exit.\n"}) {}
  void Declare(CLI::App&) override {}
  int Run() override { return 0; }
};

// Builds new objects on each call, because parsing stores option values in the commands
// themselves. A blank in a name puts the command in a group: "group add" is reached by two words,
// while "group" alone is no command.
std::vector<std::unique_ptr<Command>> TestCommands() {
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(std::make_unique<ProbeCommand>());
  commands.push_back(std::make_unique<BareCommand>("bare"));
  commands.push_back(std::make_unique<ProbeCommand>("group add"));
  commands.push_back(std::make_unique<BareCommand>("group list"));
  return commands;
}

CommandHelp TestProgram() {
  CommandHelp help;
  help.usage = {"COMMAND ..."};
  help.exitStatus = "Exit.\n";
  return help;
}

ProbeCommand& Probe(Request const& request) {
  // The command belongs to the CommandLine and not to the Request, so the reference stays valid
  // after the temporary Request is gone, as long as the CommandLine lives. A help request carries
  // a null command, for which the cast gives null and the next line throws.
  auto* probe = dynamic_cast<ProbeCommand*>(request.command);
  if (!probe) throw std::runtime_error("not the probe command");
  return *probe;
}

TEST(CommandLineTest, AcceptsTheUsualForms) {
  CommandLine line(TestProgram(), TestCommands());
  // A lone "-" is an ordinary argument, and "--" ends the options and is itself dropped. The final
  // "-x" and "--json" therefore arrive as arguments, though both look like options.
  ProbeCommand& probe = Probe(line.Parse(
      {"probe", "--json", "--out-dir=d", "-j4", "a", "-o", "f", "-", "--", "-x", "--json"}));
  EXPECT_TRUE(probe.json);
  EXPECT_EQ(probe.outDir, "d");
  EXPECT_EQ(probe.jobs, 4);
  EXPECT_EQ(probe.output, "f");
  EXPECT_EQ(probe.Arguments(), (std::vector<std::string>{"a", "-", "-x", "--json"}));
  EXPECT_EQ(line.CommandName(), "probe");

  CommandLine spaced(TestProgram(), TestCommands());
  // In "-qo x" the flag q takes no value, so o follows in the same word and takes the next word as
  // its value.
  ProbeCommand& second = Probe(spaced.Parse({"probe", "--out-dir", "e", "-j", "2", "-qo", "x"}));
  EXPECT_EQ(second.outDir, "e");
  EXPECT_EQ(second.jobs, 2);
  EXPECT_TRUE(second.quiet) << "combined short options";
  EXPECT_EQ(second.output, "x");
  EXPECT_TRUE(second.Arguments().empty());

  CommandLine repeated(TestProgram(), TestCommands());
  // Only the first word selects a command. Once "probe" is chosen, "bare" and "group" lose their
  // special meaning.
  ProbeCommand& third = Probe(repeated.Parse({"probe", "-j", "2", "-j3", "bare", "group"}));
  EXPECT_EQ(third.jobs, 3) << "the last one counts";
  EXPECT_EQ(third.Arguments(), (std::vector<std::string>{"bare", "group"}))
      << "arguments named like commands stay arguments";
}

TEST(CommandLineTest, CommandsInAGroup) {
  CommandLine line(TestProgram(), TestCommands());
  ProbeCommand& probe = Probe(line.Parse({"group", "add", "-j", "5", "x"}));
  EXPECT_EQ(probe.jobs, 5);
  EXPECT_EQ(probe.Arguments(), std::vector<std::string>{"x"});
  EXPECT_EQ(line.CommandName(), "group add");
}

TEST(CommandLineTest, MistakesAreUsageErrorsThatNameTheOptionAndTheHelp) {
  struct Case {
    std::vector<std::string> args;
    char const* words;
  };
  // Each text is searched for within the message, so a case may give just the part that matters.
  // "--out" has to fail although two options begin with it: abbreviations are not accepted. A bad
  // value for -j is reported under the long name, and an unknown command is an error even when
  // help is asked for.
  for (Case const& c : std::vector<Case>{
           {{"probe", "--nope"}, "unknown option --nope; see 'mirel probe --help'"},
           {{"probe", "-z"}, "unknown option -z"},
           {{"probe", "--out"}, "unknown option --out"},
           {{"probe", "--out-dir"}, "option --out-dir needs a value"},
           {{"probe", "--json=1"}, "option --json takes no value"},
           {{"probe", "-j", "x9"}, "--jobs must be a whole number from 1 to 8, not 'x9'"},
           {{"probe", "-j", "9"}, "--jobs must be a whole number from 1 to 8, not '9'"},
           {{"probe", "-o", ""}, "--output needs a name"},
           {{"bare", "x"}, "unexpected argument 'x'; see 'mirel bare --help'"},
           {{"bare", "--", "x"}, "unexpected argument 'x'"},
           {{"frobnicate"}, "unknown command 'frobnicate'; see 'mirel --help'"},
           {{"--frobnicate"}, "unknown command '--frobnicate'"},
           {{"group"}, "no command given; see 'mirel group --help'"},
           {{"group", "nope"}, "unknown command 'group nope'"},
           {{"group", "list", "-q"}, "unknown option -q; see 'mirel group list --help'"},
           {{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
           {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
       }) {
    // A new parser for each case keeps option values of one case from reaching the next.
    CommandLine line(TestProgram(), TestCommands());
    auto [status, message] = ErrorOf([&] { line.Parse(c.args); });
    EXPECT_EQ(status, kExitUsage) << c.words;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
  }
}

TEST(CommandLineTest, EveryLevelAnswersHelp) {
  struct Case {
    std::vector<std::string> args;
    char const* start;
  };
  for (Case const& c : std::vector<Case>{{{"probe", "--help"}, "Usage: mirel probe [options] FILE..."},
                                         {{"probe", "-qh"}, "Usage: mirel probe "},
                                         {{"bare", "-h"}, "Usage: mirel bare\n"},
                                         {{"group", "list", "--help"}, "Usage: mirel group list\n"},
                                         {{"group", "--help"}, "Usage: mirel group COMMAND"},
                                         {{"help", "probe"}, "Usage: mirel probe "},
                                         {{"--help"}, "Usage: mirel COMMAND ..."},
                                         {{"help"}, "Usage: mirel COMMAND ..."}}) {
    CommandLine line(TestProgram(), TestCommands());
    Request request = line.Parse(c.args);
    EXPECT_EQ(request.command, nullptr);
    // rfind with position 0 can match only at the very beginning, so this checks that the help
    // starts with the given text without searching the rest.
    EXPECT_EQ(request.help.rfind(c.start, 0), 0u) << request.help;
  }
  CommandLine line(TestProgram(), TestCommands());
  std::string help = line.Parse({"probe", "--help"}).help;
  // The runs of blanks are part of the check: descriptions begin in the same column whether or not
  // an option has a short form or a value name, and across groups as well.
  EXPECT_NE(help.find("\nOptions:\n  --json               JSON\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\n  -o, --output FILE    output\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\nWork:\n  -j, --jobs N         jobs\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -h, --help           this text\n"), std::string::npos) << help;
  // Six is the length of "Exit.\n", the exit status text, which has to close the help.
  EXPECT_EQ(help.substr(help.size() - 6), "Exit.\n");
  std::string program = line.ProgramHelp();
  EXPECT_NE(program.find("\n  probe FILE...         a probe\n"), std::string::npos) << program;
  // A group takes one line in the program's help, listing its commands without repeating the group
  // name.
  EXPECT_NE(program.find("\n  group COMMAND ...     commands: add, list\n"), std::string::npos)
      << program;
}

// ----------------------------------------------------------------- progress

// Standard error replaced by a pseudo-terminal for the life of the object;
// Output() is what was drawn on it.
class TerminalStderr {
 public:
  TerminalStderr() {
    // On failure saved_ keeps its -1, which is what Ready() reports; standard error has not been
    // touched then, and Restore() does nothing.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    // Without this, Output() would wait for ever whenever nothing was drawn, and several checks
    // expect just that. A non-blocking read fails at once instead and ends the loop.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    // Text already buffered belongs to the old standard error and has to leave before the
    // descriptor is switched.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(slave_, STDERR_FILENO);
  }
  ~TerminalStderr() {
    // Standard error has to lead back to its old target before the terminal is closed, or later
    // messages of the test program would be lost.
    Restore();
    close(master_);
    close(slave_);
  }
  bool Ready() const { return saved_ >= 0; }
  std::string Output() {
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    // Reading drains the terminal, so each call returns only what was drawn since the previous
    // one. The loop ends when nothing is waiting.
    for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, size_t(got));
    return text;
  }
  void Restore() {
    // Makes a second call harmless to the descriptors: after the first one saved_ is -1 and no
    // longer names an open descriptor.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  int saved_ = -1;
};

TEST(ProgressTest, BarOnlyOnATerminalAfterASecondAndErasedAtTheEnd) {
  TerminalStderr terminal;
  ASSERT_TRUE(terminal.Ready());
  ASSERT_TRUE(Progress::TerminalAttached());
  // The numbers are the weights of two parts of the work; a part with weight 3 moves the bar three
  // times as far as one with weight 1 for the same fraction done.
  Progress progress({3.0, 1.0}, true);
  progress.Update(0, 0.5);
  EXPECT_EQ(terminal.Output(), "") << "no bar for work that is over within a second";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  progress.Update(1, 0.5);  // (3 x 0.5 + 1 x 0.5) / 4 = 50%
  std::string drawn = terminal.Output();
  // The bar has 40 cells, so 50% fills 20 of them. The text is searched for rather than compared
  // whole, since control characters may surround it.
  EXPECT_NE(drawn.find("[####################--------------------]  50%"), std::string::npos)
      << drawn;
  progress.Finish();
  // A carriage return moves to the start of the line and the escape sequence clears from there to
  // its end, so no trace of the bar remains.
  EXPECT_EQ(terminal.Output(), "\r\033[K");
  progress.Update(0, 1.0);
  EXPECT_EQ(terminal.Output(), "") << "finished bars stay away";

  Progress quiet({1.0}, false);
  // Waits past the first second again, so that the silence can only come from the flag and not
  // from the initial delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  quiet.Update(0, 0.5);
  EXPECT_EQ(terminal.Output(), "") << "--quiet";
}

// ------------------------------------------------------------- output files

// ------------------------------------------------------------------ ordered work

// Results come out in input order even when later inputs finish first.
TEST(OrderedWorkTest, HandsOutResultsInInputOrder) {
  // Declared before the work so that it outlives the workers, which use it until they end. Input 0
  // cannot finish before input 5 has run: one worker waits there while the other must go through
  // inputs 1 to 5. Work that ran strictly one input at a time would hang here.
  std::promise<void> fifthDone;
  std::shared_future<void> const fifth = fifthDone.get_future().share();
  OrderedWork<int> work(8, 2, [&](std::size_t index) {
    if (index == 0) fifth.wait();  // finishes only after input 5 has
    if (index == 5) fifthDone.set_value();
    return int(index * index);
  });
  for (int index = 0; index < 8; ++index) EXPECT_EQ(work.Take(), index * index);
  EXPECT_TRUE(work.Done());
}

// A failure is rethrown when its input's turn comes; the others arrive.
TEST(OrderedWorkTest, FailureIsThrownAtItsInput) {
  // Zero workers and three take different paths, production inside Take against production ahead
  // of it, yet a caller must see the same order of results and the same failure.
  for (std::size_t threads : {std::size_t(0), std::size_t(3)}) {
    SCOPED_TRACE(threads);
    OrderedWork<std::string> work(4, threads, [](std::size_t index) {
      if (index == 2) throw std::runtime_error("input 2 is damaged");
      return std::to_string(index);
    });
    EXPECT_EQ(work.Take(), "0");
    EXPECT_EQ(work.Take(), "1");
    // The throwing call uses up the turn of input 2. The next Take therefore returns input 3 and
    // does not repeat the failure.
    EXPECT_THROW(work.Take(), std::runtime_error);
    EXPECT_EQ(work.Take(), "3");
  }
}

// Without worker threads each result is made by Take, on the calling thread.
TEST(OrderedWorkTest, WithoutWorkersTakeProducesEachResult) {
  std::vector<std::size_t> produced;
  OrderedWork<std::thread::id> work(3, 0, [&](std::size_t index) {
    // No lock is needed, because without workers this runs inside Take on the calling thread.
    produced.push_back(index);
    return std::this_thread::get_id();
  });
  EXPECT_EQ(work.Workers(), 0u);
  // Ready means here that Take need not wait for a worker, not that a result exists: nothing has
  // been produced yet, as the next check shows.
  EXPECT_TRUE(work.NextReady());
  EXPECT_TRUE(produced.empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(work.Take(), std::this_thread::get_id());
  EXPECT_EQ(produced, (std::vector<std::size_t>{0, 1, 2}));
  // With every input taken there is no next one, so this turns false again.
  EXPECT_FALSE(work.NextReady());
}

// Workers run no further ahead than allowed: past the input to be taken
// next, only as many inputs as the allowance lets start, however many
// workers wait, until results are taken.
TEST(OrderedWorkTest, WorkersStayWithinTheAllowanceAhead) {
  struct Case {
    WorkAhead ahead;
    std::size_t threads;
    std::size_t furthest;  // the furthest input that may start before a Take
  };
  // Two inputs ahead; or one result of weight 1 done and not taken, which
  // with one worker holds it after the first input.
  Case const cases[] = {{{2, std::size_t(-1)}, 6, 1}, {{100, 1}, 1, 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.threads);
    // Both counters precede the work, so they still exist while its destructor ends the workers
    // that update them.
    std::atomic<std::size_t> furthest{0};
    std::atomic<std::size_t> done{0};
    OrderedWork<std::size_t> work(
        12, c.threads,
        [&](std::size_t index) {
          // Keeps the maximum across threads. A failed exchange reloads seen, so the loop tries
          // again only while this index is still the larger one; a worker with a smaller index
          // leaves the value alone.
          std::size_t seen = furthest.load();
          while (index > seen && !furthest.compare_exchange_weak(seen, index)) {
          }
          // Counted after furthest has been raised, so once done reaches the awaited number the
          // indexes of those inputs are already included in the maximum.
          ++done;
          return index;
        },
        c.ahead, [](std::size_t) { return std::size_t(1); });
    while (done.load() < c.furthest + 1) std::this_thread::yield();
    // Time for a worker that ignores the allowance to start another input.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Has to be checked before the first Take, since each result taken lets the workers move on.
    EXPECT_LE(furthest.load(), c.furthest);
    // All twelve must still arrive: taking a result has to reopen the allowance, or the workers
    // would stay stopped and Take would wait for ever.
    for (std::size_t index = 0; index < 12; ++index) EXPECT_EQ(work.Take(), index);
  }
}

TEST(PendingFileTest, TargetAppearsOnlyOnCommit) {
  TempDir dir;
  std::string target = dir.File("out.bin");
  {
    PendingFile pending(target);
    WriteBytes(pending.WritePath(), "partial");
    // The bytes go to a path other than the target until Commit, so a reader never finds a
    // half-written output under the final name.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
  }
  EXPECT_EQ(dir.Entries(), 0) << "an abandoned output leaves nothing behind";
  {
    PendingFile pending(target);
    WriteBytes(pending.WritePath(), "complete");
    pending.Commit();
  }
  EXPECT_EQ(dir.Entries(), 1);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "complete");
}

TEST(PendingFileTest, UnwritableTargetsAreOutputErrors) {
  TempDir dir;
  // The error comes from the constructor, so a command learns that its output cannot be written
  // before it has done any work.
  auto [status, message] = ErrorOf([&] { PendingFile(dir.File("missing/out.bin")); });
  EXPECT_EQ(status, kExitOutput);
  EXPECT_NE(message.find("missing/out.bin: cannot be written: No such file or directory"),
            std::string::npos)
      << message;
  auto [dirStatus, dirMessage] = ErrorOf([&] { PendingFile(dir.Path()); });
  EXPECT_EQ(dirStatus, kExitOutput);
  EXPECT_NE(dirMessage.find("is a directory"), std::string::npos);
}

std::string ReadBytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `target` through a PendingFile and commits it.
void WriteThroughPendingFile(std::string const& target, std::string const& bytes) {
  PendingFile pending(target);
  // WriteBytes has closed the file when it returns, so Commit publishes complete contents.
  WriteBytes(pending.WritePath(), bytes);
  pending.Commit();
}

TEST(PendingFileTest, SymbolicLinksAreWrittenThroughAndStay) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  WriteBytes(dir.File("sub/real.bin"), "old");
  // A relative link is resolved from the directory that holds it, not from the working directory.
  // The four links cover a direct one, a link to a link, one whose file does not exist yet, and
  // one with an absolute path.
  ASSERT_EQ(symlink("sub/real.bin", dir.File("link.bin").c_str()), 0);
  ASSERT_EQ(symlink("link.bin", dir.File("chain.bin").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.bin", dir.File("dangling.bin").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("sub/abs.bin").c_str(), dir.File("absolute.bin").c_str()), 0);
  struct Case {
    char const* link;
    char const* file;
  };
  for (Case const& c : std::vector<Case>{{"link.bin", "sub/real.bin"},
                                         {"chain.bin", "sub/real.bin"},
                                         {"dangling.bin", "sub/new.bin"},
                                         {"absolute.bin", "sub/abs.bin"}}) {
    // Each link's own name is the content. "link.bin" and "chain.bin" end at the same file, so the
    // second write must visibly replace the first.
    WriteThroughPendingFile(dir.File(c.link), c.link);
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and could not tell whether it had been
    // replaced by a regular file.
    ASSERT_EQ(lstat(dir.File(c.link).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.link << " is still a link";
    EXPECT_EQ(ReadBytes(dir.File(c.file)), c.link);
  }
  // The five are the directory "sub" and the four links.
  EXPECT_EQ(dir.Entries(), 5) << "no temporary file left";
}

TEST(PendingFileTest, ReplacedFilesKeepTheirMode) {
  TempDir dir;
  std::string const target = dir.File("private.bin");
  WriteBytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  WriteThroughPendingFile(target, "new");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask removes the file type and keeps the permission bits. Were the replacement given the
  // usual mode instead, a private file could become readable by others.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(target), "new");
  WriteThroughPendingFile(dir.File("fresh.bin"), "x");
  ASSERT_EQ(stat(dir.File("fresh.bin").c_str(), &info), 0);
  // The mask can be read only by setting another one, so it is put back at once. With a mask of
  // 022, for example, the new file must have mode 0644.
  mode_t const mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "a new file gets the usual mode";
}

TEST(PendingFileTest, TargetsThatAreNoRegularFileAreWrittenDirectly) {
  TempDir dir;
  std::string const fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until the other end is opened as well, so reading and writing need
  // separate threads. The reader ends when the writer closes its end.
  std::thread reader([&] { received = ReadBytes(fifo); });
  WriteThroughPendingFile(fifo, "through the pipe");
  // Only after the join may received be read here, since the other thread writes it.
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  struct stat info {};
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  if (geteuid() == 0) {  // making a device node needs privileges
    std::string const null = dir.File("null");
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    WriteThroughPendingFile(null, "gone");
    ASSERT_EQ(stat(null.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device node stays";
  }
  EXPECT_EQ(dir.Entries(), geteuid() == 0 ? 2 : 1);
}

TEST(PendingFileTest, TemporaryNameFitsWhereTheTargetFits) {
  TempDir dir;
  long const longest = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  // pathconf returns -1 when it has no limit to give; this stops the test before the subtraction
  // below could go wrong.
  ASSERT_GT(longest, 20);
  // One name leaves room for 11 more bytes and the other for none: with a limit of 255 they are
  // 244 and 255 bytes long. A temporary name made by just appending to the target's would not fit
  // in the second case.
  for (size_t length : {size_t(longest) - 11, size_t(longest)}) {
    std::string const target = dir.File(std::string(length, 'n'));
    WriteThroughPendingFile(target, "long");
    EXPECT_EQ(ReadBytes(target), "long") << length;
  }
  EXPECT_EQ(dir.Entries(), 2);
}

TEST(OutputOverInputTest, TheSameFileUnderAnyNameIsRefused) {
  TempDir dir;
  WriteBytes(dir.File("input.wav"), "audio");
  // A hard link is a second name for the same file and a symbolic link leads to it, so comparing
  // paths as text would miss both. The check has to compare the files themselves.
  ASSERT_EQ(link(dir.File("input.wav").c_str(), dir.File("hard.mra1").c_str()), 0);
  ASSERT_EQ(symlink("input.wav", dir.File("soft.mra1").c_str()), 0);
  WriteBytes(dir.File("other.mra1"), "other");
  // "-" is no path in this directory; its presence must not keep the real input after it from
  // being compared.
  std::vector<std::string> const inputs = {"-", dir.File("input.wav")};
  for (char const* output : {"input.wav", "hard.mra1", "soft.mra1"}) {
    auto [status, message] = ErrorOf([&] { RefuseOutputOverInput(dir.File(output), inputs); });
    EXPECT_EQ(status, kExitUsage) << output;
    EXPECT_NE(message.find("writing it would destroy the input"), std::string::npos) << message;
  }
  // An existing file that is no input may be overwritten, and a target that does not exist yet
  // cannot be an input.
  for (char const* output : {"other.mra1", "absent.mra1"})
    EXPECT_EQ(ErrorOf([&] { RefuseOutputOverInput(dir.File(output), inputs); }).first, kExitOk)
        << output;
  EXPECT_EQ(ErrorOf([&] { RefuseOutputOverInput("/dev/null", {"/dev/null"}); }).first, kExitOk)
      << "a device is no file to destroy";
}

// ---------------------------------------------------------------------- PNG

struct DecodedPng {
  // Both stay 0 unless the whole picture was decoded, so a failed read shows up in the first check
  // of the size.
  png_uint_32 width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

DecodedPng ReadPng(std::string const& path) {
  DecodedPng result;
  png_image image{};
  // libpng checks this field before it reads anything and refuses the structure if it does not
  // match.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  // The format must be set after the header is read and before the size is taken, because
  // PNG_IMAGE_SIZE depends on it. With RGB each pixel takes three bytes, whatever the file stores.
  image.format = PNG_FORMAT_RGB;
  result.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, the layout the index arithmetic in the test
  // relies on.
  if (png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr)) {
    result.width = image.width;
    result.height = image.height;
  }
  return result;
}

TEST(PngTest, WrittenPictureReadsBack) {
  TempDir dir;
  RgbImage image(3, 2, Rgb{1, 2, 3});
  image.Set(2, 1, Rgb{200, 100, 50});
  image.Set(5, 5, Rgb{9, 9, 9});  // outside: ignored
  WritePng(image, dir.File("p.png"));
  DecodedPng read = ReadPng(dir.File("p.png"));
  ASSERT_EQ(read.width, 3u);
  ASSERT_EQ(read.height, 2u);
  EXPECT_EQ(read.rgb[0], 1);
  // Row 1, column 2 in a picture three pixels wide is pixel 1 * 3 + 2 = 5, so its red byte is at
  // 15 and its blue one at 17, the last of the 18.
  EXPECT_EQ(read.rgb[(1 * 3 + 2) * 3], 200);
  EXPECT_EQ(read.rgb[(1 * 3 + 2) * 3 + 2], 50);
}

TEST(FingerprintImageTest, OneColumnPerBlockOneRowPerBit) {
  HashWords words = {0x1, 0x8000000000000000ull};
  // The second argument scales both directions: two words of 64 bits at scale 2 give 2 * 2 = 4
  // columns and 64 * 2 = 128 rows.
  RgbImage image = DrawFingerprint(words, 2);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 128);
  // Row() gives three bytes per pixel, so [x * 3] is the red value of column x. At scale 2,
  // columns 2 and 3 belong to block 1, and rows 126 and 127 to bit 63.
  EXPECT_GT(image.Row(0)[0], 128);        // block 0, bit 0: set
  EXPECT_LT(image.Row(0)[2 * 3], 128);    // block 1, bit 0: clear
  EXPECT_GT(image.Row(127)[3 * 3], 128);  // block 1, bit 63: set
  // A covers blocks 0 to 9, and B, shifted by -3, covers -3 to 2. The picture spans both, which
  // makes 13 columns at scale 1.
  RgbImage difference = DrawDifference(RandomWords(10, 1), RandomWords(6, 2), -3, 1);
  EXPECT_EQ(difference.Width(), 13);  // blocks -3 .. 9 of A's time line
  EXPECT_EQ(difference.Height(), kDifferenceRows);
}

// -------------------------------------------------------------- audio input

// Every chunk of an input, to the end; returns the frames delivered.
long long ReadAll(AudioInput& input) {
  // Counts from the current position, so after a chunk has been read by hand this gives only the
  // remaining frames.
  long long frames = 0;
  while (AudioChunk const* chunk = input.Read()) frames += chunk->frames;
  return frames;
}

std::unique_ptr<AudioInput> Open(std::string const& path, RawLayout const& raw = {},
                                 DecodeWindow window = {}, bool allowPartial = false) {
  return OpenAudioInput(path, raw, window, allowPartial);
}

RawLayout RawStereo8k() {
  RawLayout layout;
  layout.enabled = true;
  layout.sampleRate = 8000;
  layout.channels = 2;
  return layout;
}

TEST(AudioInputTest, RawPcmDropsTrailingPartialFrame) {
  TempDir dir;
  // A 16-bit stereo frame takes four bytes, so five bytes hold one frame and one byte over. The
  // length is given because the text contains NUL bytes.
  WriteBytes(dir.File("a.raw"), std::string("\x01\x00\x02\x00\x03", 5));
  std::unique_ptr<AudioInput> input = Open(dir.File("a.raw"), RawStereo8k());
  // The description must agree with what Read delivers, so the leftover byte is not counted here
  // either.
  EXPECT_EQ(input->Description().frames, 1);
  AudioChunk const* chunk = input->Read();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->frames, 1);
  EXPECT_EQ(chunk->format, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(input->Read(), nullptr);
}

std::string Little(unsigned value, int bytes) {
  std::string text;
  // Puts the lowest byte first, as WAV requires on any host: Little(0x1234, 2) gives the bytes 34
  // 12. Bits above the requested width are dropped.
  for (int i = 0; i < bytes; ++i) text += char(value >> (8 * i) & 0xFF);
  return text;
}

// A WAV file of interleaved samples; `tag` 1 is integer PCM, 3 float.
std::string WavBytes(int rate, int channels, int tag, int bits, std::string const& data,
                     unsigned declared) {
  // Bytes per frame, for example 2 * 16 / 8 = 4 for 16-bit stereo.
  int const align = channels * bits / 8;
  // The RIFF size leaves out its own first eight bytes: 4 for "WAVE", 24 for the format chunk and
  // 8 for the data chunk's header make 36. The sizes come from `declared` and not from the data,
  // so a file can claim more than it holds.
  return "RIFF" + Little(36 + declared, 4) + "WAVEfmt " + Little(16, 4) + Little(tag, 2) +
         Little(channels, 2) + Little(rate, 4) + Little(rate * align, 4) + Little(align, 2) +
         Little(bits, 2) + "data" + Little(declared, 4) + data;
}

// `frames` of 16-bit stereo at 16 kHz: sample i is i * 37 % 2000 - 1000.
std::string WriteWav(TempDir const& dir, std::string const& name, int frames,
                     int missingFrames = 0) {
  std::string data;
  // A negative sample becomes a large unsigned value whose low two bytes are still its 16-bit
  // pattern: -1000 is written as 18 FC.
  for (int i = 0; i < 2 * frames; ++i) data += Little(unsigned(short(i * 37 % 2000 - 1000)), 2);
  // Each missing frame adds four bytes to the declared size but none to the file, which is how a
  // truncated recording is made.
  WriteBytes(dir.File(name), WavBytes(16000, 2, 1, 16, data, unsigned(data.size()) + 4 * missingFrames));
  return dir.File(name);
}

TEST(AudioInputTest, SixteenBitFilesArriveAsSixteenBitSamples) {
  TempDir dir;
  std::unique_ptr<AudioInput> pcm = Open(WriteWav(dir, "s.wav", 1000));
  EXPECT_EQ(pcm->Description().sampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(pcm->Description().sampleRate, 16000);
  EXPECT_EQ(pcm->Description().channels, 2);
  EXPECT_EQ(pcm->Description().frames, 1000);
  EXPECT_TRUE(pcm->Description().exactLength);
  AudioChunk const* chunk = pcm->Read();
  ASSERT_NE(chunk, nullptr);
  ASSERT_EQ(chunk->format, AV_SAMPLE_FMT_S16);
  short first[2];
  // The planes are plain bytes, so the samples are copied out instead of being read through a cast
  // pointer.
  std::memcpy(first, chunk->planes[0], sizeof first);
  EXPECT_EQ(first[0], -1000);
  EXPECT_EQ(first[1], -963);
  EXPECT_EQ(chunk->frames + ReadAll(*pcm), 1000);

  // Ten stereo frames of 32-bit floats, eight bytes each. Float samples must keep their format and
  // not be reduced to 16 bits.
  std::string floats(8 * 10, '\0');
  WriteBytes(dir.File("f.wav"), WavBytes(16000, 2, 3, 32, floats, unsigned(floats.size())));
  EXPECT_EQ(Open(dir.File("f.wav"))->Description().sampleFormat, AV_SAMPLE_FMT_FLT);
}

TEST(AudioInputTest, WindowSelectsFramesAndStopsEarly) {
  TempDir dir;
  std::string wav = WriteWav(dir, "w.wav", 16000);  // 1 s
  std::string raw = dir.File("w.raw");
  // WavBytes writes a header of 44 bytes; cutting it off leaves the same samples as headerless
  // input, so both kinds can share the expected values.
  WriteBytes(raw, ReadFileBytes(wav).substr(44));
  RawLayout layout = RawStereo8k();
  layout.sampleRate = 16000;
  struct Case {
    DecodeWindow window;
    long long frames;
  };
  // Offset and length are in seconds, and a negative length means up to the end. At 16000 Hz, 0.25
  // s skips 4000 of 16000 frames and leaves 12000. A window reaching past the end is cut there,
  // leaving 1600 frames from 0.9 s, and one that starts beyond it delivers nothing.
  for (Case const& c : std::vector<Case>{{{0.0, -1.0}, 16000},
                                         {{0.25, -1.0}, 12000},
                                         {{0.25, 0.5}, 8000},
                                         {{0.0, 0.001}, 16},
                                         {{0.9, 5.0}, 1600},
                                         {{2.0, -1.0}, 0}}) {
    for (bool isRaw : {false, true}) {
      std::unique_ptr<AudioInput> input = Open(isRaw ? raw : wav, isRaw ? layout : RawLayout{}, c.window);
      AudioChunk const* chunk = input->Read();
      short first = 0;
      if (chunk) std::memcpy(&first, chunk->planes[0], sizeof first);
      long long frames = chunk ? chunk->frames + ReadAll(*input) : 0;
      EXPECT_EQ(frames, c.frames) << c.window.offset << " + " << c.window.length << (isRaw ? " raw" : " wav");
      EXPECT_EQ(input->Delivered(), c.frames);
      if (!chunk || c.window.offset == 0.0) continue;
      // The first frame delivered is the one at the offset.
      long long const at = std::llround(c.window.offset * 16000);
      // Frame `at` begins at sample 2 * at, since two channels alternate. At 0.9 s that is frame
      // 14400, sample 28800, with the value 28800 * 37 % 2000 - 1000 = 600.
      EXPECT_EQ(first, short(2 * at * 37 % 2000 - 1000)) << c.window.offset << (isRaw ? " raw" : " wav");
    }
  }
}

// With a chunk limit (a live stream read a tenth of a second at a time) the
// same frames arrive, in order, none of the pieces longer than the limit,
// inside a window too.
TEST(AudioInputTest, ChunkLimitCutsPiecesButKeepsEveryFrame) {
  TempDir dir;
  std::string wav = WriteWav(dir, "c.wav", 16000);  // 1 s
  std::string raw = dir.File("c.raw");
  WriteBytes(raw, ReadFileBytes(wav).substr(44));
  RawLayout layout = RawStereo8k();
  layout.sampleRate = 16000;
  for (DecodeWindow window : {DecodeWindow{0.0, -1.0}, DecodeWindow{0.1, 0.5}}) {
    for (bool isRaw : {false, true}) {
      // The limits are the smallest possible, one that does not divide the input evenly, a tenth
      // of a second at this rate, and one larger than the whole input.
      for (int limit : {1, 700, 1600, 100000}) {
        std::unique_ptr<AudioInput> input = Open(isRaw ? raw : wav, isRaw ? layout : RawLayout{}, window);
        input->SetChunkFrames(limit);
        // The absolute number of the frame expected next. It starts at the window's offset and
        // runs on across chunks, so a frame lost or repeated at a boundary breaks the pattern.
        long long next = std::llround(window.offset * 16000);
        long long frames = 0;
        bool inOrder = true;
        bool withinLimit = true;
        while (AudioChunk const* chunk = input->Read()) {
          // Collected in flags and checked once after the loop, so a fault gives one message per
          // case and not one per frame. An empty chunk counts as a fault, because the end is told
          // by null alone.
          withinLimit = withinLimit && chunk->frames <= limit && chunk->frames > 0;
          for (int i = 0; i < chunk->frames; ++i, ++next) {
            short left = 0;
            // A stereo frame takes four bytes with the left sample first, so 4 * i is the left
            // sample of frame i.
            std::memcpy(&left, chunk->planes[0] + 4 * i, sizeof left);
            inOrder = inOrder && left == short(2 * next * 37 % 2000 - 1000);
          }
          frames += chunk->frames;
        }
        std::string const what = std::to_string(limit) + (isRaw ? " raw" : " wav") + " offset " +
                                 std::to_string(window.offset);
        EXPECT_EQ(frames, window.length < 0 ? 16000 : 8000) << what;
        EXPECT_TRUE(inOrder) << what;
        EXPECT_TRUE(withinLimit) << what;
      }
    }
  }
}

TEST(AudioInputTest, FaultyFilesNameTheFileAndTheReason) {
  TempDir dir;
  // 1000 frames are present and 2011 more are declared, which gives the 2011 * 4 = 8044 missing
  // bytes in the message. The stop at 1000 / 16000 = 0.0625 s is shown rounded as 0.1 s.
  std::string cut = WriteWav(dir, "t.wav", 1000, 2011);
  WriteBytes(dir.File("empty.wav"), "");
  WriteBytes(dir.File("text.wav"), "just some words, no audio at all\n");
  struct Case {
    std::string path;
    char const* reason;
    bool notAudio;
  };
  for (Case const& c : std::vector<Case>{
           {cut, "t.wav: decoding stopped at 0.1 s: the file ends early (truncated): the WAV data "
                 "chunk is 8044 bytes longer than the file", false},
           {dir.File("empty.wav"), "empty.wav: empty file", false},
           {dir.File("text.wav"), "text.wav: not a recognised audio or video file", true},
           {dir.File("none.wav"), "none.wav: No such file or directory", false},
           {dir.Path(), ": is a directory", false}}) {
    bool notAudio = false;
    auto [status, message] = ErrorOf([&] {
      try {
        // Some faults appear on opening and others only while reading, so both happen inside the
        // same try block.
        ReadAll(*Open(c.path));
      } catch (NotAudioError const&) {
        notAudio = true;
        // Rethrows the same exception, so ErrorOf still gets its status and message; the inner
        // handler only records its type.
        throw;
      }
    });
    EXPECT_EQ(status, kExitInput) << c.path;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(notAudio, c.notAudio) << message;
  }
  // Accepted as partial: the input ends at the fault, which it tells.
  std::unique_ptr<AudioInput> partial = Open(cut, {}, {}, true);
  // Every frame before the fault is delivered, and the input then ends without an exception. The
  // reason has to be asked for through Fault().
  EXPECT_EQ(ReadAll(*partial), 1000);
  EXPECT_NE(partial->Fault().find("the WAV data chunk is 8044 bytes longer"), std::string::npos);
}

// -------------------------------------------------------------- conversion

// A chunk over `samples`, interleaved or one plane per channel.
template <typename T>
AudioChunk ChunkOf(std::vector<std::vector<T>> const& planes, AVSampleFormat format) {
  // Only pointers are stored, so `planes` must outlive the chunk. One plane is taken as one
  // channel; for interleaved samples of several channels the caller has to correct channels and
  // frames afterwards.
  AudioChunk chunk;
  chunk.format = format;
  chunk.channels = int(planes.size());
  chunk.frames = int(planes[0].size());
  for (auto const& plane : planes) chunk.planes.push_back(reinterpret_cast<unsigned char const*>(plane.data()));
  return chunk;
}

TEST(InterleaverTest, PassesLibraryTypesAndInterleavesTheRest) {
  Interleaver interleaver;
  std::vector<std::vector<short>> packed = {{1, -2, 3, -4}};
  AudioChunk s16 = ChunkOf(packed, AV_SAMPLE_FMT_S16);
  s16.channels = 2;
  s16.frames = 2;
  LibrarySamples same = interleaver.Pack(s16);
  EXPECT_EQ(same.code, kSamplesS16Host);
  EXPECT_EQ(same.data, static_cast<void const*>(packed[0].data())) << "handed over untouched";
  EXPECT_EQ(same.bytes, 8u);

  std::vector<std::vector<short>> planes = {{1, 3}, {-2, -4}};
  // The left samples 1, 3 and the right samples -2, -4 must come out as 1, -2, 3, -4, the same
  // bytes as the interleaved chunk above.
  LibrarySamples woven = interleaver.Pack(ChunkOf(planes, AV_SAMPLE_FMT_S16P));
  ASSERT_EQ(woven.bytes, 8u);
  EXPECT_EQ(std::memcmp(woven.data, packed[0].data(), 8), 0);

  std::vector<std::vector<float>> floats = {{0.5f, 0.25f}, {-0.5f, 1.0f}};
  LibrarySamples flt = interleaver.Pack(ChunkOf(floats, AV_SAMPLE_FMT_FLTP));
  EXPECT_EQ(flt.code, kSamplesFloat);
  float out[4];
  std::memcpy(out, flt.data, sizeof out);
  // In interleaved order index 1 is the right sample of frame 0 and index 2 the left sample of
  // frame 1, so these two would be swapped if the planes were merely joined.
  EXPECT_EQ(out[1], -0.5f);
  EXPECT_EQ(out[2], 0.25f);

  std::vector<std::vector<int>> wide = {{1 << 30, -(1 << 30)}};
  LibrarySamples s32 = interleaver.Pack(ChunkOf(wide, AV_SAMPLE_FMT_S32));
  // 32-bit integers are converted to float with 2^31 as full scale, so 2^30 becomes 0.5.
  EXPECT_EQ(s32.code, kSamplesFloat);
  std::memcpy(out, s32.data, 8);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.5f);
}

// --------------------------------------------------------------- resampling

TEST(ResamplerTest, KeepsToneAndLevelAt8000Hz) {
  std::vector<float> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = float(0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 44100));
  MonoResampler resampler(44100, 8000);
  std::vector<float> out;
  // The input is cut in the middle of the tone. State must carry over between the calls, or the
  // joint would disturb the level and the zero crossings measured below.
  resampler.Process(tone.data(), 20000, out);
  resampler.Process(tone.data() + 20000, tone.size() - 20000, out);
  // Delivers what the resampler still holds back; the full second of output is there only after
  // this call.
  resampler.Finish(out);
  ASSERT_NEAR(double(out.size()), 8000.0, 2.0);
  double power = 0.0;
  int crossings = 0;
  // Leaves out 1000 samples at either end, where the tone starts and stops abruptly, and measures
  // the 6000 between them.
  for (size_t i = 1000; i < 7000; ++i) {
    power += double(out[i]) * out[i];
    crossings += (out[i - 1] < 0) != (out[i] < 0);
  }
  // A sine of amplitude 0.5 has an effective value of 0.5 / sqrt(2), about 0.354.
  EXPECT_NEAR(std::sqrt(power / 6000), 0.5 / std::sqrt(2.0), 0.005);
  // A tone crosses zero twice per period: 6000 samples are 0.75 s, and 1000 Hz gives 1500
  // crossings in that time. A wrong rate would shift this count even if the level were right.
  EXPECT_NEAR(crossings, 2 * 1000 * 6000 / 8000, 2);
}

TEST(ResamplerTest, OutputComesInBoundedPiecesWhateverTheRatio) {
  std::vector<float> input(20000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(std::sin(0.01 * double(i)));
  MonoResampler whole(1000, 8000);
  std::vector<float> expected;
  whole.Process(input.data(), input.size(), expected);
  whole.Finish(expected);
  // Going from 1000 to 8000 Hz makes eight samples of each one, about 160000 in all, so a single
  // call has far more output than input.
  ASSERT_NEAR(double(expected.size()), 8.0 * input.size(), 16.0);

  MonoResampler pieces(1000, 8000);
  std::vector<float> joined;
  size_t largest = 0;
  auto sink = [&](float const* samples, size_t count) {
    largest = std::max(largest, count);
    // Copies the samples out within the call, so the comparison below does not depend on the
    // buffer behind the pointer.
    joined.insert(joined.end(), samples, samples + count);
  };
  pieces.Process(input.data(), 12345, sink);
  pieces.Process(input.data() + 12345, input.size() - 12345, sink);
  pieces.Finish(sink);
  EXPECT_LE(largest, MonoResampler::kOutputPiece);
  // Compared exactly, without a tolerance: cutting the input elsewhere must not change even the
  // last bit of a sample.
  EXPECT_TRUE(joined == expected) << "the same samples, however the input is cut";
}

TEST(ResamplerTest, MixesChannelsOnTheLibrarysScale) {
  // MixToMono appends, so this one vector gathers the results of all five calls: 2 + 2 + 1 + 1 + 1
  // = 7 samples.
  std::vector<float> mono;
  // Two stereo frames: opposite samples cancel to 0, and two of 32767 average to exactly 1. Full
  // scale for 16 bits is therefore 32767, not 32768.
  std::vector<std::vector<short>> stereo = {{32767, -32767, 32767, 32767}};
  AudioChunk s16 = ChunkOf(stereo, AV_SAMPLE_FMT_S16);
  s16.channels = 2;
  s16.frames = 2;
  MixToMono(s16, mono);
  // Unsigned 8-bit samples are centred on 128, so 128 is silence. 255 is 127 above it and is
  // raised to 16-bit scale first: 127 * 256 / 32767, about 0.992.
  std::vector<std::vector<unsigned char>> bytes = {{255, 128}};
  MixToMono(ChunkOf(bytes, AV_SAMPLE_FMT_U8), mono);
  // The mean of the channels, not their sum: (0.25 - 0.75) / 2 = -0.25.
  std::vector<std::vector<float>> floats = {{0.25f}, {-0.75f}};
  MixToMono(ChunkOf(floats, AV_SAMPLE_FMT_FLTP), mono);
  std::vector<std::vector<int>> wide = {{1 << 30}, {1 << 29}, {0}};
  MixToMono(ChunkOf(wide, AV_SAMPLE_FMT_S32P), mono);
  std::vector<std::vector<double>> doubles = {{0.5, 0.25, -1.0}};
  AudioChunk dbl = ChunkOf(doubles, AV_SAMPLE_FMT_DBL);
  // The three values lie in one interleaved plane, which ChunkOf took for three frames of one
  // channel; they are one frame of three channels, with the mean (0.5 + 0.25 - 1.0) / 3.
  dbl.channels = 3;
  dbl.frames = 1;
  MixToMono(dbl, mono);
  ASSERT_EQ(mono.size(), 7u);
  EXPECT_FLOAT_EQ(mono[0], 0.0f);
  EXPECT_FLOAT_EQ(mono[1], 1.0f);
  EXPECT_FLOAT_EQ(mono[2], float(127 * 256 / 32767.0));
  EXPECT_FLOAT_EQ(mono[3], 0.0f);
  EXPECT_FLOAT_EQ(mono[4], -0.25f);
  EXPECT_FLOAT_EQ(mono[5], 0.25f);  // (0.5 + 0.25 + 0) / 3
  EXPECT_FLOAT_EQ(mono[6], -0.25f / 3);
}

}  // namespace
}  // namespace mirel_tool
