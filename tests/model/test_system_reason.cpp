// The common reasons a port or a gateway fails for, said in Russian before the system's words.

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "model/system_reason.h"

namespace {

// Reason is the text handed to ReasonInRussian and Shown the whole string expected back. The two
// are compared for equality, so a changed bracket, colon or space in the result fails a case just
// as a wrong cause does.
struct ReasonCase {
    std::string Reason;
    std::string Shown;
};

// GoogleTest finds this overload through the argument's type, so it must stay in the namespace of
// ReasonCase; a failing case is then printed as its reason.
void PrintTo(const ReasonCase& params, std::ostream* out) {
    *out << params.Reason;
}

// The inputs take the system's words from strerror while the expected texts spell them out in
// English, so the cases hold only where the C library gives exactly that wording: EACCES must read
// "Permission denied".
std::string Errno(int error) {
    return std::strerror(error);
}

class Reasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, SaysTheCauseInRussianAndKeepsTheSystemsWords) {
    EXPECT_EQ(ReasonInRussian(GetParam().Reason), GetParam().Shown);
}

const std::string Usb = "/dev/ttyUSB0: ";
const std::string Gateway = "mbtcp://127.0.0.1:5599: ";

// A recognised reason comes back as the Russian cause with the untouched reason in brackets:
// "/dev/ttyUSB0: open: Permission denied" becomes "Нет прав доступа к порту (/dev/ttyUSB0: open:
// Permission denied)". Different errors may share a cause, as EBUSY and EWOULDBLOCK do, or ENOENT
// and ENXIO. One error may also have two causes: EIO after "the port went away" is told apart from
// EIO of a flush, so the more specific words must win. A reason that matches nothing returns bare,
// without brackets, and an empty one stays empty.
INSTANTIATE_TEST_SUITE_P(
    SystemTexts, Reasons,
    testing::Values(
        ReasonCase{Usb + "open: " + Errno(EACCES),
                   "Нет прав доступа к порту (" + Usb + "open: Permission denied)"},
        ReasonCase{Usb + "open: " + Errno(EBUSY), "Порт занят (" + Usb + "open: Device or resource busy)"},
        ReasonCase{Usb + "lock: " + Errno(EWOULDBLOCK),
                   "Порт занят (" + Usb + "lock: Resource temporarily unavailable)"},
        ReasonCase{Usb + "open: " + Errno(ENOENT),
                   "Порт не найден (" + Usb + "open: No such file or directory)"},
        ReasonCase{Usb + "open: " + Errno(ENXIO),
                   "Порт не найден (" + Usb + "open: No such device or address)"},
        ReasonCase{Usb + "the port went away: hang-up",
                   "Порт пропал: адаптер отключён или другая сторона линии закрыта (" + Usb +
                       "the port went away: hang-up)"},
        // The pulled adapter's EIO is still a port that went away.
        ReasonCase{Usb + "the port went away: " + Errno(EIO),
                   "Порт пропал: адаптер отключён или другая сторона линии закрыта (" + Usb +
                       "the port went away: Input/output error)"},
        ReasonCase{Usb + "flush: " + Errno(EIO),
                   "Ошибка ввода-вывода: адаптер, вероятно, отключён (" + Usb + "flush: Input/output error)"},
        ReasonCase{Gateway + "connection refused by 127.0.0.1:5599: nothing listens on that port",
                   "Соединение отклонено: на этом порту никто не принимает подключения (" + Gateway +
                       "connection refused by 127.0.0.1:5599: nothing listens on that port)"},
        ReasonCase{Gateway + "connect to 127.0.0.1:5599: " + Errno(ECONNREFUSED),
                   "Соединение отклонено: на этом порту никто не принимает подключения (" + Gateway +
                       "connect to 127.0.0.1:5599: Connection refused)"},
        ReasonCase{Gateway + "connect to 10.0.0.5:502: " + Errno(ETIMEDOUT),
                   "Время ожидания истекло (" + Gateway + "connect to 10.0.0.5:502: Connection timed out)"},
        ReasonCase{Gateway + "no connection to 10.0.0.5:502 within 3000 ms",
                   "Время ожидания истекло (" + Gateway + "no connection to 10.0.0.5:502 within 3000 ms)"},
        // The name server's silence is a name not found, not the gateway's time-out.
        ReasonCase{Gateway + "host 'gw' not found: the name server gave no answer within 3000 ms",
                   "Узел сети не найден (" + Gateway +
                       "host 'gw' not found: the name server gave no answer within 3000 ms)"},
        ReasonCase{Gateway + "the connection was reset by the gateway",
                   "Соединение разорвано (" + Gateway + "the connection was reset by the gateway)"},
        ReasonCase{Gateway + "connect to 10.0.0.5:502: " + Errno(EHOSTUNREACH),
                   "Сеть или узел недоступны (" + Gateway + "connect to 10.0.0.5:502: No route to host)"},
        // Causes of its own the link says plainly are left as they are.
        ReasonCase{Usb + "not a serial port (a FIFO)", Usb + "not a serial port (a FIFO)"},
        ReasonCase{"", ""}));

} // namespace
