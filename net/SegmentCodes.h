// Every code the two segmented downloaders leave for their callers, one table per stack; the values are the ones reports carry.
#pragma once

#include <cstdint>

namespace qxseg {

struct JoinCodes {
    int32_t createTarget;
    int32_t openPart;
    int32_t writeTarget;
    int32_t wrongTotal;
};

// A step a stack does not have keeps 0, which no failure uses.
struct StackCodes {
    // The size probe.
    int32_t probeSession = 0;
    int32_t probeOpen = 0;
    // The address cannot be split into its parts.
    int32_t crackUrl = 0;
    // A segment.
    int32_t segmentInit = 0;  // the request's session, or the stack's handle
    int32_t connect = 0;
    int32_t openRequest = 0;
    int32_t sendRequest = 0;
    int32_t queryStatus = 0;
    int32_t httpStatus = 0;      // an answer outside 2xx; the system code is the status
    int32_t resumePart = 0;      // a part file to go on with cannot be opened
    int32_t createPart = 0;      // a fresh part file cannot be made
    int32_t read = 0;
    int32_t transfer = 0;        // the stack's own failure; the system code is the stack's
    int32_t writePart = 0;       // a part-file write failed
    int32_t rangeNotServed = 0;  // status 200, or another range, or a range of another file
    int32_t segmentShort = 0;    // the answer ended before the segment did, or ran past it
    JoinCodes join = {0, 0, 0, 0};
};

constexpr StackCodes winInetCodes() {
    StackCodes c;
    c.probeSession = -1;
    c.probeOpen = -2;
    c.crackUrl = -4;
    c.segmentInit = -3;
    c.connect = -5;
    c.openRequest = -6;
    c.sendRequest = -7;
    c.queryStatus = -8;
    c.httpStatus = -9;
    c.resumePart = -10;
    c.createPart = -100;
    c.read = -11;
    c.writePart = -12;
    c.rangeNotServed = -13;
    c.segmentShort = -14;
    c.join = {-20, -21, -22, -23};
    return c;
}

constexpr StackCodes curlCodes() {
    StackCodes c;
    c.crackUrl = -4;
    c.segmentInit = -100;
    c.httpStatus = -103;
    c.resumePart = -101;
    c.createPart = -101;
    c.transfer = -102;
    c.writePart = -104;
    c.rangeNotServed = -105;
    // A short segment is a transfer failure with CURLE_PARTIAL_FILE, as libcurl itself reports one.
    c.segmentShort = -102;
    c.join = {-20, -31, -32, -33};
    return c;
}

constexpr StackCodes kWinInetCodes = winInetCodes();
constexpr StackCodes kCurlCodes = curlCodes();

}  // namespace qxseg
