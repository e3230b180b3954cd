// Resource ids of the program's own resources.
#pragma once

#define IDI_QXDOWNLOADER 108
#define QX_VERSION_TEXT "26.04.01"
#define QX_VERSION_WTEXT L"26.04.01"
