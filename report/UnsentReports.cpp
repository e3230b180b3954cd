// The file format of events that could not be sent: encode and decode, with its bounds.
#include "report/UnsentReports.h"

#include <rapidjson/document.h>

#include <cstring>
#include <iterator>
#include <new>

namespace unsentreports {

namespace {

// Writes the lowest byte first whatever the machine's own order: 300 (0x12C) becomes 2C 01 00 00.
void putU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller must have checked that four bytes exist at this position. Going through unsigned char
// keeps a byte such as 0x9C from being sign-extended into the higher bits.
uint32_t getU32(const std::string& in, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// Records go verbatim into a batch's JSON array, so each must be one whole JSON object. Anyone may have
// written the file: the iterative parser keeps deep nesting off the stack, within the record's bound.
bool isRecord(const std::string& text) {
    if (text.empty() || text.size() > kMaxRecordBytes || text.find('\0') != std::string::npos) return false;
    rapidjson::Document doc;
    try {
        doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !doc.HasParseError() && doc.IsObject();
}

}  // namespace

uint32_t crc32(const char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t keepWithinBounds(std::vector<std::string>& records) {
    const size_t before = records.size();
    std::vector<std::string> kept;
    uint64_t payload = 0;
    // From the newest back, so that what is dropped is the oldest.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        // An empty or oversized record is passed over without ending the walk, but still counts as
        // dropped.
        if (it->empty() || it->size() > kMaxRecordBytes) continue;
        // Stopping here, rather than trying smaller older records, leaves no gap at the boundary.
        // With records of 16384 bytes each, eight fill the payload and the ninth from the end is
        // dropped.
        if (kept.size() == kMaxRecords || payload + it->size() > kMaxPayloadBytes) break;
        payload += it->size();
        kept.push_back(std::move(*it));
    }
    // kept was filled newest first, so reading it backwards restores oldest first.
    records.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    return static_cast<uint32_t>(before - records.size());
}

bool encode(const std::vector<std::string>& records, std::string& bytes) {
    bytes.clear();
    if (records.size() > kMaxRecords) return false;
    uint64_t payload = 0;
    for (const std::string& record : records) {
        // All records are checked before the first byte is written, so a refusal leaves bytes
        // empty.
        if (!isRecord(record)) return false;
        payload += record.size();
    }
    if (payload > kMaxPayloadBytes) return false;
    bytes.append(kMagic, sizeof(kMagic));
    putU32(bytes, kVersion);
    putU32(bytes, static_cast<uint32_t>(records.size()));
    for (const std::string& record : records) {
        putU32(bytes, static_cast<uint32_t>(record.size()));
        bytes += record;
    }
    // The checksum is computed before its own four bytes are appended. A single record "{}" gives
    // 12 + 4 + 2 + 4 = 22 bytes.
    putU32(bytes, crc32(bytes.data(), bytes.size()));
    return true;
}

bool decode(const std::string& bytes, std::vector<std::string>& records) {
    records.clear();
    // The smallest valid file is 16 bytes: a header with count zero and the checksum.
    if (bytes.size() < kHeaderBytes + 4 || bytes.size() > kMaxFileBytes) return false;
    if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0 || getU32(bytes, 4) != kVersion) return false;
    const size_t body = bytes.size() - 4;
    if (crc32(bytes.data(), body) != getU32(bytes, body)) return false;
    const uint32_t count = getU32(bytes, 8);
    if (count > kMaxRecords) return false;
    std::vector<std::string> read;
    uint64_t payload = 0;
    size_t at = kHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        // at starts at 12 and stays at or below body, so this subtraction cannot wrap. Comparing
        // the length with what remains also avoids an overflowing at + length.
        if (body - at < 4) return false;
        const uint32_t length = getU32(bytes, at);
        at += 4;
        if (length > body - at) return false;
        read.push_back(bytes.substr(at, length));
        at += length;
        payload += length;
        if (payload > kMaxPayloadBytes || !isRecord(read.back())) return false;
    }
    if (at != body) return false;  // bytes left over between the last record and the checksum
    // The caller's list is filled only after every check has passed.
    records = std::move(read);
    return true;
}

}  // namespace unsentreports
