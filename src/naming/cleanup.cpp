#include "naming/cleanup.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace pf {
namespace {

// Searches for the last byte of find with memchr and compares the bytes before it: in names
// of Cyrillic letters the first byte of every letter is one of two values and would stop the
// search at every other byte, while the last byte tells the letter.
size_t FindShort(std::string_view text, std::string_view find, size_t from) {
    const size_t m = find.size();
    if (text.size() < m || from > text.size() - m)
        return std::string_view::npos;
    const char* base = text.data();
    const char last = find[m - 1];
    for (size_t end = from + m - 1; end < text.size(); ++end) {
        const void* hit = std::memchr(base + end, last, text.size() - end);
        if (hit == nullptr)
            return std::string_view::npos;
        end = static_cast<size_t>(static_cast<const char*>(hit) - base);
        const size_t start = end - (m - 1);
        size_t k = 0;
        while (k < m - 1 && base[start + k] == find[k])
            ++k;
        if (k == m - 1)
            return start;
    }
    return std::string_view::npos;
}

}  // namespace

bool ReplaceInOnePass(std::string& text, std::string_view find, std::string_view replacement) {
    size_t pos = FindShort(text, find, 0);
    if (pos == std::string::npos)
        return false;
    if (replacement.size() <= find.size()) {
        // Shrinking in place: the write position never passes the read position, and the
        // search reads only the part not yet written.
        char* data = text.data();
        size_t write = pos;
        size_t read = pos;
        while (pos != std::string::npos) {
            std::memmove(data + write, data + read, pos - read);
            write += pos - read;
            if (!replacement.empty())
                std::memcpy(data + write, replacement.data(), replacement.size());
            write += replacement.size();
            read = pos + find.size();
            pos = FindShort(text, find, read);
        }
        std::memmove(data + write, data + read, text.size() - read);
        text.resize(write + text.size() - read);
        return true;
    }
    std::string out;
    out.reserve(text.size() + 4 * replacement.size());
    size_t start = 0;
    while (pos != std::string::npos) {
        out.append(text, start, pos - start);
        out.append(replacement);
        start = pos + find.size();
        pos = FindShort(text, find, start);
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
    return true;
}

std::string& ReplaceAll(std::string& text, std::string_view find, std::string_view replacement) {
    if (find.empty())
        return text;
    if (replacement.find(find) != std::string_view::npos) {
        ReplaceInOnePass(text, find, replacement);
        return text;
    }
    // A replacement that does not hold find can still rebuild it with its neighbours; the pass
    // limit keeps even a contrived pair from running without end.
    size_t passes = text.size() + 1;
    while (passes-- > 0 && ReplaceInOnePass(text, find, replacement)) {
    }
    return text;
}

void ApplyReplacements(std::string& text, const ReplacementTable& table) {
    for (const ReplacementEntry& pair : table) {
        if (!pair.from.empty())
            ReplaceInOnePass(text, pair.from, pair.to);
    }
}

void ReplaceControlCharacters(std::string& name) {
    // A C1 control is C2 80 to C2 9F in UTF-8; the index's unassigned byte 0x98 decodes to one.
    auto isC1 = [&name](size_t i) {
        return static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    };
    auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    size_t first = 0;
    while (first < name.size() && !isControl(name[first]) && !isC1(first))
        ++first;
    if (first == name.size())
        return;
    size_t out = first;
    for (size_t in = first; in < name.size(); ++in) {
        if (isC1(in)) {
            // NEL breaks a line, as LF does.
            if (static_cast<unsigned char>(name[++in]) == 0x85)
                name[out++] = ' ';
        } else if (!isControl(name[in])) {
            name[out++] = name[in];
        } else if (name[in] == '\t' || name[in] == '\n' || name[in] == '\r') {
            name[out++] = ' ';
        }
    }
    name.resize(out);
}

std::string_view FirstBytes(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes)
        return s;
    size_t end = maxBytes;
    // Back over continuation bytes to the first byte of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

void AppendSuffixFitted(std::string& path, std::string_view suffix) {
    constexpr size_t kBudget = kMaxNameBytes - kPackedSuffixBytes;
    const size_t lastSeparator = path.rfind('\\');
    const size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    const std::string_view fittedSuffix = FirstBytes(suffix, kBudget);
    const size_t nameBytes =
        FirstBytes(std::string_view(path).substr(nameStart), kBudget - fittedSuffix.size()).size();
    path.resize(nameStart + nameBytes);
    path.append(fittedSuffix);
}

std::string NumberedName(std::string_view target, std::string_view extension, int k) {
    std::string_view stem = target;
    if (stem.ends_with(extension))
        stem.remove_suffix(extension.size());
    std::string numbered(stem);
    AppendSuffixFitted(numbered, "_" + std::to_string(k) + std::string(extension));
    return numbered;
}

std::string CutPathParts(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out.append(FirstBytes(FirstChars(part, kMaxPathPart), kMaxNameBytes));
        if (end == std::string_view::npos)
            return out;
        out.push_back('\\');
        start = end + 1;
    }
}

void NeutraliseDotParts(std::string& name) {
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\' && name[i] != '/')
            continue;
        const size_t length = i - start;
        if ((length == 1 || length == 2) && name[start] == '.' && name[i - 1] == '.') {
            name[start] = '_';
            name[i - 1] = '_';
        }
        start = i + 1;
    }
}

}  // namespace pf
