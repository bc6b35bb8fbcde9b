/*
 * Converts between the internal and the native separator and builds folder paths on top of that.
 * Text from std::filesystem is in native form, so it goes through InternalPath before it is
 * returned.
 */
#include "platform/paths.h"

#include <filesystem>

namespace pf {

std::string InternalPath(std::string_view userPath) {
    std::string s(userPath);
#ifndef _WIN32
    for (char& c : s) {
        if (c == '/')
            c = '\\';
    }
#endif
    return s;
}

std::string NativePath(std::string_view internalPath) {
    std::string s(internalPath);
#ifndef _WIN32
    for (char& c : s) {
        if (c == '\\')
            c = '/';
    }
#endif
    return s;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string s(folder);
    // An empty folder also gets the separator, so the result is "\name", not a relative name.
    if (s.empty() || s.back() != '\\')
        s.push_back('\\');
    s.append(name);
    return s;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return InternalPath(std::filesystem::current_path(ec).string());
    return InternalPath(exe.parent_path().string());
}

std::string AbsoluteFolder(std::string_view typed) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(std::string(typed), ec);
    if (ec)
        return InternalPath(typed);
    std::string text = path.lexically_normal().string();
    // Normalising keeps a closing slash, as in "/a/b/"; the length test leaves the root "/" whole.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return InternalPath(text);
}

}  // namespace pf
