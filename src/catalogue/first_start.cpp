/*
 * Gets the program folder and the tables of its main INI file ready at start, and words the
 * messages for when that fails. PrepareProgramFolderAndTables looks for the INI file shipped with
 * the program, has the folder prepared and then lets EnsureShippedTables bring the tables up to
 * date. A start is stopped over the tables only when some are missing; an update that cannot be
 * made is otherwise put off. INI text is decoded from code page 1251 on reading and encoded back
 * on writing.
 */
#include "catalogue/first_start.h"

#include <algorithm>
#include <optional>

#include "base/cp1251.h"
#include "config/ini.h"
#include "config/shipped_tables.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"

namespace pf {
namespace {

// Gives nullopt when the file cannot be read within kMaxIniFileBytes, which callers tell apart
// from a file that is empty.
std::optional<std::string> ReadIniText(std::string_view path) {
    auto bytes = ReadFileBytes(path, kMaxIniFileBytes);
    if (!bytes)
        return std::nullopt;
    return cp1251::Decode(*bytes);
}

// The last name is joined with " и ", the others with commas: two names give "[A] и [B]", three
// give "[A], [B] и [C]".
std::string SectionList(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? " и " : ", ";
        list += "[" + names[i] + "]";
    }
    return list;
}

std::string PathList(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
        if (!list.empty())
            list += ", ";
        list += NativePath(path);
    }
    return list;
}

// An empty shipped path means no shipped file could be read, and the message then lists the places
// searched; otherwise it says that the shipped file lacks the tables too.
Error NoTables(std::string_view mainIni, bool fileThere, const std::vector<std::string>& missing,
               std::string_view shipped, const std::vector<std::string>& lookedIn) {
    std::string text =
        fileThere
            ? "Във файла " + NativePath(mainIni) + " липсват таблиците " + SectionList(missing)
            : "Файлът " + NativePath(mainIni) + " с таблиците " + SectionList(missing) + " липсва";
    if (shipped.empty()) {
        text += ", а файлът, който идва с програмата, не е намерен (търсен е в " +
                PathList(lookedIn) + ").";
    } else {
        text += ", а ги няма и във файла, който идва с програмата: " + NativePath(shipped) + ".";
    }
    text +=
        "\r\nБез тях имената на файловете не се транслитерират и запазват знаци, които файловите "
        "системи не приемат. Копирайте pavrenta.filter.ini на програмата в папката на програмата.";
    return Error::Make(ErrorNumber::FileNotFound, std::move(text));
}

// The report may be an empty function, which must not be called; the line is then dropped.
void Tell(const StartReport& report, const std::string& line) {
    if (report)
        report(line);
}

}  // namespace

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

// Quotes text as one word for a POSIX shell, leaving it bare when every character is harmless
// there. Empty text is not plain, because it would vanish from the command; it becomes ''. Bytes
// from 0x80 up pass, so UTF-8 letters alone do not bring quotes.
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
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string FindShippedMainIni(std::string_view programFolder,
                               const std::vector<std::string>& candidates) {
    // Links are resolved on both sides, so a candidate that is the program folder's own file under
    // another path is passed over and never serves as its own source.
    const std::string own = FollowLinks(JoinPath(programFolder, kMainIniName));
    for (const std::string& candidate : candidates) {
        if (FileExists(candidate) && FollowLinks(candidate) != own)
            return candidate;
    }
    return {};
}

Status PrepareProgramFolderAndTables(const ProgramFolderChoice& choice,
                                     std::string_view executableFolder, const StartReport& report) {
    const std::vector<std::string> candidates =
        ShippedFileCandidates(executableFolder, kMainIniName);
    const std::string shipped = FindShippedMainIni(choice.folder, candidates);
    const std::string mainIni = JoinPath(choice.folder, kMainIniName);
    // Noted before the folder is prepared, as afterwards a file just copied looks like one that
    // was there. A folder of that name counts as present too.
    const bool there = FileExists(mainIni) || FolderExists(mainIni);
    if (Status ready = PrepareProgramFolder(choice, kMainIniName, shipped); !ready)
        return ready;
    if (!there && FileExists(mainIni)) {
        Tell(report, "Файлът " + NativePath(mainIni) + " липсваше и е копиран от " +
                         NativePath(shipped) + ".");
    }
    return EnsureShippedTables(choice.folder, shipped, candidates, report);
}

Status EnsureShippedTables(std::string_view programFolder, std::string_view shippedMainIni,
                           const std::vector<std::string>& lookedIn, const StartReport& report) {
    const std::string mainIni = JoinPath(programFolder, kMainIniName);
    // A folder in the file's place is left alone, and so is a file that cannot be read: neither
    // stops the start here.
    if (FolderExists(mainIni))
        return Success();
    const bool fileThere = FileExists(mainIni);
    // Stays empty when there is no file, so every table then counts as missing.
    std::string held;
    if (fileThere) {
        auto text = ReadIniText(mainIni);
        if (!text)
            return Success();
        held = std::move(*text);
    }
    std::optional<std::string> shipped;
    if (!shippedMainIni.empty())
        shipped = ReadIniText(shippedMainIni);
    // Cleared when the shipped file was found but could not be read, so that NoTables reports it
    // as not found.
    const std::string shippedPath = shipped ? std::string(shippedMainIni) : std::string();
    if (!shipped) {
        const std::vector<std::string> missing = MissingTables(held);
        if (missing.empty())
            return Success();
        return NoTables(mainIni, fileThere, missing, shippedPath, lookedIn);
    }
    // A trial run without the lock: when it would change nothing, the writer lock is not needed at
    // all.
    if (!UpdateShippedTables(held, *shipped).changed) {
        const std::vector<std::string> missing = MissingTables(held);
        if (missing.empty())
            return Success();
        return NoTables(mainIni, fileThere, missing, shippedPath, lookedIn);
    }

    // A rebuild puts the main INI file in place together with the index: it is written only
    // while no other writer runs, and read again once that is sure.
    const auto lock = InstanceLock::TryAcquireWriter(programFolder);
    // With another writer at work, a file that has all its tables will do for now; only missing
    // ones make this an error.
    if (!lock) {
        const std::vector<std::string> missing = MissingTables(held);
        if (missing.empty())
            return Success();
        return Error::Make(ErrorNumber::FileAccess,
                           std::string(kWriterBusyText) + "\r\n" + NativePath(mainIni));
    }
    // If the file has gone since the first read, held keeps the earlier text.
    if (FileExists(mainIni)) {
        auto text = ReadIniText(mainIni);
        if (!text)
            return Success();
        held = std::move(*text);
    }
    // Worked out anew, because the text may differ from what the trial run saw.
    const TablesUpdate update = UpdateShippedTables(held, *shipped);
    if (update.changed) {
        const Status written = WriteFileAtomic(mainIni, cp1251::Encode(update.text), Links::Follow);
        if (!written) {
            // A failed write leaves the start with the tables in held. If they are complete, the
            // failure is only reported and the start goes on.
            const std::vector<std::string> missing = MissingTables(held);
            if (!missing.empty())
                return written.error();
            Tell(report, written.error().description);
            return Success();
        }
    }
    const std::string file = NativePath(mainIni);
    const std::string from = NativePath(shippedPath);
    // Reported after the write, so no line tells of a change that failed to reach the file.
    for (const std::string& name : update.added)
        Tell(report,
             "Във файла " + file + " липсваше таблицата [" + name + "]: взета е от " + from + ".");
    for (const std::string& name : update.followed)
        Tell(report, "Таблицата [" + name + "] във файла " + file +
                         " е обновена до тази, която идва с програмата: " + from + ".");
    for (const std::string& name : update.newer)
        Tell(report, "Таблицата [" + name + "] във файла " + file +
                         " е променяна и остава такава, каквато е; с програмата идва по-нова: " +
                         from + ".");
    // The shipped file may itself lack a table, so the updated text is checked once more before
    // the start is let through.
    if (const std::vector<std::string> missing = MissingTables(update.text); !missing.empty())
        return NoTables(mainIni, true, missing, shippedPath, lookedIn);
    return Success();
}

}  // namespace pf
