/*
 * Builds the texts of failures: ErrorText gives the fixed description of a number, MakeError adds
 * the detail to it, and FailureReport joins number and description for display.
 */
#include "base/error.h"

namespace pf {

std::string ErrorText(ErrorNumber n) {
    switch (n) {
        case ErrorNumber::Overflow:
            return "Препълване";
        case ErrorNumber::IndexOutOfRange:
            return "Индексът е извън обхвата";
        case ErrorNumber::TypeMismatch:
            return "Несъвместим тип";
        case ErrorNumber::FileNotFound:
            return "Файлът не е намерен";
        case ErrorNumber::FileAccess:
            return "Грешка при достъп до файл";
    }
    // An ErrorNumber can be cast from an int that matches no enumerator; such a value ends here.
    return "Непозната грешка";
}

Error MakeError(ErrorNumber n, std::string_view detail) {
    std::string text = ErrorText(n);
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return Error::Make(n, std::move(text));
}

std::string FailureReport(const Error& error) {
    return "Грешка: " + std::to_string(error.number) + " / " + error.description;
}

}  // namespace pf
