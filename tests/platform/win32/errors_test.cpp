#include <windows.h>

#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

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

// One mapping for every family: the file functions (ErrorFromErrno), and
// the registry and the dump writer, which write (WriteErrorFromErrno), name
// a failure alike, by its most specific code, and FormatMessage gives that
// code the system's own text for the failure.
TEST(ErrnoMapping, AFailureHasTheSameMostSpecificCodeInEveryFamily) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const struct {
    int error;
    DWORD code, writeCode;
    bool ownText;  // FormatMessage gives the code this failure's text
  } cases[] = {
      {EROFS, ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT, true},
      {ENOSPC, ERROR_DISK_FULL, ERROR_DISK_FULL, true},
      {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED, ERROR_DISK_QUOTA_EXCEEDED, true},
      {EFBIG, ERROR_FILE_TOO_LARGE, ERROR_FILE_TOO_LARGE, true},
      {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true},
      {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, false},
      {ELOOP, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, false},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE, true},
      {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, true},
      {EIO, ERROR_READ_FAULT, ERROR_WRITE_FAULT, true},
      {EXDEV, ERROR_GEN_FAILURE, ERROR_CANTWRITE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(platform::ErrorFromErrno(c.error), c.code);
    EXPECT_EQ(platform::WriteErrorFromErrno(c.error), c.writeCode);
    if (!c.ownText) continue;
    for (DWORD code : {c.code, c.writeCode}) {
      char text[128] = {};
      EXPECT_GT(FormatMessageA(flags, nullptr, code, 0, text, sizeof text, nullptr), 0u) << code;
      EXPECT_EQ(std::string(text), std::strerror(c.error == ENOENT && code == ERROR_PATH_NOT_FOUND ? ENOTDIR : c.error));
    }
  }
  EXPECT_EQ(platform::ErrorFromErrno(ENOENT, true), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A real read-only disk (a folder mounted read-only in user and mount
// namespaces of a child, which needs no privileges): creating a file there
// and writing the registry there fail with the same code.
TEST(ErrnoMapping, AReadOnlyDiskIsWriteProtectedForFilesAndTheRegistry) {
  kernel_test::TempDir dir;
  const std::string folder = dir.path(), file = dir / "new.txt";
  const std::string uidMap = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1\n";
  const std::string gidMap = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1\n";
  int codes[2];
  ASSERT_EQ(pipe(codes), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(codes[0]);
    auto put = [](const char* path, const std::string& text) {
      const int fd = open(path, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", uidMap) || !put("/proc/self/gid_map", gidMap) ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      _exit(77);
    DWORD seen[2] = {ERROR_SUCCESS, ERROR_SUCCESS};
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) seen[0] = GetLastError();
    setenv("BQ_REGISTRY_DIR", folder.c_str(), 1);
    HKEY key = nullptr;
    seen[1] = static_cast<DWORD>(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    if (seen[1] == ERROR_SUCCESS) {
      const DWORD one = 1;
      seen[1] = static_cast<DWORD>(
          RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one));
    }
    _exit(write(codes[1], seen, sizeof seen) == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
  }
  close(codes[1]);
  DWORD seen[2] = {};
  const ssize_t got = read(codes[0], seen, sizeof seen);
  close(codes[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespaces here to make a read-only disk";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof seen));
  EXPECT_EQ(seen[0], static_cast<DWORD>(ERROR_WRITE_PROTECT)) << "file";
  EXPECT_EQ(seen[1], static_cast<DWORD>(ERROR_WRITE_PROTECT)) << "registry";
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
