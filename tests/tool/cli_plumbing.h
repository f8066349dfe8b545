#pragma once

// Running the mirel program as a user does, in a private directory, with its
// standard output, standard error and exit status captured.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace cli_test {

std::string const kTool = MIREL_TOOL;

inline std::string Quote(std::string const& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(std::string const& path, std::string const& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(std::string const& path) { return access(path.c_str(), F_OK) == 0; }

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A private directory for one test process, removed at the end.
class WorkDir {
 public:
  WorkDir() {
    char pattern[] = "/tmp/mirel-cli-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~WorkDir() { std::system(("rm -rf " + Quote(path_)).c_str()); }
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }
  std::string const& Path() const { return path_; }

  // Runs the shell command line `command` (with `mirel` standing for the
  // tool), standard output and error captured.
  Result Shell(std::string const& command) const {
    std::string out = path_ + "/.stdout";
    std::string err = path_ + "/.stderr";
    std::string line =
        "cd " + Quote(path_) + " && " + command + " >" + Quote(out) + " 2>" + Quote(err);
    int raw = std::system(line.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
  }
  Result Mirel(std::string const& args, std::string const& input = "/dev/null") const {
    return Shell(Quote(kTool) + " " + args + " <" + Quote(input));
  }

 private:
  std::string path_;
};

inline std::string Describe(Result const& r) {
  return "exit " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

inline bool Contains(std::string const& text, std::string const& part) {
  return text.find(part) != std::string::npos;
}

// Value of the line "key: value" in the text output of compare and info.
inline std::string Field(std::string const& text, std::string const& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "";
}

inline double OffsetSeconds(std::string const& compareText) {
  return std::atof(Field(compareText, "offset").c_str());
}
inline int Score(std::string const& compareText) { return std::atoi(Field(compareText, "score").c_str()); }

// Runs python3 on `script` with the JSON text on standard input; returns what
// the script prints (empty when the JSON does not parse).
inline std::string Python(WorkDir const& dir, std::string const& json, std::string const& script) {
  WriteFile(dir / ".json", json);
  Result r = dir.Shell(Quote(MIREL_PYTHON3) + " -c " +
                       Quote("import json, sys\nd = json.load(sys.stdin)\n" + script) + " <" +
                       Quote(dir / ".json"));
  return r.status == 0 ? r.out : "";
}

}  // namespace cli_test
