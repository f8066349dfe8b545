#pragma once

#include <string>

#include "Export.h"

namespace korvane::mirel {

// Result codes. Positive results are successes carrying a value, 0 is plain
// success, -1 a plain failure. Other negative codes pack four fields:
//   bits 31-28 class, 27-24 subject, 23-20 attribute, 19-0 detail.
// The detail number is unique per check, so a code tells where it arose.
constexpr int kFailure = -1;
constexpr int kCreatedHash = 170;    // 0xAA: an audio hash was created
constexpr int kCreatedBuffer = 166;  // 0xA6: a hash buffer was cloned

constexpr int kInvalidParameterValue784 = static_cast<int>(0xC1100310u);  // invalid parameter value, code 784
constexpr int kInvalidParameterValue794 = static_cast<int>(0xC110031Au);  // invalid parameter value, code 794
constexpr int kInvalidParameterValue806 = static_cast<int>(0xC1100326u);  // invalid parameter value, code 806
constexpr int kInvalidParameterName485 = static_cast<int>(0xC12001E5u);  // invalid parameter name, code 485
constexpr int kInvalidParameterName490 = static_cast<int>(0xC12001EAu);  // invalid parameter name, code 490
constexpr int kInvalidStreamHeader901 = static_cast<int>(0xC2900385u);  // invalid stream header, code 901
constexpr int kInvalidStreamHeader902 = static_cast<int>(0xC2900386u);  // invalid stream header, code 902
constexpr int kInvalidStreamHeader903 = static_cast<int>(0xC2900387u);  // invalid stream header, code 903
constexpr int kInvalidStreamInput523 = static_cast<int>(0xC2B0020Bu);  // invalid stream input, code 523
constexpr int kInvalidStreamInput548 = static_cast<int>(0xC2B00224u);  // invalid stream input, code 548
constexpr int kInvalidStreamOutput477 = static_cast<int>(0xC2C001DDu);  // invalid stream output, code 477
constexpr int kInvalidStreamOutput479 = static_cast<int>(0xC2C001DFu);  // invalid stream output, code 479
constexpr int kInvalidObjectValue303 = static_cast<int>(0xC610012Fu);  // invalid object value, code 303
constexpr int kInvalidObjectValue306 = static_cast<int>(0xC6100132u);  // invalid object value, code 306
constexpr int kInvalidObjectName170 = static_cast<int>(0xC62000AAu);  // invalid object name, code 170
constexpr int kInvalidObjectName212 = static_cast<int>(0xC62000D4u);  // invalid object name, code 212
constexpr int kInvalidObjectHandle167 = static_cast<int>(0xC67000A7u);  // invalid object handle, code 167
constexpr int kInvalidObjectHandle209 = static_cast<int>(0xC67000D1u);  // invalid object handle, code 209
constexpr int kInvalidObjectHandle311 = static_cast<int>(0xC6700137u);  // invalid object handle, code 311
constexpr int kInvalidObjectState285 = static_cast<int>(0xC680011Du);  // invalid object state, code 285
constexpr int kInvalidObjectState514 = static_cast<int>(0xC6800202u);  // invalid object state, code 514
constexpr int kInvalidObjectType158 = static_cast<int>(0xC6D0009Eu);  // invalid object type, code 158
constexpr int kInvalidObjectType217 = static_cast<int>(0xC6D000D9u);  // invalid object type, code 217
constexpr int kInvalidObjectType259 = static_cast<int>(0xC6D00103u);  // invalid object type, code 259
constexpr int kInvalidObjectType322 = static_cast<int>(0xC6D00142u);  // invalid object type, code 322
constexpr int kInvalidIndexRange869 = static_cast<int>(0xC8500365u);  // invalid index range, code 869
constexpr int kInvalidDataSampleBuffer822 = static_cast<int>(0xC9A00336u);  // invalid data sample buffer, code 822
constexpr int kInvalidDataSampleType765 = static_cast<int>(0xC9D002FDu);  // invalid data sample type, code 765
constexpr int kInvalidMemoryRange529 = static_cast<int>(0xCA500211u);  // invalid memory range, code 529
constexpr int kInvalidMemoryPointer872 = static_cast<int>(0xCA600368u);  // invalid memory pointer, code 872
constexpr int kInvalidMemoryHandle851 = static_cast<int>(0xCA700353u);  // invalid memory handle, code 851
constexpr int kVoidStreamPointer458 = static_cast<int>(0xD26001CAu);  // void stream pointer, code 458
constexpr int kVoidStreamPointer510 = static_cast<int>(0xD26001FEu);  // void stream pointer, code 510
constexpr int kVoidStreamInput520 = static_cast<int>(0xD2B00208u);  // void stream input, code 520
constexpr int kVoidObjectPointer157 = static_cast<int>(0xD660009Du);  // void object pointer, code 157
constexpr int kVoidObjectPointer396 = static_cast<int>(0xD660018Cu);  // void object pointer, code 396
constexpr int kVoidObjectPointer904 = static_cast<int>(0xD6600388u);  // void object pointer, code 904
constexpr int kVoidObjectHandle127 = static_cast<int>(0xD670007Fu);  // void object handle, code 127
constexpr int kVoidMemoryPointer295 = static_cast<int>(0xDA600127u);  // void memory pointer, code 295
constexpr int kVoidMemoryPointer776 = static_cast<int>(0xDA600308u);  // void memory pointer, code 776
constexpr int kFailedOpenStreamInput503 = static_cast<int>(0xE2B001F7u);  // failed to open  stream input, code 503
constexpr int kFailedOpenStreamOutput450 = static_cast<int>(0xE2C001C2u);  // failed to open  stream output, code 450
constexpr int kFailedAllocateMemoryBuffer540 = static_cast<int>(0xEAA0021Cu);  // failed to allocate  memory buffer, code 540

// English text of a result code, such as "invalid object handle, code 167".
MIREL_API std::string ResultText(int code);

}  // namespace korvane::mirel
