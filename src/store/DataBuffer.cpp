/*
 * Default behaviour for buffers that do not support an operation: nothing is changed, and the
 * result is zero, null or -1. Callers rely on these values to stop early.
 */
#include <mirel/store/DataBuffer.h>

namespace korvane::mirel {

DataBuffer::~DataBuffer() = default;
// AudioHashOf takes a result of 0 or less as failure.
int DataBuffer::Allocate(int, int) { return 0; }
int DataBuffer::Free() { return -1; }
int DataBuffer::GetSampleRate() { return 0; }
int DataBuffer::GetStrideSize() { return 0; }
int DataBuffer::Load(DataStream*, int) { return -1; }
int DataBuffer::Save(DataStream*, int) { return -1; }
int DataBuffer::GetBlockSize() { return 0; }
// With no blocks, HashWordsOf returns no words.
int DataBuffer::GetBlockCount() { return 0; }
int DataBuffer::SetBlockCount(int, int) { return -1; }
int DataBuffer::Create(DataBuffer**, int) { return 0; }
int DataBuffer::GetStatus(int) { return 0; }
int DataBuffer::SetStatus(int) { return 0; }
unsigned char* DataBuffer::GetSample(int) { return nullptr; }
// HashWordsOf stops at the first null block.
unsigned char* DataBuffer::operator[](int) { return nullptr; }
long long DataBuffer::GetBlockDuration(int) { return 0; }
int DataBuffer::GetMerit(int, double*, int) { return 0; }
int DataBuffer::SetMerit(int, double*, int) { return 0; }

DataRecord::~DataRecord() = default;
int DataRecord::GetInputLength() { return 0; }

}  // namespace korvane::mirel
