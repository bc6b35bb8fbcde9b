#include "catalogue/first_start.h"

#include <algorithm>

#include "platform/paths.h"

namespace pf {

std::string NoIndexAdvice(std::string_view programFolder, std::string_view rebuildCommand) {
    std::string files;
    for (std::string_view name : kExportFileNames) {
        if (!files.empty())
            files += ", ";
        files += name;
    }
    return "Папка на програмата: " + NativePath(programFolder) +
           "\r\nПоставете в нея файловете за импорт от библиотеката: " + files +
           "\r\nи създайте индекса: " + std::string(rebuildCommand);
}

std::string ShellWord(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(text);
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace pf
