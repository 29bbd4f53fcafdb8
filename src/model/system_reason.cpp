#include "system_reason.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

struct CommonReason {
    // Lower-case pieces of the system's text (strerror's words or the link's own) that
    // name the cause; the first reason with a piece in the text is the one said.
    std::string_view Pieces[3];
    std::string_view Russian;
};

// More particular causes come first: "the port went away: Input/output error" is a port
// that went away, and "host 'x' not found: ... no answer within 3000 ms" a name not found.
const CommonReason CommonReasons[] = {
    {{"went away", "hang-up"}, "Порт пропал: адаптер отключён или другая сторона линии закрыта"},
    {{"permission denied", "operation not permitted"}, "Нет прав доступа к порту"},
    {{"device or resource busy", "resource temporarily unavailable"}, "Порт занят"},
    {{"connection refused"}, "Соединение отклонено: на этом порту никто не принимает подключения"},
    {{"reset by", "closed the connection", "broken pipe"}, "Соединение разорвано"},
    {{"host '", "name or service not known"}, "Узел сети не найден"},
    {{"no such file or directory", "no such device"}, "Порт не найден"},
    {{"timed out", " within "}, "Время ожидания истекло"},
    {{"no route to host", "network is unreachable"}, "Сеть или узел недоступны"},
    {{"input/output error"}, "Ошибка ввода-вывода: адаптер, вероятно, отключён"},
};

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool SaidAlready(std::string_view reason) {
    return std::any_of(std::begin(CommonReasons), std::end(CommonReasons),
                       [&](const CommonReason& common) { return reason.starts_with(common.Russian); });
}

} // namespace

std::string ReasonInRussian(std::string_view reason) {
    if (SaidAlready(reason))
        return std::string(reason);
    const std::string lower = LowerCase(reason);
    for (const CommonReason& common : CommonReasons) {
        const bool named =
            std::any_of(std::begin(common.Pieces), std::end(common.Pieces), [&](std::string_view piece) {
                return !piece.empty() && lower.find(piece) != std::string::npos;
            });
        if (named)
            return std::string(common.Russian) + " (" + std::string(reason) + ")";
    }
    return std::string(reason);
}
