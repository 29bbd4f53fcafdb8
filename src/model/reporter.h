#pragma once

#include <string_view>

// Where the model reports a failure: a message box on the screens, standard error in
// the command-line tool, a recording double in the tests.
class IErrorReporter {
  public:
    virtual ~IErrorReporter() = default;
    virtual void ShowError(std::u16string_view caption, std::u16string_view text) = 0;
    // The error box of a whole-image read that failed with chunks kept: the same caption
    // and text, with ContinueReadText beside the acknowledgement. True when the operator
    // chose to continue. A reporter without that choice shows the plain box.
    virtual bool ShowErrorOfferingToContinue(std::u16string_view caption, std::u16string_view text) {
        ShowError(caption, text);
        return false;
    }
};

inline constexpr std::u16string_view ContinueReadText = u"Продолжить чтение";

inline constexpr std::u16string_view ErrorCaption = u"Ошибка";
