#include "ui/window_toolkit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace pf::ui {
namespace {

QtMessageHandler g_before = nullptr;
std::vector<std::pair<QtMsgType, QString>>* g_held = nullptr;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0' ? std::string("(не е зададен)") : value;
}

// While the toolkit starts, its warnings wait: they are told once it has started, and a start
// that fails (a fatal message, after which Qt would abort) ends the program with our message.
void HoldWhileStarting(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        g_held->emplace_back(type, text);
        return;
    }
    const std::string message = std::string(kNoDisplayText) + " (DISPLAY " + Variable("DISPLAY") +
                                ", WAYLAND_DISPLAY " + Variable("WAYLAND_DISPLAY") +
                                ", QT_QPA_PLATFORM " + Variable("QT_QPA_PLATFORM") + ").\n" +
                                std::string(kNoDisplayAdvice) + "\n";
    std::fflush(stdout);
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    // Nothing of the half-made toolkit is to be cleaned up: the program has done nothing yet.
    ::_exit(1);
}

}  // namespace

void StartWindowToolkit(std::optional<QApplication>& app, int& argc, char** argv) {
    std::vector<std::pair<QtMsgType, QString>> held;
    g_held = &held;
    g_before = qInstallMessageHandler(HoldWhileStarting);
    app.emplace(argc, argv);
    qInstallMessageHandler(g_before);
    g_held = nullptr;
    const QMessageLogContext none;
    for (const auto& [type, text] : held) {
        if (g_before != nullptr)
            g_before(type, none, text);
    }
}

}  // namespace pf::ui
