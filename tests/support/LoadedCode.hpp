#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <string>

namespace tw::testing {

// The first page of code of `library`, loaded by the program loader as a library is (none when it
// cannot be loaded): the page a process that changes its own code would write to.
inline unsigned char* firstPageOfLoadedCode(const std::string& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    link_map* loaded = nullptr;
    if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &loaded) != 0) return nullptr;
    struct Search {
        ElfW(Addr) base;
        unsigned char* page = nullptr;
    } search{loaded->l_addr};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_addr != s->base) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
                const auto page = (info->dlpi_addr + segment.p_vaddr) & ~std::uintptr_t{4095};
                s->page = reinterpret_cast<unsigned char*>(page);
                return 1;
            }
            return 0;
        },
        &search);
    return search.page;
}

}  // namespace tw::testing
