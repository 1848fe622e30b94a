/*
 * Checks how the program tells whether another copy of itself is running. another_instance_running
 * is run over a given list of names, and running_process_names and own_program_name read a process
 * root. The list scan is driven by a table of cases, each giving how many times its pause callback
 * must run. The readers get a directory built under the temporary folder with numeric process
 * entries, exe links, comm files and stat lines. Last, they read the real /proc, where this test
 * must find itself.
 */
#include "shell/instance_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace melkora {
namespace {

namespace fs = std::filesystem;

// One list scan: the process names, the name to look for, whether another copy should be reported,
// and the exact count of pause calls. The cases show the pause runs once for each name looked at,
// except the name that ends the scan. Four names with one match give 4, while a second match at
// the third name gives 2.
struct ScanCase {
    const char* label;
    std::vector<std::string> processes;
    std::string own_name;
    bool expected;
    int expected_pauses;  // how often the window may handle its events meanwhile
};

// Lets gtest print a failing case by its label instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.label; }

class InstanceScan : public testing::TestWithParam<ScanCase> {};

// A name counts when it lies inside own_name with case kept. In the abcd case the own entry counts
// and cd counts too, so two counts report true. With an empty own_name nothing is reported, yet
// every name is still looked at.
TEST_P(InstanceScan, CountsProcessesWhoseNameLiesInsideOwnName) {
    const ScanCase& c = GetParam();
    int pauses = 0;
    EXPECT_EQ(another_instance_running(c.processes, c.own_name, [&] { ++pauses; }), c.expected);
    EXPECT_EQ(pauses, c.expected_pauses);
}

// Each instance is named after its label, so labels must be usable as unique gtest names.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceScan,
    testing::Values(
        ScanCase{"OnlyCopy", {"systemd", "bash", "melkora", "Xvfb"}, "melkora", false, 4},
        ScanCase{"SecondCopyStopsTheScan", {"bash", "melkora", "melkora", "Xvfb"}, "melkora", true, 2},
        ScanCase{"NameDiffersInCaseOnly", {"melkora", "Melkora", "MELKORA"}, "melkora", false, 3},
        ScanCase{"CopyUnderLongerName", {"melkora", "melkora-copy"}, "melkora", false, 2},
        ScanCase{"UnrelatedNameInsideOwnName", {"abcd", "cd"}, "abcd", true, 1},
        ScanCase{"OwnNameUnknown", {"melkora", "melkora"}, "", false, 2},
        ScanCase{"NoProcesses", {}, "melkora", false, 0}),
    [](const testing::TestParamInfo<ScanCase>& param_info) { return std::string(param_info.param.label); });

// A stand-in for /proc, with the kinds of entries the real one holds.
class FakeProcRoot : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs of this suite from sharing a directory. Removing
        // first clears anything left by a run that stopped before TearDown.
        root_ = fs::temp_directory_path() / ("melkora-proc-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the entry if needed and returns its path, so exe_link, comm and stat files can be
    // added to one process in any order.
    fs::path process(const std::string& pid) {
        fs::create_directories(root_ / pid);
        return root_ / pid;
    }
    // The link target need not exist; only the path the link holds is read.
    void exe_link(const std::string& pid, const std::string& target) {
        fs::create_symlink(target, process(pid) / "exe");
    }
    // Written with a trailing newline, as the kernel writes comm, so the reader must trim it.
    void comm(const std::string& pid, const std::string& name) { std::ofstream(process(pid) / "comm") << name << '\n'; }

    fs::path root_;
};

// Entry 22 shows the exe link wins over comm and its " (deleted)" ending is dropped, and 333 falls
// back to comm. Non-numeric entries such as self and acpi are skipped even when they carry a link.
TEST_F(FakeProcRoot, NamesComeFromExeLinkThenCommAndUnreadableProcessesAreLeftOut) {
    exe_link("1", "/usr/bin/melkora");
    exe_link("22", "/home/u/build/melkora (deleted)");
    comm("22", "ignored");
    comm("333", "kworker/0:1");
    process("4444");  // ended while being listed: neither link nor name
    process("self");
    process("acpi");
    exe_link("self", "/usr/bin/melkora");

    std::vector<std::string> names = running_process_names(root_);
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kworker/0:1", "melkora", "melkora"}));
    EXPECT_EQ(own_program_name(root_), "melkora");
}

// Process 11 has the same exe as self, and its stat names self's pid 10 as parent, so it is
// dropped. Its name with spaces and brackets checks that the fields are read after the last
// closing bracket.
TEST_F(FakeProcRoot, OwnChildStillBearingOurNameIsLeftOut) {
    exe_link("10", "/usr/bin/melkora");
    exe_link("11", "/usr/bin/melkora");  // forked by us, not yet running its own program
    exe_link("12", "/usr/bin/melkora");  // a copy the user started
    std::ofstream(process("10") / "stat") << "10 (melkora) S 1 10 10 0 -1\n";
    std::ofstream(process("11") / "stat") << "11 (my (odd) name) R 10 10 10 0 -1\n";
    std::ofstream(process("12") / "stat") << "12 (melkora) S 1 12 12 0 -1\n";
    // self points at entry 10, as the real /proc links self to the reader's own entry.
    fs::create_directory_symlink("10", root_ / "self");
    EXPECT_EQ(running_process_names(root_), (std::vector<std::string>{"melkora", "melkora"}));
}

TEST_F(FakeProcRoot, MissingRootGivesNoProcessesAndNoOwnName) {
    EXPECT_TRUE(running_process_names(root_ / "absent").empty());
    EXPECT_EQ(own_program_name(root_ / "absent"), "");
}

// Uses the real /proc: this test process must appear in the list under the name its own exe link
// gives.
TEST(RealProcessList, HoldsThisTestUnderItsOwnName) {
    const std::string own = own_program_name();
    EXPECT_EQ(own, fs::read_symlink("/proc/self/exe").filename().string());
    const std::vector<std::string> names = running_process_names();
    EXPECT_NE(std::find(names.begin(), names.end(), own), names.end());
}

}  // namespace
}  // namespace melkora
