#pragma once

// Why an operation failed, in one word that every front end gives alike: the
// command's --json errors ("reason"), the service's error bodies
// ({"error": text, "reason": word}) and the Python package's exceptions
// (`.reason`). The text beside it says the same to a person; the word is for
// programs, and a word once given keeps its meaning.

#include "Export.h"

namespace korvane::mirel {

enum class Reason {
  kInvalidArgument,  // invalid_argument: an option, name or value that is not accepted
  kMissing,          // missing: no such file or catalog
  kIo,               // io: the file system refused (permissions, a read or write error)
  kFull,             // full: no room left (the disk, or the catalog's blocks)
  kNotACatalog,      // not_a_catalog: the file is no catalog
  kNewerSchema,      // newer_schema: the catalog was written by a newer version
  kCorrupt,          // corrupt: a catalog, hash file or audio file that is damaged
  kNameTaken,        // name_taken: a track of that name is already in the catalog
  kNoSuchTrack,      // no_such_track: no track of that name or id
  kNotAudio,         // not_audio: the file is no audio a decoder reads
  kNotAHashFile,     // not_a_hash_file: the file is no hash file
  kTruncated,        // truncated: the file ends before what it announces
  kTooShort,         // too_short: too little audio or too few blocks
  kTooLong,          // too_long: more audio or blocks than the operation takes
  kTooLarge,         // too_large: a request body above the service's limit
  kUnauthorized,     // unauthorized: a change without the credentials it needs
  kForbidden,        // forbidden: a change the service does not allow
  kNotFound,         // not_found: no such resource (a path of the service)
  kTimeout,          // timeout: the input did not arrive in time
  kBusy,             // busy: no capacity now; the same request may work later
  kOutOfMemory,      // out_of_memory
  kInternal,         // internal: a fault of the program itself
};

// The word of a reason, e.g. "not_a_catalog".
MIREL_API char const* ReasonWord(Reason reason);

// The reason of one of the library's negative result codes (ResultCode.h):
// refused parameters are invalid_argument, a file without a hash file's
// header not_a_hash_file, one whose header is damaged corrupt, one that ends
// before its header says truncated, one without blocks too_short, and so on.
MIREL_API Reason ReasonOfResult(int code);

}  // namespace korvane::mirel
