// CoCreateGuid: random (version 4) identifiers.
#include "win32/com.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_POINTER;
  uint8_t bytes[16];
  size_t done = 0;
  while (done < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + done, sizeof(bytes) - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return E_FAIL;
    done += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  pguid->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  pguid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  pguid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) pguid->Data4[i] = bytes[8 + i];
  return S_OK;
}
