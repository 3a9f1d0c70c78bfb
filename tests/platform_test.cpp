// What the formats need of the system: a file read in pieces where they are
// wanted, jobs run ahead on other threads and taken in order, and files
// replaced as one, whatever the writer does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_source.h"
#include "platform/ordered_jobs.h"
#include "platform/replace_files.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ulvtool-platform-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// 3 MiB of bytes that differ from their neighbours, so that a piece from
// the wrong place shows.
std::vector<std::uint8_t> pattern() {
    std::vector<std::uint8_t> bytes(3u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class FileBytesTest : public Folder {
  protected:
    // The pattern in a file, open.
    std::unique_ptr<FileBytes> openPattern() {
        writeFile(path(), bytes);
        std::unique_ptr<FileBytes> file = FileBytes::open(path());
        EXPECT_TRUE(file);
        return file;
    }
    fs::path path() const { return dir_ / "a.bin"; }

    const std::vector<std::uint8_t> bytes = pattern();
};

TEST_F(FileBytesTest, PiecesAreTheFilesBytesWhereverTheyLie) {
    std::unique_ptr<FileBytes> file = openPattern();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), bytes.size());
    const std::uint64_t end = bytes.size();
    struct Piece {
        std::uint64_t offset, count;
        bool ok;
    } pieces[] = {
        {0, 0, true},              // nothing
        {0, 12, true},             // small, from a window
        {5, 100, true},            // in the same window
        {(1u << 20) - 3, 9, true}, // across a window's end
        {2u << 20, 65536, true},   // the largest from a window
        {17, 65537, true},         // the smallest read straight
        {1000, end - 1000, true},  // most of the file
        {end - 4, 4, true},        // the last bytes
        {end, 0, true},            // nothing at the end
        {end - 4, 5, false},       // one past the end
        {end + 1, 0, false},       // after the end
        {~std::uint64_t{0}, 2, false},
    };
    // Twice, so that the second round is served from the windows the first
    // filled, and a few small pieces from places apart in turn.
    for (int round = 0; round < 2; ++round)
        for (const Piece& p : pieces) {
            SCOPED_TRACE(std::to_string(p.offset) + "+" + std::to_string(p.count));
            std::vector<std::uint8_t> out(p.ok ? p.count : 0);
            ASSERT_EQ(file->read(p.offset, p.count, out.data()), p.ok);
            if (p.ok) {
                EXPECT_TRUE(std::equal(out.begin(), out.end(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(p.offset)));
            }
        }
    for (int k = 0; k < 200; ++k) {
        const std::uint64_t offset = (k % 5) * 600000 + k * 13;
        std::uint8_t out[32];
        ASSERT_TRUE(file->read(offset, sizeof out, out));
        EXPECT_TRUE(
            std::equal(out, out + sizeof out, bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
}

TEST_F(FileBytesTest, AFileThatShrankFailsToRead) {
    std::unique_ptr<FileBytes> file = openPattern();
    ASSERT_TRUE(file);
    fs::resize_file(path(), 1000);
    std::vector<std::uint8_t> out(100000);
    EXPECT_FALSE(file->read(500, 100000, out.data()));
    EXPECT_FALSE(file->read(2000, 10, out.data()));
    EXPECT_TRUE(file->read(10, 10, out.data()));
}

TEST_F(FileBytesTest, OnlyPlainFilesOpen) {
    EXPECT_FALSE(FileBytes::open(dir_ / "missing"));
    EXPECT_FALSE(FileBytes::open(dir_));
}

TEST_F(FileBytesTest, ThreadsReadAtOnce) {
    std::unique_ptr<FileBytes> file = openPattern();
    ASSERT_TRUE(file);
    std::atomic<int> wrong{0};
    const auto reader = [&](std::uint64_t seed) {
        for (std::uint64_t k = 0; k < 2000; ++k) {
            const std::uint64_t offset = (seed * 7919 + k * 104729) % (bytes.size() - 70000);
            const std::uint64_t count = k % 3 == 0 ? 70000 : 40;
            std::vector<std::uint8_t> out(count);
            if (!file->read(offset, count, out.data()) ||
                !std::equal(out.begin(), out.end(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
                ++wrong;
        }
    };
    std::thread a(reader, 1), b(reader, 2);
    reader(3);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
}

TEST(MemoryBytes, ReadsWithinAndRefusesPastTheEnd) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    MemoryBytes bytes(data, sizeof data);
    std::uint8_t out[5] = {};
    EXPECT_TRUE(bytes.read(1, 3, out));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_FALSE(bytes.read(3, 3, out));
    EXPECT_FALSE(bytes.read(~std::uint64_t{0}, 2, out));
    EXPECT_EQ(bytes.data(), data);
}

// Each job writes its number into its slot; the taker checks it got that
// job's and counts how many slots were ever full at once.
TEST(OrderedJobs, ResultsComeInOrderAndNoMoreThanTheSlotsWait) {
    for (const unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        constexpr std::size_t count = 500, slotCount = 4;
        std::vector<std::size_t> slots(slotCount);
        std::atomic<int> waiting{0}, most{0};
        OrderedJobs jobs(count, slotCount, workers, [&](std::size_t job, std::size_t slot) {
            slots[slot] = job;
            const int now = ++waiting;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                ;
        });
        for (std::size_t job = 0; job < count; ++job) {
            const std::size_t slot = jobs.take(job);
            ASSERT_EQ(slots[slot], job);
            --waiting;
            jobs.release(job);
        }
        EXPECT_LE(most, static_cast<int>(slotCount));
    }
}

TEST(OrderedJobs, WhatAJobThrowsReachesTheTaker) {
    for (const unsigned workers : {0u, 2u}) {
        OrderedJobs jobs(10, 3, workers, [](std::size_t job, std::size_t) {
            if (job == 4)
                throw std::runtime_error("job 4");
        });
        for (std::size_t job = 0; job < 4; ++job) {
            EXPECT_EQ(jobs.take(job), job % 3);
            jobs.release(job);
        }
        EXPECT_THROW(jobs.take(4), std::runtime_error);
    }
}

using ReplaceFiles = Folder;

// A writer that throws leaves the files there as they were and no
// temporary file beside them.
TEST_F(ReplaceFiles, AWriterThatThrowsLeavesNothingBehind) {
    const fs::path kept = dir_ / "a.mod";
    writeFile(kept, {1, 2, 3});
    const std::vector<std::string> paths = {kept.string(), (dir_ / "b.bmp").string()};
    EXPECT_THROW(replaceFiles(paths,
                              [](const std::vector<std::ostream*>& streams) -> bool {
                                  *streams[0] << "half";
                                  streams[0]->flush();
                                  throw std::bad_alloc();
                              }),
                 std::bad_alloc);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.mod"});
    EXPECT_EQ(fs::file_size(kept), 3u);
}

// A file that may not replace another is left out when one is there, before
// the run or made while it writes; the others are written all the same.
TEST_F(ReplaceFiles, SideFilesAreOnlyCreated) {
    const struct Row {
        const char* name;
        bool before, meanwhile; // the side file is there before the run, or made while it writes
    } rows[] = {{"nothing there", false, false},
                {"there before", true, false},
                {"made meanwhile", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path model = dir_ / "a.mod", side = dir_ / "wood.bmp";
        fs::remove(side);
        writeFile(model, {1, 2, 3});
        if (row.before)
            writeFile(side, {9});
        std::vector<std::string> leftOut;
        const bool ok = writeFiles(
            {{model.string(), true}, {side.string(), false}},
            [&](const std::vector<std::ostream*>& streams) {
                *streams[0] << "model";
                *streams[1] << "texture";
                if (row.meanwhile)
                    writeFile(side, {9});
                return bool(*streams[0]) && bool(*streams[1]);
            },
            leftOut);
        EXPECT_TRUE(ok);
        EXPECT_EQ(fs::file_size(model), 5u) << "the model is written";
        const bool kept = row.before || row.meanwhile;
        EXPECT_EQ(fs::file_size(side), kept ? 1u : 7u);
        EXPECT_EQ(leftOut,
                  kept ? std::vector<std::string>{side.string()} : std::vector<std::string>{});
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
            ++files;
        EXPECT_EQ(files, 2u) << "no temporary file left";
    }
}

} // namespace
} // namespace ulv
