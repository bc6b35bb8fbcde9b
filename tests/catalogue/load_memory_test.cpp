// The load when memory runs out on one of the reader's threads. This program replaces the
// allocation functions: once armed, every allocation by a thread other than the one that armed
// them throws std::bad_alloc, as it does under a small address-space limit (ulimit -v), which
// the sanitizers cannot run under.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "base/cp1251.h"
#include "catalogue/load_catalogue.h"
#include "support/temp_dir.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::thread::id> g_armer;

void* Allocate(size_t size) {
    if (g_armed.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_armer.load())
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace pf {
namespace {

// Helpers' allocations fail while it lives.
class HelpersOutOfMemory {
  public:
    HelpersOutOfMemory() {
        g_armer.store(std::this_thread::get_id());
        g_armed.store(true);
    }
    ~HelpersOutOfMemory() { g_armed.store(false); }
};

// An index of `lines` works, large enough for the reader to share it over threads from about
// 40,000 on.
std::string IndexOf(size_t lines) {
    const std::string line = cp1251::Encode(
        "\tАна Тестова\t\t\t\tЗаглавие на произведението\t\t1990\t\tроман\t\t3\t4."
        "25\t\t2010-01-01\t10");
    std::string bytes;
    for (size_t k = 1; k <= lines; ++k) {
        if (k > 1)
            bytes += "\r\n";
        bytes += std::to_string(k);
        bytes += line;
    }
    return bytes;
}

TEST(LoadCatalogue, MemoryRunningOutOnAReaderThreadIsALoadFailure) {
    test::TempDir dir;
    dir.Write("pavrenta.filter.ini", "");
    struct Case {
        const char* name;
        size_t works;
        bool fails;
    } cases[] = {
        // Read on the calling thread alone, which the seam spares: it loads.
        {"one part", 1000, false},
        {"parts on threads", 100'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("pavrenta.filter.ttx", IndexOf(c.works));
        std::optional<CatalogueLoad> load;
        {
            const HelpersOutOfMemory seam;
            load.emplace(LoadCatalogue(dir.internal(), ","));
        }
        if (!c.fails) {
            ASSERT_TRUE(*load);
            EXPECT_EQ(load->catalogue.works.WorkCount(), c.works);
            continue;
        }
        ASSERT_FALSE(*load);
        EXPECT_EQ(load->failure->step, LoadStep::Memory);
        EXPECT_EQ(load->failure->error,
                  Error::Make(ErrorNumber::Overflow, "Препълване: няма достатъчно памет"));
        EXPECT_EQ(FailureReport(load->failure->error),
                  "Грешка: 6 / Препълване: няма достатъчно памет");
        // Once there is memory again, the same file loads.
        const CatalogueLoad again = LoadCatalogue(dir.internal(), ",");
        ASSERT_TRUE(again);
        EXPECT_EQ(again.catalogue.works.WorkCount(), c.works);
    }
}

}  // namespace
}  // namespace pf
