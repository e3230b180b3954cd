// The publishers whose signature an installer must carry before this elevated process runs it.
#pragma once

// Release builds pass the maker's own certificate subject names, separated by "|", e.g.
// -DQX_ALLOWED_PUBLISHERS=L"\"Maker Ltd.|Maker Ltd. (2027)\"". The development value is the
// publisher of the build's test signing (scripts/make-test-signing.sh).
#ifndef QX_ALLOWED_PUBLISHERS
#define QX_ALLOWED_PUBLISHERS L"QXPlayer Technology Co., Ltd."
#endif

constexpr wchar_t kAllowedPublishers[] = QX_ALLOWED_PUBLISHERS;
