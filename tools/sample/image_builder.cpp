/*
 * Assembles a device memory image in two stages. Journal records and counters go into the stored
 * image as soon as they are added, while blocks and pokes are queued. Build() works on a copy: it
 * writes the block table and the records with their strings, then applies the pokes in the order
 * given. It can therefore be called again, also after more additions. Offsets count from the start
 * of the image.
 */
#include "image_builder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "model/cp1251.h"
#include "model/log_record.h"
#include "model/utf8.h"

namespace {

constexpr uint8_t MaxStringLength = 255;
constexpr char UnmappedCharacter = '?';

// Lowest byte first: 0x3000 is stored as 00 30 00 00. at() throws if the number runs past the
// image.
void PutU32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PutU16(std::vector<uint8_t>& image, uint32_t offset, uint16_t value) {
    image.at(offset) = static_cast<uint8_t>(value);
    image.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

// Gives one byte for each UTF-16 unit; a unit without a Windows-1251 code becomes '?'.
std::string ToCp1251(const std::string& utf8) {
    std::string bytes;
    for (char16_t c : FromUtf8(utf8))
        bytes.push_back(static_cast<char>(Utf16ToCp1251(c).value_or(UnmappedCharacter)));
    return bytes;
}

// Appends records and strings at a moving cursor.
class Writer {
  public:
    Writer(std::vector<uint8_t>& image, uint32_t at) : Image(image), At(at) {}

    uint32_t Position() const { return At; }
    void Byte(uint8_t value) { Image.at(At++) = value; }
    void U32(uint32_t value) {
        PutU32(Image, At, value);
        At += 4;
    }
    // An image string; an empty text gets no string and offset 0.
    uint32_t String(const std::string& utf8) {
        if (utf8.empty())
            return 0;
        // Cut after the conversion, so the limit counts stored bytes and the length fits its
        // one-byte prefix.
        const std::string bytes = ToCp1251(utf8).substr(0, MaxStringLength);
        // The offset handed out is that of the length byte, not of the first character.
        const uint32_t offset = At;
        Byte(static_cast<uint8_t>(bytes.size()));
        for (char c : bytes)
            Byte(static_cast<uint8_t>(c));
        return offset;
    }

  private:
    std::vector<uint8_t>& Image;
    uint32_t At;
};

// The table entries a block takes, as the decoding counts them.
int TableEntries(const ImageBuilder::Block& block) {
    if (block.Address < 1 || block.Address >= LastBlockAddress)
        return 1;
    // The span is cut at the last address: a block of span 4 placed one address before it takes 2
    // entries.
    return std::min<int>(TUdz::AddressSpan(block.Type), LastBlockAddress - block.Address + 1);
}

uint32_t RecordSize(const ImageBuilder::Block& block) {
    // The fixed 8 bytes are address 1, type 1, description offset 4 and two counts of 1 each. Two
    // inputs and one output make 8 + 12 = 20 bytes.
    return 8 + 4 * static_cast<uint32_t>(block.Inputs.size() + block.Outputs.size());
}

// Writes the block's record at `at` with its strings right behind it; returns the
// offset past the last string.
uint32_t WriteBlock(std::vector<uint8_t>& image, uint32_t at, const ImageBuilder::Block& block) {
    // The strings are written first, past the space left for the record, since the record needs
    // their offsets.
    Writer strings(image, at + RecordSize(block));
    const uint32_t description = strings.String(block.Description);
    std::vector<uint32_t> inputs, outputs;
    for (const std::string& name : block.Inputs)
        inputs.push_back(strings.String(name));
    for (const std::string& name : block.Outputs)
        outputs.push_back(strings.String(name));

    Writer record(image, at);
    record.Byte(block.Address);
    record.Byte(block.Type);
    record.U32(description);
    record.Byte(static_cast<uint8_t>(inputs.size()));
    for (uint32_t offset : inputs)
        record.U32(offset);
    record.Byte(static_cast<uint8_t>(outputs.size()));
    for (uint32_t offset : outputs)
        record.U32(offset);
    return strings.Position();
}

std::vector<uint8_t> EventBytes(const ImageBuilder::Event& event) {
    const std::array<uint8_t, LogRecordSize> bytes =
        EncodeLogRecord({event.Address, event.Kind, event.Start, event.Time});
    return {bytes.begin(), bytes.end()};
}

} // namespace

ImageBuilder::ImageBuilder() : Image(ImageSize, 0) {}

ImageBuilder& ImageBuilder::AddBlock(const Block& block) {
    Blocks.push_back(block);
    return *this;
}

ImageBuilder& ImageBuilder::AddEvent(const Event& event) {
    if (EventCount >= MaxLogRecords)
        throw std::length_error("the journal holds at most 1520 records");
    // The index counts only AddEvent calls, so this overwrites a record SetEvent put there. The
    // first counter is rewritten too, so SetCounters must come after the last AddEvent to hold.
    SetRecordBytes(EventCount++, EventBytes(event));
    PutU16(Image, LogCounterA, static_cast<uint16_t>(EventCount));
    return *this;
}

ImageBuilder& ImageBuilder::SetEvent(int index, const Event& event) {
    return SetRecordBytes(index, EventBytes(event));
}

ImageBuilder& ImageBuilder::SetCounters(uint16_t first, uint16_t second) {
    PutU16(Image, LogCounterA, first);
    PutU16(Image, LogCounterB, second);
    return *this;
}

ImageBuilder& ImageBuilder::SetRecordBytes(int index, const std::vector<uint8_t>& twelveBytes) {
    if (index < 0 || index >= MaxLogRecords || twelveBytes.size() != LogRecordSize)
        throw std::out_of_range("a journal record is 12 bytes at index 0..1519");
    // Record 2 starts 24 bytes into the area.
    std::copy(twelveBytes.begin(), twelveBytes.end(), Image.begin() + LogRecordArea + LogRecordSize * index);
    return *this;
}

ImageBuilder& ImageBuilder::Poke(uint32_t offset, const std::vector<uint8_t>& bytes) {
    // The offset is checked first so that the subtraction cannot wrap below zero.
    if (offset > Image.size() || bytes.size() > Image.size() - offset)
        throw std::out_of_range("poke outside the image");
    Pokes.push_back({offset, bytes});
    return *this;
}

std::vector<uint8_t> ImageBuilder::Build() const {
    std::vector<uint8_t> image = Image;
    PutU32(image, BlockTableOffset, BlockTableAt);
    image.at(BlockCountOffset) = static_cast<uint8_t>(Blocks.size());
    // Moves 4 bytes per table entry: if the first block takes 2, 0x1000 and 0x1004 both hold
    // 0x3000 and the second block's entries start at 0x1008.
    uint32_t entry = BlockTableAt;
    uint32_t next = RecordsAt;
    for (const Block& block : Blocks) {
        // Every entry of a multi-address block points at its record; only the first is read.
        for (int i = 0; i < TableEntries(block); ++i, entry += 4)
            PutU32(image, entry, next);
        next = WriteBlock(image, next, block);
    }
    for (const PokedBytes& poke : Pokes)
        std::copy(poke.Bytes.begin(), poke.Bytes.end(), image.begin() + poke.Offset);
    return image;
}

// Fields are narrowed to their stored width, so the year must be given as 24; 2024 would be stored
// as 232.
sLogTime MakeLogTime(int year, int month, int day, int hour, int minute, int second, int subSecond) {
    sLogTime time;
    time.Year = static_cast<uint8_t>(year);
    time.Month = static_cast<uint8_t>(month);
    time.Day = static_cast<uint8_t>(day);
    time.Hour = static_cast<uint8_t>(hour);
    time.Minute = static_cast<uint8_t>(minute);
    time.Second = static_cast<uint8_t>(second);
    time.SubSecond = static_cast<uint16_t>(subSecond);
    return time;
}
