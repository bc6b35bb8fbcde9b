#include "naming/cleanup.h"

#include "base/utf8.h"

namespace pf {
namespace {

// One left-to-right pass; returns whether anything was replaced.
bool ReplaceOnce(std::string& text, std::string_view find, std::string_view replacement) {
    size_t pos = text.find(find);
    if (pos == std::string::npos)
        return false;
    std::string out;
    out.reserve(text.size() + (replacement.size() > find.size() ? 4 * replacement.size() : 0));
    size_t start = 0;
    while (pos != std::string::npos) {
        out.append(text, start, pos - start);
        out.append(replacement);
        start = pos + find.size();
        pos = text.find(find, start);
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
    return true;
}

}  // namespace

std::string& ReplaceAll(std::string& text, std::string_view find, std::string_view replacement) {
    if (find.empty())
        return text;
    if (replacement.find(find) != std::string_view::npos) {
        ReplaceOnce(text, find, replacement);
        return text;
    }
    // A replacement that does not hold find can still rebuild it with its neighbours; the pass
    // limit keeps even a contrived pair from running without end.
    size_t passes = text.size() + 1;
    while (passes-- > 0 && ReplaceOnce(text, find, replacement)) {
    }
    return text;
}

void ApplyReplacements(std::string& text, const ReplacementTable& table) {
    for (const ReplacementEntry& pair : table) {
        if (!pair.from.empty())
            ReplaceOnce(text, pair.from, pair.to);
    }
}

std::string CutPathParts(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out.append(utf8::Left(part, kMaxPathPart));
        if (end == std::string_view::npos)
            return out;
        out.push_back('\\');
        start = end + 1;
    }
}

void NeutraliseDotParts(std::string& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (part == "." || part == "..") {
            for (size_t i = start; i < end; ++i)
                name[i] = '_';
        }
        start = end + 1;
    }
}

}  // namespace pf
