// The dump writer: MiniDumpWriteDump and WriteMiniDumpFile, and the reads of
// this process's memory. Everything here runs inside a crash handler, so it
// uses only async-signal-safe calls (open, read, write, lstat, fstat, fcntl,
// fchmod, close, rename, unlink, getpid, process_vm_readv) and the stack walk
// of stack_walk.cpp.
//
// Sections: text formatting, the dump sections, the entry points.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "dump_writer.h"
#include "platform/minidump.h"
#include "win32/errors.h"
#include "win32/file.h"

namespace platform::dbghelp {

// ---------------------------------------------------------------------------
// Text formatting
// ---------------------------------------------------------------------------

void CDumpWriter::Flush() {
  if (m_used && !m_sink(m_target, m_buffer, m_used)) m_ok = false;
  m_used = 0;
}

void CDumpWriter::Bytes(const char* data, size_t size) {
  while (size) {
    if (m_used == sizeof(m_buffer)) Flush();
    size_t n = sizeof(m_buffer) - m_used;
    if (n > size) n = size;
    std::memcpy(m_buffer + m_used, data, n);
    m_used += n;
    data += n;
    size -= n;
  }
}

void CDumpWriter::Text(const char* text) { Bytes(text, std::strlen(text)); }

void CDumpWriter::Hex(uint64_t value, int digits) {
  char text[2 + 16];
  text[0] = '0';
  text[1] = 'x';
  for (int i = digits - 1; i >= 0; --i) {
    text[2 + i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  Bytes(text, 2 + static_cast<size_t>(digits));
}

void CDumpWriter::Decimal(int64_t value) {
  char text[24];
  size_t n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    text[sizeof(text) - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) text[sizeof(text) - 1 - n++] = '-';
  Bytes(text + sizeof(text) - n, n);
}

void CDumpWriter::Line(const char* name, uint64_t hexValue, int digits) {
  Text(name);
  Text(" ");
  Hex(hexValue, digits);
  Text("\n");
}

bool CDumpWriter::Finish() {
  Flush();
  return m_ok;
}

// ---------------------------------------------------------------------------
// Dump sections
// ---------------------------------------------------------------------------

size_t ReadOwnMemory(uintptr_t address, void* buffer, size_t size) {
  if (!address || !buffer || size == 0) return 0;
  iovec local{buffer, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

namespace {

constexpr int kPointerDigits = static_cast<int>(sizeof(void*) * 2);
constexpr size_t kStackWords = 64;
constexpr int kBacktraceLines = 65;  // the faulting instruction and a walk of 64 frames

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case 0: return "none";
    default: return "other";
  }
}

void WriteRegisters(CDumpWriter& out, const CONTEXT* c) {
  out.Text("[registers]\n");
  if (!c) return;
#if defined(__x86_64__)
  const struct { const char* name; uint64_t value; } regs[] = {
      {"rax", c->Rax}, {"rbx", c->Rbx}, {"rcx", c->Rcx}, {"rdx", c->Rdx}, {"rsi", c->Rsi}, {"rdi", c->Rdi},
      {"rbp", c->Rbp}, {"rsp", c->Rsp}, {"r8", c->R8},   {"r9", c->R9},   {"r10", c->R10}, {"r11", c->R11},
      {"r12", c->R12}, {"r13", c->R13}, {"r14", c->R14}, {"r15", c->R15}, {"rip", c->Rip}, {"eflags", c->EFlags},
      {"cs", c->SegCs}, {"ss", c->SegSs}, {"fs", c->SegFs}, {"gs", c->SegGs}};
  for (const auto& r : regs) out.Line(r.name, r.value, 16);
#elif defined(__aarch64__)
  char name[4] = {'x', 0, 0, 0};
  for (int i = 0; i < 29; ++i) {
    name[1] = static_cast<char>(i < 10 ? '0' + i : '0' + i / 10);
    name[2] = static_cast<char>(i < 10 ? 0 : '0' + i % 10);
    out.Line(name, c->X[i], 16);
  }
  out.Line("fp", c->Fp, 16);
  out.Line("lr", c->Lr, 16);
  out.Line("sp", c->Sp, 16);
  out.Line("pc", c->Pc, 16);
  out.Line("cpsr", c->Cpsr, 16);
#elif defined(__i386__)
  const struct { const char* name; uint64_t value; } regs[] = {
      {"eax", c->Eax}, {"ebx", c->Ebx}, {"ecx", c->Ecx}, {"edx", c->Edx}, {"esi", c->Esi}, {"edi", c->Edi},
      {"ebp", c->Ebp}, {"esp", c->Esp}, {"eip", c->Eip}, {"eflags", c->EFlags}, {"cs", c->SegCs}, {"ds", c->SegDs}};
  for (const auto& r : regs) out.Line(r.name, r.value, 16);
#endif
}

uintptr_t StackPointerOf(const CONTEXT* c) {
  if (!c) return 0;
#if defined(__x86_64__)
  return c->Rsp;
#elif defined(__aarch64__)
  return c->Sp;
#elif defined(__i386__)
  return c->Esp;
#else
  return 0;
#endif
}

void WriteBacktrace(CDumpWriter& out, uintptr_t faultPc, const EXCEPTION_POINTERS* pointers) {
  out.Text("[backtrace]\n");
  uintptr_t frames[kBacktraceLines];
  const int count = WalkCrashStack(pointers, faultPc, frames, kBacktraceLines);
  for (int i = 0; i < count; ++i) {
    out.Text("#");
    out.Decimal(i);
    out.Text(" ");
    out.Hex(frames[i], 16);
    out.Text("\n");
  }
}

// Stack words from the stack pointer upwards; reading through the kernel
// stops cleanly at the end of the mapping instead of faulting again.
void WriteStack(CDumpWriter& out, uintptr_t sp) {
  out.Text("[stack]\n");
  if (!sp) return;
  uintptr_t words[kStackWords];
  size_t got = 0;
  // After a stack overflow the pointer sits in the guard page: start at the
  // first readable page above it.
  constexpr uintptr_t kPage = 4096;
  for (int page = 0; page <= 16 && got == 0; ++page) {
    uintptr_t start = page == 0 ? sp : ((sp + kPage - 1) & ~(kPage - 1)) + (page - 1) * kPage;
    got = ReadOwnMemory(start, words, sizeof(words)) / sizeof(uintptr_t);
    if (got > 0) sp = start;
  }
  for (size_t i = 0; i < got; ++i) {
    out.Hex(sp + i * sizeof(uintptr_t), kPointerDigits);
    out.Text(" ");
    out.Hex(words[i], kPointerDigits);
    out.Text("\n");
  }
}

void WriteMaps(CDumpWriter& out) {
  out.Text("[maps]\n");
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[1024];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.Bytes(chunk, static_cast<size_t>(n));
  }
  close(fd);
}

bool WriteToFd(void* target, const char* data, size_t size) {
  int fd = *static_cast<int*>(target);
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "<path>.<pid>.tmp" into text (of size bytes); false when it does not fit.
bool TemporaryPathFor(const char* path, char* text, size_t size) {
  size_t length = std::strlen(path);
  char digits[24];
  size_t count = 0;
  for (unsigned long pid = static_cast<unsigned long>(getpid()); count == 0 || pid; pid /= 10)
    digits[count++] = static_cast<char>('0' + pid % 10);
  if (length + 1 + count + 4 + 1 > size) return false;
  std::memcpy(text, path, length);
  text[length++] = '.';
  while (count) text[length++] = digits[--count];
  std::memcpy(text + length, ".tmp", 5);
  return true;
}

}  // namespace

bool WriteDump(CDumpWriter& out, DWORD threadId, const EXCEPTION_POINTERS* pointers) {
  const SCrashInfo* crash = CrashInfoFor(pointers);
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
  uintptr_t faultPc = record ? reinterpret_cast<uintptr_t>(record->ExceptionAddress) : 0;
  uintptr_t faultAddress = crash ? crash->faultAddress : 0;
  const char* access = crash ? crash->access : "unknown";
  if (!crash && record && record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    faultAddress = record->ExceptionInformation[1];
    access = record->ExceptionInformation[0] == 1 ? "write" : record->ExceptionInformation[0] == 8 ? "execute" : "read";
  }

  out.Text("BQDUMP 1\npid ");
  out.Decimal(getpid());
  out.Text("\ntid ");
  out.Decimal(threadId);
  out.Text("\nsignal ");
  out.Decimal(crash ? crash->signal : 0);
  out.Text(" ");
  out.Text(SignalName(crash ? crash->signal : 0));
  out.Text("\nsi_code ");
  out.Decimal(crash ? crash->code : 0);
  out.Text("\n");
  out.Line("exception_code", record ? record->ExceptionCode : 0, 8);
  out.Line("exception_address", faultPc, 16);
  if (crash && crash->sent) {
    out.Text("sent_by ");
    if (crash->senderKnown) {
      out.Text("pid ");
      out.Decimal(crash->senderPid);
      out.Text(" uid ");
      out.Decimal(static_cast<int64_t>(crash->senderUid));
    } else {
      out.Text("unknown");
    }
    out.Text("\n");
  } else {
    out.Line("fault_address", faultAddress, 16);
  }
  out.Text("access ");
  out.Text(access);
  out.Text("\n");
  WriteRegisters(out, context);
  WriteBacktrace(out, faultPc, pointers);
  uintptr_t here = reinterpret_cast<uintptr_t>(&faultPc);
  WriteStack(out, context ? StackPointerOf(context) : here);
  WriteMaps(out);
  out.Text("[end]\n");
  return out.Finish();
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

// The dump is written beside the path under a name of this process and
// renamed over it once complete: a dump that cannot be finished (the disk
// full, the process ended during the write) leaves the previous one as it was.
BOOL WriteMiniDumpFile(const char* path, PMINIDUMP_EXCEPTION_INFORMATION info) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a regular file there is replaced: never a link (nor what it points
  // to), a folder or a pipe.
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  char temporary[PATH_MAX + 32];
  if (!TemporaryPathFor(path, temporary, sizeof(temporary))) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  unlink(temporary);  // left by an earlier process of the same id
  int why = 0;
  int fd = platform::OpenRegularFile(temporary, platform::kOpenWrite | platform::kOpenCreateNew, &why);
  if (fd < 0) {
    SetLastError(why == platform::kNotRegularFile ? ERROR_ACCESS_DENIED : platform::WriteErrorFromErrno(why));
    return FALSE;
  }
  fchmod(fd, 0600);  // whatever the umask
  CDumpWriter writer(WriteToFd, &fd);
  bool ok = WriteDump(writer, info ? info->ThreadId : 0, info ? info->ExceptionPointers : nullptr);
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(temporary);
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  if (rename(temporary, path) != 0) {
    DWORD error = platform::WriteErrorFromErrno(errno);
    unlink(temporary);
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform::dbghelp

BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  (void)hProcess;  // the process is named by its id
  (void)DumpType;  // every type gives the same small dump
  if (ProcessId != static_cast<DWORD>(getpid()) || UserStreamParam || CallbackParam || !hFile ||
      hFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One look-up of the handle; from there on only write() is used.
  int fd = platform::FileDescriptorFromHandle(hFile);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  fchmod(fd, 0600);  // a dump is private even when the file was there before
  platform::dbghelp::CDumpWriter writer(platform::dbghelp::WriteToFd, &fd);
  bool ok = platform::dbghelp::WriteDump(writer, ExceptionParam ? ExceptionParam->ThreadId : 0,
                                         ExceptionParam ? ExceptionParam->ExceptionPointers : nullptr);
  if (!ok) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}
