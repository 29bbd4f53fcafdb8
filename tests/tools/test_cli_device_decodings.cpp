// tavrenix-cli journal and config straight from the device, and fetch journal first, run as a
// user runs them against the simulator on a real pseudo-terminal: the device is asked for the
// chunks the decodings touch and no more, and what is printed is what the image file gives.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "device_simulator.h"
#include "image_builder.h"
#include "program_run.h"
#include "support/decoding_chunks.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Fault = DeviceSimulator::Fault;

// Compares what the tool prints from a device with what it prints from a file, both fed from the
// same sample image. The fixture writes the image to disk and serves it from a simulator; OnDevice
// builds the arguments for the simulator's port and Run starts the tool. The simulator records the
// addresses selected on it, and the tests match that list with the chunks computed from the image.
// The record grows until ResetStats, so a test that compares the whole list resets it before the
// run.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliDeviceDecodings : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(File, std::ios::binary)
            .write(reinterpret_cast<const char*>(Served.data()), Served.size());
        StartDevice();
    }

    void StartDevice() {
        Device = std::make_unique<DeviceSimulator>(Served);
        std::string error;
        // The assertion needs a void function; when the start fails it ends this helper and SetUp,
        // and GoogleTest then skips the test body.
        ASSERT_TRUE(Device->Start(&error)) << error;
    }

    // Reads the port path from the running simulator, so it may be called only after StartDevice.
    std::vector<std::string> OnDevice(const std::string& command, std::vector<std::string> more) const {
        std::vector<std::string> args = {command, "--port", Device->PortPath(), "--speed", "115200"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Logs.Path);
    }
    // Addresses in the order they were selected since the last reset, so comparing the vectors
    // checks order and repeats as well as content.
    std::vector<uint32_t> Selected() const { return Device->GetStats().SelectedAddresses; }
    std::vector<uint32_t> Phase1() const { return AddressesOf(ChunksTheDecodingsTouch(Served)); }

    const std::vector<uint8_t> Served = MakeSampleImage();
    ScratchDir Logs;
    // Kept apart from Logs so that a listing of this folder shows whether the tool wrote a file of
    // its own.
    ScratchDir Files;
    // Initialised from Files.Path, so it has to stay declared after Files. The Cyrillic name also
    // takes a non-ASCII path through the tool.
    const fs::path File = Files.Path / "образ.img";
    std::unique_ptr<DeviceSimulator> Device;
};

TEST_F(CliDeviceDecodings, JournalAndConfigFromTheDevicePrintWhatTheFileGives) {
    const std::vector<std::vector<std::string>> commands = {
        {"journal"},
        {"journal", "--descending", "--csv", "--iso-time"},
        {"journal", "--from", "2025-07-20", "--to", "2025-07-31", "--event", "start"},
        {"config"},
    };
    for (const std::vector<std::string>& command : commands) {
        const std::string what = command[0] + " " + std::to_string(command.size());
        std::vector<std::string> options(command.begin() + 1, command.end());
        std::vector<std::string> fromFile = {command[0], File.string()};
        fromFile.insert(fromFile.end(), options.begin(), options.end());
        const ProgramOutcome expected = Run(fromFile);
        ASSERT_EQ(expected.Status, 0) << expected.Err;
        // Guards the comparison below: two empty outputs would be equal and prove nothing.
        ASSERT_FALSE(expected.Out.empty()) << what;

        // Clears the record so that the selections checked below belong to this one command.
        Device->ResetStats();
        const ProgramOutcome run = Run(OnDevice(command[0], options));
        EXPECT_EQ(run.Status, 0) << what << ": " << run.Err;
        EXPECT_EQ(run.Out, expected.Out) << what;
        // The filtered journal and the config must select the same chunks as the plain journal, in
        // the same order and with none repeated or added.
        EXPECT_EQ(Selected(), Phase1()) << what;
        // The link summary belongs on standard error; on standard output it would break the
        // equality with the file's text.
        EXPECT_TRUE(Contains(run.Err, "link: ")) << run.Err;
    }
    EXPECT_EQ(Files.Names(), std::vector<std::string>{File.filename().string()});
}

TEST_F(CliDeviceDecodings, ArgumentsOfTheDeviceFormAreChecked) {
    const std::vector<std::vector<std::string>> cases = {
        OnDevice("journal", {File.string()}), // a device and a file
        OnDevice("config", {File.string()}),
        OnDevice("config", {"--descending"}), // a journal option
        {"journal", "--port", Device->PortPath(), "--speed", "12345"},
    };
    for (const std::vector<std::string>& args : cases) {
        const ProgramOutcome run = Run(args);
        EXPECT_EQ(run.Status, 2) << args[0] << " " << args.back() << ": " << run.Err;
        EXPECT_TRUE(Contains(run.Err, "usage: tavrenix-cli " + args[0])) << run.Err;
    }
    // No reset is needed, as nothing has read the device since SetUp: an empty list means that
    // every case was refused before a chunk was selected.
    EXPECT_TRUE(Selected().empty());
}

// The whole image is read journal first and written as it is.
TEST_F(CliDeviceDecodings, FetchReadsTheJournalFirstAndWritesTheWholeImage) {
    const fs::path out = Files.Path / "новый.img";
    Device->ResetStats();
    const ProgramOutcome run = Run(OnDevice("fetch", {"--out", out.string()}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole binary images.
    EXPECT_TRUE(ReadWholeFile(out) == std::string(Served.begin(), Served.end()));
    std::vector<uint32_t> order = Phase1();
    const std::set<uint32_t> first(order.begin(), order.end());
    // After the decoding chunks come the remaining ones in ascending address order. Skipping those
    // already in the set makes the expected list name each chunk once, so a second read of a chunk
    // fails the test.
    for (uint32_t address = 0; address < ImageSize; address += ChunkSize) {
        if (!first.contains(address))
            order.push_back(address);
    }
    EXPECT_EQ(Selected(), order);
}

// Ctrl-C while the journal is read, or the adapter pulled out: nothing printed, the reason
// said, the port left free.
TEST_F(CliDeviceDecodings, JournalFromTheDeviceCancelledOrLostPrintsNothing) {
    {
        ProgramRun run = StartProgram(TAVRENIX_CLI, OnDevice("journal", {}), Logs.Path);
        // Waits until reading is well under way, so the signal does not arrive before the transfer
        // starts. waitpid with WNOHANG gives 0 while the child runs, so a tool that ends early
        // does not leave the loop spinning.
        while (Selected().size() < 100 && ::waitpid(run.Pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(1ms);
        ::kill(run.Pid, SIGINT);
        const ProgramOutcome outcome = WaitForProgram(run);
        EXPECT_EQ(outcome.Status, 1);
        EXPECT_TRUE(Contains(outcome.Err, "cancelled by SIGINT")) << outcome.Err;
        EXPECT_TRUE(outcome.Out.empty());
        // The simulator is still running, so it can tell whether the cancelled program gave up its
        // exclusive hold on the port.
        EXPECT_FALSE(Device->ExclusiveModeOn());
    }
    // Index 200 is the 201st chunk the decodings need, so the line drops after part of the data
    // has arrived. The sample image must touch more than 200 chunks for this index to exist.
    Device->FailWindowAt(Phase1()[200], 1, Fault::HangUp);
    const ProgramOutcome lost = Run(OnDevice("config", {}));
    EXPECT_EQ(lost.Status, 1);
    EXPECT_TRUE(Contains(lost.Err, "hang-up")) << lost.Err;
    EXPECT_TRUE(lost.Out.empty());
}

} // namespace
