/*
 * Loads the token that allows writes and checks Authorization headers against it. FromFile and
 * Check apply the same trimming and character rules, so a token that loads can also be sent. Check
 * narrows down in steps, from disabled through missing and malformed, and compares tokens only
 * once the header has the right form.
 */
#include "BearerToken.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "../common/Files.h"
#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

// RFC 6750 b64token: letters, digits and -._~+/ with '=' padding at the end.
bool IsTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Text of white space alone gives "". Including '\r' lets a token file with Windows line ends
// work, since getline leaves that character in place.
std::string Trimmed(std::string const& text) {
  char const* const space = " \t\r\n";
  std::string::size_type const first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool EqualsIgnoringCase(std::string const& a, char const* b) {
  std::string::size_type i = 0;
  for (; i < a.size() && b[i]; ++i) {
    // Folds ASCII letters by hand, so the locale has no influence: 'B' (66) becomes 'b' (98).
    char const x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    char const y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  // Both must end together; "bear" against "bearer" stops early and is unequal.
  return i == a.size() && !b[i];
}

}  // namespace

bool ConstantTimeEquals(std::string const& given, std::string const& expected) {
  // A length mismatch sets a bit that the loop, which only ORs, can never clear.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::string::size_type i = 0; i < expected.size(); ++i) {
    // The index wraps so that a short `given` still costs a full pass: "ab" against "abcd" reads
    // a, b, a, b. An empty one reads as 0, since a remainder by zero is undefined.
    unsigned char const g = given.empty() ? 0 : static_cast<unsigned char>(given[i % given.size()]);
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

BearerToken BearerToken::FromFile(std::string const& path) {
  CheckInputFile(path);
  std::ifstream file(path, std::ios::binary);
  if (!file) FailInput(path, "cannot be read: " + SystemReason(errno), ReasonOfErrno(errno));
  std::string line;
  std::getline(file, line);
  BearerToken token;
  token.token_ = Trimmed(line);
  if (token.token_.empty()) FailInput(path, "holds no token on its first line", Reason::kInvalidArgument);
  for (char c : token.token_) {
    if (!IsTokenCharacter(c))
      FailInput(path, "the token may hold only letters, digits and -._~+/=", Reason::kInvalidArgument);
  }
  struct stat info {};
  // Any permission bit for group or others triggers the warning: 0640 does, 0600 does not. The
  // token is used either way, and a failing stat merely skips the warning.
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::fprintf(stderr, "mirel serve: warning: %s may be read by others than its owner (chmod 600)\n",
                 EscapeText(path).c_str());
  }
  return token;
}

Authorization BearerToken::Check(std::string const& header, bool present) const {
  // Has to come first: without a token, token_ is empty and there is nothing to compare with.
  if (!Enabled()) return Authorization::kDisabled;
  if (!present) return Authorization::kMissing;
  std::string const value = Trimmed(header);
  std::string::size_type const space = value.find(' ');
  if (space == std::string::npos || !EqualsIgnoringCase(value.substr(0, space), "bearer"))
    return Authorization::kMalformed;
  // Extra spaces after the scheme are dropped, while a space inside the token fails the character
  // test below.
  std::string const given = Trimmed(value.substr(space + 1));
  if (given.empty()) return Authorization::kMalformed;
  for (char c : given) {
    if (!IsTokenCharacter(c)) return Authorization::kMalformed;
  }
  return ConstantTimeEquals(given, token_) ? Authorization::kGranted : Authorization::kWrong;
}

}  // namespace mirel_tool
