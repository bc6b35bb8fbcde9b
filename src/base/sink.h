#pragma once
// How a long operation talks to whoever runs it. The operation never shows a window: it reports
// progress, asks whether to stop, and hands messages and questions to the sink. The desktop
// program answers with dialogs, the command-line program by its options, tests by a script.

#include <string>

namespace pf {

enum class MessageIcon { None, Information, Exclamation, Question, Critical };

struct UserMessage {
    std::string text;
    std::string title;
    MessageIcon icon = MessageIcon::None;
    bool operator==(const UserMessage&) const = default;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Fraction of the work done, 0 to 100. Called often; keep it cheap.
    virtual void Progress(double /*percent*/) {}
    // Polled between steps; true ends the operation at the next safe point.
    virtual bool StopRequested() { return false; }
    // A message with an OK button.
    virtual void Tell(const UserMessage& /*message*/) {}
    // A question with Yes and No; true is Yes.
    virtual bool Ask(const UserMessage& /*question*/) { return false; }
};

// For callers that want none of it.
class NullSink : public Sink {};

}  // namespace pf
