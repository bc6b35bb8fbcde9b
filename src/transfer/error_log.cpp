/*
 * Encodes the text first and adds CR LF afterwards, so a single append carries the whole line to
 * the log.
 */
#include "transfer/error_log.h"

#include <string>

#include "base/cp1251.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {

Status AppendErrorLog(std::string_view programFolder, std::string_view text) {
    std::string line = cp1251::Encode(text);
    line += "\r\n";
    return AppendFile(JoinPath(programFolder, kErrorLogName), line);
}

}  // namespace pf
