#pragma once
// What the end-to-end tests of the catalogue server run against: a program folder with the
// sample library's 300 works (one of them titled "<script>alert(1)</script>") and two saved
// filters, a mirror that holds every work's file and one that lacks every seventh, and the real
// server started on it as a child process on a free loopback port.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "e2e/program_folder.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace pf::test {

inline constexpr size_t kServedWorks = 300;
inline constexpr size_t kScriptWork = 5;
inline constexpr std::string_view kScriptTitle = "<script>alert(1)</script>";
inline constexpr std::string_view kServedSourceFormat = "<01000>\\<ID5>";

// Works whose file the partial mirror lacks.
inline bool MissingFromPartialMirror(size_t work) {
    return work % 7 == 0;
}

// "00001-01000/00005.fb2": where a work's file lies in a mirror.
std::string WorkFileInMirror(size_t work);

class ServeLibrary {
  public:
    ServeLibrary();
    const ProgramFolder& Folder() const { return m_folder; }
    std::string CompleteMirror() const { return m_folder.Path("complete"); }
    std::string PartialMirror() const { return m_folder.Path("mirror"); }
    // The file of a work in the complete mirror.
    std::string WorkFile(size_t work) const;
    // Names of the saved filters.
    std::vector<std::string> FilterNames() const { return {"Романи", "Руски автори"}; }

  private:
    ProgramFolder m_folder{false};
};

class ServeProcess {
  public:
    // pavrenta.filter-cli --dir FOLDER serve --listen 127.0.0.1:0 --dir-source MIRROR
    // --source-format ... and the arguments given; waits for the first line.
    ServeProcess(const ServeLibrary& library, const std::string& mirror,
                 const std::vector<std::string>& more = {});
    ~ServeProcess();  // SIGTERM, then SIGKILL after five seconds
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    const std::string& FirstLine() const { return m_firstLine; }
    std::string Err() const { return m_streams.Read("err"); }
    HttpReply Get(std::string_view target, std::string_view headerLines = "") const {
        return Fetch(m_port, target, headerLines);
    }

  private:
    TempDir m_streams;
    pid_t m_pid = 0;
    uint16_t m_port = 0;
    std::string m_firstLine;
};

// The works the CLI lists, by id, for the criteria arguments (and the source of the server).
std::set<std::string> ListedIds(const ServeLibrary& library, const std::vector<std::string>& args);

}  // namespace pf::test
