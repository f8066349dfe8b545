/*
 * Runs a writer callback on a pending file's path, commits only after the callback returns, and
 * rethrows a ToolError from any step as DecodeError.
 */
#include <mirel/decode/OutputFile.h>

#include "../common/ToolError.h"
#include "../common/PendingFile.h"

namespace korvane::mirel::decode {

void WriteOutputFile(std::string const& path,
                     std::function<void(std::string const& writePath)> const& write) {
  try {
    mirel_tool::PendingFile pending(path);
    write(pending.WritePath());
    pending.Commit();
  } catch (mirel_tool::ToolError const& error) {
    throw DecodeError(error.FailureReason(), error.what());
  }
}

}  // namespace korvane::mirel::decode
