#pragma once
// The window toolkit's start for the desktop program. Without a screen to show windows on (no
// DISPLAY or WAYLAND_DISPLAY, a display that does not answer, no platform plugin), Qt ends the
// program with an abort; here it ends at once with a message on standard error and status 1.

#include <QApplication>
#include <optional>
#include <string_view>

namespace pf::ui {

inline constexpr std::string_view kNoDisplayText =
    "pavrenta.filter: няма екран, на който програмата да покаже прозорците си";
inline constexpr std::string_view kNoDisplayAdvice =
    "Стартирайте я в графична среда (X11 или Wayland) или ползвайте pavrenta.filter-cli, който "
    "работи без прозорец.";

// Makes app; argc and argv must outlive it, as QApplication asks.
void StartWindowToolkit(std::optional<QApplication>& app, int& argc, char** argv);

}  // namespace pf::ui
