#include "TextEscape.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace mirel_tool {

namespace {

constexpr long kNotUtf8 = -1;

// Calls `visit` for each UTF-8 character of `text` with its code point and
// its bytes, and for each byte that is not part of one with kNotUtf8. The
// decoding is the C library's (iconv), which refuses overlong forms,
// surrogates and code points above U+10FFFF.
void ForEachCharacter(std::string const& text,
                      std::function<void(long code, char const* bytes, size_t length)> const& visit) {
  iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1)) {
    for (char const& byte : text)
      visit(static_cast<unsigned char>(byte) < 0x80 ? byte : kNotUtf8, &byte, 1);
    return;
  }
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    unsigned char out[4];
    char* outAt = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    char* const start = in;
    iconv(decoder, &in, &inLeft, &outAt, &outLeft);
    if (outLeft == 0) {
      long code = out[0] | out[1] << 8 | out[2] << 16 | static_cast<long>(out[3]) << 24;
      visit(code, start, static_cast<size_t>(in - start));
    } else {
      // EILSEQ or EINVAL: the byte at `in` starts no character.
      visit(kNotUtf8, in, 1);
      ++in;
      --inLeft;
      iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(decoder);
}

bool IsControl(long code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

void AppendHexBytes(std::string& out, char const* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(bytes[i]));
    out += escaped;
  }
}

}  // namespace

std::string EscapeText(std::string const& text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](long code, char const* bytes, size_t length) {
    switch (code) {
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\r':
        out += "\\r";
        return;
      default:
        if (code == kNotUtf8 || IsControl(code)) {
          AppendHexBytes(out, bytes, length);
        } else {
          out.append(bytes, length);
        }
    }
  });
  return out;
}

bool IsUtf8(std::string const& text) {
  bool valid = true;
  ForEachCharacter(text, [&](long code, char const*, size_t) { valid = valid && code != kNotUtf8; });
  return valid;
}

}  // namespace mirel_tool
