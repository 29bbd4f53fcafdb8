#pragma once

// A device read of the model cut where it may cross threads: the model begins it (and
// from then on refuses another), the read runs touching only the link and the model's
// reader, and the model ends it, taking what it made. In between, phase 1's decodings wait
// in the read until the model takes them. The model's own FetchImage, ReadLogArea and the
// rest run the three steps in a row; a screen runs the middle one on a thread of its own and
// the others on its own thread, so that nothing the screen reads is written meanwhile.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "image_geometry.h"
#include "image_read.h"
#include "udz.h"

// What a device read is for.
enum class DeviceReadKind : uint8_t {
    Image,                  // the whole image, journal first (TUdz::FetchImage)
    Decodings,              // phase 1 alone (TUdz::FetchDecodings)
    ContinueImage,          // the whole-image read kept, its missing chunks (TUdz::ResumeImage)
    JournalRefresh,         // the counters and the record area (TUdz::ReadLogArea)
    ContinueJournalRefresh, // the refresh kept, its missing chunks (TUdz::ResumeLogArea)
};

// The decodings of a model at one moment: those from before a read, to go back to, and
// phase 1's, waiting to be taken.
struct sModelDecodings {
    std::array<sUDZNode, MaxBlocks> Nodes;
    std::array<uint8_t, MaxBlocks> AddressMap{};
    sLog Log;
    // The chunks they were decoded from, when not the image held.
    std::unique_ptr<std::array<uint8_t, ImageSize>> Bytes;
};

class TDeviceRead final : private IReadHandOver {
  public:
    ~TDeviceRead() override;
    TDeviceRead(const TDeviceRead&) = delete;
    TDeviceRead& operator=(const TDeviceRead&) = delete;

    DeviceReadKind Kind() const { return ReadKind; }
    // Runs the read on the calling thread, which may be any: it reads and writes only the
    // link and the reader of the model that began it. `observer`, when not null, hears of
    // phase 1's decodings (then waiting in the read: TUdz::TakeDecodings) and of the chunks
    // stored so far, on this thread. Once.
    void Run(IImageReadObserver* observer);

  private:
    friend class TUdz;
    TDeviceRead(TUdz& model, DeviceReadKind kind);

    void DecodingsIn(TUdz& decoded, std::span<const uint8_t, ImageSize> bytes) override;
    bool IsImageRead() const;
    ReadExtent Extent() const;
    // Phase 1's decodings, once; null before they came and after they were taken.
    std::unique_ptr<sModelDecodings> TakeDecodedIn();

    TUdz& Model;
    const DeviceReadKind ReadKind;
    TMBus* const Link;
    // Set when begun.
    std::unique_ptr<sModelDecodings> Before;
    // Set by Run.
    bool Ran = false;
    IImageReadObserver* Observer = nullptr;
    bool Announce = false; // the observer hears of phase 1's decodings
    sImageReadResult ImageResult;
    sReadOutcome LogAreaResult;
    // Phase 1's decodings between Run's thread and the model's.
    std::mutex DecodedLock;
    std::unique_ptr<sModelDecodings> DecodedIn;
    bool Taken = false;
    bool Ended = false;
};
