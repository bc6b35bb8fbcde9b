#pragma once
// Every message box and input box of the program goes through here, so that tests can answer
// the next question and see the text, title, icon and buttons that were shown.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "base/sink.h"

class QWidget;

namespace pf::ui {

enum class MessageButtons { Ok, YesNo };

struct ShownMessage {
    std::string text;  // as given, CR LF included
    std::string title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

// Shows the message modally; true when the answer was Yes (or OK).
bool ShowMessage(QWidget* parent, const UserMessage& message,
                 MessageButtons buttons = MessageButtons::Ok);

struct ShownInput {
    std::string prompt;
    std::string title;
    std::string proposed;
};

// An input box; nothing when cancelled.
std::optional<std::string> AskText(QWidget* parent, const ShownInput& input);

// While a hook is set, messages and input boxes go to it instead of the screen; its answer is
// the answer. An empty function restores the dialogs.
using MessageHook = std::function<bool(const ShownMessage&)>;
using InputHook = std::function<std::optional<std::string>(const ShownInput&)>;
void SetMessageHook(MessageHook hook);
void SetInputHook(InputHook hook);

}  // namespace pf::ui
