/*
 * Finds the message for a link result code in a table indexed by the code itself; a code outside
 * the table gives an empty text.
 */
#include "result_text.h"

#include <array>

#include "link/mbus.h"

namespace {

// An entry's place is its code, so the order must follow the codes, with success at 0.
constexpr std::array<std::u16string_view, LastResultCode + 1> ResultMessages = {
    u"Операция успешно завершена",
    u"Ошибка открытия COM порта",
    u"Ошибка при передаче данных в COM порт",
    u"Ошибка при приеме данных из COM порта",
    u"Ошибка обмена данными с устройством",
    u"Нет подключения к COM порту",
    u"Коллизия на линии: эхо запроса не совпало с запросом",
    u"COM порт отключен во время обмена",
};

} // namespace

std::u16string_view ResultMessage(int code) {
    if (code < 0 || static_cast<size_t>(code) >= ResultMessages.size())
        return {};
    return ResultMessages[static_cast<size_t>(code)];
}
