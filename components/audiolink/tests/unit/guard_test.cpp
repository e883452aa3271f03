// No C++ exception leaves the component: an entry point whose work throws
// answers with an HRESULT instead. This program replaces the global
// allocator so that a test can make the next allocations fail, which is the
// exception any entry point may meet.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "com_guard.h"
#include "link_object.h"

namespace {

// Allocations left before they fail; negative: never fail.
std::atomic<long> gAllocationsLeft{-1};

}  // namespace

void* operator new(std::size_t size) {
  long left = gAllocationsLeft.load();
  while (left >= 0 && !gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    gAllocationsLeft = 0;
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
// Not inlined: GCC would then see free() meet a pointer from new and warn.
__attribute__((noinline)) void operator delete(void* block) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
// The array and nothrow forms too, so that every block comes from and goes
// to malloc, and fails on cue.
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
__attribute__((noinline)) void operator delete[](void* block) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace audiolink {
namespace {

BSTR Text(const std::string& ascii) {
  const std::u16string wide(ascii.begin(), ascii.end());
  return SysAllocString(wide.c_str());
}

TEST(NoExceptionCrosses, TheGuardTurnsWhatIsThrownIntoAnHresult) {
  const struct {
    const char* name;
    std::function<HRESULT()> body;
    HRESULT expected;
  } cases[] = {
      {"returns", [] { return S_FALSE; }, S_FALSE},
      {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"bad_array_new_length", []() -> HRESULT { throw std::bad_array_new_length(); },
       E_OUTOFMEMORY},
      {"system_error",
       []() -> HRESULT {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       E_FAIL},
      {"runtime_error", []() -> HRESULT { throw std::runtime_error("x"); }, E_FAIL},
      {"not an exception class", []() -> HRESULT { throw 7; }, E_FAIL},
  };
  for (const auto& c : cases) {
    HRESULT got = S_OK;
    EXPECT_NO_THROW(got = Guarded(c.body)) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A target text long enough that copying it allocates.
TEST(NoExceptionCrosses, AMethodThatRunsOutOfMemorySaysSoAndTheObjectWorksOn) {
  IAudioLink* link = nullptr;
  ASSERT_EQ(CreateLinkObject(IID_IAudioLink, reinterpret_cast<void**>(&link)), S_OK);
  ASSERT_EQ(link->Open(), S_OK);
  BSTR target = Text("127.0.0.1.a.long.enough.name.to.allocate:5002");
  HRESULT result = S_OK;
  bool escaped = false;
  gAllocationsLeft = 0;
  try {
    result = link->SetTarget(target, 6666);
  } catch (...) {
    escaped = true;
  }
  gAllocationsLeft = -1;  // before the test itself allocates again
  EXPECT_FALSE(escaped);
  EXPECT_EQ(result, E_OUTOFMEMORY);
  BSTR good = Text("127.0.0.1:5002");
  EXPECT_EQ(link->SetTarget(good, 6666), S_OK);
  EXPECT_EQ(link->Close(), S_OK);
  EXPECT_EQ(link->Release(), 0u);
  SysFreeString(target);
  SysFreeString(good);
}

// Open under memory running out at each of its first allocations (the
// voice processing's library among them): no exception escapes, the answer
// is S_OK (the link goes on, maybe without voice processing) or
// E_OUTOFMEMORY, and the object closes and opens again.
TEST(NoExceptionCrosses, OpenRunningOutOfMemoryAnywhere) {
  for (long allowed = 0; allowed < 400; allowed += 7) {
    IAudioLink* link = nullptr;
    ASSERT_EQ(CreateLinkObject(IID_IAudioLink, reinterpret_cast<void**>(&link)), S_OK);
    HRESULT result = S_OK;
    bool escaped = false;
    gAllocationsLeft = allowed;
    try {
      result = link->Open();
    } catch (...) {
      escaped = true;
    }
    gAllocationsLeft = -1;
    EXPECT_FALSE(escaped) << allowed;
    EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY) << allowed << " " << result;
    link->Close();
    EXPECT_EQ(link->Open(), S_OK) << allowed;
    EXPECT_EQ(link->Close(), S_OK) << allowed;
    EXPECT_EQ(link->Release(), 0u);
  }
}

}  // namespace
}  // namespace audiolink
