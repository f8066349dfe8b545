/*
 * Fallback bodies for a stream that supports no operation: each ignores its arguments, touches no
 * state and answers -1, 0 or null.
 */
#include <mirel/streams/DataStream.h>

namespace korvane::mirel {

DataStream::~DataStream() = default;
int DataStream::Open(char const*, char const*, int) { return -1; }
int DataStream::Close() { return -1; }
int DataStream::Read(void*, int) { return -1; }
int DataStream::Write(void const*, int) { return -1; }
char const* DataStream::GetName() { return nullptr; }
long long DataStream::GetLength() { return -1; }
int DataStream::SetDataSink(DataObject*, int) { return -1; }
// Unlike the -1 around it, 0 is no error by DataSource::Process's convention, where negative means
// failure and 0 no bytes.
int DataStream::Process(int) { return 0; }
long long DataStream::Seek(long long) { return -1; }
long long DataStream::Tell() { return -1; }
int DataStream::Flush() { return -1; }
void* DataStream::GetHandle(int) { return nullptr; }
void* DataStream::operator[](int) { return nullptr; }

}  // namespace korvane::mirel
