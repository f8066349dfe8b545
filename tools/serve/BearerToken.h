#pragma once

#include <string>

namespace mirel_tool {

// What the Authorization header of a request that changes the catalog says.
enum class Authorization {
  kGranted,
  kMissing,    // no Authorization header: 401
  kMalformed,  // not "Bearer TOKEN": 401
  kWrong,      // a token, but not the service's: 403
  kDisabled,   // the service runs without a token: writes are refused (403)
};

// The token that allows writes, read once from --token-file.
class BearerToken {
 public:
  BearerToken() = default;  // no token: every write is refused
  // Reads the token from the first line of the file (surrounding white
  // space dropped). Throws ToolError when the file cannot be read, is empty,
  // or holds characters a bearer token cannot have. Warns on standard error
  // when others than the owner may read the file.
  static BearerToken FromFile(std::string const& path);

  bool Enabled() const { return !token_.empty(); }
  // Checks an Authorization header's value ("" when absent); the token is
  // compared in time that does not depend on where it differs.
  Authorization Check(std::string const& header, bool present) const;

 private:
  std::string token_;
};

// True when `given` equals `expected`, in time that depends only on the
// length of `expected`.
bool ConstantTimeEquals(std::string const& given, std::string const& expected);

}  // namespace mirel_tool
