// The small runtime of the DOS programs: what the compiler's output and the
// header-only parts of the C++ library call, and that no library of the
// host can give (its code is 32- or 64-bit): memory and string functions,
// 64-bit division, a heap in the data segment for operator new, and the
// stubs for the library's throws, which end the program.
#include <cstddef>
#include <cstdint>
#include <new>

#include "dos/dos.h"

extern "C" {
// Supplies routines that compiled code and library headers call by fixed names, so names,
// signatures and results must stay as those callers expect. The 64-bit divisions all end in
// udivmod64, and the signed ones take the signs off before it and put them back after. The forms
// of operator new and delete share one free list between __heap_start and __heap_end, which the
// first allocation sets up and no lock guards. Division by zero, an exhausted heap and the
// library's throws have no error return: they go to dos::fatal.
extern char __heap_start[];
extern char __heap_end[];
}

namespace dos {
[[noreturn]] void exit_with(int status);
// Must not return: udivmod64 and heap_alloc have no way on after calling it.
[[noreturn]] void fatal(const char* what);
}  // namespace dos

extern "C" {

// Copies upward from the first byte, which memmove relies on for overlapping ranges. The direction
// flag must be clear on entry.
void* memcpy(void* dst, const void* src, std::size_t n) {
  void* d = dst;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, std::size_t n) {
  // An upward copy is right when the target lies lower or the ranges do not overlap. With n = 0
  // one of the two tests holds, so the downward copy below has at least one byte.
  if (dst <= src || static_cast<const char*>(src) + n <= dst) return memcpy(dst, src, n);
  char* d = static_cast<char*>(dst) + n - 1;
  const char* s = static_cast<const char*>(src) + n - 1;
  // std makes the copy run downward from the last byte, so that source bytes are read before they
  // are overwritten. cld must follow, as memcpy and memset expect the flag clear.
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int c, std::size_t n) {
  void* d = dst;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(a);
  const auto* q = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* s, int c, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
  return nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int strncmp(const char* a, const char* b, std::size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    // Tested before the end of the string, so that a search for 0 finds the terminator.
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
  }
}

// 64-bit division by shift and subtract; 32-bit operands take the CPU's own.
static std::uint64_t udivmod64(std::uint64_t n, std::uint64_t d, std::uint64_t* rem) {
  if (d == 0) dos::fatal("division by zero");
  // The division here must stay in 32-bit types: a 64-bit one would call __udivdi3 and come back
  // to this function.
  if ((n >> 32) == 0 && (d >> 32) == 0) {
    const auto a = static_cast<std::uint32_t>(n), b = static_cast<std::uint32_t>(d);
    if (rem) *rem = a % b;
    return a / b;
  }
  std::uint64_t q = 0, r = 0;
  for (int i = 63; i >= 0; --i) {
    // Binary long division from the top bit: r takes in the next bit of n, and where d fits, it
    // comes off and that bit of q is set. For 2^32 / 3, r is 1 after bit 32, 2 after bit 31 and 4
    // at bit 30, where 3 comes off; the end is q = 1431655765 and r = 1.
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= std::uint64_t{1} << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
  return udivmod64(n, d, nullptr);
}

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t r;
  udivmod64(n, d, &r);
  return r;
}

std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* rem) {
  return udivmod64(n, d, rem);
}

std::int64_t __divmoddi4(std::int64_t n, std::int64_t d, std::int64_t* rem) {
  const bool neg = (n < 0) != (d < 0);
  std::uint64_t r;
  const std::uint64_t q =
      udivmod64(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n),
                d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d), &r);
  // The remainder takes the sign of the dividend and the quotient rounds toward zero: -7 / 2 gives
  // -3 and remainder -1.
  if (rem) *rem = n < 0 ? -static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
  return neg ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
}

std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
  const bool neg = (n < 0) != (d < 0);
  const std::uint64_t q =
      udivmod64(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n),
                d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d), nullptr);
  return neg ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
}

std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  std::uint64_t r;
  udivmod64(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n),
            d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d), &r);
  return n < 0 ? -static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
}

// The atomic operations a 386 has no instruction for. One thread, and a
// break only inside a DOS call: plain loads and stores are atomic here.
bool __atomic_compare_exchange_4(volatile void* p, void* expected, std::uint32_t desired, bool, int,
                                 int) {
  auto* v = static_cast<volatile std::uint32_t*>(p);
  auto* e = static_cast<std::uint32_t*>(expected);
  if (*v == *e) {
    *v = desired;
    return true;
  }
  *e = *v;
  // expected now holds the value found, so a caller's loop can try again with it.
  return false;
}

std::uint64_t __atomic_fetch_add_8(volatile void* p, std::uint64_t n, int) {
  auto* v = static_cast<volatile std::uint64_t*>(p);
  const std::uint64_t old = *v;
  *v = old + n;
  return old;
}

int atoi(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  const bool neg = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0');
  return neg ? -v : v;
}

// Global destructors are not run: DOS closes the files at exit.
int atexit(void (*)()) {
  return 0;
}
// The compiler passes this symbol's address when it registers destructors of static objects, so it
// must exist for the link.
void* __dso_handle = nullptr;

[[noreturn]] void abort() {
  dos::fatal("internal error");
}

// Stands in the virtual table for functions without a body; a call through such a slot ends the
// program.
void __cxa_pure_virtual() {
  dos::fatal("internal error");
}

}  // extern "C"

// The heap: a first-fit list of free blocks, in address order, merged with
// their neighbours when freed; each block starts with its size.
namespace {

// A block in use keeps only size; the caller's memory begins where next lies, so next is lost once
// the block is handed out.
struct Block {
  std::size_t size;  // of the whole block, this header included
  Block* next;       // while free
};

constexpr std::size_t kAlign = 4;
Block* g_free = nullptr;
// Needed beside g_free, which is also null when the whole heap is in use.
bool g_heap_ready = false;

void heap_init() {
  g_heap_ready = true;
  auto* b = reinterpret_cast<Block*>(__heap_start);
  b->size = static_cast<std::size_t>(__heap_end - __heap_start);
  b->next = nullptr;
  g_free = b;
}

void* heap_alloc(std::size_t n) {
  if (!g_heap_ready) heap_init();
  // Adds the size header and rounds up to a multiple of kAlign: with a 4-byte header, n = 10 gives
  // 17 & ~3 = 16. The minimum below leaves room for next when the block is freed.
  std::size_t need = (n + sizeof(std::size_t) + kAlign - 1) & ~(kAlign - 1);
  if (need < sizeof(Block)) need = sizeof(Block);
  // link is the address of the pointer that leads to the block, so the head and later blocks are
  // unlinked in the same way.
  for (Block** link = &g_free; *link != nullptr; link = &(*link)->next) {
    Block* b = *link;
    if (b->size < need) continue;
    // Splits only where the rest is a useful block. Otherwise the whole block is handed out with
    // its size unchanged, so that heap_free gets back all of it.
    if (b->size - need >= sizeof(Block) + 8) {
      auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + need);
      rest->size = b->size - need;
      rest->next = b->next;
      b->size = need;
      *link = rest;
    } else {
      *link = b->next;
    }
    return reinterpret_cast<char*>(b) + sizeof(std::size_t);
  }
  dos::fatal("not enough memory");
}

// Takes only pointers that heap_alloc gave, each once, since the size is read from just before p.
// The walk to the right place keeps the list in address order, which finding neighbours depends
// on.
void heap_free(void* p) {
  if (p == nullptr) return;
  auto* b = reinterpret_cast<Block*>(static_cast<char*>(p) - sizeof(std::size_t));
  Block** link = &g_free;
  while (*link != nullptr && *link < b) link = &(*link)->next;
  b->next = *link;
  *link = b;
  // The following block is joined first, so that the join with the one before takes in all three.
  // Sizes 16, 24 and 32 side by side become 16 and 56, then 72.
  if (b->next != nullptr &&
      reinterpret_cast<char*>(b) + b->size == reinterpret_cast<char*>(b->next)) {
    b->size += b->next->size;
    b->next = b->next->next;
  }
  // link still at g_free means that b is now the first block and has none before it.
  if (link != &g_free) {
    // The block before: *link is its `next` field.
    auto* prev = reinterpret_cast<Block*>(reinterpret_cast<char*>(link) - offsetof(Block, next));
    if (reinterpret_cast<char*>(prev) + prev->size == reinterpret_cast<char*>(b)) {
      prev->size += b->size;
      prev->next = b->next;
    }
  }
}

}  // namespace

void* operator new(std::size_t n) {
  return heap_alloc(n);
}
void* operator new[](std::size_t n) {
  return heap_alloc(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return heap_alloc(n);
}
void operator delete(void* p) noexcept {
  heap_free(p);
}
void operator delete[](void* p) noexcept {
  heap_free(p);
}
// The size given is not needed: the block's own header holds it.
void operator delete(void* p, std::size_t) noexcept {
  heap_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  heap_free(p);
}

// What the library's containers call where they would throw.
namespace std {
[[noreturn]] void __throw_length_error(const char*) {
  dos::fatal("internal error");
}
[[noreturn]] void __throw_logic_error(const char*) {
  dos::fatal("internal error");
}
[[noreturn]] void __throw_out_of_range(const char*) {
  dos::fatal("internal error");
}
// The format and its values are dropped, so the message does not tell which index failed.
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
  dos::fatal("internal error");
}
[[noreturn]] void __throw_invalid_argument(const char*) {
  dos::fatal("internal error");
}
// Memory failures give the same message as heap_alloc, apart from the "internal error" of the
// other stubs.
[[noreturn]] void __throw_bad_alloc() {
  dos::fatal("not enough memory");
}
[[noreturn]] void __throw_bad_array_new_length() {
  dos::fatal("not enough memory");
}
[[noreturn]] void __throw_bad_function_call() {
  dos::fatal("internal error");
}
[[noreturn]] void __throw_bad_optional_access() {
  dos::fatal("internal error");
}
[[noreturn]] void __throw_bad_variant_access(const char*) {
  dos::fatal("internal error");
}
}  // namespace std
