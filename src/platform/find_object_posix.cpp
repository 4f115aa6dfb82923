// The static unwinder of GCC 12 (libgcc_eh) finds the unwind tables of the
// code an exception passes through with _dl_find_object, which glibc has
// only since 2.35. The program is built to start on glibc 2.34, so it
// brings its own: the same answer, found through dl_iterate_phdr (glibc
// 2.2.5), which is how the unwinder itself did it before. A definition in
// the program takes the place of the C library's, so the program asks for
// no symbol of glibc 2.35. Only the unwinder calls it, only while an
// exception is being thrown.

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

namespace {

struct search {
  std::uintptr_t Pc;
  dl_find_object* Result;
  bool Found;
};

// Looks at one loaded object: when a loaded segment holds the address, its
// extent and the address of its unwind table index (PT_GNU_EH_FRAME).
// Addresses are compared as numbers and handed back as the pointers the
// unwinder reads.
// NOLINTBEGIN(performance-no-int-to-ptr)
int lookAt(dl_phdr_info* info, std::size_t, void* data) {
  auto* s = static_cast<search*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  bool holds = false;
  void* ehFrame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_GNU_EH_FRAME) ehFrame = reinterpret_cast<void*>(start);
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t end = start + segment.p_memsz;
    low = start < low ? start : low;
    high = end > high ? end : high;
    if (s->Pc >= start && s->Pc < end) holds = true;
  }
  if (!holds) return 0;
  *s->Result = dl_find_object{};
  s->Result->dlfo_map_start = reinterpret_cast<void*>(low);
  s->Result->dlfo_map_end = reinterpret_cast<void*>(high);
  s->Result->dlfo_eh_frame = ehFrame;
  s->Found = true;
  return 1;
}
// NOLINTEND(performance-no-int-to-ptr)

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the unwinder calls
extern "C" int _dl_find_object(void* pc, dl_find_object* result) noexcept {
  search s{reinterpret_cast<std::uintptr_t>(pc), result, false};
  dl_iterate_phdr(lookAt, &s);
  return s.Found ? 0 : -1;
}
