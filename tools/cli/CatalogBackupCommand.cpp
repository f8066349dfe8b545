/*
 * Writes a consistent copy of one catalog to a new file. Declare binds the quiet flag and takes
 * the positional arguments that Run then reads. Run leaves the copying to catalog::BackupCatalog,
 * rethrows a catalog error as a CatalogFailure, and reports whether the search index went along
 * with the copy.
 */
#include <cstdio>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Copies CATALOG to the new file OUT while others may read and add to it. The\n"
    "catalog is a SQLite database in WAL mode: its newest tracks may still be in\n"
    "CATALOG-wal, so copying CATALOG alone can lose them. This takes one consistent\n"
    "state of it through SQLite's online backup, written beside OUT and renamed into\n"
    "place when complete, and copies the search index (OUT.index) when it is current;\n"
    "otherwise OUT builds its index when it is first opened. OUT must not exist.\n";

char const kExitStatus[] =
    "Exit status: 0 written, 2 bad command line, 3 the catalog is missing or could not\n"
    "be read, 4 OUT exists or could not be written (nothing is left at OUT).\n";

class CatalogBackupCommand : public Command {
 public:
  CatalogBackupCommand()
      : Command({"catalog backup", "CATALOG OUT", "a consistent copy of a catalog in use",
                 {"[options] CATALOG OUT"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("-q,--quiet", quiet_, "print nothing when the copy is written");
    AddHelpOption(app);
    TakeArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 2) FailUsage("name the catalog and the new file to write");
    std::string const& out = Arguments()[1];
    // Declared outside the try block because the message further down still needs indexCopied once
    // the copy has succeeded.
    catalog::BackupResult result;
    try {
      result = catalog::BackupCatalog(Arguments()[0], out);
    } catch (catalog::CatalogError const& error) {
      throw CatalogFailure(error);
    }
    // A copy without its index still counts as a success: indexCopied changes the wording of the
    // message, and the exit status is kExitOk either way.
    if (!quiet_)
      std::printf("%s: written (%s)\n", EscapeText(out).c_str(),
                  result.indexCopied ? "with its index" : "its index is built when first opened");
    FinishStandardOutput();
    return kExitOk;
  }

 private:
  bool quiet_ = false;
};

CommandRegistration<CatalogBackupCommand> const kRegistration(6);

}  // namespace

}  // namespace mirel_tool
