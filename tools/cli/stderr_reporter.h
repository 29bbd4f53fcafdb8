#pragma once

#include "model/reporter.h"

// The model's error box on the command line: one line on standard error.
class StderrReporter : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override;
};
