#pragma once

#include <string_view>

// Where the model reports a failure: a message box on the screens, standard error in
// the command-line tool, a recording double in the tests.
class IErrorReporter {
  public:
    virtual ~IErrorReporter() = default;
    virtual void ShowError(std::u16string_view caption, std::u16string_view text) = 0;
};

// What the box of a read that failed or was cancelled with chunks kept offers beside the
// acknowledgement (TUdz::ReadFailureText, TUdz::ResumeImage).
inline constexpr std::u16string_view ContinueReadText = u"Продолжить чтение";

inline constexpr std::u16string_view ErrorCaption = u"Ошибка";
