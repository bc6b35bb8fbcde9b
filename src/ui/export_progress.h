#pragma once
// The list export of the main window, run on a worker behind a small progress window (how far
// it got, and Stop), so that a large selection never holds the window thread.

#include <QWidget>
#include <atomic>
#include <functional>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "results/list_export.h"

namespace pf::ui {

// Exports the selection in the form (its template read on the worker too, as a file read may
// wait on a busy disk) and shows the outcome's message over parent. Stop (or
// closing the progress window) ends the export with the old list file untouched; the call
// returns once the worker has ended. The caller holds the writer lock.
void ExportWithProgress(QWidget* parent, Catalogue& catalogue, const Settings& settings,
                        ExportForm form);

// For tests: run on the worker before the export (to hold it until Stop is pressed); it
// should return soon once `stop` is true.
using ExportHook = std::function<void(const std::atomic<bool>& stop)>;
void SetExportHook(ExportHook hook);

}  // namespace pf::ui
