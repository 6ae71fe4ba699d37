// The crash path: a child process that crashes on purpose runs the filter,
// which writes the dump; the parent checks the dump's sections, its mode and
// what the filter was told. Plus the dump file's creation rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dbghelp.h"
#include "platform/minidump.h"
#include "waiting.h"
#include "windows.h"


namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Value of a "name value" line of the dump's head.
std::string Field(const std::string& dump, const std::string& name) {
  size_t at = dump.find("\n" + name + " ");
  if (at == std::string::npos) return {};
  size_t start = at + name.size() + 2;
  return dump.substr(start, dump.find('\n', start) - start);
}

// The lines of a section, up to the next "[".
std::vector<std::string> Section(const std::string& dump, const std::string& name) {
  std::vector<std::string> lines;
  size_t at = dump.find("\n[" + name + "]\n");
  if (at == std::string::npos) return lines;
  std::istringstream in(dump.substr(at + name.size() + 4));
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] != '[')) lines.push_back(line);
  return lines;
}

std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// The layer's folders (the temporary folder of the dump path) live in a
// folder of the test, never in the user's own.
class CStateFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/bq-dbghelp-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    setenv("XDG_STATE_HOME", pattern, 1);
  }
  void TearDown() override { fs::remove_all(m_folder); }

 private:
  fs::path m_folder;
};
const auto* const g_stateFolder = ::testing::AddGlobalTestEnvironment(new CStateFolder);

// ---------------------------------------------------------------------------
// The child's side
// ---------------------------------------------------------------------------

fs::path g_folder;              // set by the fixture before the child is forked
bool g_throughFileHandle = false;  // the filter writes as the crash handler does

LONG WINAPI TestFilter(EXCEPTION_POINTERS* pointers) {
  MINIDUMP_EXCEPTION_INFORMATION info{static_cast<DWORD>(syscall(SYS_gettid)), pointers, FALSE};
  BOOL written = FALSE;
  if (!g_throughFileHandle) {
    written = platform::dbghelp::WriteMiniDumpFile((g_folder / "minidump.dmp").c_str(), &info);
  } else {
    HANDLE file = CreateFileA(platform::dbghelp::DumpFilePath(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      written = MiniDumpWriteDump(reinterpret_cast<HANDLE>(-1), static_cast<DWORD>(getpid()), file, MiniDumpNormal,
                                  &info, nullptr, nullptr);
      CloseHandle(file);
    }
  }
  const EXCEPTION_RECORD* r = pointers->ExceptionRecord;
  char note[256];
  int n = std::snprintf(note, sizeof(note), "code %08x params %u info0 %lu info1 %lx written %d\n",
                        static_cast<unsigned>(r->ExceptionCode), static_cast<unsigned>(r->NumberParameters),
                        static_cast<unsigned long>(r->ExceptionInformation[0]),
                        static_cast<unsigned long>(r->ExceptionInformation[1]), written);
  int fd = open((g_folder / "filter-ran").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  (void)!write(fd, note, static_cast<size_t>(n));
  close(fd);
  return EXCEPTION_EXECUTE_HANDLER;
}

#if defined(__x86_64__)
// Two callers of their argument: one that keeps a frame pointer, one built
// without (rbp one of its registers). Each returns to its label *_return.
asm(R"(
  .text
  .p2align 4
  .globl bq_framed_caller
  .hidden bq_framed_caller
  .globl bq_framed_caller_return
  .hidden bq_framed_caller_return
  .type bq_framed_caller, @function
bq_framed_caller:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  callq *%rdi
bq_framed_caller_return:
  popq %rbp
  .cfi_def_cfa %rsp, 8
  retq
  .cfi_endproc
  .size bq_framed_caller, .-bq_framed_caller

  .p2align 4
  .globl bq_frameless_caller
  .hidden bq_frameless_caller
  .globl bq_frameless_caller_return
  .hidden bq_frameless_caller_return
  .type bq_frameless_caller, @function
bq_frameless_caller:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movl $7, %ebp
  callq *%rdi
bq_frameless_caller_return:
  popq %rbp
  .cfi_def_cfa_offset 8
  retq
  .cfi_endproc
  .size bq_frameless_caller, .-bq_frameless_caller
)");
extern "C" void bq_framed_caller(void (*spin)());
extern "C" const char bq_framed_caller_return[];
extern "C" void bq_frameless_caller(void (*spin)());
extern "C" const char bq_frameless_caller_return[];
#endif

// A page of machine code, executable and without unwind tables, as a code
// generator's; null when it could not be made.
void* ExecutablePage(const std::vector<uint8_t>& code) {
  if (code.size() > 4096) return nullptr;
  void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  std::memcpy(memory, code.data(), code.size());
  if (mprotect(memory, 4096, PROT_READ | PROT_EXEC) != 0) {
    munmap(memory, 4096);
    return nullptr;
  }
  return memory;
}

volatile uintptr_t g_badAddress = 16;
volatile int g_never = 0;

__attribute__((noinline)) void CrashByBadWrite() { *reinterpret_cast<volatile int*>(g_badAddress) = 1; }

// A call through a freed object's function pointer: a jump to an address
// where no code is. The dump's stack walk starts there. (The sanitizers'
// check of a call's target would read the address first.)
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
__attribute__((noinline)) void CrashByCallToNoCode() { reinterpret_cast<void (*)()>(g_badAddress)(); }

#if defined(__x86_64__)
// A jump to no code with no return address on top of the stack but word
// (one that points nowhere, or into data): the walk cannot start anywhere
// but at the fault.
__attribute__((noinline)) void CrashByJumpToNoCodeOver(uintptr_t word) {
  asm volatile("pushq %1\n\tjmp *%0" : : "r"(g_badAddress), "r"(word) : "memory");
}

// A word of the heap, after bytes that read as a call (call *%rax) when
// callBytes, else after zeros.
uintptr_t HeapWord(bool callBytes) {
  auto* block = static_cast<unsigned char*>(std::calloc(64, 1));
  if (callBytes) {
    block[30] = 0xFF;
    block[31] = 0xD0;
  }
  return reinterpret_cast<uintptr_t>(block + 32);
}

// Generated code that saves two registers, makes room for its locals, clears
// the frame pointer and writes to address 0: no unwind tables, no frame
// pointer chain.
__attribute__((noinline)) void* FramelessCode() {
  return ExecutablePage({
      0x55,                                      // push rbp
      0x53,                                      // push rbx
      0x48, 0x83, 0xEC, 0x28,                    // sub rsp, 0x28
      0x31, 0xED,                                // xor ebp, ebp
      0x89, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00,  // mov [0], eax
  });
}

// The code called through caller, from a stack whose words below are
// cleared first (as the code's own locals would be written): the walk finds
// the caller's return address, not one an earlier call left there.
__attribute__((noinline)) void CrashInGeneratedCodeCalledBy(void (*caller)(void (*)())) {
  void* const code = FramelessCode();
  if (!code) _exit(4);
  asm volatile("leaq -512(%%rsp), %%rdi\n\tmovl $64, %%ecx\n\txorl %%eax, %%eax\n\trep stosq"
               :
               :
               : "rdi", "rcx", "rax", "memory");
  caller(reinterpret_cast<void (*)()>(code));
  asm volatile("" : : : "memory");  // no tail call: this frame stays
}
void CrashInGeneratedCodeThroughAFramedCaller() { CrashInGeneratedCodeCalledBy(bq_framed_caller); }
void CrashInGeneratedCodeThroughAFramelessCaller() { CrashInGeneratedCodeCalledBy(bq_frameless_caller); }
#endif

// The same on a thread of the layer (with its own signal stack).
void CrashOnAThread(void (*crash)()) {
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID crash) -> DWORD {
        reinterpret_cast<void (*)()>(crash)();
        return 0;
      },
      reinterpret_cast<LPVOID>(crash), 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
}

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[2048];
  pad[depth % sizeof(pad)] = static_cast<char>(depth);
  if (g_never) return 0;
  return Recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void CrashByIllegalInstruction() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_trap();
#else
  raise(SIGILL);
#endif
}

struct SCrashCase {
  const char* name;
  bool throughFileHandle;
  void (*crash)();
  int signal;
  const char* signalName;
  DWORD code;
  const char* access;  // of an access violation (at g_badAddress)
  // How the backtrace goes on after "#0 <exception address>": from the
  // fault, from the call that jumped to no code, nowhere, or from the return
  // into the caller of the generated code (bq_framed_caller or
  // bq_frameless_caller) and on into the function that called it.
  enum class EWalk { FromTheFault, FromTheCall, Nowhere, FromTheGeneratedCodesCaller } walk = EWalk::FromTheFault;
  uintptr_t faultAddress = 16;  // of an access violation
};

using EWalk = SCrashCase::EWalk;

const SCrashCase kCrashes[] = {
    {"BadWrite", false, [] { CrashByBadWrite(); }, SIGSEGV, "SIGSEGV", EXCEPTION_ACCESS_VIOLATION, "write"},
    {"Abort", false, [] { std::abort(); }, SIGABRT, "SIGABRT", STATUS_FATAL_APP_EXIT, nullptr},
    {"IllegalInstruction", false, [] { CrashByIllegalInstruction(); }, SIGILL, "SIGILL",
     EXCEPTION_ILLEGAL_INSTRUCTION, nullptr},
    // Only an alternate stack lets the filter run after this one.
    {"StackOverflow", false, [] { Recurse(0); }, SIGSEGV, "SIGSEGV", EXCEPTION_STACK_OVERFLOW, nullptr},
    // The crash handler's own sequence: temporary folder, CreateFileA, MiniDumpWriteDump.
    {"BadWriteThroughFileHandle", true, [] { CrashByBadWrite(); }, SIGSEGV, "SIGSEGV", EXCEPTION_ACCESS_VIOLATION,
     "write"},
    // The stack walk meets an address without code: the dump is still whole.
    {"CallToNoCode", false, [] { CrashByCallToNoCode(); }, SIGSEGV, "SIGSEGV", EXCEPTION_ACCESS_VIOLATION,
     "execute", EWalk::FromTheCall},
    {"CallToNoCodeOnAThread", false, [] { CrashOnAThread(CrashByCallToNoCode); }, SIGSEGV, "SIGSEGV",
     EXCEPTION_ACCESS_VIOLATION, "execute", EWalk::FromTheCall},
    {"CallToNoCodeThroughFileHandle", true, [] { CrashByCallToNoCode(); }, SIGSEGV, "SIGSEGV",
     EXCEPTION_ACCESS_VIOLATION, "execute", EWalk::FromTheCall},
#if defined(__x86_64__)
    {"JumpToNoCodeWithoutCaller", false, [] { CrashByJumpToNoCodeOver(32); }, SIGSEGV, "SIGSEGV",
     EXCEPTION_ACCESS_VIOLATION, "execute", EWalk::Nowhere},
    // A word of data on top of the stack is no return address, even after
    // bytes that read as a call.
    {"JumpToNoCodeOverAHeapWord", false, [] { CrashByJumpToNoCodeOver(HeapWord(false)); }, SIGSEGV, "SIGSEGV",
     EXCEPTION_ACCESS_VIOLATION, "execute", EWalk::Nowhere},
    {"JumpToNoCodeOverAHeapWordAfterCallBytes", false, [] { CrashByJumpToNoCodeOver(HeapWord(true)); }, SIGSEGV,
     "SIGSEGV", EXCEPTION_ACCESS_VIOLATION, "execute", EWalk::Nowhere},
    // Generated code without frame pointer or unwind tables.
    {"GeneratedCodeWithoutFrame", false, [] { CrashInGeneratedCodeThroughAFramedCaller(); }, SIGSEGV, "SIGSEGV",
     EXCEPTION_ACCESS_VIOLATION, "write", EWalk::FromTheGeneratedCodesCaller, 0},
    {"GeneratedCodeWithoutFrameOnAThread", false, [] { CrashOnAThread(CrashInGeneratedCodeThroughAFramelessCaller); },
     SIGSEGV, "SIGSEGV", EXCEPTION_ACCESS_VIOLATION, "write", EWalk::FromTheGeneratedCodesCaller, 0},
#endif
};

void PrintTo(const SCrashCase& c, std::ostream* os) { *os << c.name; }

class CrashDumpTest : public ::testing::TestWithParam<SCrashCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-dbghelp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_folder = pattern;
  }
  void TearDown() override { fs::remove_all(g_folder); }
};

TEST_P(CrashDumpTest, ChildLeavesADumpAndRanTheFilter) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const SCrashCase& c = GetParam();
  g_throughFileHandle = c.throughFileHandle;
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(TestFilter);
        c.crash();
      },
      ::testing::KilledBySignal(c.signal), "");

  std::string note = ReadFile(g_folder / "filter-ran");
  ASSERT_FALSE(note.empty()) << "the filter did not run";
  EXPECT_EQ(note.substr(0, 13), "code " + Hex(c.code, 8).substr(2));
  EXPECT_NE(note.find("written 1"), std::string::npos) << note;

  fs::path dumpPath = g_folder / "minidump.dmp";
  if (c.throughFileHandle) {  // the child fixed the path from the same temporary folder
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    dumpPath = std::string(folder) + "minidump.dmp";
  }
  EXPECT_EQ(ModeOf(dumpPath), 0600u);
  std::string dump = ReadFile(dumpPath);
  ASSERT_EQ(dump.rfind("BQDUMP 1\n", 0), 0u);
  EXPECT_EQ(dump.substr(dump.size() - 6), "[end]\n");
  EXPECT_EQ(Field(dump, "signal"), std::to_string(c.signal) + " " + c.signalName);
  EXPECT_EQ(Field(dump, "exception_code"), Hex(c.code, 8));

  // The instruction pointer among the registers is the exception address.
#if defined(__x86_64__)
  const std::string pcName = "rip";
#elif defined(__aarch64__)
  const std::string pcName = "pc";
#else
  const std::string pcName = "eip";
#endif
  std::vector<std::string> registers = Section(dump, "registers");
  ASSERT_FALSE(registers.empty());
  std::string address = Field(dump, "exception_address");
  EXPECT_NE(std::find(registers.begin(), registers.end(), pcName + " " + address), registers.end()) << address;

  std::vector<std::string> frames = Section(dump, "backtrace");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], "#0 " + address);
  if (c.walk == EWalk::Nowhere) {
    EXPECT_EQ(frames.size(), 1u);
  } else {
    ASSERT_GE(frames.size(), 3u);
  }
  if (c.walk == EWalk::FromTheCall) {
    // The walk goes on at the call that jumped there, and beyond.
    const uintptr_t call = reinterpret_cast<uintptr_t>(&CrashByCallToNoCode);
    const uintptr_t returnAddress = std::stoull(frames[1].substr(frames[1].find(' ') + 1), nullptr, 16);
    EXPECT_TRUE(returnAddress > call && returnAddress < call + 64) << frames[1] << " after " << Hex(call, 16);
  }
#if defined(__x86_64__)
  if (c.walk == EWalk::FromTheGeneratedCodesCaller) {
    // The walk goes on at the caller's return and through the program's
    // frames beyond: none skipped, none made up.
    std::vector<uintptr_t> pcs;
    for (const std::string& frame : frames) pcs.push_back(std::stoull(frame.substr(frame.find(' ') + 1), nullptr, 16));
    const uintptr_t framed = reinterpret_cast<uintptr_t>(bq_framed_caller_return);
    const uintptr_t frameless = reinterpret_cast<uintptr_t>(bq_frameless_caller_return);
    EXPECT_TRUE(pcs[1] == framed || pcs[1] == frameless) << dump.substr(0, 3000);
    const uintptr_t body = reinterpret_cast<uintptr_t>(&CrashInGeneratedCodeCalledBy);
    EXPECT_TRUE(pcs[2] > body && pcs[2] < body + 256) << frames[2] << " after " << Hex(body, 16);
  }
#endif
  EXPECT_FALSE(Section(dump, "stack").empty());

  // The module map names this program.
  std::vector<std::string> maps = Section(dump, "maps");
  std::string self = fs::read_symlink("/proc/self/exe");
  EXPECT_TRUE(std::any_of(maps.begin(), maps.end(), [&](const std::string& l) { return l.find(self) != std::string::npos; }));

  if (c.code == EXCEPTION_ACCESS_VIOLATION) {
    EXPECT_EQ(Field(dump, "fault_address"), Hex(c.faultAddress, 16));
    EXPECT_NE(note.find("params 2"), std::string::npos) << note;
    EXPECT_NE(note.find("info1 " + Hex(c.faultAddress, 1).substr(2) + " "), std::string::npos) << note;
#if defined(__x86_64__)
    EXPECT_EQ(Field(dump, "access"), c.access);
    EXPECT_NE(note.find(std::string("info0 ") + (std::string(c.access) == "write" ? "1 " : "8 ")), std::string::npos)
        << note;
#endif
  }
}

// Signals that come while the filter runs wait for it: SIGABRT and SIGBUS
// sent while the filter of a SIGSEGV is under way neither enter it again nor
// end the process before the filter is done. One filter run, one whole dump,
// and the process ends by the signal handled.
int g_toParent = -1;
int g_fromParent = -1;

LONG WINAPI HandshakeFilter(EXCEPTION_POINTERS* pointers) {
  (void)!write(g_toParent, "f", 1);
  char byte;
  while (read(g_fromParent, &byte, 1) < 0 && errno == EINTR) {
  }
  MINIDUMP_EXCEPTION_INFORMATION info{static_cast<DWORD>(syscall(SYS_gettid)), pointers, FALSE};
  platform::dbghelp::WriteMiniDumpFile((g_folder / "minidump.dmp").c_str(), &info);
  int fd = open((g_folder / "filter-ran").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  (void)!write(fd, "ran\n", 4);
  close(fd);
  return EXCEPTION_EXECUTE_HANDLER;
}

TEST_F(CrashDumpTest, SignalsDuringTheFilterWaitForIt) {
  int toParent[2], fromParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(fromParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_toParent = toParent[1];
    g_fromParent = fromParent[0];
    SetUnhandledExceptionFilter(HandshakeFilter);
    // Threads to which the kernel can hand the signals the crashed one blocks.
    for (int i = 0; i < 2; ++i) {
      CreateThread(
          nullptr, 0,
          [](LPVOID) -> DWORD {
            for (;;) pause();
          },
          nullptr, 0, nullptr);
    }
    (void)!write(g_toParent, "r", 1);
    for (;;) pause();
  }
  close(toParent[1]);
  close(fromParent[0]);
  char byte = 0;
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'r');
  kill(child, SIGSEGV);
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'f');
  kill(child, SIGABRT);
  kill(child, SIGBUS);
  (void)!write(fromParent[1], "a", 1);
  close(fromParent[1]);
  close(toParent[0]);
  int status = 0;
  if (!bqtest::Within(std::chrono::seconds(30), [&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(ReadFile(g_folder / "filter-ran"), "ran\n");
  const std::string dump = ReadFile(g_folder / "minidump.dmp");
  ASSERT_EQ(dump.rfind("BQDUMP 1\n", 0), 0u) << dump.substr(0, 200);
  EXPECT_EQ(Field(dump, "signal"), "11 SIGSEGV");
  // Sent by this process (kill): its sender, no fault address.
  EXPECT_EQ(Field(dump, "sent_by"), "pid " + std::to_string(getpid()) + " uid " + std::to_string(getuid()));
  EXPECT_EQ(Field(dump, "fault_address"), "");
  EXPECT_EQ(dump.substr(dump.size() - 6), "[end]\n");
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashDumpTest, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<SCrashCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A fatal signal sent to a thread
// ---------------------------------------------------------------------------

#if defined(__x86_64__)
volatile bool g_spinning = false;
std::atomic<long> g_spinner{0};

__attribute__((noinline)) uintptr_t ReturnAddress() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

// Where the thread is when the signal comes.
enum class ESpin {
  InASystemCall,    // waiting in the C library, whose code has unwind tables
  FramedGenerated,  // in generated code (no unwind tables) with a frame pointer and a realigned stack, a
                    // stale return address on top of it
  LeafGenerated,    // in generated code without a frame of its own
};

__attribute__((noinline)) void WaitInASystemCall() {
  g_spinning = true;
  for (;;) pause();
}

// Machine code that sets g_spinning and spins, in a page of its own without
// unwind tables, as a shader compiler's; none for the system call.
struct SGenerated {
  void* page = nullptr;
  size_t size = 0;
  SGenerated(const SGenerated&) = delete;
  explicit SGenerated(ESpin spin) {
    if (spin == ESpin::InASystemCall) return;
    std::vector<uint8_t> code;
    auto add = [&](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
    auto add64 = [&](uint64_t value) {
      for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    if (spin == ESpin::FramedGenerated) {
      add({0x55});                                      // push rbp
      add({0x48, 0x89, 0xE5});                          // mov rbp, rsp
      add({0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00});  // sub rsp, 0x100
      add({0x48, 0x83, 0xE4, 0xE0});                    // and rsp, -32
      add({0x48, 0xB9});                                // mov rcx, <the return address of another call>
      add64(ReturnAddress());
      add({0x48, 0x89, 0x0C, 0x24});  // mov [rsp], rcx
    }
    add({0x48, 0xB8});  // mov rax, &g_spinning
    add64(reinterpret_cast<uintptr_t>(&g_spinning));
    add({0xC6, 0x00, 0x01});  // mov byte [rax], 1
    add({0xF3, 0x90});        // pause
    add({0xEB, 0xFC});        // jmp to the pause
    size = code.size();
    page = ExecutablePage(code);
  }
  ~SGenerated() {
    if (page) munmap(page, 4096);
  }
  void (*Entry() const)() { return page ? reinterpret_cast<void (*)()>(page) : WaitInASystemCall; }
};

void (*g_caller)(void (*)()) = nullptr;

// SIGSEGV sent to a thread (as kill() hands it to whichever thread the
// kernel picks): the backtrace goes on from the interrupted instruction to
// its caller and beyond, also where the code there has no unwind tables.
TEST_F(CrashDumpTest, ASignalSentToAThreadIsWalkedThroughItsCaller) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct SCase {
    const char* what;
    ESpin spin;
    bool framedCaller;
  };
  const SCase cases[] = {
      {"waiting in a system call", ESpin::InASystemCall, true},
      {"in generated code with a frame pointer", ESpin::FramedGenerated, true},
      {"in generated code without a frame", ESpin::LeafGenerated, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(g_folder / "minidump.dmp");
    const SGenerated generated(c.spin);
    ASSERT_TRUE(c.spin == ESpin::InASystemCall || generated.page);
    g_throughFileHandle = false;
    g_caller = c.framedCaller ? bq_framed_caller : bq_frameless_caller;
    EXPECT_EXIT(
        {
          SetUnhandledExceptionFilter(TestFilter);
          CreateThread(
              nullptr, 0,
              [](LPVOID spin) -> DWORD {
                g_spinner = syscall(SYS_gettid);
                g_caller(reinterpret_cast<void (*)()>(spin));
                return 0;
              },
              reinterpret_cast<LPVOID>(generated.Entry()), 0, nullptr);
          if (!bqtest::Within(std::chrono::seconds(60), [] { return g_spinning; })) _exit(3);
          syscall(SYS_tgkill, getpid(), g_spinner.load(), SIGSEGV);
          for (;;) pause();
        },
        ::testing::KilledBySignal(SIGSEGV), "");

    const std::string dump = ReadFile(g_folder / "minidump.dmp");
    ASSERT_EQ(dump.rfind("BQDUMP 1\n", 0), 0u);
    EXPECT_EQ(dump.substr(dump.size() - 6), "[end]\n");
    // Sent by the crashed process itself (tgkill): its sender, no fault
    // address, in the dump and in the exception record.
    EXPECT_EQ(Field(dump, "sent_by"), "pid " + Field(dump, "pid") + " uid " + std::to_string(getuid()));
    EXPECT_EQ(Field(dump, "fault_address"), "");
    EXPECT_NE(ReadFile(g_folder / "filter-ran").find("params 0 "), std::string::npos);
    const std::vector<std::string> frames = Section(dump, "backtrace");
    ASSERT_GE(frames.size(), 3u) << dump.substr(0, 3000);
    EXPECT_EQ(frames[0], "#0 " + Field(dump, "exception_address"));
    std::vector<uintptr_t> pcs;
    for (const std::string& frame : frames) pcs.push_back(std::stoull(frame.substr(frame.find(' ') + 1), nullptr, 16));
    const uintptr_t callerReturn =
        reinterpret_cast<uintptr_t>(c.framedCaller ? bq_framed_caller_return : bq_frameless_caller_return);
    if (generated.page) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(generated.page);
      EXPECT_TRUE(pcs[0] >= start && pcs[0] < start + generated.size) << frames[0];
      // Next the frame the generated code returns to: none skipped, none made up.
      EXPECT_EQ(pcs[1], callerReturn) << dump.substr(0, 3000);
    } else {
      EXPECT_NE(std::find(pcs.begin(), pcs.end(), callerReturn), pcs.end()) << dump.substr(0, 3000);
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// Creating the dump file
// ---------------------------------------------------------------------------

class DumpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-dbghelp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
  }
  void TearDown() override { fs::remove_all(m_folder); }
  fs::path m_folder;
};

TEST_F(DumpFileTest, CreatesOnlyAPrivateRegularFileAndNeverFollowsALink) {
  fs::path dump = m_folder / "minidump.dmp";
  fs::path precious = m_folder / "precious.txt";
  struct SCase {
    const char* what;
    void (*plant)(const fs::path& dump, const fs::path& precious);
    bool written;
  };
  const SCase cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true},
      {"an old readable dump",
       [](const fs::path& d, const fs::path&) {
         std::ofstream(d) << "old contents";
         fs::permissions(d, fs::perms(0644));
       },
       true},
      {"a link to another file", [](const fs::path& d, const fs::path& p) { fs::create_symlink(p, d); }, false},
      {"a dangling link",
       [](const fs::path& d, const fs::path& p) { fs::create_symlink(p.string() + ".new", d); }, false},
      {"a folder", [](const fs::path& d, const fs::path&) { fs::create_directory(d); }, false},
      {"a pipe nobody reads", [](const fs::path& d, const fs::path&) { mkfifo(d.c_str(), 0600); }, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dump);
    std::ofstream(precious) << "precious";
    c.plant(dump, precious);
    SetLastError(0);
    BOOL ok = platform::dbghelp::WriteMiniDumpFile(dump.c_str(), nullptr);
    EXPECT_EQ(ok, c.written ? TRUE : FALSE);
    EXPECT_EQ(ReadFile(precious), "precious");
    EXPECT_FALSE(fs::exists(precious.string() + ".new"));
    if (c.written) {
      EXPECT_EQ(ModeOf(dump), 0600u);
      std::string text = ReadFile(dump);
      EXPECT_EQ(text.rfind("BQDUMP 1\n", 0), 0u);
      EXPECT_EQ(Field(text, "signal"), "0 none");
      EXPECT_EQ(text.find("old contents"), std::string::npos);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  }
}

// A dump that cannot be finished (here the file-size limit stops it) leaves
// the previous one as it was, and nothing beside it.
TEST_F(DumpFileTest, AnUnfinishedDumpLeavesThePreviousOne) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path dump = m_folder / "minidump.dmp";
  std::ofstream(dump) << "the previous dump";
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 512;
        setrlimit(RLIMIT_FSIZE, &limit);
        SetLastError(0);
        const BOOL ok = platform::dbghelp::WriteMiniDumpFile(dump.c_str(), nullptr);
        _exit(ok ? 1 : GetLastError() == ERROR_WRITE_FAULT ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(dump), "the previous dump");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m_folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"minidump.dmp"});
}

TEST_F(DumpFileTest, WritesThroughAFileHandleOfTheCallingProcessOnly) {
  fs::path dump = m_folder / "minidump.dmp";
  std::ofstream(dump) << "old";
  fs::permissions(dump, fs::perms(0644));
  HANDLE file = CreateFileA(dump.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const DWORD self = static_cast<DWORD>(getpid());
  struct SCase {
    const char* what;
    DWORD pid;
    HANDLE file;
    DWORD error;  // 0: written
  };
  const SCase cases[] = {
      {"another process", self + 1, file, ERROR_INVALID_PARAMETER},
      {"no file", self, INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER},
      {"not a file handle", self, reinterpret_cast<HANDLE>(0x4321), ERROR_INVALID_HANDLE},
      {"this process", self, file, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    BOOL ok = MiniDumpWriteDump(reinterpret_cast<HANDLE>(-1), c.pid, c.file, MiniDumpNormal, nullptr, nullptr,
                                nullptr);
    EXPECT_EQ(ok, c.error == 0 ? TRUE : FALSE);
    if (c.error) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
  }
  CloseHandle(file);
  EXPECT_EQ(ModeOf(dump), 0600u);
  std::string text = ReadFile(dump);
  EXPECT_EQ(text.rfind("BQDUMP 1\n", 0), 0u);
  EXPECT_EQ(Field(text, "signal"), "0 none");
  EXPECT_EQ(text.substr(text.size() - 6), "[end]\n");
}

TEST(CrashFilterTest, InstallReturnsThePreviousFilterAndFixesTheDumpPath) {
  auto other = [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; };
  EXPECT_EQ(SetUnhandledExceptionFilter(TestFilter), nullptr);
  EXPECT_EQ(SetUnhandledExceptionFilter(other), TestFilter);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), other);
  std::string path = platform::dbghelp::DumpFilePath();
  ASSERT_GE(path.size(), 12u);
  EXPECT_EQ(path.substr(path.size() - 12), "minidump.dmp");
  char folder[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, folder);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path, std::string(folder) + "minidump.dmp");

  EXPECT_EQ(SetErrorMode(SEM_NOGPFAULTERRORBOX), 0u);
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
  EXPECT_EQ(SetErrorMode(0), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
}

}  // namespace
