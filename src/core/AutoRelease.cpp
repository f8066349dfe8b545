/*
 * Instantiates AutoRelease for DataStream, so its member definitions are emitted here.
 */
#include <mirel/core/AutoRelease.h>

#include <mirel/streams/DataStream.h>

namespace korvane::mirel {

template class AutoRelease<DataStream>;

}  // namespace korvane::mirel
