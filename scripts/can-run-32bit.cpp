// Tells whether this machine can execute 32-bit x86 code at all: Wine's WoW64 mode runs the
// 32-bit Tavelin.exe in a 64-bit process by switching to the 32-bit user code segment, and some
// virtual CPUs (paravirtualised guests) refuse that segment with a general protection fault.
// A child process does the same switch and back; exit code 0 with "yes", 1 with "no" when the
// CPU refused the switch, 2 with "broke" when the probe itself could not run it (then nothing
// is known about the CPU).
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kReturnedFrom32Bit = 42;
constexpr int kCan = 0;
constexpr int kCannot = 1;
constexpr int kBroke = 2;

// Machine code in one page below 2 GB: in 32-bit mode only the low halves of the instruction
// and stack pointers exist, so code and stack must both lie there.
void WriteProbe(unsigned char* page, std::uint32_t base) {
  auto put = [](unsigned char* at, std::initializer_list<unsigned char> bytes) {
    for (unsigned char b : bytes) *at++ = b;
    return at;
  };
  auto put32 = [](unsigned char* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
    return at + 4;
  };
  // 64-bit: rsp := the page's end; far return to selector 0x23 (32-bit user code) at +0x40.
  unsigned char* at = put(page, {0x48, 0xBC});
  const std::uint64_t stack = base + 4096 - 16;
  std::memcpy(at, &stack, 8);
  at = put(at + 8, {0x6A, 0x23, 0x68});
  at = put32(at, base + 0x40);
  put(at, {0x48, 0xCB});
  // 32-bit: far return to selector 0x33 (64-bit user code) at +0x80.
  at = put(page + 0x40, {0x6A, 0x33, 0x68});
  at = put32(at, base + 0x80);
  put(at, {0xCB});
  // 64-bit again: exit(kReturnedFrom32Bit) by a plain system call.
  put(page + 0x80, {0xB8, 60, 0, 0, 0, 0xBF, kReturnedFrom32Bit, 0, 0, 0, 0x0F, 0x05});
}

}  // namespace

int main() {
  void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (mapped == MAP_FAILED) {
    std::perror("broke: mmap");
    return kBroke;
  }
  auto* page = static_cast<unsigned char*>(mapped);
  WriteProbe(page, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(page)));
  const pid_t child = fork();
  if (child == 0) {
    reinterpret_cast<void (*)()>(mapped)();
    _exit(1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    std::perror("broke: fork");
    return kBroke;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kReturnedFrom32Bit) {
    std::puts("yes: a switch into the 32-bit code segment and back works");
    return kCan;
  }
  // A refused code segment is a general protection fault, which Linux delivers as SIGSEGV.
  // Anything else, such as a child killed from outside, says nothing about the CPU.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) {
    std::printf("no: the CPU refuses the 32-bit code segment (signal %d on the switch)\n",
                WTERMSIG(status));
    return kCannot;
  }
  if (WIFSIGNALED(status))
    std::printf("broke: the probe's child ended by signal %d\n", WTERMSIG(status));
  else
    std::printf("broke: the switch into 32-bit code ended with exit code %d\n",
                WEXITSTATUS(status));
  return kBroke;
}
