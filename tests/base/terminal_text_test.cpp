// Text on its way to a terminal: every character that a terminal takes as a command comes out
// as a visible escape, and every other one byte for byte.
#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pf {
namespace {

TEST(ForTerminal, EscapesWhatATerminalObeysAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::string oneLine;  // with line feeds escaped
        std::string lines;    // with line feeds kept
    };
    const Case cases[] = {
        {"letters, signs and a backslash", "Мостът над Лета \\ 1999 – «ъ» ё Ѝ €",
         "Мостът над Лета \\ 1999 – «ъ» ё Ѝ €", "Мостът над Лета \\ 1999 – «ъ» ё Ѝ €"},
        {"characters of four bytes", "\xf0\x9f\x93\x96 \xf4\x8f\xbf\xbf",
         "\xf0\x9f\x93\x96 \xf4\x8f\xbf\xbf", "\xf0\x9f\x93\x96 \xf4\x8f\xbf\xbf"},
        {"an escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
        {"NUL, bell, backspace, tab, CR", std::string("\0\x07\x08\t\r", 5),
         "\\x00\\x07\\x08\\x09\\x0d", "\\x00\\x07\\x08\\x09\\x0d"},
        {"line feeds", "один\nдва\n", "один\\x0aдва\\x0a", "один\nдва\n"},
        {"DEL", "x\x7fy", "x\\x7fy", "x\\x7fy"},
        {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\u0080\\u0085\\u009b\\u009f",
         "\\u0080\\u0085\\u009b\\u009f"},
        {"the first letters after C1", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        {"bidirectional overrides and embeddings", "\xe2\x80\xaa\xe2\x80\xae", "\\u202a\\u202e",
         "\\u202a\\u202e"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069", "\\u2066\\u2069"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c",
         "\\u200e\\u200f\\u061c"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029",
         "\\u2028\\u2029"},
        {"neighbours that are no controls", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa"},
        {"broken UTF-8", "\x80 \xd0 \xc0\xaf \xed\xa0\x80 \xe2\x80",
         "\\x80 \\xd0 \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x80",
         "\\x80 \\xd0 \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x80"},
        {"a C1 control cut short", "\xc2", "\\xc2", "\\xc2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ForTerminal(c.text), c.oneLine);
        EXPECT_EQ(ForTerminal(c.text, LineFeeds::Keep), c.lines);
        // Appending must leave what the string already holds and add the one-line form after it.
        std::string appended = "> ";
        AppendForTerminal(appended, c.text);
        EXPECT_EQ(appended, "> " + c.oneLine);
    }
}

}  // namespace
}  // namespace pf
