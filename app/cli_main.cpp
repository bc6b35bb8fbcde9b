// The command-line program: the same core as the desktop program, without a window.
#include <cstdio>
#include <string>

#include "catalogue/work_table.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    std::string folder = pf::ExecutableFolder();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--dir")
            folder = pf::InternalPath(argv[i + 1]);
    }
    auto table = pf::LoadIndex(folder);
    if (!table) {
        std::fprintf(stderr, "Грешка: %d / %s\n", table.error().number,
                     table.error().description.c_str());
        return 1;
    }
    std::printf("%zu произведения в каталога\n", table->WorkCount());
    return 0;
}
