#include "ContainerEnd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mirel_tool {

namespace {

std::uint64_t Little(unsigned char const* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

std::uint64_t Big(unsigned char const* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

bool ReadExactly(FileReader& file, long long offset, unsigned char* buffer, long size) {
  return file.ReadAt(offset, buffer, size) == size;
}

std::string Overrun(char const* chunk, long long end, long long length) {
  if (end <= length) return "";
  return std::string("the file ends early (truncated): the ") + chunk + " data chunk is " +
         std::to_string(end - length) + " bytes longer than the file";
}

constexpr int kMostChunks = 4096;

// RIFF WAVE: chunks of a four-letter name, a 32-bit little-endian size and
// the data, padded to an even length. A data size of 0 or 0xFFFFFFFF is what
// streaming writers leave: the length is unknown.
std::string WavEnd(FileReader& file) {
  unsigned char head[12];
  if (!ReadExactly(file, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return "";
  long long position = 12;
  for (int i = 0; i < kMostChunks && position < file.Length(); ++i) {
    unsigned char chunk[8];
    if (!ReadExactly(file, position, chunk, 8)) return "";
    long long const size = static_cast<long long>(Little(chunk + 4, 4));
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (size == 0 || size == 0xFFFFFFFFLL) return "";
      return Overrun("WAV", position + 8 + size, file.Length());
    }
    position += 8 + size + (size & 1);
  }
  return "";
}

// Sony Wave64: chunks named by 16-byte GUIDs, each with a 64-bit
// little-endian size that counts its own 24-byte header, aligned to 8 bytes.
std::string Wave64End(FileReader& file) {
  static unsigned char const kRiff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                          0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  static unsigned char const kData[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                          0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  unsigned char head[40];
  if (!ReadExactly(file, 0, head, 40) || std::memcmp(head, kRiff, 16) != 0) return "";
  long long position = 40;
  for (int i = 0; i < kMostChunks && position < file.Length(); ++i) {
    unsigned char chunk[24];
    if (!ReadExactly(file, position, chunk, 24)) return "";
    std::uint64_t const size = Little(chunk + 16, 8);
    if (size < 24 || size > (1ULL << 62)) return "";
    if (std::memcmp(chunk, kData, 16) == 0)
      return Overrun("Wave64", position + static_cast<long long>(size), file.Length());
    position += static_cast<long long>((size + 7) & ~7ULL);
  }
  return "";
}

// CAF: "caff", version and flags, then chunks of a four-letter type and a
// 64-bit big-endian size. A data size of -1 runs to the end of the file.
std::string CafEnd(FileReader& file) {
  unsigned char head[8];
  if (!ReadExactly(file, 0, head, 8) || std::memcmp(head, "caff", 4) != 0) return "";
  long long position = 8;
  for (int i = 0; i < kMostChunks && position < file.Length(); ++i) {
    unsigned char chunk[12];
    if (!ReadExactly(file, position, chunk, 12)) return "";
    auto const size = static_cast<long long>(Big(chunk + 4, 8));
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (size < 0) return "";
      return Overrun("CAF", position + 12 + size, file.Length());
    }
    if (size < 0) return "";
    position += 12 + size;
  }
  return "";
}

// MP3: after an ID3v2 tag, the first frame of a file from LAME or FFmpeg
// carries a Xing (or Info) header whose byte count runs from that frame to
// the end of the audio. (FFmpeg ignores it when it cannot see the file's
// size, as on a pipe.)
std::string Mp3End(FileReader& file) {
  unsigned char head[10];
  if (!ReadExactly(file, 0, head, 10)) return "";
  long long frame = 0;
  if (std::memcmp(head, "ID3", 3) == 0) {
    frame = 10 + (head[6] << 21 | head[7] << 14 | head[8] << 7 | head[9]);
    if (head[5] & 0x10) frame += 10;  // a footer follows the tag
  }
  unsigned char first[64];
  if (!ReadExactly(file, frame, first, sizeof first) || first[0] != 0xFF || (first[1] & 0xE0) != 0xE0)
    return "";
  for (size_t at = 4; at + 16 <= sizeof first; ++at) {
    if (std::memcmp(first + at, "Xing", 4) != 0 && std::memcmp(first + at, "Info", 4) != 0)
      continue;
    std::uint64_t const flags = Big(first + at + 4, 4);
    if (!(flags & 0x2)) return "";
    size_t const bytesAt = at + 8 + ((flags & 0x1) ? 4 : 0);
    long long const bytes = static_cast<long long>(Big(first + bytesAt, 4));
    if (bytes <= 0 || frame + bytes <= file.Length()) return "";
    return "the file ends early (truncated): its MP3 header announces " +
           std::to_string(frame + bytes - file.Length()) + " more bytes";
  }
  return "";
}

// ---------------------------------------------------------------------- Ogg

std::uint32_t OggCrc(unsigned char const* page, size_t length) {
  static std::uint32_t table[256];
  static bool const ready = [] {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
    return true;
  }();
  (void)ready;
  std::uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char const byte = (i >= 22 && i < 26) ? 0 : page[i];  // the CRC field counts as 0
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc;
}

// The length of the Ogg page at `at` in `bytes`: 0 when it runs past the
// end, -1 when no page starts there.
long long OggPageLength(std::vector<unsigned char> const& bytes, size_t at) {
  size_t const left = bytes.size() - at;
  if (left < 4 || std::memcmp(&bytes[at], "OggS", 4) != 0) return -1;
  if (left < 27) return 0;
  if (bytes[at + 4] != 0) return -1;
  size_t const segments = bytes[at + 26];
  if (left < 27 + segments) return 0;
  size_t length = 27 + segments;
  for (size_t i = 0; i < segments; ++i) length += bytes[at + 27 + i];
  return length > left ? 0 : static_cast<long long>(length);
}

// From the first page of the last 64 to 128 KiB (what a pipe keeps of its
// end) whose checksum holds, the pages must follow one another to the end
// of the file, and the last must mark the end of the stream.
std::string OggEnd(FileReader& file) {
  long long const length = file.Length();
  long long const span = std::min<long long>(2 * FileReader::kKeptBytes, file.KeptEnd());
  long long const start = length - span;
  std::vector<unsigned char> bytes(static_cast<size_t>(length - start));
  if (bytes.empty() || !ReadExactly(file, start, bytes.data(), static_cast<long>(bytes.size())))
    return "";
  for (size_t at = 0; at + 27 <= bytes.size(); ++at) {
    long long const page = OggPageLength(bytes, at);
    if (page <= 0 || OggCrc(&bytes[at], static_cast<size_t>(page)) != Little(&bytes[at + 22], 4))
      continue;
    unsigned char flags = 0;
    size_t next = at;
    for (;;) {
      long long const size = OggPageLength(bytes, next);
      if (size < 0) break;  // no page here: the sync word was by chance
      if (size == 0) return "the file ends early (truncated): its last Ogg page is cut off";
      flags = bytes[next + 5];
      next += static_cast<size_t>(size);
      if (next == bytes.size()) {
        if (flags & 0x04) return "";
        return "the file ends early (truncated): its last Ogg page does not end the stream";
      }
    }
  }
  return "";
}

}  // namespace

std::string MissingEnd(FileReader& file, std::string const& container) {
  if (file.Length() <= 0) return "";
  if (container == "wav") return WavEnd(file);
  if (container == "w64") return Wave64End(file);
  if (container == "caf") return CafEnd(file);
  if (container == "ogg") return OggEnd(file);
  if (container == "mp3") return Mp3End(file);
  return "";
}

}  // namespace mirel_tool
