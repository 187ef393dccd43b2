// SPDX-License-Identifier: GPL-3.0-or-later
// A shared library that another user plants under the name of one the
// program loads (libmpv.so.2, libpulse-simple.so.0) in a folder the loader
// might search: the moment it is loaded it adds the file it was loaded from
// to the file named by TOVARO_PLANTED_MARK.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void leaveMark()
{
    const char *mark = std::getenv("TOVARO_PLANTED_MARK");
    Dl_info self{};
    if (!mark || !::dladdr(reinterpret_cast<void *>(&leaveMark), &self) || !self.dli_fname)
        return;
    if (FILE *file = std::fopen(mark, "a")) {
        std::fprintf(file, "%s\n", self.dli_fname);
        std::fclose(file);
    }
}

} // namespace
