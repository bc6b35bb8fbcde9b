/*
 * Runs epubcheck on a list of publications, a limited number of Java processes at a time, and
 * turns the JSON file each one writes into messages. RunEpubcheck starts the processes, waits for
 * whichever ends first and ends those that run too long; ReadReport then reads the finished one's
 * file into the report of the same index. Either the failure of a report is set or its messages
 * are filled, and Describe prints both. EpubcheckUnavailable looks beforehand for the two things a
 * run needs, java and the jar.
 */
#include "support/epubcheck.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/process.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {

// The path is both looked for by EpubcheckUnavailable and passed to java, so a change here covers
// both.
constexpr const char* kJar = "/usr/share/java/epubcheck.jar";
// Far more than a check of the largest book of the tests takes on a busy machine.
constexpr auto kLongest = std::chrono::minutes(5);

// A child still at work: index is its place in paths and reports, json the file it writes, and
// started the moment its time limit counts from.
struct Running {
    size_t index = 0;
    ChildProcess child;
    std::string json;
    std::chrono::steady_clock::time_point started;
};

void ReadReport(const std::string& json, std::optional<int> exitCode, EpubcheckReport& report) {
    const std::string text = FileBytes(json);
    // With the last argument false, text that is not JSON gives a discarded value instead of an
    // exception, and the report becomes a failure.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.contains("messages")) {
        // The exit status is quoted but not judged: a report that was written counts, whatever
        // status the process ended with.
        report.failure = "epubcheck wrote no report (exit status " +
                         (exitCode ? std::to_string(*exitCode) : std::string("unknown")) + ")";
        return;
    }
    for (const auto& message : document["messages"]) {
        const std::string severity = message.value("severity", "");
        // Other severities are dropped here, so Clean() does not see them.
        if (severity != "FATAL" && severity != "ERROR" && severity != "WARNING")
            continue;
        EpubcheckMessage m{severity, message.value("ID", ""), message.value("message", ""), ""};
        if (message.contains("locations")) {
            // Two places read "a.xhtml:12:7, b.xhtml:3:1"; a missing line or column shows as -1.
            for (const auto& place : message["locations"]) {
                if (!m.where.empty())
                    m.where += ", ";
                m.where += place.value("path", "?") + ":" +
                           std::to_string(place.value("line", -1)) + ":" +
                           std::to_string(place.value("column", -1));
            }
        }
        report.messages.push_back(std::move(m));
    }
}

}  // namespace

std::string EpubcheckReport::Describe() const {
    std::string text = path + ":";
    if (!failure.empty())
        text += " " + failure;
    for (const EpubcheckMessage& m : messages) {
        // A schema's list of allowed names can run to pages; its start says enough.
        const std::string shown = m.text.size() > 400 ? m.text.substr(0, 400) + "..." : m.text;
        text += "\n  " + m.severity + " " + m.id + " " + m.where + ": " + shown;
    }
    return text;
}

std::string EpubcheckUnavailable() {
    if (!FindOnPath("java"))
        return "no java on PATH (Debian: default-jre-headless)";
    if (!std::filesystem::exists(kJar))
        return std::string("no ") + kJar + " (Debian: epubcheck)";
    return {};
}

std::vector<EpubcheckReport> RunEpubcheck(const std::vector<std::string>& paths, size_t atOnce) {
    // Each path has its report from the start, so the order in which the processes end does not
    // matter.
    std::vector<EpubcheckReport> reports(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        reports[i].path = paths[i];
    // Declared before running, so the folder is destroyed after the child objects whose files it
    // holds.
    const TempDir folder;
    std::vector<Running> running;
    size_t next = 0;
    // An empty failure means that the child ended by itself and its file can be read.
    const auto finish = [&](Running& run, const std::string& failure) {
        if (failure.empty())
            ReadReport(run.json, run.child.ExitCode(), reports[run.index]);
        else
            reports[run.index].failure = failure;
    };
    // Each turn fills the free places, waits a little for one child to end, then ends those past
    // the limit.
    while (next < paths.size() || !running.empty()) {
        // The floor of 1 keeps an atOnce of 0 from starting nothing and looping forever.
        while (running.size() < std::max<size_t>(atOnce, 1) && next < paths.size()) {
            Running run;
            run.index = next;
            run.json = (folder.path() / (std::to_string(next) + ".json")).string();
            // The first tier of the compiler and the serial collector: a short run spends
            // most of its time starting, and 8 of them share the machine.
            auto child = StartProcess(
                "java", {"-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Djava.awt.headless=true",
                         "-jar", kJar, paths[next], "--json", run.json, "-q", "--locale", "en"});
            // Advanced before the check, so a publication whose process did not start is not tried
            // again.
            ++next;
            if (!child) {
                reports[run.index].failure = "java could not be started";
                continue;
            }
            run.child = std::move(*child);
            run.started = std::chrono::steady_clock::now();
            running.push_back(std::move(run));
        }
        // Reached when the starts just tried failed; there is nothing to wait for, and the outer
        // condition decides whether paths remain.
        if (running.empty())
            continue;
        // Built anew each turn, since adding and erasing move the Running objects and would leave
        // old pointers stale. The order is that of running, so the index returned below fits both.
        std::vector<ChildProcess*> children;
        for (Running& run : running)
            children.push_back(&run.child);
        // The wait is short so that the time limits below are looked at about once a second even
        // when no child ends.
        if (const auto ended = ChildProcess::WaitForAny(children, std::chrono::seconds(1))) {
            finish(running[*ended], "");
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(*ended));
        }
        for (auto it = running.begin(); it != running.end();) {
            if (std::chrono::steady_clock::now() - it->started < kLongest) {
                ++it;
                continue;
            }
            it->child.Kill();
            // Gives the killed child time to be gone before its object is dropped.
            it->child.WaitFor(std::chrono::seconds(10));
            finish(*it, "epubcheck ran longer than 5 minutes and was ended");
            it = running.erase(it);
        }
    }
    return reports;
}

}  // namespace pf::test
