#pragma once

// Every public declaration of libmirelbase.

#include "core/Export.h"
#include "core/DataType.h"
#include "core/DataObject.h"
#include "core/TraceCounter.h"
#include "core/AutoRelease.h"
#include "core/ResultCode.h"
#include "core/Reason.h"
#include "core/MemoryPage.h"
#include "core/ThreadCount.h"

#include "api/ClassFactory.h"
#include "api/BufferFunctions.h"
#include "api/HashFunctions.h"
#include "api/Version.h"

#include "engine/HashFormat.h"
#include "engine/Transform.h"
#include "engine/AudioBuffer.h"
#include "engine/AudioHash1.h"
#include "engine/SimdPath.h"

#include "store/DataBuffer.h"
#include "store/DataHeader.h"
#include "store/HashFile.h"
#include "store/MatchRegion.h"
#include "store/Alignment.h"
#include "store/FingerprintMatch.h"
#include "store/HashBuffer.h"
#include "store/BufferHandle.h"

#include "streams/DataStream.h"
#include "streams/BinaryFile.h"
#include "streams/DataSource.h"
#include "streams/AudioFile.h"

#include "fingerprint/Analysis.h"
#include "fingerprint/PcmView.h"
#include "fingerprint/Fingerprinter.h"
