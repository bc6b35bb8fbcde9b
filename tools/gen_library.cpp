// gen_library --works N --out DIR [--seed S] [--index | --index-only] [--fb2 COUNT]
// Writes a made-up library into DIR: the export files, and with --index also the index file
// built directly (--index-only writes the index alone); --fb2 adds work files for the first
// COUNT works under DIR/mirror. The sample library in data/sample is
//   gen_library --works 300 --out data/sample --fb2 6
#include <cstdio>
#include <cstdlib>
#include <string>

#include "library_generator.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: gen_library --works N --out DIR [--seed S] [--index | --index-only] "
                 "[--fb2 COUNT]\n");
    return 2;
}

bool ReadCount(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

int Fail(const pf::Error& e) {
    std::fprintf(stderr, "Грешка: %d / %s\n", e.number, e.description.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    pf::gen::LibraryShape shape;
    std::string out;
    bool exports = true, index = false;
    unsigned long long fb2 = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long long value = 0;
        if (arg == "--index") {
            index = true;
        } else if (arg == "--index-only") {
            index = true;
            exports = false;
        } else if (i + 1 < argc && arg == "--out") {
            out = argv[++i];
        } else if (i + 1 < argc && ReadCount(argv[i + 1], value) &&
                   (arg == "--works" || arg == "--seed" || arg == "--fb2")) {
            ++i;
            if (arg == "--works")
                shape.works = value;
            else if (arg == "--seed")
                shape.seed = value;
            else
                fb2 = value;
        } else {
            return Usage();
        }
    }
    if (out.empty() || shape.works == 0)
        return Usage();
    const std::string folder = pf::InternalPath(out);
    if (!pf::FolderExists(folder)) {
        if (pf::Status st = pf::CreateFolder(folder); !st)
            return Fail(st.error());
    }
    if (exports) {
        if (pf::Status st = pf::gen::WriteExports(folder, shape); !st)
            return Fail(st.error());
    }
    if (index) {
        if (pf::Status st = pf::gen::WriteIndexFile(folder, shape); !st)
            return Fail(st.error());
    }
    if (fb2 > 0) {
        const std::string mirror = pf::JoinPath(folder, "mirror");
        if (!pf::FolderExists(mirror)) {
            if (pf::Status st = pf::CreateFolder(mirror); !st)
                return Fail(st.error());
        }
        if (pf::Status st = pf::gen::WriteWorkFiles(mirror, shape, fb2); !st)
            return Fail(st.error());
    }
    return 0;
}
