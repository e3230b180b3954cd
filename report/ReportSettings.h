// What the collection service and this program agree on to sign a batch of events.
// Release builds may pass other values in step with the service (-DQX_REPORT_SIGN_PREFIX=...).
#pragma once

#ifndef QX_REPORT_SIGN_PREFIX
#define QX_REPORT_SIGN_PREFIX "QXcollect"  // nine ASCII characters
#endif
#ifndef QX_REPORT_SIGN_FACTOR
#define QX_REPORT_SIGN_FACTOR 7919ull
#endif

namespace reportsettings {
constexpr char kSignPrefix[] = QX_REPORT_SIGN_PREFIX;
static_assert(sizeof(kSignPrefix) == 10, "the signing prefix has nine characters");
constexpr unsigned long long kSignFactor = QX_REPORT_SIGN_FACTOR;
constexpr unsigned long kWakeIntervalMs = 300000;  // a batch at least every five minutes
}  // namespace reportsettings
