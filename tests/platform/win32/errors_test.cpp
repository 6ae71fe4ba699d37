#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(ErrorNames, CodesOfEveryFamilyMapToTheirNames) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0x00000000u, "S_OK"},
      {0x00000001u, "S_FALSE"},
      {0x80004005u, "E_FAIL"},
      {0x8007000Eu, "E_OUTOFMEMORY"},  // a Win32 code in HRESULT form that COM names itself
      {0x80070057u, "E_INVALIDARG"},
      {0x88760868u, "D3DERR_DEVICELOST"},
      {0x88760869u, "D3DERR_DEVICENOTRESET"},
      {0x8876086Cu, "D3DERR_INVALIDCALL"},
      {0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY"},
      {0x88760826u, "D3DERR_CONFLICTINGTEXTUREPALETTE"},
      {0x88760B59u, "D3DXERR_INVALIDDATA"},
      {0x88780096u, "DSERR_BUFFERLOST"},
      {0x8878000Au, "DSERR_ALLOCATED"},
      {0x0878000Au, "DS_NO_VIRTUALIZATION"},
      {2u, "ERROR_FILE_NOT_FOUND"},
      {0x80070002u, "ERROR_FILE_NOT_FOUND"},  // HRESULT_FROM_WIN32
      {183u, "ERROR_ALREADY_EXISTS"},
      {997u, "ERROR_IO_PENDING"},
      {258u, "WAIT_TIMEOUT"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DXGetErrorStringA(static_cast<HRESULT>(c.code)), c.name) << std::hex << c.code;
  }
}

TEST(ErrorNames, UnknownCodeIsPrintedAsHex) {
  EXPECT_STREQ(DXGetErrorStringA(static_cast<HRESULT>(0x8123ABCDu)), "0x8123ABCD");
  EXPECT_EQ(platform::FindErrorName(static_cast<HRESULT>(0x8123ABCDu)), nullptr);
}

// The system's text of the failure a code stands for: the system's own
// reason, one line ending in a line break (none with a width limit).
TEST(FormatMessage, GivesTheSystemsReasonForAFailure) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const struct {
    DWORD code;
    int error;
  } cases[] = {{ERROR_DISK_FULL, ENOSPC}, {ERROR_WRITE_PROTECT, EROFS}, {ERROR_ACCESS_DENIED, EACCES}};
  for (const auto& c : cases) {
    char text[128] = {};
    const std::string reason = std::strerror(c.error);
    EXPECT_EQ(FormatMessageA(flags, nullptr, c.code, 0, text, sizeof text, nullptr), reason.size() + 2) << c.code;
    EXPECT_EQ(std::string(text), reason + "\r\n");
    EXPECT_EQ(FormatMessageA(flags | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, c.code, 0, text, sizeof text, nullptr),
              reason.size());
    EXPECT_EQ(std::string(text), reason);
  }
  char text[128] = {};
  // A code that stands for no failure of the system, and a buffer too small.
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_CANTWRITE, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_DISK_FULL, 0, text, 4, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByOther = 1234;
  std::thread([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
