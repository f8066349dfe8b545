/*
 * Gives DataObject its fallback bodies: the retain methods and GetDataType answer -1, Render
 * answers 0, and no count is kept.
 */
#include <mirel/core/DataObject.h>

namespace korvane::mirel {

int DataObject::Retain() { return -1; }
int DataObject::Release() { return -1; }
int DataObject::GetRetainCount() { return -1; }
int DataObject::Render(DataType const*, long long, void const*, int, long long) { return 0; }
int DataObject::GetDataType(DataType*, int) { return -1; }
DataObject::~DataObject() = default;

}  // namespace korvane::mirel
