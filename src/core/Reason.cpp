/*
 * Turns numeric result codes into a Reason, and a Reason into a fixed word. ReasonOfResult tries
 * exact codes first, then the subject bits of negative codes, and settles on kInternal when
 * neither matches. ReasonWord returns string literals, which stay valid for the whole run and must
 * not be freed.
 */
#include <mirel/core/Reason.h>
#include <mirel/core/ResultCode.h>

namespace korvane::mirel {

char const* ReasonWord(Reason reason) {
  switch (reason) {
    case Reason::kInvalidArgument: return "invalid_argument";
    case Reason::kMissing: return "missing";
    case Reason::kIo: return "io";
    case Reason::kFull: return "full";
    case Reason::kNotACatalog: return "not_a_catalog";
    case Reason::kNewerSchema: return "newer_schema";
    case Reason::kCorrupt: return "corrupt";
    case Reason::kNameTaken: return "name_taken";
    case Reason::kNoSuchTrack: return "no_such_track";
    case Reason::kNotAudio: return "not_audio";
    case Reason::kNotAHashFile: return "not_a_hash_file";
    case Reason::kTruncated: return "truncated";
    case Reason::kTooShort: return "too_short";
    case Reason::kTooLong: return "too_long";
    case Reason::kTooLarge: return "too_large";
    case Reason::kUnauthorized: return "unauthorized";
    case Reason::kForbidden: return "forbidden";
    case Reason::kNotFound: return "not_found";
    case Reason::kTimeout: return "timeout";
    case Reason::kBusy: return "busy";
    case Reason::kOutOfMemory: return "out_of_memory";
    case Reason::kInternal: return "internal";
  }
  // Reached only when the value matches no case above, such as an integer cast to Reason.
  return "internal";
}

Reason ReasonOfResult(int code) {
  switch (code) {
    case kInvalidStreamHeader901:
      return Reason::kNotAHashFile;
    case kInvalidStreamHeader902:
    case kInvalidMemoryRange529:
      return Reason::kCorrupt;
    case kInvalidStreamHeader903:
    case kVoidStreamInput520:
      return Reason::kTooShort;
    case kInvalidStreamInput548:
    case kInvalidStreamInput523:
      return Reason::kTruncated;
    case kFailedOpenStreamInput503:
    case kFailedOpenStreamOutput450:
      return Reason::kIo;
    case kFailedAllocateMemoryBuffer540:
      return Reason::kOutOfMemory;
    default:
      break;
  }
  // The subject of the code (bits 27-20) tells the rest: a parameter the
  // caller gave, or a damaged object or stream.
  unsigned const subject = (static_cast<unsigned>(code) >> 20) & 0xFFu;
  // Without this test a positive code such as 0x01100000 would match subject 0x11 and pass for an
  // invalid argument.
  if (code >= 0) return Reason::kInternal;
  if (subject == 0x11u || subject == 0x12u) return Reason::kInvalidArgument;
  // Unless named above, 0xC2900005 shifts to 0xC29 and masks to 0x29, hence kCorrupt; bits 31-28
  // play no part.
  if (subject == 0x2Bu || subject == 0x29u) return Reason::kCorrupt;
  return Reason::kInternal;
}

}  // namespace korvane::mirel
