// The file format of events that could not be sent: encode and decode, with its bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unsentreports {

// "QXUR", then version, record count, records (each a 32-bit length and the event's JSON object text),
// then a CRC-32 of everything before it. Integers are little-endian.
constexpr char kMagic[4] = {'Q', 'X', 'U', 'R'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxRecords = 200;
constexpr uint32_t kMaxRecordBytes = 16384;
constexpr uint32_t kMaxPayloadBytes = 131072;  // all records' texts together
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kMaxFileBytes = kHeaderBytes + kMaxRecords * 4 + kMaxPayloadBytes + 4;

// Drops the oldest records (and any single record over its own bound) until the rest fits the bounds;
// returns how many were dropped.
uint32_t keepWithinBounds(std::vector<std::string>& records);
// False when the records do not fit the bounds or one is not a JSON object.
bool encode(const std::vector<std::string>& records, std::string& bytes);
// All or nothing: false, records empty, for anything that encode would not have written.
bool decode(const std::string& bytes, std::vector<std::string>& records);
// CRC-32 (IEEE 802.3, as in ZIP).
uint32_t crc32(const char* data, size_t size);

}  // namespace unsentreports
