// Questions a worker puts to the user and waits on (the desktop program's modal box).
#pragma once

#include <string_view>

#include "report/output.h"

namespace delver {

class PromptSink {
 public:
  virtual ~PromptSink() = default;
  // Synchronous: shows text with an OK button and returns once the user has answered.
  virtual void Prompt(std::string_view text) = 0;
};

// Asks through prompt when there is one; otherwise the text goes to output as a warning line,
// so that a terminal run never waits on standard input.
inline void PostPrompt(PromptSink* prompt, OutputSink* output, std::string_view text) {
  if (prompt != nullptr)
    prompt->Prompt(text);
  else
    PostOutputLine(output, "warning", text, kWarning);
}

}  // namespace delver
