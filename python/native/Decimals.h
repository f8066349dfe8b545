#pragma once

namespace mirel_python {

// The value of the decimal text the mirel command prints for it with
// `decimals` places (printf's rounding of the exact double, then read back),
// so that Python gives the very numbers of the command's --json; no
// negative zero. NaN and infinities stay as they are.
double Rounded(double value, int decimals);

}  // namespace mirel_python
