#include <mirel/core/ResultCode.h>

#include <sstream>

namespace korvane::mirel {

namespace {

// The four fields of a negative result code.
struct CodeFields {
  unsigned int codeClass;  // bits 31-28
  unsigned int subject;    // bits 27-24
  unsigned int attribute;  // bits 23-20
  unsigned int detail;     // bits 19-0
};

CodeFields SplitCode(int code) {
  auto const bits = static_cast<unsigned int>(code);
  return {bits >> 28, (bits >> 24) & 0xFu, (bits >> 20) & 0xFu, bits & 0xFFFFFu};
}

// Class words carry no trailing blank; classes 0x8 and 0x9 have no word.
char const* ClassPiece(unsigned int codeClass) {
  switch (codeClass) {
    case 0x0: return "success";
    case 0xA: return "timeout or stale";
    case 0xB: return "truncated";
    case 0xC: return "invalid";
    case 0xD: return "void";
    case 0xF: return "aborted";
    default: return "";
  }
}

// Class 0xE reads as a verb chosen by the subject. The verb keeps its
// trailing blank, so it is followed by two blanks when the subject has a
// word of its own.
char const* FailedToPiece(unsigned int subject) {
  switch (subject) {
    case 0x2: return "failed to open ";
    case 0xA: return "failed to allocate ";
    case 0x1: return "failed to process ";
    default: return "failed to create ";
  }
}

char const* SubjectPiece(unsigned int subject) {
  switch (subject) {
    case 0x1: return " parameter";
    case 0x2: return " stream";
    case 0x5: return " thread";
    case 0x6: return " object";
    case 0x8: return " index";
    case 0x9: return " data sample";
    case 0xA: return " memory";
    case 0xF: return " process";
    default: return "";
  }
}

char const* AttributePiece(unsigned int attribute) {
  switch (attribute) {
    case 0x1: return " value";
    case 0x2: return " name";
    case 0x3: return " size";
    case 0x5: return " range";
    case 0x6: return " pointer";
    case 0x7: return " handle";
    case 0x8: return " state";
    case 0x9: return " header";
    case 0xA: return " buffer";
    case 0xB: return " input";
    case 0xC: return " output";
    case 0xD: return " type";
    case 0xF: return " result";
    default: return "";
  }
}

}  // namespace

std::string ResultText(int code) {
  std::ostringstream text;
  if (code > 0) {
    text << "result " << code;
    return text.str();
  }
  CodeFields const fields = SplitCode(code);
  text << (fields.codeClass == 0xE ? FailedToPiece(fields.subject) : ClassPiece(fields.codeClass));
  text << SubjectPiece(fields.subject) << AttributePiece(fields.attribute);
  if (fields.detail != 0) text << ", code " << fields.detail;
  return text.str();
}

}  // namespace korvane::mirel
