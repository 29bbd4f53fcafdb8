#pragma once

// Before a whole-image read continues from the chunks it kept, the parts of the device that
// change are read again and compared: a device in the field goes on logging between a
// failed read and its continuation, and a re-plugged cable may lead to another device. The
// journal counters and the configuration chunks the decodings read are read again; when
// the counters moved, or the ring is full (its counters stay), so are the journal records
// kept, and the new ones replace them. A
// configuration that differs means another device, whose chunks must not be mixed with
// these.

#include <cstdint>
#include <string_view>
#include <vector>

class TMBus;
struct sPartialImage;
struct sReadOutcome;

struct sResumeCheck {
    bool Ran = false;                 // there were chunks kept to check
    int32_t Checked = 0;              // chunks read again
    bool JournalChanged = false;      // the counters or records had moved: the journal kept was read again
    int32_t JournalChunksChanged = 0; // of the journal chunks kept, those the device holds otherwise now
    bool OtherDevice = false;         // a configuration chunk differs: nothing was continued
};

// The chunks kept in `partial` that the configuration decoding read (the journal counters
// and records left out), in address order.
std::vector<int32_t> KeptConfigurationChunks(const sPartialImage& partial);

// Reads the chunks that can change again in a read session of its own and compares them
// with `partial`: a changed journal is taken into `partial`, another configuration leaves
// it as it was. How the session ended (its result 0 for a cancel too).
sReadOutcome CheckKeptChunks(TMBus& bus, sPartialImage& partial, sResumeCheck& check);

// The progress text of that check.
inline constexpr std::u16string_view ResumeCheckText = u"Сверка прочитанного с устройством";
// The progress text of a continued read whose journal the device had changed meanwhile.
inline constexpr std::u16string_view JournalChangedText =
    u"Журнал устройства изменился с начала чтения: он перечитан, чтение образа памяти продолжается";
// Why a read is not continued from another device.
inline constexpr std::u16string_view OtherDeviceText =
    u"Конфигурация устройства не та, что в начатом чтении: это другое устройство. Чтение не продолжено, "
    u"прочитайте образ памяти заново";
