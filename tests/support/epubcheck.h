#pragma once
// The real epubcheck (Debian's epubcheck on the Java runtime), run as child processes, several
// at once since each Java start costs seconds, with its report read into messages.

#include <string>
#include <vector>

namespace pf::test {

struct EpubcheckMessage {
    std::string severity;  // FATAL, ERROR or WARNING
    std::string id;        // e.g. RSC-005
    std::string text;
    std::string where;  // "path:line:column" of each place, ", " between
};

struct EpubcheckReport {
    std::string path;     // the publication checked
    std::string failure;  // epubcheck did not run or wrote no report; empty when it did
    std::vector<EpubcheckMessage> messages;  // the fatal errors, errors and warnings

    bool Clean() const { return failure.empty() && messages.empty(); }
    // Every message, a line each, for a failed expectation.
    std::string Describe() const;
};

// Why epubcheck cannot run on this machine (no java on PATH, no jar); empty when it can.
std::string EpubcheckUnavailable();

// Checks every publication, at most atOnce at a time; the reports in the order of paths.
std::vector<EpubcheckReport> RunEpubcheck(const std::vector<std::string>& paths, size_t atOnce = 8);

}  // namespace pf::test
