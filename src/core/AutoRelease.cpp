#include "AutoRelease.h"

#include "../streams/DataStream.h"

namespace korvane::mirel {

template class AutoRelease<DataStream>;

}  // namespace korvane::mirel
