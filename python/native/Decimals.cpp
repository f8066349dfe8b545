/*
 * Rounds a double by way of its printed text; -0.00004 at four places prints as "-0.0000" and
 * comes back as plain 0.0.
 */
#include "Decimals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mirel_python {

double Rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // The largest double prints 309 digits before the point, so up to 88 decimals still fit with the
  // sign, the point and the terminator.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  double const rounded = std::strtod(text, nullptr);
  return rounded == 0.0 ? 0.0 : rounded;
}

}  // namespace mirel_python
