#pragma once
// Failures that callers show to the user: a number and a description, as the reports show both.
//
// Numbers (kept stable, they appear in messages):
//   9   index out of range: a file with no line, a missing field, a number naming no row
//   13  type mismatch: a text that is no whole number, no number or no date
//   53  file not found
//   75  file access error: a file or folder that cannot be read, written or replaced
//   6   overflow: a number or a file too large to hold

#include <string>
#include <utility>
#include <variant>

namespace pf {

enum class ErrorNumber : int {
    Overflow = 6,
    IndexOutOfRange = 9,
    TypeMismatch = 13,
    FileNotFound = 53,
    FileAccess = 75,
};

struct Error {
    int number = 0;
    std::string description;

    static Error Make(ErrorNumber n, std::string description) {
        return Error{static_cast<int>(n), std::move(description)};
    }
    bool operator==(const Error&) const = default;
};

// Descriptions of the numbers above, in the user's language.
std::string ErrorText(ErrorNumber n);

// An error with the standard description of its number and, after ": ", what it concerns.
Error MakeError(ErrorNumber n, std::string_view detail = {});

// The line every failure report shows: "Грешка: " number " / " description.
std::string FailureReport(const Error& error);

// A value or an error. Small on purpose: the project needs no more than this.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_v(std::move(value)) {}
    Result(Error error) : m_v(std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(m_v); }

  private:
    std::variant<T, Error> m_v;
};

// For operations that give nothing back but may fail.
struct Ok {};
using Status = Result<Ok>;
inline Status Success() {
    return Ok{};
}

}  // namespace pf
